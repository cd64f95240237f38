// Ymodem throughput through one socat pseudo-terminal: lrzsz's sb -k to rb as the yardstick,
// then our sender to rb and sb -k to our receiver. Each pair runs a big file (16 MiB of random
// bytes, or TARNWICK_BENCH_MIB) and a 1 KiB file; the rate is the size difference over the time
// difference, so start-up and the protocol's fixed waits cancel out. One run each.
#include "../tests/support/transfer_pump.hpp"
#include "transfer/xymodem_engine.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;
using namespace tarnwick;
using Seconds = std::chrono::duration<double>;

namespace {

struct Workspace {
    fs::path root;
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern;
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path fresh(const std::string& name) {
        fs::path dir = root / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }
};

size_t big_size() {
    const char* mib = std::getenv("TARNWICK_BENCH_MIB");
    return static_cast<size_t>(mib ? std::atof(mib) * 1048576 : 16 * 1048576);
}

void write_random(const fs::path& path, size_t size) {
    std::mt19937_64 random(size);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
}

bool same_contents(const fs::path& a, const fs::path& b) {
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && read(a) == read(b);
}

// Waits for a program to end; the time from start to end, or -1 when it did not end by itself
// with status 0.
double run_program(const std::vector<std::string>& argv, const fs::path& cwd) {
    testing::PeerProcess process;
    auto start = std::chrono::steady_clock::now();
    if (!process.start(argv, cwd, cwd / "log")) return -1;
    if (!process.wait_exit(std::chrono::minutes(30))) return -1;
    double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    return process.exit_code() == 0 ? seconds : -1;
}

// The yardstick counts only when rb stored exactly the file sb sent: a failed pair would
// otherwise give a fast, bogus rate.
double lrzsz_pair(Workspace& ws, size_t size, bool pty_on_sender) {
    fs::path dir = ws.fresh("pair");
    write_random(dir / "f.bin", size);
    fs::create_directories(dir / "in");
    std::string sb = "EXEC:sb -k ../f.bin", rb = "EXEC:rb";
    (pty_on_sender ? sb : rb) += ",pty,raw,echo=0";
    double seconds = run_program({"socat", sb, rb}, dir / "in");
    return seconds >= 0 && same_contents(dir / "f.bin", dir / "in" / "f.bin") ? seconds : -1;
}

// Stray bytes our sender wrote to hurry an unanswered block along, in the last run.
int g_pokes = 0;

double ours_to_rb(Workspace& ws, size_t size, std::chrono::microseconds line_delay) {
    fs::path dir = ws.fresh("ours-send");
    write_random(dir / "f.bin", size);
    fs::create_directories(dir / "in");
    testing::PeerProcess peer;
    auto start = std::chrono::steady_clock::now();
    if (!peer.start({"socat", "STDIO", "EXEC:rb,pty,raw,echo=0"}, dir / "in", dir / "log")) return -1;
    auto engine = transfer::xymodem_new(dir, "Rename");
    // TARNWICK_ANSWER_HOLD_US tries another hold than the engine's own.
    if (const char* hold = std::getenv("TARNWICK_ANSWER_HOLD_US"))
        engine->set_answer_hold(std::chrono::microseconds(std::atoi(hold)));
    testing::PumpOptions options;
    options.line_delay = line_delay;
    options.next_due = [&] { return engine->deadline(); };
    options.limit = std::chrono::minutes(30);
    g_pokes = 0;
    auto count_pokes = [](transfer::TransferEvents events) {
        for (auto& e : events)
            if (auto* s = std::get_if<transfer::Send>(&e); s && s->bytes == std::string(1, '\0')) ++g_pokes;
        return events;
    };
    auto result = testing::pump_transfer(
        peer, transfer::ymodem_start_batch_send(*engine, {dir / "f.bin"}, ""),
        [&](std::string_view b) { return engine->receive(b); }, [&] { return count_pokes(engine->tick()); },
        options);
    peer.wait_exit(std::chrono::seconds(30));
    double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    bool stored = same_contents(dir / "f.bin", dir / "in" / "f.bin");
    return result.finished.size() == 1 && result.finished[0].success && stored ? seconds : -1;
}

double sb_to_ours(Workspace& ws, size_t size) {
    fs::path dir = ws.fresh("ours-receive");
    write_random(dir / "f.bin", size);
    testing::PeerProcess peer;
    auto start = std::chrono::steady_clock::now();
    if (!peer.start({"socat", "STDIO", "EXEC:sb -k f.bin,pty,raw,echo=0"}, dir, dir / "log")) return -1;
    auto engine = transfer::xymodem_new(dir / "in", "Rename");
    testing::PumpOptions options;
    options.limit = std::chrono::minutes(30);
    options.next_due = [&] { return engine->deadline(); };
    auto result = testing::pump_transfer(
        peer, transfer::ymodem_start_batch_receive(*engine, ""),
        [&](std::string_view b) { return engine->receive(b); }, [&] { return engine->tick(); }, options);
    peer.wait_exit(std::chrono::seconds(30));
    double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    bool stored = same_contents(dir / "f.bin", dir / "in" / "f.bin");
    return result.finished.size() == 1 && result.finished[0].success && stored ? seconds : -1;
}

template <class Run>
void measure(benchmark::State& state, Run run) {
    Workspace ws;
    size_t size = big_size();
    for (auto _ : state) {
        double big = run(ws, size);
        int pokes = g_pokes;
        double small = run(ws, 1024);
        if (big < 0 || small < 0) {
            state.SkipWithError("the transfer failed, or stored other bytes than were sent");
            return;
        }
        state.SetIterationTime(big);
        state.counters["MB/s"] = (size - 1024) / std::max(big - small, 1e-6) / 1e6;
        state.counters["small_s"] = small;
        // A loss in the small run alone would inflate the rate above: the big run by itself.
        state.counters["whole_MB/s"] = size / big / 1e6;
        state.counters["pokes"] = pokes;
    }
}

void BM_SbToRb_PtyOnRb(benchmark::State& state) {
    measure(state, [](Workspace& ws, size_t size) { return lrzsz_pair(ws, size, false); });
}
void BM_OursToRb(benchmark::State& state) {
    measure(state, [](Workspace& ws, size_t size) { return ours_to_rb(ws, size, std::chrono::microseconds(0)); });
}
// The same with 1 ms on the way for each of our writes, as any real connection has.
void BM_OursToRb_LineDelay1ms(benchmark::State& state) {
    measure(state, [](Workspace& ws, size_t size) { return ours_to_rb(ws, size, std::chrono::microseconds(1000)); });
}
void BM_SbToRb_PtyOnSb(benchmark::State& state) {
    measure(state, [](Workspace& ws, size_t size) { return lrzsz_pair(ws, size, true); });
}
void BM_SbToOurs(benchmark::State& state) { measure(state, sb_to_ours); }

}  // namespace

BENCHMARK(BM_SbToRb_PtyOnRb)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OursToRb)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OursToRb_LineDelay1ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SbToRb_PtyOnSb)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SbToOurs)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
