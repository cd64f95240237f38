// Zmodem through a noisy line: our sender against our receiver on a stepped clock, and ours
// against lrzsz. Every run must end; a success must hold exactly the sent bytes, a failure
// must leave no part file, no final name may ever hold other bytes, and most runs must succeed.
#include "support/fault_relay.hpp"
#include "zmodem_harness.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace zharness;
using harness::test_bytes;
using testing::FaultRates;
using testing::FaultRelay;
using testing::read_text;
using testing::TempDir;

struct Outcome {
    std::optional<Finished> sender;
    std::optional<Finished> receiver;
};

// Delivers bytes in chunks of random size; when the line is quiet, runs pending pumps or moves
// the clock to the nearest deadline.
Outcome run_duel(ZmodemSession& sender, ZmodemSession& receiver, TransferEvents sender_start,
                 TransferEvents receiver_start, ManualClock& clock, FaultRelay& forward, FaultRelay& back,
                 uint64_t seed) {
    Outcome out;
    std::string to_receiver, to_sender;
    auto route = [](TransferEvents events, std::string& line, FaultRelay& relay, std::optional<Finished>& done) {
        for (auto& e : events) {
            if (auto* s = std::get_if<Send>(&e)) {
                line += relay.pass(s->bytes);
            } else if (auto* f = std::get_if<Finished>(&e)) {
                EXPECT_FALSE(done) << "a second Finished: " << f->message;
                done = *f;
            }
        }
    };
    std::mt19937_64 chunks(seed);
    auto take = [&](std::string& from) {
        size_t n = std::min<size_t>(from.size(), 1 + chunks() % 3000);
        std::string chunk = from.substr(0, n);
        from.erase(0, n);
        return chunk;
    };
    route(std::move(sender_start), to_receiver, forward, out.sender);
    route(std::move(receiver_start), to_sender, back, out.receiver);
    for (int turn = 0; turn < 2000000 && !(out.sender && out.receiver); ++turn) {
        if (!to_receiver.empty()) {
            route(zmodem_feed(receiver, take(to_receiver)), to_sender, back, out.receiver);
        } else if (!to_sender.empty()) {
            route(zmodem_feed(sender, take(to_sender)), to_receiver, forward, out.sender);
        } else {
            if (!sender.pump_pending) {
                std::optional<base::Deadline> next;
                for (auto* s : {&sender, &receiver})
                    if (zmodem_active(*s) && s->deadline && (!next || *s->deadline < *next)) next = s->deadline;
                if (!next) break;
                if (*next > clock.now()) clock.set(*next);
            }
            route(zmodem_check_timeout(sender), to_receiver, forward, out.sender);
            route(zmodem_check_timeout(receiver), to_sender, back, out.receiver);
        }
    }
    // A side that finished first leaves the other waiting on its timer: let that run out.
    for (int i = 0; i < 10 && !(out.sender && out.receiver); ++i) {
        clock.advance(std::chrono::seconds(31));
        route(zmodem_check_timeout(sender), to_receiver, forward, out.sender);
        route(zmodem_check_timeout(receiver), to_sender, back, out.receiver);
    }
    return out;
}

// What a receiving folder may hold after any run.
void expect_sound_folder(const fs::path& folder, const std::vector<fs::path>& sources, const Finished& result) {
    if (!fs::exists(folder)) {
        EXPECT_FALSE(result.success) << "no folder after: " << result.message;
        return;
    }
    for (auto& entry : fs::directory_iterator(folder)) {
        auto name = entry.path().filename();
        EXPECT_NE(entry.path().extension(), ".part") << name << " left: " << result.message;
        bool known = false;
        for (auto& source : sources)
            if (source.filename() == name) {
                known = true;
                EXPECT_TRUE(read_text(entry.path()) == read_text(source)) << name << " differs: " << result.message;
            }
        EXPECT_TRUE(known) << "unexpected " << name;
    }
    if (result.success) {
        for (auto& source : sources) EXPECT_TRUE(fs::exists(folder / source.filename())) << source;
    }
}

// Every source arrived in `folder` with exactly its bytes.
bool all_arrived_whole(const fs::path& folder, const std::vector<fs::path>& sources) {
    for (auto& source : sources)
        if (!fs::exists(folder / source.filename()) || read_text(folder / source.filename()) != read_text(source))
            return false;
    return true;
}

// How one seed's run ended: `ended` when every side of ours finished, `whole` when the run
// succeeded with every file stored exactly as sent.
struct SeedRun {
    bool ended = false;
    bool whole = false;
};

std::vector<fs::path> noisy_batch(const TempDir& dir, uint64_t seed) {
    std::mt19937_64 sizes(seed);
    std::vector<fs::path> sources;
    for (int i = 0; i < 3; ++i)
        sources.push_back(dir.write("src/f" + std::to_string(i), test_bytes(sizes() % 150000, seed * 10 + i)));
    return sources;
}

SeedRun ours_to_ours(uint64_t seed) {
    TempDir dir;
    auto sources = noisy_batch(dir, seed);
    ManualClock clock;
    FaultRates rates {0.00003, 0.00002, 0.00003};
    FaultRelay forward(seed, rates), back(seed + 1000, FaultRates {0.002, 0.001, 0.002});
    auto receiver = zmodem_new((dir / "in").string(), "Rename", clock);
    auto sender = zmodem_new("", "Rename", clock);
    zmodem_start_download(receiver);
    // The host's ZRQINIT starts our receiver, whose ZRINIT then starts our sender, handed over
    // whole as a tab hands over the greeting it found.
    auto greeting = harness::sent(zmodem_feed(receiver, hex(ZFrame::ZRQINIT)));
    auto sender_start = zmodem_start_upload(sender, sources, greeting);
    Outcome out = run_duel(sender, receiver, std::move(sender_start), {}, clock, forward, back, seed);
    SeedRun run;
    run.ended = out.sender && out.receiver;
    if (!run.ended) return run;
    expect_sound_folder(dir / "in", sources, *out.receiver);
    run.whole = out.receiver->success && out.sender->success && all_arrived_whole(dir / "in", sources);
    return run;
}

constexpr uint64_t kSeeds = 30;

class ZmodemRelay : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ZmodemRelay, OursToOursEndsWholeOrCleanly) { EXPECT_TRUE(ours_to_ours(GetParam()).ended) << "hung"; }

INSTANTIATE_TEST_SUITE_P(Seeds, ZmodemRelay, ::testing::Range<uint64_t>(1, kSeeds + 1));

// The noise spoils a few runs at most: if most seeds did not end whole, a transfer that always
// fails cleanly would pass every seed above.
TEST(ZmodemRelaySeeds, MostEndWhole) {
    uint64_t whole = 0;
    for (uint64_t seed = 1; seed <= kSeeds; ++seed) whole += ours_to_ours(seed).whole;
    RecordProperty("whole", std::to_string(whole));
    EXPECT_GE(whole, kSeeds * 4 / 5) << whole << " of " << kSeeds << " seeds ended whole";
}

// lrzsz through the same noise: the pump carries the bytes, our clock follows real time.
struct PeerRelayCase {
    bool receiving;
    uint64_t seed;
};

// lrzsz's own time-outs are its affair: what is judged is that our side ends, on its own
// deadlines, and cleanly. Those allow up to four silences of 30 s, so the limit lies above them.
SeedRun with_lrzsz(const PeerRelayCase& c) {
    SeedRun run;
    if (testing::require_program(c.receiving ? "sz" : "rz", "lrzsz").empty()) return run;
    TempDir dir;
    auto sources = noisy_batch(dir, c.seed);
    fs::create_directories(dir / "out");
    FaultRates rates {0.00002, 0.00001, 0.00002};
    FaultRelay inbound(c.seed, rates), outbound(c.seed + 1000, rates);
    ManualClock clock;
    testing::PumpOptions options;
    options.clock = &clock;
    options.inbound = &inbound;
    options.outbound = &outbound;
    options.limit = std::chrono::seconds(150);
    testing::PeerProcess peer;
    std::string names;
    for (auto& s : sources) names += " " + s.filename().string();
    if (!peer.start(peer_argv(Line::Socket, c.receiving ? "sz -q" + names : "rz -q"),
                    c.receiving ? dir / "src" : dir / "out", dir / "peer.log")) {
        ADD_FAILURE() << "lrzsz cannot be started";
        return run;
    }
    auto session = zmodem_new((dir / "in").string(), "Rename", clock);
    auto result = c.receiving ? receive_from(peer, session, options) : send_to(peer, session, sources, options);
    run.ended = !result.timed_out;
    if (!run.ended) return run;
    EXPECT_EQ(result.finished.size(), 1u);
    const Finished& end = result.finished[0];
    if (c.receiving) {
        expect_sound_folder(dir / "in", sources, end);
        run.whole = end.success && all_arrived_whole(dir / "in", sources);
    } else {
        if (end.success) {
            for (auto& source : sources) EXPECT_TRUE(read_text(dir / "out" / source.filename()) == read_text(source));
        }
        run.whole = end.success && all_arrived_whole(dir / "out", sources);
    }
    return run;
}

class PeerZmodemRelay : public ::testing::TestWithParam<PeerRelayCase> {};

TEST_P(PeerZmodemRelay, EndsWholeOrCleanly) { EXPECT_TRUE(with_lrzsz(GetParam()).ended) << "hung"; }

std::vector<PeerRelayCase> peer_relay_cases() {
    std::vector<PeerRelayCase> cases;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        cases.push_back({true, seed});
        cases.push_back({false, seed});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Seeds, PeerZmodemRelay, ::testing::ValuesIn(peer_relay_cases()), [](const auto& info) {
    return std::string(info.param.receiving ? "from_sz" : "to_rz") + "_seed" + std::to_string(info.param.seed);
});

TEST(PeerZmodemRelaySeeds, MostEndWhole) {
    auto cases = peer_relay_cases();
    size_t whole = 0;
    for (auto& c : cases) whole += with_lrzsz(c).whole;
    RecordProperty("whole", std::to_string(whole));
    EXPECT_GE(whole, cases.size() * 3 / 4) << whole << " of " << cases.size() << " runs ended whole";
}

}  // namespace
}  // namespace tarnwick::transfer
