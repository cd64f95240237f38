// Our Zmodem against lrzsz's `sz` and `rz`, over a socket pair and through a pseudo-terminal.
#include "zmodem_harness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace zharness;
using testing::PeerProcess;
using testing::read_text;
using testing::TempDir;

// True only when sz, rz and socat all resolve, judged by require_program returning a non-empty
// result for each; every test below returns at once, and so passes, when any of them is missing.
bool have_lrzsz() {
    return !testing::require_program("sz", "lrzsz").empty() && !testing::require_program("rz", "lrzsz").empty() &&
           !testing::require_program("socat", "socat").empty();
}

// Lists the names of .part files directly inside folder, without descending into subfolders; a
// folder that does not exist yields an empty list, so a run that never made it counts as leaving
// no part file.
std::vector<std::string> part_files(const fs::path& folder) {
    std::vector<std::string> parts;
    if (!fs::exists(folder)) return parts;
    for (auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".part") parts.push_back(entry.path().filename().string());
    return parts;
}

// One sz variant: label names the test instance, options are extra sz flags put into the command
// line, and line picks a socket pair or a pseudo-terminal.
struct ReceiveCase {
    const char* label;
    const char* options;
    Line line;
};

class PeerZmodemFromSz : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(PeerZmodemFromSz, BatchArrivesWhole) {
    if (!have_lrzsz()) return;
    auto [label, options, line] = GetParam();
    TempDir dir;
    auto sources = write_batch(dir, "src");
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peer_argv(line, std::string("sz -q ") + options + batch_names()), dir / "src",
                           dir / "peer.log"));
    // The receiving session stores into dir/in, which does not exist yet, under the Rename policy.
    auto session = zmodem_new((dir / "in").string(), "Rename");
    auto result = receive_from(peer, session);
    // Exactly one Finished must come out; the peer's log is printed if not, since lrzsz's own
    // complaints land there.
    ASSERT_EQ(result.finished.size(), 1u) << read_text(dir / "peer.log");
    const auto& done = result.finished[0];
    EXPECT_TRUE(done.success) << done.message;
    // Only the prefix is fixed, because the elapsed time and the stored paths follow it; five is
    // the count of files write_batch makes.
    EXPECT_TRUE(done.message.starts_with("Zmodem: 5 file(s) in ")) << done.message;
    for (auto& source : sources) EXPECT_TRUE(read_text(dir / "in" / source.filename()) == read_text(source)) << source << ": " << done.message;
    EXPECT_TRUE(part_files(dir / "in").empty());
}

// plain, -e and -8 run over both lines; -f runs over the socket only.
INSTANTIATE_TEST_SUITE_P(Variants, PeerZmodemFromSz,
                         ::testing::Values(ReceiveCase {"plain", "", Line::Socket},
                                           ReceiveCase {"escape_all", "-e", Line::Socket},
                                           ReceiveCase {"blocks_8k", "-8", Line::Socket},
                                           ReceiveCase {"full_path", "-f", Line::Socket},
                                           ReceiveCase {"plain_pty", "", Line::Pty},
                                           ReceiveCase {"escape_all_pty", "-e", Line::Pty},
                                           ReceiveCase {"blocks_8k_pty", "-8", Line::Pty}),
                         [](const auto& info) { return std::string(info.param.label); });

class PeerZmodemToRz : public ::testing::TestWithParam<Line> {};

TEST_P(PeerZmodemToRz, BatchArrivesWhole) {
    if (!have_lrzsz()) return;
    TempDir dir;
    auto sources = write_batch(dir, "src");
    fs::create_directories(dir / "out");
    PeerProcess peer;
    // rz runs inside dir/out, so that is where the sent files land.
    ASSERT_TRUE(peer.start(peer_argv(GetParam(), "rz -q"), dir / "out", dir / "peer.log"));
    // The folder is empty because this session only sends.
    auto session = zmodem_new("", "Rename");
    auto result = send_to(peer, session, sources);
    ASSERT_EQ(result.finished.size(), 1u) << read_text(dir / "peer.log");
    EXPECT_TRUE(result.finished[0].success) << result.finished[0].message;
    EXPECT_TRUE(result.finished[0].message.starts_with("Zmodem: 5 file(s) in ")) << result.finished[0].message;
    // The names follow the order of sources, including the empty file and the non-ASCII name.
    EXPECT_TRUE(result.finished[0].message.ends_with(": empty.bin, one.bin, mib.bin, five.bin, résumé.txt"))
        << result.finished[0].message;
    // rz must exit within ten seconds with status 0, so the peer also judged the batch complete.
    ASSERT_TRUE(peer.wait_exit(std::chrono::seconds(10)));
    EXPECT_EQ(peer.exit_code(), 0) << read_text(dir / "peer.log");
    for (auto& source : sources) EXPECT_TRUE(read_text(dir / "out" / source.filename()) == read_text(source)) << source;
}

INSTANTIATE_TEST_SUITE_P(Lines, PeerZmodemToRz, ::testing::Values(Line::Socket, Line::Pty),
                         [](const auto& info) { return info.param == Line::Socket ? "socket" : "pty"; });

// An empty stored_as means the new report.txt is stored nowhere.
struct PolicyCase {
    const char* policy;
    const char* stored_as;      // where the new data lands
    bool old_kept;              // report.txt still holds the old bytes
};

class PeerZmodemExisting : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PeerZmodemExisting, PolicyDecides) {
    if (!have_lrzsz()) return;
    auto [policy, stored_as, old_kept] = GetParam();
    TempDir dir;
    // The existing report.txt is what makes the policy apply; second.txt shows the session goes on
    // to the next file after that decision.
    dir.write("in/report.txt", "old contents");
    auto source = dir.write("src/report.txt", harness::test_bytes(5000, 7));
    auto second = dir.write("src/second.txt", harness::test_bytes(100, 8));
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peer_argv(Line::Socket, "sz -q report.txt second.txt"), dir / "src", dir / "peer.log"));
    auto session = zmodem_new((dir / "in").string(), policy);
    auto result = receive_from(peer, session);
    ASSERT_EQ(result.finished.size(), 1u);
    EXPECT_TRUE(result.finished[0].success) << result.finished[0].message;
    EXPECT_EQ(read_text(dir / "in" / "second.txt"), read_text(second));
    // Rename and Skip keep the old bytes, Overwrite replaces them.
    EXPECT_EQ(read_text(dir / "in" / "report.txt") == "old contents", old_kept);
    // Tests for a non-empty string, so the Skip case checks no stored location.
    if (*stored_as) {
        EXPECT_EQ(read_text(dir / "in" / stored_as), read_text(source));
    }
    EXPECT_TRUE(part_files(dir / "in").empty());
}

INSTANTIATE_TEST_SUITE_P(Policies, PeerZmodemExisting,
                         ::testing::Values(PolicyCase {"Rename", "report (1).txt", true},
                                           PolicyCase {"Skip", "", true},
                                           PolicyCase {"Overwrite", "report.txt", false}),
                         [](const auto& info) { return std::string(info.param.policy); });

TEST(PeerZmodemEnd, PromptAfterTheSessionIsLeftover) {
    if (!have_lrzsz()) return;
    TempDir dir;
    auto source = dir.write("src/f.txt", "hello");
    PeerProcess peer;
    // The shell prints "$ " once sz exits, standing for a prompt that follows the session on the
    // same stream.
    ASSERT_TRUE(peer.start({"sh", "-c", "sz -q f.txt; printf '$ '"}, dir / "src", dir / "peer.log"));
    auto session = zmodem_new((dir / "in").string(), "Rename");
    zmodem_start_download(session);
    // The prompt may come in the same read as "OO" or right after; the pump stops at Finished,
    // so what arrives later is read here the way the tab would show it.
    auto result = receive_from(peer, session);
    ASSERT_EQ(result.finished.size(), 1u);
    EXPECT_TRUE(result.finished[0].success) << result.finished[0].message;
    // Bytes that came after the session's end in the same read; reading continues until the prompt
    // is complete or the peer closes (n == 0).
    std::string leftover = result.finished[0].leftover;
    std::string buffer(256, '\0');
    testing::wait_until([&] {
        ssize_t n = ::read(peer.fd(), buffer.data(), buffer.size());
        if (n > 0) leftover.append(buffer.data(), static_cast<size_t>(n));
        return leftover.ends_with("$ ") || n == 0;
    });
    // "OO" may be split so that its second "O" comes with the prompt.
    if (leftover.starts_with("O")) leftover.erase(0, 1);
    EXPECT_EQ(leftover, "$ ");
    EXPECT_EQ(read_text(dir / "in" / "f.txt"), "hello");
}

// The peer is killed once the first megabyte has moved; the session must end in failure and
// leave no part file.
class PeerZmodemKilled : public ::testing::TestWithParam<bool> {};

TEST_P(PeerZmodemKilled, FailsWithoutPartFile) {
    if (!have_lrzsz()) return;
    bool receiving = GetParam();
    TempDir dir;
    // 64u << 20 is 67,108,864 bytes, far beyond the 1 MiB point where the peer is killed, so the
    // transfer is still under way when it dies.
    auto source = dir.write("src/big.bin", harness::test_bytes(64u << 20, 3));
    fs::create_directories(dir / "out");
    PeerProcess peer;
    // The shell records the program's id before it becomes the program, so that exactly it
    // can be killed.
    std::string pid_file = (dir / "peer.pid").string();
    ASSERT_TRUE(peer.start({"sh", "-c", "echo $$ > '" + pid_file + "'; exec " + (receiving ? "sz -q big.bin" : "rz -q")},
                           receiving ? dir / "src" : dir / "out", dir / "peer.log"));
    transfer::ManualClock clock;
    // One ManualClock drives both the session and the pump through options.clock, so time-outs
    // follow the pump's steps.
    auto session = zmodem_new((dir / "in").string(), "Rename", clock);
    testing::PumpOptions options;
    options.clock = &clock;
    bool killed = false;
    // Kills the peer on the first Progress whose done exceeds 1u << 20 = 1,048,576 bytes; killed
    // keeps it to a single kill.
    auto kill_once = [&](uint64_t done) {
        if (!killed && done > (1u << 20)) {
            killed = true;
            pid_t pid = std::stoi(read_text(pid_file));
            ASSERT_GT(pid, 1);
            ::kill(pid, SIGKILL);
        }
    };
    // A download starts with nothing to send, so the comma expression yields an empty
    // TransferEvents; an upload returns its opening events.
    TransferEvents first = receiving ? (zmodem_start_download(session), TransferEvents {})
                                     : zmodem_start_upload(session, {source}, "");
    // Both the feed and the timeout callbacks watch for Progress, since the threshold may be
    // crossed on either path.
    auto result = testing::pump_transfer(
        peer, std::move(first),
        [&](std::string_view bytes) {
            auto events = zmodem_feed(session, bytes);
            for (auto& e : events)
                if (auto* p = std::get_if<Progress>(&e)) kill_once(p->done);
            return events;
        },
        [&] {
            auto events = zmodem_check_timeout(session);
            for (auto& e : events)
                if (auto* p = std::get_if<Progress>(&e)) kill_once(p->done);
            return events;
        },
        options);
    // Without the kill the test would not have exercised a peer dying mid-transfer.
    ASSERT_TRUE(killed);
    ASSERT_EQ(result.finished.size(), 1u);
    EXPECT_FALSE(result.finished[0].success) << result.finished[0].message;
    // Part files are only checked when receiving; when sending, the data lands in rz's folder.
    if (receiving) {
        EXPECT_TRUE(part_files(dir / "in").empty());
        EXPECT_FALSE(fs::exists(dir / "in" / "big.bin"));
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, PeerZmodemKilled, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "sz_killed" : "rz_killed"; });

}  // namespace
}  // namespace tarnwick::transfer
