// Find Next over a 100,000-row scrollback of corpus text at 80 columns: without a match (the
// whole buffer wraps round) and with one match near the end, beside `grep -ciF` on the same
// text (the buffer's Select All text in a temporary file), timed in the same run. grep's time
// is its best run on that file less its best run on an empty file, so that its start-up and the
// file's opening are not counted against it. The counter `x_grep` is our time over grep's. Corpus: TARNWICK_BENCH_CORPUS, else
// build/bench-corpus (made by ../shared/bench/make-corpus).
#include "corpus.hpp"
#include "base/process.hpp"
#include "tab/screen_text.hpp"
#include "vt100/emulator.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using namespace tarnwick;

constexpr size_t kRows = 100'000;
constexpr const char* kAbsent = "no-such-words-anywhere";
constexpr const char* kNearEnd = "Marker-Near-The-End";

std::string corpus_file(const std::string& name) { return bench::corpus(name); }

struct Buffer {
    std::unique_ptr<vt100::Emulator> emu;
    std::filesystem::path text_file;
    double grep_absent_ms = 0;
    double grep_near_end_ms = 0;
    double grep_start_up_ms = 0;
};

double grep_best_ms(const std::string& needle, const std::filesystem::path& file) {
    double best = 1e300;
    for (int i = 0; i < 7; ++i) {
        base::ProcessSpec spec;
        spec.argv = {"grep", "-ciF", needle, file.string()};
        auto start = std::chrono::steady_clock::now();
        auto r = base::run_process(spec);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!r) return 0;
        best = std::min(best, ms);
    }
    return best;
}

const Buffer& buffer() {
    static Buffer b = [] {
        Buffer b;
        b.emu = std::make_unique<vt100::Emulator>(24, 80, kRows);
        const std::string plain = corpus_file("plain.txt");
        if (plain.empty()) return b;
        // Fill the scrollback, then plant the match a few rows above the bottom.
        while (b.emu->screen.grid.scrollback_size() < kRows) vt100::feed_screen(*b.emu, plain);
        vt100::feed_screen(*b.emu, std::string("\r\n") + kNearEnd + "\r\n");
        vt100::feed_screen(*b.emu, plain.substr(0, 4000));
        b.text_file = std::filesystem::temp_directory_path() / ("tab_find_bench-" + std::to_string(getpid()) + ".txt");
        std::ofstream(b.text_file, std::ios::binary) << tab::all_terminal_text(b.emu->screen);
        const auto empty_file = b.text_file.string() + ".empty";
        std::ofstream(empty_file, std::ios::binary).flush();
        // Start-up, reading nothing and ending: what a whole grep process costs beyond searching.
        const double start_up = std::min(grep_best_ms(kAbsent, empty_file), grep_best_ms(kNearEnd, empty_file));
        b.grep_absent_ms = std::max(grep_best_ms(kAbsent, b.text_file) - start_up, 0.0);
        b.grep_near_end_ms = std::max(grep_best_ms(kNearEnd, b.text_file) - start_up, 0.0);
        b.grep_start_up_ms = start_up;
        std::filesystem::remove(b.text_file);
        std::filesystem::remove(empty_file);
        return b;
    }();
    return b;
}

void run_find(benchmark::State& state, const char* needle, double grep_ms) {
    const Buffer& b = buffer();
    if (!b.emu || b.emu->screen.grid.scrollback_size() < kRows) {
        state.SkipWithError("no corpus: run tools/run-benchmarks, which writes it");
        return;
    }
    // Best times on both sides: a shared machine only ever makes a run slower.
    double best_ms = 1e300;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto m = tab::find_next(b.emu->screen, needle, std::make_pair(uint64_t{0}, uint64_t{0}));
        best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(m);
    }
    const double ours = best_ms;
    state.counters["best_ms"] = ours;
    state.counters["grep_ms"] = grep_ms;
    state.counters["grep_start_up_ms"] = b.grep_start_up_ms;
    state.counters["x_grep"] = grep_ms > 0 ? ours / grep_ms : 0;
    state.counters["rows"] = static_cast<double>(b.emu->screen.grid.buffer_size());
}

void BM_FindNextNoMatch(benchmark::State& state) { run_find(state, kAbsent, buffer().grep_absent_ms); }
void BM_FindNextMatchNearEnd(benchmark::State& state) { run_find(state, kNearEnd, buffer().grep_near_end_ms); }

BENCHMARK(BM_FindNextNoMatch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FindNextMatchNearEnd)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
