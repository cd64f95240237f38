/*
 * Tests the RLogin client. It checks the bytes of rlogin_handshake and rlogin_window_message, then
 * runs a session against a loopback server that sends the reply byte and urgent window-size
 * requests. It also checks connect_rlogin's errors when the server never replies or closes before
 * replying.
 */
#include "connection/rlogin.hpp"

#include "connection/connection_thread.hpp"
#include "loopback.hpp"

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

using testing::bytes_of;
using testing::Listener;

ConnectRequest rlogin_request(int port, std::string type = "vt100") {
    ConnectRequest request;
    request.profile.protocol = config::Protocol::Rlogin;
    request.profile.hostname = "127.0.0.1";
    request.profile.port = static_cast<std::uint16_t>(port);
    request.profile.terminal_type = std::move(type);
    request.profile.rlogin_speed = 115200;
    request.client_user = "local";
    request.server_user = "bob";
    return request;
}

TEST(RloginMessages, HandshakeAndWindowSize) {
    // After a leading NUL come three NUL-terminated fields: client user, server user, and terminal
    // type with speed. The explicit length keeps the embedded NULs that a plain literal would cut
    // short.
    EXPECT_EQ(rlogin_handshake(rlogin_request(513)), bytes_of(std::string("\0local\0bob\0vt100/115200\0", 24)));
    // The terminal type is cut to "ansi" here, which makes the message 23 bytes.
    EXPECT_EQ(rlogin_handshake(rlogin_request(513, "ansi-bbs")),
              bytes_of(std::string("\0local\0bob\0ansi/115200\0", 23)));
    // The message is two 0xFF bytes and "ss", then rows, columns and two zero pixel sizes as
    // big-endian 16-bit values: 24 is 0x0018 and 80 is 0x0050.
    EXPECT_EQ(rlogin_window_message(80, 24), (Bytes{0xFF, 0xFF, 0x73, 0x73, 0, 0x18, 0, 0x50, 0, 0, 0, 0}));
    EXPECT_EQ(rlogin_window_message(100, 30), (Bytes{0xFF, 0xFF, 0x73, 0x73, 0, 0x1E, 0, 0x64, 0, 0, 0, 0}));
}

TEST(PeerRloginServer, ReplyByteFollowsConnectedAndUrgentRequestsAreAnsweredOnce) {
    Listener server;
    auto [tab, events] = base::channel<ConnectionEvent>();
    start_connection(rlogin_request(server.port), std::move(tab));
    UniqueFd peer = server.accept_one();
    ASSERT_TRUE(peer.valid());
    EXPECT_EQ(testing::read_bytes(peer.get(), 24), bytes_of(std::string("\0local\0bob\0vt100/115200\0", 24)));
    // The server's 0x01 answers the handshake. The session reports Connected and then delivers
    // that same byte as data.
    testing::send_bytes(peer.get(), Bytes{0x01});

    auto connected = testing::next_event(events);
    ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected));
    ConnectionHandle handle = std::move(std::get<Connected>(*connected).handle);
    EXPECT_EQ(testing::collect_data(events, 1), Bytes{0x01});

    // A resize before the server asks only updates the size the first answer carries.
    resize_connection(handle, 80, 24);
    // The urgent byte 0x80 is the server's request for the window size.
    ASSERT_EQ(send(peer.get(), "\x80", 1, MSG_OOB), 1);
    EXPECT_EQ(testing::read_bytes(peer.get(), 12), rlogin_window_message(80, 24));

    // A second request gets no answer: the next message the server sees is the resize's.
    ASSERT_EQ(send(peer.get(), "\x80", 1, MSG_OOB), 1);
    testing::send_bytes(peer.get(), bytes_of("ping"));
    EXPECT_EQ(testing::collect_data(events, 4), bytes_of("ping"));
    resize_connection(handle, 100, 30);
    EXPECT_EQ(testing::read_bytes(peer.get(), 12), rlogin_window_message(100, 30));

    // CR and 0xFF go out unchanged on this protocol.
    write_connection_text(handle, Bytes{'a', '\r', 0xFF});
    EXPECT_EQ(testing::read_bytes(peer.get(), 3), (Bytes{'a', '\r', 0xFF}));
    // Closing the far end ends the session with a Disconnected event.
    peer.reset();
    auto ended = testing::next_event(events);
    ASSERT_TRUE(ended && std::holds_alternative<Disconnected>(*ended));
    EXPECT_EQ(std::get<Disconnected>(*ended).text, "Disconnected");
}

TEST(PeerRloginServer, UnansweredHandshakeTimesOut) {
    Listener server;
    auto [internal, unused] = base::channel<ConnectionEvent>();
    // The kernel completes the TCP handshake even though nobody accepts, so the connect succeeds.
    // The reply read then runs out of its 200 ms and fails with EAGAIN's text.
    auto result = connect_rlogin(rlogin_request(server.port), EventSender(internal, nullptr),
                                 std::chrono::milliseconds(200));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No RLogin reply from the server: Resource temporarily unavailable");
}

TEST(PeerRloginServer, ServerClosingBeforeReplying) {
    Listener server;
    // The thread accepts, reads the 24-byte handshake and lets peer go out of scope, closing the
    // socket without a reply byte.
    std::thread closer([&] {
        UniqueFd peer = server.accept_one();
        testing::read_bytes(peer.get(), 24);
    });
    auto [internal, unused] = base::channel<ConnectionEvent>();
    auto result = connect_rlogin(rlogin_request(server.port), EventSender(internal, nullptr));
    closer.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The server closed the RLogin connection.");
}

}  // namespace
}  // namespace tarnwick::connection
