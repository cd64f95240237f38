// The received-data road of a tab against the engine alone, on the same bytes in the same run:
// 16384-byte Data events drained by poll_tab (filter, output stream, screen), with and without a
// text session log, versus feed_screen of the same pieces. The engine alone and the tab take
// each piece in turn, so that both see the same load of a shared machine, and the shares compare
// sums over the iterations: wall time, the CPU time of the polling thread (the one that holds
// the application lock) and the CPU time of the whole process (the log's writer included).
// Each side's time includes making and dropping its screen; the tab's includes closing it,
// which waits until its log is written.
// Corpus folder: TARNWICK_CORPUS (written by make-corpus), default /tmp/tarnwick-corpus.
#include "tab/tab.hpp"

#include "corpus.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using namespace tarnwick;

constexpr size_t kPiece = 16384;

double seconds_of(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Spent {
    double wall = 0;
    double thread_cpu = 0;
};

template <class Fn>
void measure(Spent& spent, Fn&& fn) {
    double wall = seconds_of(CLOCK_MONOTONIC);
    double thread = seconds_of(CLOCK_THREAD_CPUTIME_ID);
    fn();
    spent.wall += seconds_of(CLOCK_MONOTONIC) - wall;
    spent.thread_cpu += seconds_of(CLOCK_THREAD_CPUTIME_ID) - thread;
}

struct LoggingTab {
    std::unique_ptr<tab::Tab> tab;
    base::Sender<connection::ConnectionEvent> events;
    std::vector<connection::Data> pieces;
};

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

void pipeline_share(benchmark::State& state, const char* file, bool text_log) {
    auto bytes = bench::corpus(file);
    if (bytes.empty()) return state.SkipWithError("corpus missing");
    Spent engine;
    Spent polled;
    // The process's CPU time over the measured parts: the engine's thread time, the polling
    // thread's and the log's writer, which runs beside both.
    double process_cpu = 0;
    for (auto _ : state) {
        auto run = connected_tab(bytes, text_log);
        double process_before = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
        double before = polled.wall;
        std::optional<vt100::Emulator> emulator;
        measure(engine, [&] { emulator.emplace(24, 80, 10'000); });
        // Piece by piece, the engine's and then the tab's, so that a change of the machine's
        // load falls on both alike.
        for (size_t i = 0; i < run.pieces.size(); ++i) {
            measure(engine, [&] { vt100::feed_screen(*emulator, std::string_view(bytes).substr(i * kPiece, kPiece)); });
            measure(polled, [&] {
                run.events.send(std::move(run.pieces[i]));
                tab::poll_tab(*run.tab);
            });
        }
        benchmark::DoNotOptimize(emulator->screen.grid.pos);
        benchmark::DoNotOptimize(run.tab->output_stream.length);
        measure(engine, [&] { emulator.reset(); });
        measure(polled, [&] { run.tab.reset(); });
        process_cpu += seconds_of(CLOCK_PROCESS_CPUTIME_ID) - process_before;
        state.SetIterationTime(polled.wall - before);
    }
    auto share = [](double engine_s, double tab_s) { return tab_s > 0 ? 100.0 * engine_s / tab_s : 0.0; };
    state.counters["share_wall_%"] = share(engine.wall, polled.wall);
    state.counters["share_cpu_%"] = share(engine.thread_cpu, polled.thread_cpu);
    state.counters["share_process_cpu_%"] = share(engine.thread_cpu, process_cpu - engine.thread_cpu);
    double mb = static_cast<double>(bytes.size()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["engine_MB/s"] = mb / engine.wall;
    state.counters["tab_MB/s"] = mb / polled.wall;
    state.counters["tab_cpu_MB/s"] = mb / polled.thread_cpu;
}

#define TAB_BENCH(file)                                                                                  \
    BENCHMARK_CAPTURE(pipeline_share, file, #file ".txt", false)                                         \
        ->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);                                  \
    BENCHMARK_CAPTURE(pipeline_share, file##_text_log, #file ".txt", true)                               \
        ->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

TAB_BENCH(plain)
TAB_BENCH(sgr)
TAB_BENCH(cup)
TAB_BENCH(scroll)
TAB_BENCH(utf8)

}  // namespace

BENCHMARK_MAIN();
