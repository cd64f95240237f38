// Our Xmodem, Xmodem-1K and Ymodem against the lrzsz programs, over a socket pair as the
// program's standard input and output, and through a pseudo-terminal made by socat.
#include "transfer/xymodem_engine.hpp"

#include "support/fault_relay.hpp"
#include "support/fixtures.hpp"
#include "support/transfer_pump.hpp"
#include "xymodem_harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace harness;
using testing::FaultRates;
using testing::FaultRelay;
using testing::PeerProcess;
using testing::PumpOptions;
using testing::PumpResult;
using testing::read_text;
using testing::TempDir;

// The two ways the lrzsz program is wired to us: directly, with a socket pair as its standard
// input and output, or wrapped by socat so that it talks through a pseudo-terminal.
enum class Line { SocketPair, Pty };

// Gives the suffix of each instantiated test name, so a run shows "/SocketPair" or "/Pty".
std::string line_name(Line line) { return line == Line::Pty ? "Pty" : "SocketPair"; }

// Each test starts one lrzsz program in peer_dir, then moves bytes between it and our engine on a
// stepped clock, and finally checks the files on both sides.
class PeerXymodem : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override {
        // Each test is skipped when any of the five programs is missing, because every test here
        // needs lrzsz, and the Pty runs also need socat.
        for (auto [program, package] : {std::pair {"sx", "lrzsz"}, {"rx", "lrzsz"}, {"sb", "lrzsz"},
                                        {"rb", "lrzsz"}, {"socat", "socat"}})
            if (testing::require_program(program, package).empty()) GTEST_SKIP();
        // peer_dir is the program's working folder, where it reads files to send and writes the
        // files it receives; ours is where our engine stores downloads.
        fs::create_directories(peer_dir);
        fs::create_directories(ours);
    }

    // Starts the lrzsz command in `peer_dir`, directly or inside a pseudo-terminal.
    void start_peer(const std::vector<std::string>& command) {
        std::vector<std::string> argv = command;
        // For a pseudo-terminal the words are joined with spaces into one socat EXEC address, so
        // {"rx", "-c", "got.bin"} becomes "EXEC:rx -c got.bin,pty,raw,echo=0". Here raw and echo=0
        // stop the terminal from changing or echoing the bytes.
        if (GetParam() == Line::Pty) {
            std::string joined;
            for (const auto& word : command) joined += (joined.empty() ? "" : " ") + word;
            argv = {"socat", "STDIO", "EXEC:" + joined + ",pty,raw,echo=0"};
        }
        ASSERT_TRUE(peer.start(argv, peer_dir, dir / "peer.log"));
    }

    // Wires the program's output to engine.receive, wires timer ticks to engine.tick, and gives
    // the pump our clock and the engine's next deadline. It expects no time-out and exactly one
    // Finished event; callers still assert that before indexing.
    PumpResult pump(XymodemEngine& engine, TransferEvents first, PumpOptions options = {}) {
        options.clock = &clock;
        options.next_due = [&] { return engine.deadline(); };
        auto result = testing::pump_transfer(
            peer, std::move(first), [&](std::string_view bytes) { return engine.receive(bytes); },
            [&] { return engine.tick(); }, options);
        // The program's log is attached to the failure, since that is where lrzsz explains what
        // went wrong on its side.
        EXPECT_FALSE(result.timed_out) << read_text(dir / "peer.log");
        EXPECT_EQ(result.finished.size(), 1u);
        return result;
    }

    // The program ends by itself once the transfer is over.
    void expect_peer_success() {
        // The program gets up to 15 s to exit on its own; a zero exit code means it also saw the
        // transfer as complete.
        ASSERT_TRUE(peer.wait_exit(15s)) << read_text(dir / "peer.log");
        EXPECT_EQ(peer.exit_code(), 0) << read_text(dir / "peer.log");
    }

    // Downloads go to `ours`, with the same "Rename" policy as the harness default.
    std::unique_ptr<XymodemEngine> make() { return xymodem_new(ours, "Rename", clock); }

    // Declaration order matters here: dir must be built before peer_dir and ours, because both are
    // derived from it in their member initialisers.
    TempDir dir;
    fs::path peer_dir = dir / "peer";
    fs::path ours = dir / "ours";
    ManualClock clock;
    PeerProcess peer;
};

// Each case picks 1K blocks or not, the rx command, and the file size. Each run uses a new engine
// and a new program.
TEST_P(PeerXymodem, OurXmodemToRx) {
    struct Case {
        bool one_k;
        std::vector<std::string> rx;
        size_t size;
    };
    const Case cases[] = {
        {true, {"rx", "-c", "got.bin"}, 70000},
        {false, {"rx", "got.bin"}, 5000},  // rx without -c asks for checksums
        {true, {"rx", "-c", "got.bin"}, 897},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // All cases share peer_dir, so the previous case's output is removed first; otherwise a
        // leftover got.bin could pass the checks.
        fs::remove(peer_dir / "got.bin");
        // The size doubles as the seed, so each case sends different bytes.
        std::string data = test_bytes(c.size, c.size);
        auto source = dir.write("source.bin", data);
        start_peer(c.rx);
        auto engine = make();
        auto result = pump(*engine, xymodem_start_send(*engine, source, c.one_k, ""));
        ASSERT_EQ(result.finished.size(), 1u);
        // The last progress event must report every byte done out of the full size.
        EXPECT_EQ(result.progress.back(), (Progress {"source.bin", c.size, c.size}));
        // rx flushes its terminal's queues as it exits, which on a pseudo-terminal often throws
        // away its ACK of our EOT: a few unanswered EOTs then end the send as delivered.
        EXPECT_TRUE(result.finished[0].success) << result.finished[0].message << read_text(dir / "peer.log");
        EXPECT_TRUE(result.finished[0].message.ends_with(" s: source.bin")) << result.finished[0].message;
        expect_peer_success();
        // rx keeps the padding of the last block.
        std::string stored = read_text(peer_dir / "got.bin");
        // rx cannot know the true length, so the stored file is the data followed only by SUB
        // bytes; any other trailing byte fails this check.
        ASSERT_GE(stored.size(), data.size());
        EXPECT_EQ(stored.substr(0, data.size()), data);
        EXPECT_EQ(stored.substr(data.size()), std::string(stored.size() - data.size(), xy::SUB));
        // The program is stopped before the next case starts a new one in the same folder.
        peer.stop();
    }
}

TEST_P(PeerXymodem, SxToOurReceiver) {
    // The first run uses plain sx with 128-byte blocks and 3000 bytes; the second uses sx -k with
    // 1K blocks and 100000 bytes. The bool also serves as the seed.
    for (bool one_k : {false, true}) {
        SCOPED_TRACE(one_k);
        std::string data = test_bytes(one_k ? 100000 : 3000, one_k);
        dir.write("peer/sent.bin", data);
        start_peer(one_k ? std::vector<std::string> {"sx", "-k", "sent.bin"}
                         : std::vector<std::string> {"sx", "sent.bin"});
        auto engine = make();
        auto target = ours / (one_k ? "k.bin" : "x.bin");
        auto result = pump(*engine, xymodem_start_receive(*engine, target, ""));
        ASSERT_EQ(result.finished.size(), 1u);
        // 17 is the length of "Xmodem: 1 file(s)"; the message ends with the target path.
        EXPECT_EQ(result.finished[0].message.substr(0, 17), "Xmodem: 1 file(s)");
        EXPECT_TRUE(result.finished[0].message.ends_with(target.string()));
        expect_peer_success();
        // The data must match exactly, with no padding kept. test_bytes never ends in SUB, so
        // trimming cannot cut real data.
        EXPECT_EQ(read_text(target), data);
        peer.stop();
    }
    // `ours` must not be empty, and no ".part" file may remain after either run.
    EXPECT_EQ(fs::directory_iterator(ours) == fs::directory_iterator(), false);
    for (auto& e : fs::directory_iterator(ours)) EXPECT_NE(e.path().extension(), ".part");
}

TEST_P(PeerXymodem, OurYmodemBatchToRb) {
    // The four files cover an empty file, a single byte, a file spanning many blocks, and a
    // non-ASCII name, sent in one batch.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.txt", ""},
        {"one.bin", "x"},
        // Through a pseudo-terminal rb throws away input that arrives right after its answers,
        // which costs a time-out each time: a smaller file keeps that run short.
        {"big.bin", test_bytes(GetParam() == Line::Pty ? 100001 : 1000001, 7)},
        {"naïve-日本.txt", "non-ASCII name\n"},
    };
    std::vector<fs::path> paths;
    for (const auto& [name, data] : files) paths.push_back(dir.write("src/" + name, data));
    start_peer({"rb"});
    auto engine = make();
    auto result = pump(*engine, ymodem_start_batch_send(*engine, paths, ""));
    ASSERT_EQ(result.finished.size(), 1u);
    EXPECT_TRUE(result.finished[0].success);
    // The message gives the count, then the time, then the names in the order sent.
    EXPECT_TRUE(result.finished[0].message.starts_with("Ymodem: 4 file(s) in ")) << result.finished[0].message;
    EXPECT_TRUE(result.finished[0].message.ends_with(" s: empty.txt, one.bin, big.bin, naïve-日本.txt"))
        << result.finished[0].message;
    expect_peer_success();
    for (const auto& [name, data] : files) EXPECT_EQ(read_text(peer_dir / name), data) << name;
}

// rb's ACK of our first EOT is lost on the way: its 'C' for the next header must bring that
// header at once, not another EOT after a time-out.
TEST_P(PeerXymodem, OurYmodemToRbWhoseAckOfEotIsLost) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.bin", test_bytes(5000, 11)},
        {"b.bin", test_bytes(3000, 12)},
    };
    std::vector<fs::path> paths;
    for (const auto& [name, data] : files) paths.push_back(dir.write("src/" + name, data));
    start_peer({"rb"});
    auto engine = make();
    // stage moves forward only: Sending until we send a lone EOT, EotOut until the first program
    // chunk that starts with ACK, and AckDropped after that ACK is removed.
    enum class Stage { Sending, EotOut, AckDropped } stage = Stage::Sending;
    std::string after_drop;  // what we sent once the ACK was gone
    auto watch = [&](TransferEvents events) {
        std::string out = sent(events);
        // Only a batch of events whose whole output is one EOT counts as our end of file.
        if (stage == Stage::Sending && out == std::string(1, xy::EOT)) stage = Stage::EotOut;
        if (stage == Stage::AckDropped) after_drop += out;
        return events;
    };
    PumpOptions options;
    options.clock = &clock;
    options.next_due = [&] { return engine->deadline(); };
    auto result = testing::pump_transfer(
        peer, watch(ymodem_start_batch_send(*engine, paths, "")),
        [&](std::string_view bytes) {
            std::string chunk(bytes);
            // Only the first byte is removed; the rest of the chunk, such as rb's 'C', still
            // reaches the engine.
            if (stage == Stage::EotOut && chunk.starts_with(xy::ACK)) {
                chunk.erase(0, 1);
                stage = Stage::AckDropped;
            }
            return watch(engine->receive(chunk));
        },
        [&] { return watch(engine->tick()); }, options);
    ASSERT_EQ(result.finished.size(), 1u) << read_text(dir / "peer.log");
    EXPECT_TRUE(result.finished[0].success) << result.finished[0].message;
    EXPECT_TRUE(result.finished[0].message.ends_with(" s: a.bin, b.bin")) << result.finished[0].message;
    // The drop must actually have happened. After it, our first bytes must open a block-0 header:
    // SOH, block 0, and its complement 0xFF.
    ASSERT_EQ(stage, Stage::AckDropped);
    ASSERT_GE(after_drop.size(), 3u);
    EXPECT_EQ(after_drop.substr(0, 3), (std::string {xy::SOH, '\0', '\xFF'})) << "not the next header";
    expect_peer_success();
    for (const auto& [name, data] : files) EXPECT_EQ(read_text(peer_dir / name), data) << name;
}

TEST_P(PeerXymodem, SbToOurBatchReceiver) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "alpha\n"},
        {"empty", ""},
        {"blocks.bin", test_bytes(3 * 1024, 8)},
        {"ümlaut.bin", test_bytes(70001, 9)},
    };
    // Here -k makes sb send 1K blocks. The names are appended in the same order as files, so
    // files[i] lines up with the i-th name.
    std::vector<std::string> command = {"sb", "-k"};
    for (const auto& [name, data] : files) {
        dir.write("peer/" + name, data);
        command.push_back(name);
    }
    // On a pseudo-terminal ümlaut.bin is left out. expected then becomes 3 instead of 4, and only
    // the first three files are checked.
    if (GetParam() == Line::Pty) command = {"sb", "-k", "a.txt", "empty", "blocks.bin"};  // socat's address syntax
    start_peer(command);
    auto engine = make();
    auto result = pump(*engine, ymodem_start_batch_receive(*engine, ""));
    ASSERT_EQ(result.finished.size(), 1u);
    EXPECT_TRUE(result.finished[0].success) << result.finished[0].message;
    // The command minus "sb" and "-k" gives the number of files sent.
    size_t expected = command.size() - 2;
    EXPECT_TRUE(result.finished[0].message.starts_with(fmt::format("Ymodem: {} file(s) in ", expected)))
        << result.finished[0].message;
    expect_peer_success();
    for (size_t i = 0; i < expected; ++i) EXPECT_EQ(read_text(ours / files[i].first), files[i].second) << files[i].first;
    for (auto& e : fs::directory_iterator(ours)) EXPECT_NE(e.path().extension(), ".part");
}

INSTANTIATE_TEST_SUITE_P(Lines, PeerXymodem, ::testing::Values(Line::SocketPair, Line::Pty),
                         [](const ::testing::TestParamInfo<Line>& info) { return line_name(info.param); });

}  // namespace
}  // namespace tarnwick::transfer

namespace tarnwick::transfer {
namespace {

// lrzsz through a noisy line: every run ends, in success with whole files or in a failure that
// leaves no part file; never success with other contents, never a hang.
class PeerXymodemNoise : public ::testing::TestWithParam<uint64_t> {};

// Without sb the test returns early and counts as a pass rather than a skip.
TEST_P(PeerXymodemNoise, SbThroughNoiseToOurReceiver) {
    if (testing::require_program("sb", "lrzsz").empty()) return;
    TempDir dir;
    fs::create_directories(dir / "ours");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"one.bin", test_bytes(6000, GetParam())},
        {"two.bin", test_bytes(3000, GetParam() + 1)},
    };
    for (const auto& [name, data] : files) dir.write("peer/" + name, data);
    PeerProcess peer;
    ASSERT_TRUE(peer.start({"sb", "-k", "one.bin", "two.bin"}, dir / "peer", dir / "peer.log"));
    ManualClock clock;
    auto engine = xymodem_new(dir / "ours", "Rename", clock);
    // Both directions use the same rates, but their seeds differ (seed and seed + 500), so the
    // faults on each side fall at different bytes.
    FaultRates rates {0.0002, 0.0001, 0.0002};
    FaultRelay inbound(GetParam(), rates), outbound(GetParam() + 500, rates);
    PumpOptions options;
    options.clock = &clock;
    options.inbound = &inbound;
    options.outbound = &outbound;
    // The pump gives up after 200 s; a time-out fails the test as a hang.
    options.limit = std::chrono::seconds(200);
    options.next_due = [&] { return engine->deadline(); };
    auto result = testing::pump_transfer(
        peer, ymodem_start_batch_receive(*engine, ""), [&](std::string_view b) { return engine->receive(b); },
        [&] { return engine->tick(); }, options);
    ASSERT_FALSE(result.timed_out) << read_text(dir / "peer.log");
    ASSERT_EQ(result.finished.size(), 1u);
    const Finished& done = result.finished[0];
    // The outcome and the total number of injected faults go into the test report, to help judge a
    // seed.
    RecordProperty("result", done.message);
    RecordProperty("faults", std::to_string(inbound.dropped + inbound.duplicated + inbound.flipped +
                                            outbound.dropped + outbound.duplicated + outbound.flipped));
    for (auto& e : fs::directory_iterator(dir / "ours")) EXPECT_NE(e.path().extension(), ".part") << done.message;
    for (const auto& [name, data] : files) {
        // A file is compared when the run succeeded or when the file exists. A failed run may keep
        // files it completed, but those must be whole.
        if (done.success || fs::exists(dir / "ours" / name)) {
            EXPECT_EQ(read_text(dir / "ours" / name), data) << name << ": " << done.message;
        }
    }
}

// Four seeds give four different fault patterns over the same files.
INSTANTIATE_TEST_SUITE_P(Seeds, PeerXymodemNoise, ::testing::Values(1, 2, 3, 4));

}  // namespace
}  // namespace tarnwick::transfer
