// Kermit throughput through one socat pseudo-terminal: C-Kermit to C-Kermit (one packet at a
// time, and with its own defaults), C-Kermit to us and us to C-Kermit, all with 4000-octet
// packets. C-Kermit spends over a second starting and ending, so each rate is the whole run of
// a large file less the whole run of a 1 KiB file of the same pair. One run each; the size is
// TARNWICK_BENCH_KERMIT_MB (default 256).
#include "transfer/kermit_engine.hpp"

#include "../tests/support/transfer_pump.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// Reads the size in MiB and shifts it by 20 bits into bytes: "64" gives 67108864, and an unset
// variable gives 256 MiB, 268435456.
size_t large_size() {
    const char* mb = std::getenv("TARNWICK_BENCH_KERMIT_MB");
    return static_cast<size_t>(mb ? std::atol(mb) : 256) << 20;
}

// A temporary folder with send and recv subfolders. The destructor removes it with everything in
// it. Source files are made on demand and kept for the object's lifetime.
struct Work {
    fs::path root;
    Work() {
        // mkdtemp fills in the XXXXXX in place, so the name must be a writable array. The process
        // aborts if no folder can be made.
        char name[] = "/tmp/kermit-bench-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        root = name;
        fs::create_directories(root / "send");
        fs::create_directories(root / "recv");
    }
    ~Work() { fs::remove_all(root); }
    // One file per size, named f<size> and made only once. The generator is seeded with the size,
    // so the same size always gives the same bytes.
    fs::path file(size_t size) const {
        auto path = root / "send" / ("f" + std::to_string(size));
        if (fs::exists(path)) return path;
        std::mt19937_64 random(size);
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t done = 0; done < size; done += block.size()) {
            // 1 MiB is a multiple of 8, so each 8-byte value lands inside the block.
            for (size_t i = 0; i < block.size(); i += 8) {
                uint64_t v = random();
                std::memcpy(block.data() + i, &v, 8);
            }
            // The last block is cut to what is still owed: a 1024-byte file writes 1024 bytes of
            // the first block.
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
        }
        return path;
    }
    // Emptying recv before each run makes the size check in run_once see this run's copy, never a
    // leftover.
    void clear_received() const {
        fs::remove_all(root / "recv");
        fs::create_directories(root / "recv");
    }
};

const std::string kKermit = "kermit -Y -q -i ";
// Appended to each EXEC address: each Kermit gets its own raw pseudo-terminal with echo off, as
// its controlling terminal in a new session.
const std::string kPty = ",pty,setsid,ctty,raw,echo=0";
// Settings must come with the command inside -C: with -s, the Send-Init goes out before them.
const std::string kWindowOne = "set window 1, set streaming off, ";

enum class Pair { KermitWindowOne, KermitDefaults, KermitToUs, UsToKermit };

// Seconds for one transfer of `source`, or a negative number when it failed.
double run_once(Pair pair, const Work& work, const fs::path& source) {
    // The clock starts before any process does, so start-up is inside the time; the 1 KiB run
    // cancels it out.
    work.clear_received();
    auto start = Clock::now();
    testing::PeerProcess peer;
    bool ok = true;
    if (pair == Pair::KermitWindowOne || pair == Pair::KermitDefaults) {
        std::string send = "-s " + source.string(), receive = "-r";
        if (pair == Pair::KermitWindowOne) {
            // The -C command lists end in exit, so each Kermit process ends by itself and its exit
            // code can be checked.
            send = "-C \"" + kWindowOne + "send " + source.string() + ", exit\"";
            receive = "-C \"" + kWindowOne + "receive, exit\"";
        }
        // socat joins the two Kermits, each on its own pty, and copies bytes between them. recv is
        // passed as the peer's folder, which is where the size check looks.
        peer.start({"socat", "EXEC:'" + kKermit + send + "'" + kPty, "EXEC:'" + kKermit + receive + "'" + kPty},
                   work.root / "recv", work.root / "peer.log");
        ok = peer.wait_exit(std::chrono::minutes(30)) && peer.exit_code() == 0;
    } else {
        // Here socat links its standard streams, which the pump drives, to a single Kermit on a
        // pty.
        bool we_send = pair == Pair::UsToKermit;
        peer.start({"socat", "STDIO", "EXEC:'" + kKermit + (we_send ? "-r" : "-s " + source.string()) + "'" + kPty},
                   work.root / "recv", work.root / "peer.log");
        auto engine = transfer::kermit_new((work.root / "recv").string(), "Overwrite");
        auto first = we_send ? transfer::kermit_start_send(*engine, {source}, "")
                             : transfer::kermit_start_receive(*engine, "");
        testing::PumpOptions options;
        options.limit = std::chrono::minutes(30);
        // The pump hands the peer's bytes to the engine's receive and calls tick for its timers,
        // starting from the first events.
        auto result = testing::pump_transfer(
            peer, std::move(first), [&](std::string_view b) { return engine->receive(b); },
            [&] { return engine->tick(); }, options);
        // Success needs exactly one finished transfer, and that one marked successful.
        ok = result.finished.size() == 1 && result.finished[0].success;
        // wait_exit is evaluated before ok, so the peer is waited for even after a failed
        // transfer.
        ok = peer.wait_exit(std::chrono::seconds(30)) && ok;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto stored = work.root / "recv" / source.filename();
    // Only the size of the stored copy is compared, not its bytes.
    if (!ok || !fs::exists(stored) || fs::file_size(stored) != fs::file_size(source)) return -1;
    return seconds;
}

// A function-local static shared by every benchmark in the process. BM_KermitPair fills it and
// BM_KermitRatios reads it.
std::map<Pair, double>& rates() {
    static std::map<Pair, double> r;
    return r;
}

// The 1 KiB run goes first. For example, whole 12.0 s and fixed 1.5 s on 256 MiB give 268435456 /
// 10.5 / 1e6 ≈ 25.6 MB/s, counting MB as 10^6 bytes.
void BM_KermitPair(benchmark::State& state, Pair pair) {
    Work work;
    // Both source files are written here, before any timed run.
    auto small = work.file(1024), large = work.file(large_size());
    for (auto _ : state) {
        double fixed = run_once(pair, work, small);
        double whole = run_once(pair, work, large);
        // Either negative result skips the benchmark, and no rate is stored for this pair.
        if (fixed < 0 || whole < 0) {
            state.SkipWithError("transfer failed");
            return;
        }
        state.SetIterationTime(whole - fixed);
        double rate = static_cast<double>(large_size()) / (whole - fixed) / 1e6;
        rates()[pair] = rate;
        state.counters["MB/s"] = rate;
        state.counters["whole_s"] = whole;
        state.counters["fixed_s"] = fixed;
    }
}

// The empty loop only satisfies the framework. Registered after the four pairs, this runs after
// them in registration order. Fewer than four rates means a pair failed, and then no ratios are
// reported.
void BM_KermitRatios(benchmark::State& state) {
    for (auto _ : state) {
    }
    auto& r = rates();
    if (r.size() < 4) return;
    state.counters["us_to_kermit/window1"] = r[Pair::UsToKermit] / r[Pair::KermitWindowOne];
    state.counters["kermit_to_us/window1"] = r[Pair::KermitToUs] / r[Pair::KermitWindowOne];
    state.counters["us_to_kermit/defaults"] = r[Pair::UsToKermit] / r[Pair::KermitDefaults];
    state.counters["kermit_to_us/defaults"] = r[Pair::KermitToUs] / r[Pair::KermitDefaults];
}

// Our sender straight into our receiver, no line between: what the engines themselves cost.
void BM_KermitInMemory(benchmark::State& state) {
    // Rates above 1 mean our engine outpaced C-Kermit's pair.
    Work work;
    auto source = work.file(64 << 20);
    for (auto _ : state) {
        work.clear_received();
        auto sender = transfer::kermit_new("", "Rename");
        auto receiver = transfer::kermit_new((work.root / "recv").string(), "Overwrite");
        std::string to_receiver, to_sender;
        // Concatenates every Send's bytes into out and sets done on a Finished. Other events are
        // ignored.
        auto route = [](transfer::TransferEvents events, std::string& out, bool& done) {
            for (auto& e : events) {
                if (auto* s = std::get_if<transfer::Send>(&e)) out += s->bytes;
                if (std::holds_alternative<transfer::Finished>(e)) done = true;
            }
        };
        bool sent = false, received = false;
        route(transfer::kermit_start_send(*sender, {source}, ""), to_receiver, sent);
        route(transfer::kermit_start_receive(*receiver, ""), to_sender, received);
        // Stops when both sides finished, or when neither has anything left to pass. The exchange
        // empties each buffer before it is fed, so fresh output collects in it.
        while (!(sent && received) && !(to_receiver.empty() && to_sender.empty())) {
            route(receiver->receive(std::exchange(to_receiver, {})), to_sender, received);
            route(sender->receive(std::exchange(to_sender, {})), to_receiver, sent);
        }
        // A stall leaves received unset and is reported as a failure.
        if (!received) state.SkipWithError("transfer failed");
    }
    // With one iteration this is 67108864 bytes, from which the framework derives a byte rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_KermitInMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Manual time is the whole-minus-fixed difference set in BM_KermitPair.
BENCHMARK_CAPTURE(BM_KermitPair, ckermit_window1, Pair::KermitWindowOne)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KermitPair, ckermit_defaults, Pair::KermitDefaults)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KermitPair, ckermit_to_us, Pair::KermitToUs)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KermitPair, us_to_ckermit, Pair::UsToKermit)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// Registered last so that it reads the four rates.
BENCHMARK(BM_KermitRatios)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
