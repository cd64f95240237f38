// Our Kermit against the real ones: G-Kermit on a socket pair, C-Kermit on a pseudo-terminal
// through socat (it insists on a controlling terminal). Every stored file must hash like its
// source.
#include "transfer/kermit_engine.hpp"

#include "kermit_harness.hpp"
#include "support/fixtures.hpp"
#include "support/transfer_pump.hpp"

#include <gtest/gtest.h>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace kermit_harness;
using testing::FaultRates;
using testing::FaultRelay;
using testing::PeerProcess;
using testing::PumpOptions;
using testing::PumpResult;
using testing::TempDir;

struct Peer {
    std::string program;
    std::string package;
    // The command that sends `file` (a name in the peer's folder) or receives into its folder.
    std::vector<std::string> (*send)(const std::string& file, const std::string& extra);
    std::vector<std::string> (*receive)(const std::string& extra);
};

std::vector<std::string> gkermit_send(const std::string& file, const std::string& extra) {
    std::vector<std::string> argv {"gkermit", "-X", "-q", "-i"};
    if (!extra.empty()) argv.push_back(extra);
    argv.insert(argv.end(), {"-s", file});
    return argv;
}
std::vector<std::string> gkermit_receive(const std::string& extra) {
    std::vector<std::string> argv {"gkermit", "-X", "-q", "-i"};
    if (!extra.empty()) argv.push_back(extra);
    argv.push_back("-r");
    return argv;
}

// C-Kermit needs a terminal: socat gives it one and relays it to our socket.
std::vector<std::string> socat_kermit(const std::string& kermit_args) {
    return {"socat", "STDIO", "EXEC:'kermit -Y -q -i " + kermit_args + "',pty,setsid,ctty,raw,echo=0"};
}
// Settings given with -C reach C-Kermit only when the command itself is in -C too: with -s,
// its Send-Init goes out before them.
std::vector<std::string> ckermit_send(const std::string& file, const std::string& extra) {
    if (extra.empty()) return socat_kermit("-s " + file);
    return socat_kermit("-C \"" + extra + ", send " + file + ", exit\"");
}
std::vector<std::string> ckermit_receive(const std::string& extra) {
    if (extra.empty()) return socat_kermit("-r");
    return socat_kermit("-C \"" + extra + ", receive, exit\"");
}

const Peer kGkermit {"gkermit", "gkermit", gkermit_send, gkermit_receive};
const Peer kCkermit {"kermit", "ckermit", ckermit_send, ckermit_receive};

struct PeerDirs {
    TempDir dir;
    PeerDirs() {
        fs::create_directories(dir / "peer");
        fs::create_directories(dir / "ours");
    }
    fs::path peer() const { return dir / "peer"; }
    fs::path ours() const { return dir / "ours"; }
};

PumpResult run(PeerProcess& process, KermitEngine& engine, TransferEvents first, const PumpOptions& options = {}) {
    return testing::pump_transfer(
        process, std::move(first), [&](std::string_view bytes) { return engine.receive(bytes); },
        [&] { return engine.tick(); }, options);
}

// The peer sends one file; we receive it and store it as `stored_name`.
void peer_sends(const Peer& peer, const std::string& name, const std::string& contents,
                const std::string& stored_name, const std::string& extra = "", int check_type = 3) {
    if (testing::require_program(peer.program, peer.package).empty()) return;
    PeerDirs s;
    auto source = s.dir.write("peer/" + name, contents);
    PeerProcess process;
    ASSERT_TRUE(process.start(peer.send(name, extra), s.peer(), s.dir / "peer.log"));
    auto engine = kermit_new(s.ours().string(), "Rename");
    PumpResult result = run(process, *engine, kermit_start_receive(*engine, ""));
    ASSERT_EQ(result.finished.size(), 1u) << "no end; timed out: " << result.timed_out;
    const Finished& end = result.finished[0];
    EXPECT_TRUE(end.success) << end.message;
    auto stored = s.ours() / stored_name;
    ASSERT_TRUE(fs::exists(stored)) << end.message;
    EXPECT_EQ(file_sha256(stored), sha256_hex(contents));
    EXPECT_NE(end.message.find(stored.string()), std::string::npos) << end.message;
    EXPECT_TRUE(part_files(s.ours()).empty());
    EXPECT_EQ(engine->params().check_type, check_type);
    EXPECT_TRUE(process.wait_exit(std::chrono::seconds(10)));
}

// We send one file; the peer stores it under `stored_name`.
void we_send(const Peer& peer, const std::string& name, const std::string& contents, const std::string& stored_name,
             const std::string& extra = "", int check_type = 3) {
    if (testing::require_program(peer.program, peer.package).empty()) return;
    PeerDirs s;
    auto source = s.dir.write("ours/" + name, contents);
    PeerProcess process;
    ASSERT_TRUE(process.start(peer.receive(extra), s.peer(), s.dir / "peer.log"));
    auto engine = kermit_new(s.ours().string(), "Rename");
    PumpResult result = run(process, *engine, kermit_start_send(*engine, {source}, ""));
    ASSERT_EQ(result.finished.size(), 1u) << "no end; timed out: " << result.timed_out;
    EXPECT_TRUE(result.finished[0].success) << result.finished[0].message;
    EXPECT_EQ(result.finished[0].message.substr(0, 19), "Kermit: 1 file(s) i");
    EXPECT_EQ(engine->params().check_type, check_type);
    ASSERT_TRUE(process.wait_exit(std::chrono::seconds(10)));
    auto stored = s.peer() / stored_name;
    ASSERT_TRUE(fs::exists(stored)) << testing::read_text(s.dir / "peer.log");
    EXPECT_EQ(file_sha256(stored), sha256_hex(contents));
}

TEST(PeerKermitGkermit, SendsToUs) {
    peer_sends(kGkermit, "empty.bin", "", "empty.bin");
    peer_sends(kGkermit, "one", "x", "one");
    peer_sends(kGkermit, "runs.bin", runs_and_noise(64 * 1024, 7), "runs.bin");
}

TEST(PeerKermitGkermit, UpperCaseNameIsStoredInLowerCaseAndOthersAsTheyAre) {
    // G-Kermit sends names in upper case unless -P keeps them.
    peer_sends(kGkermit, "Mixed.Bin", "abc", "mixed.bin");
    peer_sends(kGkermit, "ReadMe.TXT", "mixed", "ReadMe.TXT", "-P");
    // G-Kermit itself ends a name at its first octet above 127, whatever -P says.
    peer_sends(kGkermit, "Grüße.txt", "non-ASCII\n", "Gr", "-P");
}

TEST(PeerKermitGkermit, ReceivesFromUs) {
    we_send(kGkermit, "empty.bin", "", "empty.bin");
    we_send(kGkermit, "one", "x", "one");
    we_send(kGkermit, "runs.bin", runs_and_noise(64 * 1024, 8), "runs.bin");
    we_send(kGkermit, "Grüße – 日本.txt", "non-ASCII\n", "Grüße – 日本.txt", "-P");
}

TEST(PeerKermitCkermit, SendsToUs) {
    peer_sends(kCkermit, "runs.bin", runs_and_noise(200 * 1024, 9), "runs.bin");
    peer_sends(kCkermit, "check2.bin", runs_and_noise(50 * 1024, 10), "check2.bin", "set block-check 2", 2);
    peer_sends(kCkermit, "big.bin", runs_and_noise(1024 * 1024, 11), "big.bin");
}

TEST(PeerKermitCkermit, ReceivesFromUs) {
    we_send(kCkermit, "runs.bin", runs_and_noise(200 * 1024, 12), "runs.bin");
    // We propose CRC as sender, and a receiver cannot ask for less.
    we_send(kCkermit, "check2.bin", runs_and_noise(50 * 1024, 13), "check2.bin", "set block-check 2", 3);
    we_send(kCkermit, "big.bin", runs_and_noise(1024 * 1024, 14), "big.bin");
}

TEST(PeerKermitCkermit, TextModeLineEndsArriveAsCrLfAndAreStoredSo) {
    // Without -i C-Kermit sends text with CR LF line ends; we store octets as they come.
    if (testing::require_program("kermit", "ckermit").empty()) return;
    PeerDirs s;
    s.dir.write("peer/notes.txt", "one\ntwo\n");
    PeerProcess process;
    ASSERT_TRUE(process.start({"socat", "STDIO", "EXEC:'kermit -Y -q -s notes.txt',pty,setsid,ctty,raw,echo=0"},
                              s.peer(), s.dir / "peer.log"));
    auto engine = kermit_new(s.ours().string(), "Rename");
    PumpResult result = run(process, *engine, kermit_start_receive(*engine, ""));
    ASSERT_EQ(result.finished.size(), 1u);
    EXPECT_TRUE(result.finished[0].success) << result.finished[0].message;
    EXPECT_EQ(testing::read_text(s.ours() / "notes.txt"), "one\r\ntwo\r\n");
}

}  // namespace
}  // namespace tarnwick::transfer
