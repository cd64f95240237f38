/*
 * Tests Raw TCP sessions against a loopback Listener. connect_raw starts a connection, accepts its
 * far end and takes the handle out of the Connected event. The tests then send bytes both ways and
 * expect them unchanged, and check that large written buffers come back to handle.buffers for
 * reuse. They also check tcp_connect's error texts for a refused port, an unknown host, a padded
 * host name and a connect that times out.
 */
#include "connection/connection_thread.hpp"
#include "connection/tcp.hpp"

#include "loopback.hpp"
#include "support/fixtures.hpp"

#include <numeric>

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

using testing::Listener;

ConnectRequest raw_request(std::string host, int port) {
    ConnectRequest request;
    request.profile.protocol = config::Protocol::Raw;
    request.profile.hostname = std::move(host);
    request.profile.port = static_cast<std::uint16_t>(port);
    return request;
}

// A Raw TCP connection to `server`: its far end accepted, the handle taken from Connected.
void connect_raw(Listener& server, base::Receiver<ConnectionEvent>& events, UniqueFd& peer, ConnectionHandle& handle) {
    auto [tab, received] = base::channel<ConnectionEvent>();
    events = std::move(received);
    start_connection(raw_request("127.0.0.1", server.port), std::move(tab));
    peer = server.accept_one();
    ASSERT_TRUE(peer.valid());
    auto connected = testing::next_event(events);
    ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected));
    // Only the handle is taken from the event. events stays with the caller for the Data events
    // that follow.
    handle = std::move(std::get<Connected>(*connected).handle);
}

TEST(PeerRawTcp, EveryByteValuePassesBothWays) {
    Listener server;
    base::Receiver<ConnectionEvent> events;
    UniqueFd peer;
    ConnectionHandle handle;
    ASSERT_NO_FATAL_FAILURE(connect_raw(server, events, peer, handle));
    EXPECT_TRUE(std::holds_alternative<ConnectionKind::Socket>(handle.kind.value));

    Bytes all(256);
    // All 256 byte values, including 0x00, 0xFF, CR and LF, must pass unchanged in both
    // directions.
    std::iota(all.begin(), all.end(), 0);
    testing::send_bytes(peer.get(), all);
    EXPECT_EQ(testing::collect_data(events, 256), all);
    // On a Raw socket both write functions send the bytes as given, so the far end reads the
    // buffer twice, 512 bytes in all.
    write_connection_text(handle, all);
    write_connection(handle, all);
    Bytes twice = all;
    twice.insert(twice.end(), all.begin(), all.end());
    EXPECT_EQ(testing::read_bytes(peer.get(), 512), twice);
}

TEST(PeerRawTcp, WrittenLargeBuffersComeBackForReuse) {
    Listener server;
    base::Receiver<ConnectionEvent> events;
    UniqueFd peer;
    ConnectionHandle handle;
    ASSERT_NO_FATAL_FAILURE(connect_raw(server, events, peer, handle));
    ASSERT_TRUE(handle.buffers);
    // The pool starts empty.
    EXPECT_TRUE(handle.buffers->take().empty());

    // A typed key is not worth keeping; a paste share is, once the peer has it all.
    write_connection_text(handle, Bytes{'k'});
    // A buffer of kSmallest bytes is large enough for the pool to keep, while the single key byte
    // is not.
    Bytes share(BufferPool::kSmallest, 'p');
    write_connection_text(handle, share);
    EXPECT_EQ(testing::read_bytes(peer.get(), 1 + share.size()).size(), 1 + share.size());
    Bytes kept;
    // The buffer only returns after the writer is done with it, so take is retried. It comes back
    // emptied but with its capacity kept.
    EXPECT_TRUE(testing::wait_until([&] { return (kept = handle.buffers->take()).capacity() >= share.size(); }));
    EXPECT_TRUE(kept.empty());
    // Only the one large buffer was kept, so a further take gives one below kSmallest capacity.
    EXPECT_TRUE(handle.buffers->take().capacity() < BufferPool::kSmallest);
}

TEST(PeerRawTcp, RefusedPortAndPaddedHostTexts) {
    // No one listens on this port, so every connect to it is refused.
    const int port = testing::free_loopback_port();
    for (std::string host : {"127.0.0.1", "  127.0.0.1\t "}) {
        auto result = tcp_connect(raw_request(host, port).profile);
        ASSERT_FALSE(result);
        // The host is trimmed before it is resolved and reported, so both spellings produce a text
        // naming 127.0.0.1.
        EXPECT_EQ(result.error(), "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    }
    auto unknown = tcp_connect(raw_request("no-such-host.invalid", port).profile);
    ASSERT_FALSE(unknown);
    // Names under .invalid never resolve, so the lookup fails. The resolver's own part of the text
    // is not checked.
    EXPECT_TRUE(unknown.error().starts_with("Cannot find no-such-host.invalid: ")) << unknown.error();
}

TEST(PeerRawTcp, PaddedHostAndLocalhostConnect) {
    Listener server;  // 127.0.0.1 only: "localhost" may try ::1 first and must go on
    for (std::string host : {" 127.0.0.1 ", "localhost"}) {
        auto socket = tcp_connect(raw_request(host, server.port).profile);
        ASSERT_TRUE(socket) << host << ": " << socket.error();
        EXPECT_TRUE(server.accept_one().valid()) << host;
    }
}

// A listener whose queue is full drops further handshakes, so the next connect hangs.
TEST(PeerRawTcp, ConnectTimeoutText) {
    Listener server;
    // Calling listen again with a backlog of 0 shrinks the queue of the already-listening socket.
    listen(server.fd.get(), 0);
    std::vector<UniqueFd> queued;
    auto request = raw_request("127.0.0.1", server.port);
    std::expected<UniqueFd, std::string> result;
    // The kernel may still take a few handshakes past a zero backlog, so up to 8 tries are made.
    // Each queued socket is kept open so it keeps holding its slot.
    for (int attempt = 0; attempt < 8; ++attempt) {
        result = tcp_connect(request.profile, std::chrono::milliseconds(300));
        if (!result) break;
        queued.push_back(std::move(*result));
    }
    ASSERT_FALSE(result) << "the listener kept accepting";
    // The 300 ms limit ends the hanging attempt with the timed-out text.
    EXPECT_EQ(result.error(), "Cannot connect to 127.0.0.1:" + std::to_string(server.port) + ": Connection timed out");
}

}  // namespace
}  // namespace tarnwick::connection
