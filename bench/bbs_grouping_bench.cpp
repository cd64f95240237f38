// The window's rows of a directory of 10,000 entries (two lists, 500 used, 200 own, one name in
// ten not ASCII), rebuilt with an empty search and with "bbs", against std::stable_sort by name
// bytes of copies of the same entries, in the same run. The counter "vs_stable_sort" is our time
// over the sort's (goals: at most 3 for the empty search, at most 6 for "bbs").
#include "bbs/grouping.hpp"
#include "bbs/window_state.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace tarnwick::bbsdir;

namespace {

BbsDirectory make_directory() {
    BbsDirectory d;
    d.lists = {{"Synchronet BBS List", "http://a", {}, {}, {}}, {"Telnet BBS Guide", "http://b", {}, {}, {}}};
    d.entries.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        BbsEntry e;
        e.id = fmt::format("{:08x}-0000-0000-0000-000000000000", i);
        e.name = i % 10 == 0 ? fmt::format("Ärger Böard {}", (i * 7919) % 10000) : fmt::format("Board {}", (i * 7919) % 10000);
        e.protocol = i % 7 == 0 ? "SSH2" : "Telnet";
        e.host = fmt::format("board{}.example.org", i);
        e.port = 23;
        e.description = i % 3 == 0 ? "A friendly BBS with doors" : "Messages and files";
        if (i < 200) e.source = "manual";
        else e.source = i % 2 ? "Synchronet BBS List" : "Telnet BBS Guide";
        if (i >= 200 && i < 700) e.lastConnected = fmt::format("2024-03-{:02}T07:08:09.123Z", 1 + i % 28);
        d.entries.push_back(std::move(e));
    }
    return d;
}

const BbsDirectory& directory() {
    static const BbsDirectory d = make_directory();
    return d;
}

double best_seconds(const std::function<void()>& body) {
    double best = 1e9;
    for (int i = 0; i < 15; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void sort_copies() {
    std::vector<BbsEntry> copies = directory().entries;
    std::stable_sort(copies.begin(), copies.end(), [](const BbsEntry& a, const BbsEntry& b) { return a.name < b.name; });
    benchmark::DoNotOptimize(copies.data());
}

void rebuild_rows(benchmark::State& state, const char* needle) {
    BbsDirectoryWindow window;
    window.directory = directory();
    window.search = needle;
    auto run = [&] {
        window.regroup = true;
        rebuild_bbs_rows(window);
        benchmark::DoNotOptimize(window.table_rows.data());
    };
    for (auto _ : state) run();
    state.counters["rows"] = static_cast<double>(window.table_rows.size());
    state.counters["vs_stable_sort"] = best_seconds(run) / best_seconds(sort_copies);
}

void BM_RebuildRowsEmptySearch(benchmark::State& state) { rebuild_rows(state, ""); }
void BM_RebuildRowsSearchBbs(benchmark::State& state) { rebuild_rows(state, "bbs"); }
void BM_StableSortCopies(benchmark::State& state) {
    for (auto _ : state) sort_copies();
}

}  // namespace

BENCHMARK(BM_RebuildRowsEmptySearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildRowsSearchBbs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StableSortCopies)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
