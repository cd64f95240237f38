// Kermit through a noisy line: ours against ours on a stepped clock, and ours against G-Kermit
// and C-Kermit. Every run must end; a success must have stored exactly what was sent, a
// failure must leave no ".part" behind, and on a light line most runs must succeed.
#include "transfer/kermit_engine.hpp"

#include "kermit_harness.hpp"
#include "support/fault_relay.hpp"
#include "support/fixtures.hpp"
#include "support/transfer_duel.hpp"
#include "support/transfer_pump.hpp"

#include <gtest/gtest.h>

#include <future>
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

// Every source stored in `folder` with exactly its bytes.
bool all_arrived_whole(const fs::path& folder, const std::vector<fs::path>& sources) {
    for (auto& source : sources)
        if (!fs::exists(folder / source.filename()) || file_sha256(folder / source.filename()) != file_sha256(source))
            return false;
    return true;
}

// How one seed's run ended: `ended` when every side of ours finished, `whole` when the run
// succeeded with every file stored exactly as sent.
struct SeedRun {
    bool ended = false;
    bool whole = false;
};

// Seeds up to this one run on a line that spoils about one packet in four; the later ones on
// a line that spoils nearly every packet.
constexpr uint64_t kLightSeeds = 32;

SeedRun ours_to_ours(uint64_t seed) {
    TempDir dir;
    fs::create_directory(dir / "in");
    ManualClock clock;
    std::mt19937_64 sizes(seed);
    std::vector<fs::path> sources;
    for (int i = 0; i < 3; ++i)
        sources.push_back(dir.write("src/f" + std::to_string(i), runs_and_noise(sizes() % 30000, seed * 10 + i)));
    // Packets of 4000 octets: about one in four arrives damaged; on the last seeds nearly every
    // one, so that the runs end in failures that must leave nothing behind.
    FaultRates rates = seed <= kLightSeeds ? FaultRates {0.00003, 0.00002, 0.00003} : FaultRates {0.0003, 0.0002, 0.0003};
    FaultRelay forward(seed, rates), back(seed + 1000, rates);
    auto sender = kermit_new((dir / "unused").string(), "Rename", clock);
    auto receiver = kermit_new((dir / "in").string(), "Rename", clock);
    auto sender_start = kermit_start_send(*sender, sources, "");
    auto duel = testing::run_duel(*sender, std::move(sender_start), *receiver, kermit_start_receive(*receiver, ""),
                                  clock, forward, back, seed, 3000);
    SeedRun run;
    run.ended = duel.sender && duel.receiver;
    if (!run.ended) return run;
    expect_whole_or_nothing(dir / "in", sources, *duel.receiver);
    run.whole = duel.receiver->success && duel.sender->success && all_arrived_whole(dir / "in", sources);
    return run;
}

class KermitRelay : public ::testing::TestWithParam<uint64_t> {};

TEST_P(KermitRelay, EndsWholeOrCleanlyNeverWrongNeverHung) { EXPECT_TRUE(ours_to_ours(GetParam()).ended) << "hung"; }

INSTANTIATE_TEST_SUITE_P(Seeds, KermitRelay, ::testing::Range<uint64_t>(1, 41));

// On the light line most seeds must end whole: a transfer that always failed cleanly would
// otherwise pass every seed above.
TEST(KermitRelaySeeds, MostOnALightLineEndWhole) {
    uint64_t whole = 0;
    for (uint64_t seed = 1; seed <= kLightSeeds; ++seed) whole += ours_to_ours(seed).whole;
    RecordProperty("whole", std::to_string(whole));
    EXPECT_GE(whole, kLightSeeds * 4 / 5) << whole << " of " << kLightSeeds << " seeds ended whole";
}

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

SeedRun with_peer(const PeerRelayCase& c) {
    SeedRun run;
    if (testing::require_program(c.peer, c.peer == "gkermit" ? "gkermit" : "ckermit").empty()) return run;
    TempDir dir;
    fs::create_directories(dir / "peer");
    fs::create_directories(dir / "ours");
    std::string contents = runs_and_noise(60000, c.seed);
    auto source = dir.write((c.we_send ? "ours/" : "peer/") + std::string("noisy.bin"), contents);
    testing::PeerProcess process;
    if (!process.start(peer_argv(c, "noisy.bin"), dir / "peer", dir / "peer.log")) {
        ADD_FAILURE() << c.peer << " cannot be started";
        return run;
    }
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
    run.ended = result.finished.size() == 1;
    if (!run.ended) return run;
    const Finished& end = result.finished[0];
    process.stop();
    if (c.we_send) {
        auto stored = dir / "peer" / "noisy.bin";
        // A peer keeps nothing it did not complete (G-Kermit and C-Kermit discard by default).
        if (end.success) {
            EXPECT_EQ(file_sha256(stored), sha256_hex(contents)) << end.message;
        }
        run.whole = end.success && fs::exists(stored) && file_sha256(stored) == sha256_hex(contents);
    } else {
        expect_whole_or_nothing(dir / "ours", {source}, end);
        run.whole = end.success && all_arrived_whole(dir / "ours", {source});
    }
    return run;
}

class PeerKermitRelay : public ::testing::TestWithParam<PeerRelayCase> {};

TEST_P(PeerKermitRelay, EndsWholeOrCleanly) { EXPECT_TRUE(with_peer(GetParam()).ended) << "hung"; }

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

TEST(PeerKermitRelaySeeds, MostEndWhole) {
    auto cases = peer_relay_cases();
    // The runs spend most of their time in the peers' own time-outs, so they go side by side.
    std::vector<std::future<SeedRun>> runs;
    for (auto& c : cases) runs.push_back(std::async(std::launch::async, [c] { return with_peer(c); }));
    size_t whole = 0;
    for (auto& run : runs) whole += run.get().whole;
    RecordProperty("whole", std::to_string(whole));
    EXPECT_GE(whole, cases.size() * 3 / 4) << whole << " of " << cases.size() << " runs ended whole";
}

}  // namespace
}  // namespace tarnwick::transfer
