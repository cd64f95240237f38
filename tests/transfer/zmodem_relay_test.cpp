// Zmodem through a noisy line: our sender against our receiver on a stepped clock, and ours
// against lrzsz. Every run must end; a success must hold exactly the sent bytes, a failure
// must leave no part file, and no final name may ever hold other bytes.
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
    if (!fs::exists(folder)) return;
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

std::vector<fs::path> noisy_batch(const TempDir& dir, uint64_t seed) {
    std::mt19937_64 sizes(seed);
    std::vector<fs::path> sources;
    for (int i = 0; i < 3; ++i)
        sources.push_back(dir.write("src/f" + std::to_string(i), test_bytes(sizes() % 150000, seed * 10 + i)));
    return sources;
}

class ZmodemRelay : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ZmodemRelay, OursToOursEndsWholeOrCleanly) {
    const uint64_t seed = GetParam();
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
    ASSERT_TRUE(out.sender && out.receiver) << "hung";
    RecordProperty("sender", out.sender->message);
    RecordProperty("receiver", out.receiver->message);
    expect_sound_folder(dir / "in", sources, *out.receiver);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ZmodemRelay, ::testing::Range<uint64_t>(1, 31));

// lrzsz through the same noise: the pump carries the bytes, our clock follows real time.
struct PeerRelayCase {
    bool receiving;
    uint64_t seed;
};

class PeerZmodemRelay : public ::testing::TestWithParam<PeerRelayCase> {};

TEST_P(PeerZmodemRelay, EndsWholeOrCleanly) {
    if (testing::require_program("sz", "lrzsz").empty()) return;
    auto [receiving, seed] = GetParam();
    TempDir dir;
    auto sources = noisy_batch(dir, seed);
    fs::create_directories(dir / "out");
    FaultRates rates {0.00002, 0.00001, 0.00002};
    FaultRelay inbound(seed, rates), outbound(seed + 1000, rates);
    ManualClock clock;
    testing::PumpOptions options;
    options.clock = &clock;
    options.inbound = &inbound;
    options.outbound = &outbound;
    options.limit = std::chrono::seconds(100);
    testing::PeerProcess peer;
    std::string names;
    for (auto& s : sources) names += " " + s.filename().string();
    ASSERT_TRUE(peer.start(peer_argv(Line::Socket, receiving ? "sz -q" + names : "rz -q"),
                           receiving ? dir / "src" : dir / "out", dir / "peer.log"));
    auto session = zmodem_new((dir / "in").string(), "Rename", clock);
    auto result = receiving ? receive_from(peer, session, options) : send_to(peer, session, sources, options);
    ASSERT_FALSE(result.timed_out) << "hung";
    ASSERT_EQ(result.finished.size(), 1u);
    RecordProperty("result", result.finished[0].message);
    if (receiving) {
        expect_sound_folder(dir / "in", sources, result.finished[0]);
    } else if (result.finished[0].success) {
        for (auto& source : sources) EXPECT_TRUE(read_text(dir / "out" / source.filename()) == read_text(source));
    }
}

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

}  // namespace
}  // namespace tarnwick::transfer
