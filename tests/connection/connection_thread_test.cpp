/*
 * Exercises the connection layer by driving start_connection, run_connection_thread and
 * spawn_connection_reader against in-process peers and reading the ConnectionEvent values they
 * post on a base::channel. Each test holds the tab's receiver and checks three things: the order
 * of events, how the channel ends (Disconnected once every sender is dropped) and what the remote
 * socket sees. Reader threads are found by thread name under /proc/self/task and compared with a
 * snapshot taken before spawning, so threads left by other tests are ignored. BudgetedReader pairs
 * a reader with a DataBudget so tests can hold Data events and watch the reader stop at its bound.
 */
#include "connection/connection_thread.hpp"
#include "connection/io_threads.hpp"

#include "base/hooks.hpp"
#include "loopback.hpp"
#include "support/fixtures.hpp"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

using testing::bytes_of;
using testing::Listener;

// Builds a Raw request to a loopback Listener, leaving every other profile field at its default;
// the narrowing cast holds because the port comes from getsockname.
ConnectRequest raw_request(int port) {
    ConnectRequest request;
    request.profile.protocol = config::Protocol::Raw;
    request.profile.hostname = "127.0.0.1";
    request.profile.port = static_cast<std::uint16_t>(port);
    return request;
}

// Ids of this process's threads whose name starts with `prefix` (names are cut at 15 bytes).
std::set<std::string> threads_named(const std::string& prefix) {
    std::set<std::string> ids;
    std::error_code ec;
    // The error_code overload turns an unreadable /proc/self/task into an empty set instead of an
    // exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Task directories are named by thread id, so the set holds ids, which stay distinct even
        // when several threads share a name.
        if (name.starts_with(prefix)) ids.insert(task.path().filename().string());
    }
    return ids;
}

// A pre-connect command that exits with status 3 must yield exactly one Failed event and no
// connection attempt at all.
TEST(PeerConnectionThread, FailingPreConnectGivesOneFailedAndNoConnection) {
    Listener server;
    ConnectRequest request = raw_request(server.port);
    request.profile.pre_connect = "exit 3";
    auto [tab, events] = base::channel<ConnectionEvent>();
    start_connection(std::move(request), std::move(tab));
    auto event = testing::next_event(events);
    ASSERT_TRUE(event && std::holds_alternative<Failed>(*event));
    EXPECT_EQ(std::get<Failed>(*event).text, "The pre-connect command failed (exit status: 3).");
    base::RecvStatus status;
    // No second event and a Disconnected status show the connection thread dropped its sender
    // right after the Failed event.
    EXPECT_FALSE(events.recv_for(std::chrono::seconds(10), &status));
    EXPECT_EQ(status, base::RecvStatus::Disconnected);
    // A zero timeout polls the listener once; with nothing pending, the connection was never
    // tried.
    EXPECT_FALSE(server.accept_one(std::chrono::milliseconds(0)).valid());
}

// run_connection_thread runs on this thread here, so the Failed event is already queued when it
// returns and try_recv suffices.
TEST(PeerConnectionThread, RdpIsRefusedAndHooksRun) {
    std::atomic<int> repaints = 0, wakes = 0;
    base::set_repaint_hook([&] { ++repaints; });
    base::set_wake_background([&] { ++wakes; });
    ConnectRequest request;
    request.profile.protocol = config::Protocol::Rdp;
    auto [tab, events] = base::channel<ConnectionEvent>();
    run_connection_thread(std::move(request), std::move(tab));
    auto event = events.try_recv();
    ASSERT_TRUE(event && std::holds_alternative<Failed>(*event));
    EXPECT_EQ(std::get<Failed>(*event).text, "RDP sessions do not use a terminal connection.");
    // The one posted event is expected to trigger one repaint and one background wake.
    EXPECT_EQ(repaints.load(), 1);
    EXPECT_EQ(wakes.load(), 1);
    // The hooks are process-wide and capture these stack counters by reference, so they are reset
    // before the counters go out of scope.
    base::clear_repaint_hook();
    base::set_wake_background({});
}

TEST(PeerConnectionThread, GoneTabChannelClosesTheNewConnection) {
    Listener server;
    auto [tab, events] = base::channel<ConnectionEvent>();
    // With the receiver closed first, the Connected event cannot be delivered, and the thread must
    // close the socket it opened; the peer then sees end of stream.
    events.close();
    run_connection_thread(raw_request(server.port), std::move(tab));
    UniqueFd peer = server.accept_one();
    ASSERT_TRUE(peer.valid());
    EXPECT_TRUE(testing::sees_end_of_stream(peer.get()));
}

// Bytes the server sends before the tab reads Connected must still arrive after it, in order and
// complete.
TEST(PeerConnectionThread, EarlyDataArrivesAfterConnected) {
    Listener server;
    std::thread greeter([&] {
        UniqueFd peer = server.accept_one();
        testing::send_bytes(peer.get(), bytes_of("hello"));
        // Keeps the greeter blocked until the client side closes, so the socket stays open while
        // the data is collected.
        testing::sees_end_of_stream(peer.get());
    });
    auto [tab, events] = base::channel<ConnectionEvent>();
    start_connection(raw_request(server.port), std::move(tab));
    auto first = testing::next_event(events);
    ASSERT_TRUE(first && std::holds_alternative<Connected>(*first));
    EXPECT_EQ(testing::collect_data(events, 5), bytes_of("hello"));
    std::get<Connected>(*first).handle = ConnectionHandle();  // closes: the greeter sees the end
    greeter.join();
}

// The first close_connection marks the handle closed and ends the stream; the second must be
// harmless.
TEST(PeerConnectionThread, CloseTwiceEndsTheConnectionOnce) {
    Listener server;
    auto [tab, events] = base::channel<ConnectionEvent>();
    start_connection(raw_request(server.port), std::move(tab));
    UniqueFd peer = server.accept_one();
    auto connected = testing::next_event(events);
    ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected));
    ConnectionHandle& handle = std::get<Connected>(*connected).handle;
    close_connection(handle);
    EXPECT_TRUE(handle.closed);
    close_connection(handle);
    EXPECT_TRUE(testing::sees_end_of_stream(peer.get()));
    // Writes after close are swallowed, and the attempt's threads all end.
    write_connection(handle, bytes_of("late"));
    // Starting from Value means the final status can only come from recv_for; draining until it
    // fails with Disconnected proves every thread of the attempt dropped its sender.
    base::RecvStatus status = base::RecvStatus::Value;
    while (events.recv_for(std::chrono::seconds(10), &status)) {
    }
    EXPECT_EQ(status, base::RecvStatus::Disconnected);
}

// A source that never ends: only the close wake can stop its reader.
TEST(PeerConnectionThread, CloseWakesABlockedReader) {
    // Snapshot of existing reader threads, so a leftover from an earlier test is not taken for
    // this one.
    const auto before = threads_named("connection-read");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Holding the write end means the pipe never reports end of file, so only the close wake can
    // end the reader.
    UniqueFd keep_open(fds[1]);
    auto [internal, events] = base::channel<ConnectionEvent>();
    ConnectionHandle handle;
    handle.close_wake = std::make_shared<WakeFd>();
    // The reader gets nullptr where BudgetedReader passes a DataBudget.
    spawn_connection_reader(UniqueFd(fds[0]), EventSender(internal, nullptr), handle.close_wake);
    // Dropping the test's copy of the sender leaves the reader as its only holder, so the receiver
    // reports Disconnected once the reader exits.
    internal.reset();
    handle.kind.value = ConnectionKind::Serial{};
    std::string reader;
    ASSERT_TRUE(testing::wait_until([&] {
        for (const auto& id : threads_named("connection-read"))
            if (!before.contains(id)) reader = id;
        return !reader.empty();
    }));
    // The reader's id leaving /proc shows that the wake, not the pipe, ended it.
    close_connection(handle);
    EXPECT_TRUE(testing::wait_until([&] { return !threads_named("connection-read").contains(reader); }));
    base::RecvStatus status = base::RecvStatus::Value;
    EXPECT_FALSE(events.recv_for(std::chrono::seconds(10), &status));  // ended without an event
    EXPECT_EQ(status, base::RecvStatus::Disconnected);
}

// A reader on one end of a socket pair with an in-flight budget; the test is the host.
struct BudgetedReader {
    // Stays invalid when socketpair fails; each test asserts it is valid before using the reader.
    UniqueFd host;
    std::shared_ptr<DataBudget> budget;
    base::Receiver<ConnectionEvent> events;
    // Shared with the reader thread; signalling it ends that thread.
    std::shared_ptr<WakeFd> wake = std::make_shared<WakeFd>();

    explicit BudgetedReader(std::size_t limit) : budget(std::make_shared<DataBudget>(limit)) {
        int pair[2];
        // On failure the constructor returns early: host stays invalid and no reader is spawned.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        host = UniqueFd(pair[0]);
        auto [internal, rx] = base::channel<ConnectionEvent>();
        events = std::move(rx);
        // The reader gets the other end of the pair and the only sender, so the channel ends when
        // the reader ends.
        spawn_connection_reader(UniqueFd(pair[1]), EventSender(std::move(internal), budget), wake);
    }
};

// Pushes 1 MiB (1048576 bytes) through a 64 KiB (65536) budget, checking both the bound and that
// every byte arrives in order.
TEST(PeerConnectionThread, InFlightDataIsBounded) {
    constexpr std::size_t limit = 64 * 1024, total = 1 << 20;
    BudgetedReader r(limit);
    ASSERT_TRUE(r.host.valid());
    auto& [host, budget, events, wake] = r;
    std::thread sender([&] {
        Bytes block(total);
        // i * 7 wraps modulo 256, so a dropped, doubled or reordered byte shows up in the final
        // comparison.
        for (std::size_t i = 0; i < total; ++i) block[i] = static_cast<std::uint8_t>(i * 7);
        write_all(host.get(), block);
    });

    std::vector<ConnectionEvent> held;
    std::size_t held_bytes = 0;
    // Moves every ready event into held without destroying it, so its bytes stay charged to the
    // budget; each event is taken to be Data, and std::get would throw otherwise.
    auto take_ready = [&] {
        while (auto event = events.try_recv()) {
            held_bytes += std::get<Data>(*event).bytes.size();
            held.push_back(std::move(*event));
        }
        return held_bytes;
    };
    // Held bytes reaching 65536 show the reader has got as far as the bound.
    ASSERT_TRUE(testing::wait_until([&] { return take_ready() >= limit; }));
    // Holding the events keeps the reader at the bound: it never runs more than one read past it.
    EXPECT_FALSE(testing::wait_until([&] { return take_ready() > limit + kReadChunk; }, std::chrono::seconds(1)));
    EXPECT_LE(budget->in_flight(), limit + kReadChunk);

    Bytes received;
    for (auto& event : held) {
        auto& bytes = std::get<Data>(event).bytes;
        received.insert(received.end(), bytes.begin(), bytes.end());
    }
    // Destroying the held events gives their bytes back to the budget, which lets the waiting
    // reader go on.
    held.clear();  // credits come back and the reader goes on
    // Waits for exactly the remainder, 1048576 minus the bytes already held.
    Bytes rest = testing::collect_data(events, total - received.size());
    received.insert(received.end(), rest.begin(), rest.end());
    sender.join();
    ASSERT_EQ(received.size(), total);
    for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(received[i], static_cast<std::uint8_t>(i * 7)) << i;
    // Every event has been destroyed by now, so no credit may remain outstanding.
    EXPECT_EQ(budget->in_flight(), 0u);
    // The host end is still open, so only the wake ends the reader thread.
    wake->signal();
}

// A reader held at the bound waits for room, not for its source: closing still ends it, and
// the host's bytes past the bound stay in the socket.
TEST(PeerConnectionThread, CloseEndsAReaderHeldAtTheBound) {
    // The bound is 32768 bytes here.
    constexpr std::size_t limit = 32 * 1024;
    const auto before = threads_named("connection-read");
    BudgetedReader r(limit);
    ASSERT_TRUE(r.host.valid());
    auto& [host, budget, events, wake] = r;
    std::string reader;
    ASSERT_TRUE(testing::wait_until([&] {
        for (const auto& id : threads_named("connection-read"))
            if (!before.contains(id)) reader = id;
        return !reader.empty();
    }));
    // 3 * 32768 = 98304 bytes, three times the bound, so the reader must stop with bytes still
    // unread in the socket.
    Bytes block(3 * limit, 'x');
    // MSG_DONTWAIT makes a send that would block fail instead, so this also checks that the socket
    // buffer took the whole block at once.
    ASSERT_EQ(::send(host.get(), block.data(), block.size(), MSG_DONTWAIT), static_cast<ssize_t>(block.size()));
    // The budget having no room means the reader is now held at the bound.
    ASSERT_TRUE(testing::wait_until([&] { return !budget->has_room(); }));
    EXPECT_LE(budget->in_flight(), limit + kReadChunk);
    // The reader is waiting for room in the budget, not on the socket, yet the wake must still end
    // it.
    wake->signal();
    EXPECT_TRUE(testing::wait_until([&] { return !threads_named("connection-read").contains(reader); }));
    std::size_t queued = 0;
    while (auto event = events.try_recv()) queued += std::get<Data>(*event).bytes.size();
    // Fewer bytes queued than sent shows the remainder stayed in the socket.
    EXPECT_LT(queued, block.size());
    // Each drained event was destroyed inside the loop, returning all its credit.
    EXPECT_EQ(budget->in_flight(), 0u);
}

// On a Socket connection, send_break returns an error text and there is no child exit status to
// report.
TEST(ConnectionHandle, SendBreakOnlyOnSerial) {
    ConnectionHandle handle;
    handle.kind.value = ConnectionKind::Socket{};
    auto result = send_break(handle, 250);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Break can only be sent on serial sessions.");
    EXPECT_EQ(child_exit_status(handle), std::nullopt);
}

// A child whose answers the test sets; counts kills and waits.
struct FakeChild : PtyChild {
    // The value try_wait returns: a code for an exited child, nullopt for one still running.
    std::optional<int> code;
    std::atomic<int>* kills;
    std::atomic<int>* waits;
    FakeChild(std::optional<int> c, std::atomic<int>* k, std::atomic<int>* w) : code(c), kills(k), waits(w) {}
    std::expected<std::optional<int>, std::string> try_wait() override { return code; }
    void kill() override { ++*kills; }
    void wait() override { ++*waits; }
};

// Cases: exit code 0 reports no status, code 3 reports "exit status 3", and a running child is
// killed once on close; every close waits once.
TEST(ConnectionHandle, ChildExitStatusAndCloseOfAPtyChild) {
    std::atomic<int> kills = 0, waits = 0;
    struct Case {
        std::optional<int> code;
        std::optional<std::string> status;
        int kills;
    };
    const Case cases[] = {{0, std::nullopt, 0}, {3, "exit status 3", 0}, {std::nullopt, std::nullopt, 1}};
    int expected_kills = 0, expected_waits = 0;
    for (const auto& c : cases) {
        ConnectionHandle handle;
        handle.kind.value = ConnectionKind::Pty{std::make_unique<FakeChild>(c.code, &kills, &waits), UniqueFd()};
        EXPECT_EQ(child_exit_status(handle), c.status);
        close_connection(handle);
        EXPECT_EQ(child_exit_status(handle), std::nullopt);  // the child has gone to its closing thread
        expected_kills += c.kills;
        ++expected_waits;
        // The wait runs on a separate closing thread, so the count is polled rather than read at
        // once.
        EXPECT_TRUE(testing::wait_until([&] { return waits.load() == expected_waits; }));
        EXPECT_EQ(kills.load(), expected_kills);
    }
}

}  // namespace
}  // namespace tarnwick::connection
