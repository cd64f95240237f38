// BBS lists of 10,000 sections: reading and merging into an empty directory, and merging again
// with 10 % of the ports changed and 5 % of the entries used, each against Python's configparser
// reading the same text in a python3 child of the same run. The counter "vs_configparser" is our
// time over Python's (the goal is at most 0.1). Saving the merged directory is measured apart.
#include "base/process.hpp"
#include "bbs/dialing_list.hpp"
#include "bbs/directory.hpp"
#include "bbs/list_merge.hpp"
#include "support/fixtures.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tarnwick;
using namespace tarnwick::bbsdir;

namespace {

// Both lists have this many sections, and the count is checked twice: the Python script asserts
// it, and BM_ReadAndMergeIntoEmpty expects exactly this many entries after each merge.
constexpr int kSections = 10000;

// Every section is named "Board i" in both lists, so the second list names the same boards as the
// first; with changed set, each i with i % 10 == 0 (1,000 of 10,000) gets port 2323 instead of 23,
// and every seventh board is SSH.
std::string make_list(bool changed) {
    std::string text = "; generated for the benchmark\r\n";
    for (int i = 0; i < kSections; ++i) {
        const int port = changed && i % 10 == 0 ? 2323 : 23;
        text += fmt::format("[Board {}]\r\nConnectionType={}\r\nAddress=board{}.example.org\r\nPort={}\r\n"
                            "Comment=A generated board, number {}\r\n",
                            i, i % 7 == 0 ? "SSH" : "Telnet", i, port, i);
    }
    return text;
}

// The function-local static builds each text once, on first use, so building it stays outside
// every timed loop and all benchmarks read the same string.
const std::string& first_list() {
    static const std::string text = make_list(false);
    return text;
}
const std::string& second_list() {
    static const std::string text = make_list(true);
    return text;
}

// Python's best of five configparser reads of the text, in seconds.
double configparser_seconds(const std::string& text) {
    // The folder is static, so it outlives the child process, and both calls use it with the same
    // file name.
    static testing::TempDir dir;
    const auto file = dir.write("list.lst", text);
    base::ProcessSpec spec;
    // The script times only read_string, leaving out Python's startup and the file read, and keeps
    // the best of five; the assertion on the section count from the last parse makes a parse that
    // drops or merges sections fail instead of giving a time.
    spec.argv = {"python3", "-c",
                 "import configparser, sys, time\n"
                 "text = open(sys.argv[1], encoding='utf-8').read()\n"
                 "best = None\n"
                 "for _ in range(5):\n"
                 "    t = time.perf_counter()\n"
                 "    p = configparser.ConfigParser(strict=False, interpolation=None)\n"
                 "    p.read_string(text)\n"
                 "    d = time.perf_counter() - t\n"
                 "    best = d if best is None or d < best else best\n"
                 "assert len(p.sections()) == " +
                     std::to_string(kSections) + "\n"
                 "print(best)\n",
                 file.string()};
    auto run = base::run_process(spec);
    // Without Python's time no ratio can be formed, so the whole run ends with status 1.
    if (!run || !run->success()) {
        std::fprintf(stderr, "python3 could not time configparser (package python3): %s\n",
                     run ? run->err.c_str() : run.error().c_str());
        std::exit(1);
    }
    return std::stod(run->out);
}

void report(benchmark::State& state, double python_seconds) {
    // The rate mode turns the value into python_seconds divided by our seconds per iteration, and
    // kInvert flips it: Python at 0.2 s and ours at 0.01 s gives a rate of 20, shown as 0.05.
    state.counters["vs_configparser"] = benchmark::Counter(
        python_seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["python_ms"] = python_seconds * 1000;
}

void BM_ReadAndMergeIntoEmpty(benchmark::State& state) {
    // Static, so Python is timed once per process even when the benchmark runs repeatedly.
    static const double python = configparser_seconds(first_list());
    for (auto _ : state) {
        BbsDirectory directory;
        benchmark::DoNotOptimize(merge_bbs_lists(directory, "Generated", first_list()));
        if (directory.entries.size() != kSections) state.SkipWithError("not every section was merged");
    }
    report(state, python);
}
BENCHMARK(BM_ReadAndMergeIntoEmpty)->Unit(benchmark::kMillisecond);

void BM_RemergeChangedPortsSomeUsed(benchmark::State& state) {
    static const double python = configparser_seconds(second_list());
    BbsDirectory merged;
    merge_bbs_lists(merged, "Generated", first_list());
    // Every 20th entry, 5 % of them, is marked as used before the loop, so each copy carries the
    // marks.
    for (std::size_t i = 0; i < merged.entries.size(); i += 20) merged.entries[i].lastConnected = "2024-01-01T00:00:00.000Z";
    for (auto _ : state) {
        // Merging changes the directory, so each iteration merges into a fresh copy; the copy is
        // kept out of the timing.
        state.PauseTiming();
        BbsDirectory directory = merged;
        state.ResumeTiming();
        benchmark::DoNotOptimize(merge_bbs_lists(directory, "Generated", second_list()));
    }
    report(state, python);
}
BENCHMARK(BM_RemergeChangedPortsSomeUsed)->Unit(benchmark::kMillisecond);

void BM_ReadOnly(benchmark::State& state) {
    // Reading without merging, so the gap to BM_ReadAndMergeIntoEmpty is the merge's share.
    for (auto _ : state) benchmark::DoNotOptimize(read_dialing_list(first_list()));
}
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);

void BM_SaveMergedDirectory(benchmark::State& state) {
    testing::TempDir dir;
    BbsDirectory directory;
    // Saving writes under the temporary folder, and every iteration saves the same merged
    // directory again.
    directory.config_folder = dir.path();
    merge_bbs_lists(directory, "Generated", first_list());
    for (auto _ : state)
        if (!save_bbs_directory(directory)) state.SkipWithError(directory.error_text.c_str());
}
BENCHMARK(BM_SaveMergedDirectory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
