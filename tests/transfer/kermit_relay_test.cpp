// Kermit through a noisy line: ours against ours on a stepped clock, and ours against G-Kermit
// and C-Kermit. Every run must end; a success must have stored exactly what was sent, and a
// failure must leave no ".part" behind.
#include "transfer/kermit_engine.hpp"

#include "kermit_harness.hpp"
#include "support/fault_relay.hpp"
#include "support/fixtures.hpp"
#include "support/transfer_duel.hpp"
#include "support/transfer_pump.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace kermit_harness;
using testing::FaultRates;
using testing::FaultRelay;
using testing::TempDir;

// Stored files must equal their sources when the receiver says so, and whenever they exist.
void expect_whole_or_nothing(const fs::path& folder, const std::vector<fs::path>& sources, const Finished& end) {
    EXPECT_TRUE(part_files(folder).empty()) << end.message;
    for (auto& source : sources) {
        auto stored = folder / source.filename();
        if (end.success || fs::exists(stored)) {
            EXPECT_EQ(file_sha256(stored), file_sha256(source)) << stored << ": " << end.message;
        }
    }
}

class KermitRelay : public ::testing::TestWithParam<uint64_t> {};

TEST_P(KermitRelay, EndsWholeOrCleanlyNeverWrongNeverHung) {
    const uint64_t seed = GetParam();
    TempDir dir;
    fs::create_directory(dir / "in");
    ManualClock clock;
    std::mt19937_64 sizes(seed);
    std::vector<fs::path> sources;
    for (int i = 0; i < 3; ++i)
        sources.push_back(dir.write("src/f" + std::to_string(i), runs_and_noise(sizes() % 30000, seed * 10 + i)));
    // Packets of 4000 octets: about one in four arrives damaged; on the last seeds nearly every
    // one, so that the runs end in failures that must leave nothing behind.
    FaultRates rates = seed <= 32 ? FaultRates {0.00003, 0.00002, 0.00003} : FaultRates {0.0003, 0.0002, 0.0003};
    FaultRelay forward(seed, rates), back(seed + 1000, rates);
    auto sender = kermit_new((dir / "unused").string(), "Rename", clock);
    auto receiver = kermit_new((dir / "in").string(), "Rename", clock);
    auto sender_start = kermit_start_send(*sender, sources, "");
    auto duel = testing::run_duel(*sender, std::move(sender_start), *receiver, kermit_start_receive(*receiver, ""),
                                  clock, forward, back, seed, 3000);
    ASSERT_TRUE(duel.sender && duel.receiver) << "hung";
    RecordProperty("faults", std::to_string(forward.dropped + forward.duplicated + forward.flipped + back.dropped +
                                            back.duplicated + back.flipped));
    RecordProperty("sender", duel.sender->message);
    RecordProperty("receiver", duel.receiver->message);
    expect_whole_or_nothing(dir / "in", sources, *duel.receiver);
}

INSTANTIATE_TEST_SUITE_P(Seeds, KermitRelay, ::testing::Range<uint64_t>(1, 41));

// The real peers, with noise both ways on a few seeds. Their own time-outs are real, so the
// files stay small and the noise light.
struct PeerRelayCase {
    std::string peer;  // "gkermit" or "kermit"
    bool we_send;
    uint64_t seed;
};

std::vector<std::string> peer_argv(const PeerRelayCase& c, const std::string& file) {
    if (c.peer == "gkermit")
        return c.we_send ? std::vector<std::string> {"gkermit", "-X", "-q", "-i", "-b", "2", "-r"}
                         : std::vector<std::string> {"gkermit", "-X", "-q", "-i", "-b", "2", "-s", file};
    std::string args = c.we_send ? "-r" : "-s " + file;
    return {"socat", "STDIO", "EXEC:'kermit -Y -q -i -C \"set receive timeout 2\" " + args + "',pty,setsid,ctty,raw,echo=0"};
}

class PeerKermitRelay : public ::testing::TestWithParam<PeerRelayCase> {};

TEST_P(PeerKermitRelay, EndsWholeOrCleanly) {
    const PeerRelayCase c = GetParam();
    if (testing::require_program(c.peer, c.peer == "gkermit" ? "gkermit" : "ckermit").empty()) return;
    TempDir dir;
    fs::create_directories(dir / "peer");
    fs::create_directories(dir / "ours");
    std::string contents = runs_and_noise(60000, c.seed);
    auto source = dir.write((c.we_send ? "ours/" : "peer/") + std::string("noisy.bin"), contents);
    testing::PeerProcess process;
    ASSERT_TRUE(process.start(peer_argv(c, "noisy.bin"), dir / "peer", dir / "peer.log"));
    ManualClock clock;
    // Both peers agree to packets of thousands of octets: about one in six arrives damaged.
    FaultRates rates {0.00002, 0.00001, 0.00002};
    FaultRelay inbound(c.seed, rates), outbound(c.seed + 500, rates);
    auto engine = kermit_new((dir / "ours").string(), "Rename", clock);
    TransferEvents first = c.we_send ? kermit_start_send(*engine, {source}, "") : kermit_start_receive(*engine, "");
    testing::PumpOptions options;
    options.clock = &clock;
    options.limit = std::chrono::seconds(150);
    options.inbound = &inbound;
    options.outbound = &outbound;
    auto result = testing::pump_transfer(
        process, std::move(first), [&](std::string_view b) { return engine->receive(b); },
        [&] { return engine->tick(); }, options);
    ASSERT_EQ(result.finished.size(), 1u) << "hung";
    const Finished& end = result.finished[0];
    RecordProperty("outcome", end.message);
    RecordProperty("faults", std::to_string(inbound.dropped + inbound.duplicated + inbound.flipped +
                                            outbound.dropped + outbound.duplicated + outbound.flipped));
    process.stop();
    if (c.we_send) {
        auto stored = dir / "peer" / "noisy.bin";
        // A peer keeps nothing it did not complete (G-Kermit and C-Kermit discard by default).
        if (end.success) {
            EXPECT_EQ(file_sha256(stored), sha256_hex(contents)) << end.message;
        }
    } else {
        expect_whole_or_nothing(dir / "ours", {source}, end);
    }
}

std::vector<PeerRelayCase> peer_relay_cases() {
    std::vector<PeerRelayCase> cases;
    for (uint64_t seed = 1; seed <= 4; ++seed)
        for (std::string peer : {"gkermit", "kermit"})
            for (bool we_send : {false, true}) cases.push_back({peer, we_send, seed});
    return cases;
}

std::string peer_relay_name(const ::testing::TestParamInfo<PeerRelayCase>& info) {
    return info.param.peer + (info.param.we_send ? "_receives" : "_sends") + "_seed" +
           std::to_string(info.param.seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PeerKermitRelay, ::testing::ValuesIn(peer_relay_cases()), peer_relay_name);

}  // namespace
}  // namespace tarnwick::transfer
