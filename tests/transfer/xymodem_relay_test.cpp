// Our sender against our receiver through a noisy line, on a stepped clock: every run must end,
// a receiver that reports success must hold exactly what was sent, and most runs must succeed.
#include "transfer/xymodem_engine.hpp"

#include "support/fault_relay.hpp"
#include "support/transfer_duel.hpp"
#include "support/fixtures.hpp"
#include "xymodem_harness.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace harness;
using testing::FaultRates;
using testing::FaultRelay;
using testing::read_text;
using testing::TempDir;

using testing::Duel;
using testing::run_duel;

enum class Mode { Xmodem1K, XmodemChecksum, Ymodem };

struct RelayCase {
    Mode mode;
    uint64_t seed;
};

// How one seed's run ended: `ended` when both sides finished, `whole` when the run succeeded
// with every file stored exactly as sent.
struct SeedRun {
    bool ended = false;
    bool whole = false;
};

SeedRun ours_to_ours(Mode mode, uint64_t seed) {
    TempDir dir;
    fs::create_directory(dir / "in");
    ManualClock clock;
    std::vector<fs::path> sources;
    std::mt19937_64 sizes(seed);
    int count = mode == Mode::Ymodem ? 3 : 1;
    for (int i = 0; i < count; ++i)
        sources.push_back(dir.write("src/f" + std::to_string(i), test_bytes(sizes() % 9000, seed * 10 + i)));
    FaultRates rates {0.0003, 0.0002, 0.0003};
    FaultRelay forward(seed, rates), back(seed + 1000, rates);
    auto sender = xymodem_new(dir / "unused", "Rename", clock);
    auto receiver = xymodem_new(dir / "in", "Rename", clock);

    TransferEvents sender_start, receiver_start;
    if (mode == Mode::Ymodem) {
        sender_start = ymodem_start_batch_send(*sender, sources, "");
        receiver_start = ymodem_start_batch_receive(*receiver, "");
    } else {
        sender_start = xymodem_start_send(*sender, sources[0], mode == Mode::Xmodem1K, "");
        receiver_start = xymodem_start_receive(*receiver, dir / "in" / "f0", "");
        if (mode == Mode::XmodemChecksum) {
            // Requests that never arrive make the receiver fall back to checksums.
            for (int i = 0; i < 3; ++i) {
                clock.advance(std::chrono::seconds(3));
                receiver_start = receiver->tick();
            }
        }
    }
    Duel duel = run_duel(*sender, std::move(sender_start), *receiver, std::move(receiver_start), clock, forward,
                         back, seed);
    SeedRun run;
    run.ended = duel.sender && duel.receiver;
    if (!run.ended) return run;
    for (auto& entry : fs::directory_iterator(dir / "in"))
        EXPECT_FALSE(entry.path().extension() == ".part") << entry.path() << " left: " << duel.receiver->message;
    bool whole = duel.receiver->success && duel.sender->success;
    for (size_t i = 0; i < sources.size(); ++i) {
        auto stored = dir / "in" / sources[i].filename();
        whole = whole && fs::exists(stored) && read_text(stored) == read_text(sources[i]);
        if (mode == Mode::XmodemChecksum) continue;  // an 8-bit sum cannot promise whole files
        // A failed batch keeps the files it completed, and those are whole.
        if (duel.receiver->success || fs::exists(stored)) {
            EXPECT_EQ(read_text(stored), read_text(sources[i])) << stored << ": " << duel.receiver->message;
        }
    }
    run.whole = whole;
    return run;
}

class XymodemRelay : public ::testing::TestWithParam<RelayCase> {};

TEST_P(XymodemRelay, EndsWholeOrCleanlyNeverWrongNeverHung) {
    EXPECT_TRUE(ours_to_ours(GetParam().mode, GetParam().seed).ended) << "hung";
}

constexpr uint64_t kSeeds = 40;

std::vector<RelayCase> relay_cases() {
    std::vector<RelayCase> cases;
    for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
        cases.push_back({Mode::Xmodem1K, seed});
        cases.push_back({Mode::XmodemChecksum, seed});
        cases.push_back({Mode::Ymodem, seed});
    }
    return cases;
}

std::string relay_case_name(const ::testing::TestParamInfo<RelayCase>& info) {
    static const char* const names[] = {"Xmodem1K", "XmodemChecksum", "Ymodem"};
    return std::string(names[static_cast<int>(info.param.mode)]) + "_seed" + std::to_string(info.param.seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, XymodemRelay, ::testing::ValuesIn(relay_cases()), relay_case_name);

// In every mode most seeds must end whole: a transfer that always failed cleanly would
// otherwise pass every seed above.
TEST(XymodemRelaySeeds, MostEndWholeInEveryMode) {
    for (Mode mode : {Mode::Xmodem1K, Mode::XmodemChecksum, Mode::Ymodem}) {
        uint64_t whole = 0;
        for (uint64_t seed = 1; seed <= kSeeds; ++seed) whole += ours_to_ours(mode, seed).whole;
        RecordProperty("whole_mode" + std::to_string(static_cast<int>(mode)), std::to_string(whole));
        EXPECT_GE(whole, kSeeds * 4 / 5) << whole << " of " << kSeeds << " seeds of mode " << static_cast<int>(mode)
                                         << " ended whole";
    }
}

}  // namespace
}  // namespace tarnwick::transfer
