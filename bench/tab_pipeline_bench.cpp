// The received-data road of a tab against the engine alone, on the same bytes in the same run:
// 16384-byte Data events drained by poll_tab (filter, output stream, screen), with and without a
// text session log, versus feed_screen of the same pieces. Each iteration is one round: a whole
// run of the engine alone and a whole run of the tab, taking turns at going first, so that a slow
// spell of the shared machine falls on both sides of the round alike and neither side's caches
// are flushed by the other in the middle of its run. Reported per side are the best and the
// median round of wall time, of the CPU time of the polling thread (the one that holds the
// application lock) and, for the tab, of the whole process (the log's writer included); the
// shares divide the engine's figure by the tab's, best by best and median by median, and
// "rounds_med" is the median of the rounds' own shares.
// Each side's time includes making and dropping its screen; the tab's includes closing it,
// which waits until its log is written.
// Corpus folder: TARNWICK_BENCH_CORPUS (written by make-corpus), else build/bench-corpus.
#include "tab/tab.hpp"

#include "corpus.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;

constexpr size_t kPiece = 16384;
constexpr int kRounds = 25;

double seconds_of(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One side's time in one round.
struct Spent {
    double wall = 0;
    double thread_cpu = 0;
    double process_cpu = 0;
};

template <class Fn>
Spent measure(Fn&& fn) {
    double wall = seconds_of(CLOCK_MONOTONIC);
    double thread = seconds_of(CLOCK_THREAD_CPUTIME_ID);
    double process = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    fn();
    return {seconds_of(CLOCK_MONOTONIC) - wall, seconds_of(CLOCK_THREAD_CPUTIME_ID) - thread,
            seconds_of(CLOCK_PROCESS_CPUTIME_ID) - process};
}

struct LoggingTab {
    std::unique_ptr<tab::Tab> tab;
    base::Sender<connection::ConnectionEvent> events;
    std::vector<connection::Data> pieces;
};

// A connected Raw tab and its Data events, made outside the measured time.
LoggingTab connected_tab(const std::string& bytes, bool text_log) {
    LoggingTab made;
    tab::TabServices services;
    services.start_connection = [&](connection::ConnectRequest, base::Sender<connection::ConnectionEvent> tx) {
        made.events = std::move(tx);
    };
    auto profile = config::default_profile();
    profile.protocol = config::Protocol::Raw;
    profile.scrollback = 10'000;
    profile.log_on_connect = text_log;
    profile.log_path = "/tmp/tarnwick-bench-tab.log";
    profile.log_append = false;
    // A new file each round, as a session's log usually is: on some file systems (ext4) closing
    // a file that was cut to nothing and written again starts its write-back at once, a cost
    // of rewriting one file round after round that a session does not pay.
    std::filesystem::remove(profile.log_path);
    made.tab = std::move(*tab::create_tab(profile, "", "", 80, 24, services));
    auto [writer, written] = base::channel<connection::Bytes>();
    connection::ConnectionHandle handle;
    handle.writer = std::move(writer);
    made.events.send(connection::Connected{std::move(handle)});
    tab::poll_tab(*made.tab);
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        auto piece = std::string_view(bytes).substr(at, kPiece);
        made.pieces.push_back({connection::Bytes(piece.begin(), piece.end()), {}});
    }
    return made;
}

Spent engine_run(const std::string& bytes) {
    std::optional<vt100::Emulator> emulator;
    return measure([&] {
        emulator.emplace(24, 80, 10'000);
        for (size_t at = 0; at < bytes.size(); at += kPiece)
            vt100::feed_screen(*emulator, std::string_view(bytes).substr(at, kPiece));
        benchmark::DoNotOptimize(emulator->screen.grid.pos);
        emulator.reset();
    });
}

Spent tab_run(const std::string& bytes, bool text_log) {
    auto run = connected_tab(bytes, text_log);
    return measure([&] {
        for (auto& piece : run.pieces) {
            run.events.send(std::move(piece));
            tab::poll_tab(*run.tab);
        }
        benchmark::DoNotOptimize(run.tab->output_stream.length);
        run.tab.reset();
    });
}

double best_of(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void pipeline_share(benchmark::State& state, const char* file, bool text_log) {
    auto bytes = bench::corpus(file);
    if (bytes.empty()) return state.SkipWithError("corpus missing");
    std::vector<double> engine_wall, engine_cpu, tab_wall, tab_cpu, tab_process;
    // The share of each round on its own: both sides of a round saw the same load.
    std::vector<double> round_wall_share, round_cpu_share;
    bool engine_first = true;
    auto share = [](double engine_s, double tab_s) { return tab_s > 0 ? 100.0 * engine_s / tab_s : 0.0; };
    for (auto _ : state) {
        Spent engine;
        Spent polled;
        if (engine_first) {
            engine = engine_run(bytes);
            polled = tab_run(bytes, text_log);
        } else {
            polled = tab_run(bytes, text_log);
            engine = engine_run(bytes);
        }
        engine_first = !engine_first;
        engine_wall.push_back(engine.wall);
        engine_cpu.push_back(engine.thread_cpu);
        tab_wall.push_back(polled.wall);
        tab_cpu.push_back(polled.thread_cpu);
        tab_process.push_back(polled.process_cpu);
        round_wall_share.push_back(share(engine.wall, polled.wall));
        round_cpu_share.push_back(share(engine.thread_cpu, polled.thread_cpu));
        state.SetIterationTime(polled.wall);
    }
    const double mb = static_cast<double>(bytes.size()) / 1e6;
    state.counters["share_wall_best_%"] = share(best_of(engine_wall), best_of(tab_wall));
    state.counters["share_wall_med_%"] = share(median_of(engine_wall), median_of(tab_wall));
    state.counters["share_cpu_best_%"] = share(best_of(engine_cpu), best_of(tab_cpu));
    state.counters["share_cpu_med_%"] = share(median_of(engine_cpu), median_of(tab_cpu));
    state.counters["share_wall_rounds_med_%"] = median_of(round_wall_share);
    state.counters["share_cpu_rounds_med_%"] = median_of(round_cpu_share);
    // The tab's whole process against the engine's thread: the log's writer counts against it.
    state.counters["share_process_med_%"] = share(median_of(engine_cpu), median_of(tab_process));
    state.counters["engine_MB/s_best"] = mb / best_of(engine_wall);
    state.counters["engine_MB/s_med"] = mb / median_of(engine_wall);
    state.counters["tab_MB/s_best"] = mb / best_of(tab_wall);
    state.counters["tab_MB/s_med"] = mb / median_of(tab_wall);
}

#define TAB_BENCH(file)                                                                                  \
    BENCHMARK_CAPTURE(pipeline_share, file, #file ".txt", false)                                         \
        ->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);                                 \
    BENCHMARK_CAPTURE(pipeline_share, file##_text_log, #file ".txt", true)                               \
        ->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

TAB_BENCH(plain)
TAB_BENCH(sgr)
TAB_BENCH(cup)
TAB_BENCH(scroll)
TAB_BENCH(utf8)

}  // namespace

BENCHMARK_MAIN();
