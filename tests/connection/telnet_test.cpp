/*
 * Tests for the Telnet layer: the offers sent at the start, the filter that splits server bytes
 * into terminal data and answers, NAWS message encoding, carriage-return and 255 escaping on
 * writes through a handle, the write queue's count of pending answers, and a live host that floods
 * negotiation. TelnetFixture builds a bare TelnetState whose answers go into a channel; each test
 * sends the offers first, feeds pieces and then drains that channel. TelnetHandleFixture gives the
 * handle's writer and its Telnet state the same sender, so typed bytes and answers come out of one
 * queue in the order they were produced.
 */
#include "connection/connection_thread.hpp"
#include "connection/io_threads.hpp"
#include "connection/telnet.hpp"

#include "loopback.hpp"
#include "support/telnet_flooder.hpp"

#include <poll.h>

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

using testing::bytes_of;

// A Telnet state whose answers land in a queue the test reads.
struct TelnetFixture {
    // Receives every buffer the state sends towards the server; sent() drains it.
    base::Receiver<Bytes> answers;
    TelnetState state;

    // The profile flags decide which offers send_telnet_offers makes, and the type and size decide
    // what the TTYPE and NAWS replies carry.
    explicit TelnetFixture(bool naws = true, bool sga = true, std::string type = "xterm-256color",
                           std::uint16_t columns = 80, std::uint16_t rows = 24) {
        auto [sender, receiver] = base::channel<Bytes>();
        answers = std::move(receiver);
        ConnectRequest request;
        request.profile.naws = naws;
        request.profile.telnet_sga = sga;
        request.profile.terminal_type = std::move(type);
        request.columns = columns;
        request.rows = rows;
        // The sender moves into the state, so answers reach the test only through this state.
        state = make_telnet_state(request, std::move(sender));
    }

    // Drains without blocking; calling it and dropping the result clears what was queued before a
    // case starts.
    Bytes sent() {
        Bytes out;
        while (auto bytes = answers.try_recv()) out.insert(out.end(), bytes->begin(), bytes->end());
        return out;
    }

    // Returns only terminal data; answers go to the queue, never into the returned bytes.
    Bytes feed(const Bytes& in) { return telnet_filter(state, in); }
};

TEST(TelnetOffers, FollowTheSessionFlags) {
    struct Case {
        bool naws, sga;
        Bytes expected;
    };
    // Turning NAWS off removes the first offer and turning SGA off removes the last one; the
    // middle offer appears in every row.
    const Case cases[] = {
        {true, true, {255, 251, 31, 255, 251, 24, 255, 253, 3}},
        {false, true, {255, 251, 24, 255, 253, 3}},
        {true, false, {255, 251, 31, 255, 251, 24}},
    };
    for (const auto& c : cases) {
        TelnetFixture t(c.naws, c.sga);
        send_telnet_offers(t.state);
        EXPECT_EQ(t.sent(), c.expected) << "naws " << c.naws << " sga " << c.sga;
    }
}

// Each case: bytes fed after the opening offers (in the given pieces), then the data the
// terminal gets and the answers the server gets.
struct FilterCase {
    const char* name;
    std::vector<Bytes> pieces;
    Bytes data;
    Bytes answers;
    std::string type = "xterm-256color";
    std::uint16_t columns = 80, rows = 24;
};

TEST(TelnetFilter, EdgeCases) {
    // Several names say "after our WILL" or "after our DO" because the offers are already out when
    // the bytes are fed, and a repeated agreement must then get no reply.
    const FilterCase cases[] = {
        {"DO TTYPE after our WILL gets no reply", {{255, 253, 24}}, {}, {}},
        {"SB TTYPE SEND gets the upper-cased type",
         {{255, 250, 24, 1, 255, 240}},
         {},
         [] {
             Bytes b{255, 250, 24, 0};
             for (char ch : std::string("XTERM-256COLOR")) b.push_back(static_cast<std::uint8_t>(ch));
             b.insert(b.end(), {255, 240});
             return b;
         }()},
        {"ansi-bbs reports ANSI", {{255, 250, 24, 1, 255, 240}}, {}, {255, 250, 24, 0, 'A', 'N', 'S', 'I', 255, 240},
         "ansi-bbs"},
        {"DO NAWS gets the size alone", {{255, 253, 31}}, {}, {255, 250, 31, 0, 80, 0, 24, 255, 240}},
        {"NAWS doubles a 255 size byte", {{255, 253, 31}}, {}, {255, 250, 31, 0, 80, 0, 255, 255, 255, 240},
         "xterm-256color", 80, 255},
        {"a repeated DO NAWS is not answered again", {{255, 253, 31, 255, 253, 31}, {255, 253, 31}}, {},
         {255, 250, 31, 0, 80, 0, 24, 255, 240}},
        {"DO NAWS after DONT NAWS is agreed and answered again",
         {{255, 253, 31, 255, 254, 31, 255, 253, 31, 255, 253, 31}},
         {},
         {255, 250, 31, 0, 80, 0, 24, 255, 240, 255, 252, 31, 255, 251, 31, 255, 250, 31, 0, 80, 0, 24, 255, 240}},
        {"a repeated DO BINARY is answered once", {{255, 253, 0, 255, 253, 0, 255, 253, 0}}, {}, {255, 251, 0}},
        {"WILL and WONT ECHO answered at each change only",
         {{255, 251, 1, 255, 251, 1, 255, 252, 1, 255, 252, 1, 255, 251, 1}},
         {},
         {255, 253, 1, 255, 254, 1, 255, 253, 1}},
        {"WILL ECHO accepted once", {{255, 251, 1}, {255, 251, 1}}, {}, {255, 253, 1}},
        {"unknown DO refused once", {{255, 253, 39}, {255, 253, 39}}, {}, {255, 252, 39}},
        {"unknown WILL refused once", {{255, 251, 39, 255, 251, 39}}, {}, {255, 254, 39}},
        {"WILL SGA after our DO is not answered", {{255, 251, 3}}, {}, {}},
        {"WONT SGA after our DO is refused", {{255, 252, 3}, {255, 252, 3}}, {}, {255, 254, 3}},
        {"DONT TTYPE after our WILL", {{255, 254, 24}}, {}, {255, 252, 24}},
        {"WONT and DONT for untouched options do nothing", {{255, 252, 1, 255, 254, 1}}, {}, {}},
        {"CR NUL becomes CR", {bytes_of(std::string("abc\r\0def", 8))}, bytes_of("abc\rdef"), {}},
        {"CR NUL split over reads", {{'a', '\r'}, {0, 'b'}}, {'a', '\r', 'b'}, {}},
        {"NUL kept once the server sends binary", {{255, 251, 0, '\r', 0}}, {'\r', 0}, {255, 253, 0}},
        {"NUL not after CR is kept", {{'a', 0, 'b'}}, {'a', 0, 'b'}, {}},
        {"only the NUL right after CR goes", {{'\r', '\r', 0, 0, '\r'}, {0}}, {'\r', '\r', 0, '\r'}, {}},
        {"IAC IAC is one 255", {{'x', 255, 255, 'y'}}, {'x', 255, 'y'}, {}},
        {"IAC NOP disappears", {{'x', 255, 241, 'y'}}, {'x', 'y'}, {}},
        {"IAC clears the CR memory", {{'\r', 255, 241, 0}}, {'\r', 0}, {}},
        {"command split byte by byte", {{255}, {251}, {1}}, {}, {255, 253, 1}},
        {"unknown subnegotiation ignored", {{'a', 255, 250, 99, 1, 2, 255, 240, 'b'}}, {'a', 'b'}, {}},
        {"IAC inside SB other than IAC or SE is dropped", {{255, 250, 24, 255, 7, 1, 255, 240}}, {},
         {255, 250, 24, 0, 'X', 'T', 'E', 'R', 'M', '-', '2', '5', '6', 'C', 'O', 'L', 'O', 'R', 255, 240}},
    };
    // The filter's state carries over between pieces, so a command or CR NUL split across pieces
    // must give the same result as one read.
    for (const auto& c : cases) {
        TelnetFixture t(true, true, c.type, c.columns, c.rows);
        // The offers are sent and then dropped at the next line, so each case's expected answers
        // hold only the replies to its own input.
        send_telnet_offers(t.state);
        t.sent();
        Bytes data;
        for (const auto& piece : c.pieces) {
            Bytes out = t.feed(piece);
            data.insert(data.end(), out.begin(), out.end());
        }
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_EQ(t.sent(), c.answers) << c.name;
    }
}

// 6000 bytes after a TTYPE SEND opener overrun the limit; the filter keeps collecting nothing past
// kTelnetSubnegLimit yet stays InSub, so the closing bytes fed later still end the subnegotiation.
TEST(TelnetFilter, SubnegotiationIsCappedAt4096Bytes) {
    TelnetFixture t;
    Bytes in{255, 250, 24, 1};
    in.insert(in.end(), 6000, 'z');
    in.insert(in.end(), {255, 255});
    Bytes out = t.feed(in);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(t.state.subneg.size(), kTelnetSubnegLimit);
    EXPECT_EQ(t.state.parse_state, TelnetParse::InSub);
    t.feed({255, 240});
    Bytes answer = t.sent();
    ASSERT_GE(answer.size(), 4u);
    // Only the reply's prefix is checked: the truncated buffer is still handled as a SEND request
    // and answered.
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), (Bytes{255, 250, 24, 0}));
}

TEST(TelnetNaws, Messages) {
    // Each size goes out as two bytes, high byte first: 80 becomes 0, 80 and 24 becomes 0, 24.
    EXPECT_EQ(telnet_naws_message(80, 24), (Bytes{255, 250, 31, 0, 80, 0, 24, 255, 240}));
    // 0xFFFF gives 255, 255 and each is doubled into four bytes; 0x01FF gives 1, 255 and its 255
    // is doubled, making 1, 255, 255.
    EXPECT_EQ(telnet_naws_message(0xFFFF, 0x01FF), (Bytes{255, 250, 31, 255, 255, 255, 255, 1, 255, 255, 255, 240}));
}

// A Telnet handle whose writer queue is read by the test.
struct TelnetHandleFixture {
    // Receives both what writes put on the wire and the Telnet answers, since both come from the
    // one sender.
    base::Receiver<Bytes> wire;
    ConnectionHandle handle;

    // bare_cr goes to raw_cr; the table at 289 shows such a session leaves a lone CR unpadded
    // while still doubling 255.
    explicit TelnetHandleFixture(bool bare_cr = false) {
        auto [sender, receiver] = base::channel<Bytes>();
        wire = std::move(receiver);
        ConnectRequest request;
        handle.writer = sender;
        handle.telnet = std::make_shared<SharedTelnetState>();
        handle.telnet->state = make_telnet_state(request, sender);
        handle.raw_cr = bare_cr;
        handle.kind.value = ConnectionKind::Socket{};
    }

    Bytes sent() {
        Bytes out;
        while (auto bytes = wire.try_recv()) out.insert(out.end(), bytes->begin(), bytes->end());
        return out;
    }
};

// text_out comes from write_connection_text and raw_out from write_connection: only text writes
// pad a lone CR with NUL, both double 255, and once binary is agreed a CR goes out alone.
TEST(TelnetHandle, CarriageReturnRule) {
    struct Case {
        const char* name;
        bool bare_cr, binary;
        Bytes in, text_out, raw_out;
    };
    const Case cases[] = {
        {"lone CR gets NUL", false, false, {'a', '\r'}, {'a', '\r', 0}, {'a', '\r'}},
        {"CR LF unchanged", false, false, {'a', '\r', '\n'}, {'a', '\r', '\n'}, {'a', '\r', '\n'}},
        {"CR in the middle", false, false, {'\r', 'b'}, {'\r', 0, 'b'}, {'\r', 'b'}},
        {"255 doubled", false, false, {255}, {255, 255}, {255, 255}},
        {"bare CR session", true, false, {'a', '\r', 255}, {'a', '\r', 255, 255}, {'a', '\r', 255, 255}},
        {"binary agreed", false, true, {'\r'}, {'\r'}, {'\r'}},
    };
    for (const auto& c : cases) {
        TelnetHandleFixture t(c.bare_cr);
        // The server's binary request is fed straight into the shared state under its mutex; the
        // agreement it produces is dropped by sent() on the next line.
        if (c.binary) {
            std::lock_guard lock(t.handle.telnet->mutex);
            telnet_filter(t.handle.telnet->state, Bytes{255, 253, 0});
        }
        t.sent();
        write_connection_text(t.handle, c.in);
        EXPECT_EQ(t.sent(), c.text_out) << c.name;
        write_connection(t.handle, c.in);
        EXPECT_EQ(t.sent(), c.raw_out) << c.name;
    }
}

// Before NAWS is agreed a resize sends nothing, yet the size it sets is kept: the answer to the
// later request carries 100 by 30, not the request's size.
TEST(TelnetHandle, ResizeSendsNawsOnlyOnceAgreed) {
    TelnetHandleFixture t;
    resize_connection(t.handle, 100, 30);
    EXPECT_TRUE(t.sent().empty());
    {
        std::lock_guard lock(t.handle.telnet->mutex);
        telnet_filter(t.handle.telnet->state, Bytes{255, 253, 31});
    }
    EXPECT_EQ(t.sent(), (Bytes{255, 251, 31, 255, 250, 31, 0, 100, 0, 30, 255, 240}));
    resize_connection(t.handle, 132, 255);
    // 255 rows is doubled on the wire as in the filter cases.
    EXPECT_EQ(t.sent(), (Bytes{255, 250, 31, 0, 132, 0, 255, 255, 255, 240}));
}

// Answers count against the bound until the writer has written the buffer holding them; what
// was typed never counts, whatever its size.
TEST(WriteQueueCounts, AnswersUntilWrittenInQueueOrder) {
    auto [sender, receiver] = base::channel<Bytes>();
    // A bound of 10 answer bytes. Trace: 100 typed bytes, then two answers of 6 make 12 counted,
    // over the bound. Writing 99 leaves the typed buffer unfinished, so nothing is released; 1 + 6
    // more finish it and the first answer, leaving 6, under the bound, which wakes a held reader.
    WriteQueue queue(10);
    ASSERT_TRUE(queue.send(sender, Bytes(100, 'p'), false));
    ASSERT_TRUE(queue.send(sender, Bytes(6, 'a'), true));
    ASSERT_TRUE(queue.send(sender, Bytes(6, 'b'), true));
    EXPECT_EQ(queue.answers(), 12u);
    EXPECT_FALSE(queue.has_room());
    queue.written(99);  // the typed buffer is not yet through
    EXPECT_EQ(queue.answers(), 12u);
    queue.written(1 + 6);
    EXPECT_EQ(queue.answers(), 6u);
    EXPECT_TRUE(queue.has_room());
    // A zero timeout makes poll report at once whether the wake descriptor is already readable.
    pollfd wake{queue.room_wake().fd(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, 0), 1) << "a reader held at the bound is woken";
    queue.written(6);
    EXPECT_EQ(queue.answers(), 0u);

    // Replacing the receiver drops the old one, so the next send fails and must leave the count at
    // 0.
    receiver = base::Receiver<Bytes>();
    EXPECT_FALSE(queue.send(sender, Bytes(6, 'c'), true)) << "nothing counted for a writer that is gone";
    EXPECT_EQ(queue.answers(), 0u);
}

// A host that keeps turning an option on and off and never reads: the connection stops
// reading from it once the bound of answers waits for it, and the host is held back.
TEST(PeerTelnetFlood, AnswersStayBoundedWhileTheHostReadsNothing) {
    testing::TempDir dir;
    testing::BackgroundProcess flooder;
    auto port = testing::start_telnet_flooder(flooder, dir, "toggle");
    ASSERT_TRUE(port) << testing::read_text(dir / "flooder.log");
    ConnectRequest request;
    request.profile.protocol = config::Protocol::Telnet;
    request.profile.hostname = "127.0.0.1";
    request.profile.port = static_cast<std::uint16_t>(*port);
    auto [tab, events] = base::channel<ConnectionEvent>();
    start_connection(std::move(request), std::move(tab));
    auto connected = testing::next_event(events);
    ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected));
    ConnectionHandle handle = std::move(std::get<Connected>(*connected).handle);
    // The queue is needed to read how many answer bytes are pending.
    ASSERT_TRUE(handle.queue);

    // Up to 60 seconds are allowed for the host to notice it is blocked; the message shows the
    // count if it never is.
    EXPECT_TRUE(testing::wait_until([&] { return testing::telnet_flooder_blocked(dir); }, std::chrono::seconds(60)))
        << "the host was never held back; answers queued: " << handle.queue->answers();
    // One read's worth of answers may come on top of the bound.
    EXPECT_LE(handle.queue->answers(), kQueuedAnswerLimit + kReadChunk);
    // Reaching at least the bound shows reading stopped only at the bound and not earlier.
    EXPECT_GE(handle.queue->answers(), kQueuedAnswerLimit);
    // Nothing may reach the event channel, since negotiation produces neither terminal data nor a
    // disconnection.
    EXPECT_FALSE(events.try_recv()) << "negotiation alone is no data and no disconnection";
}

}  // namespace
}  // namespace tarnwick::connection
