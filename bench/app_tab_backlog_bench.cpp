// How far a tab falls behind its connection while a shell cats the corpus as fast as it can
// (a Local Shell tab whose shell is a script that cats the ASCII corpus files), with the
// application polling the tab as it does: on each wake from the connection, under the state's
// lock. The connection's events reach the tab through a counting relay, so the backlog is the
// bytes read from the shell less the bytes the tab has handled (its output stream's end: the
// files are ASCII). The connection's in-flight budget (kDataInFlightLimit) bounds it: beyond it
// the reader stops and the shell waits on its full pseudo-terminal.
// Corpus folder: TARNWICK_BENCH_CORPUS (written by make-corpus), else build/bench-corpus.
#include "corpus.hpp"
#include "app/application.hpp"
#include "base/hooks.hpp"
#include "base/thread.hpp"
#include "connection/connection_thread.hpp"
#include "tab/received_data.hpp"
#include "../tests/support/recording_toolkit.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

void tab_backlog(benchmark::State& state) {
    fs::path corpus = bench::corpus_dir();
    std::string files;
    uint64_t total = 0;
    for (const char* name : {"plain.txt", "sgr.txt", "cup.txt", "scroll.txt"}) {
        std::error_code ec;
        auto size = fs::file_size(corpus / name, ec);
        if (ec) return state.SkipWithError("corpus missing");
        total += size;
        files += " '" + (corpus / name).string() + "'";
    }
    fs::path script = fs::temp_directory_path() / "tarnwick-backlog-cat.sh";
    std::ofstream(script) << "#!/bin/sh\nstty -onlcr\ncat" << files << "\nsleep 60\n";
    fs::permissions(script, fs::perms::owner_all);

    for (auto _ : state) {
        std::atomic<uint64_t> relayed{0};
        std::atomic<uint64_t> handled{0};
        std::atomic<uint64_t> peak{0};
        std::vector<std::jthread> relays;
        tab::TabServices services;
        services.start_connection = [&](connection::ConnectRequest request,
                                        base::Sender<connection::ConnectionEvent> to_tab) {
            auto [tx, rx] = base::channel<connection::ConnectionEvent>();
            connection::start_connection(std::move(request), std::move(tx));
            relays.emplace_back([&, rx = std::move(rx), to_tab = std::move(to_tab)]() mutable {
                while (auto event = rx.recv()) {
                    uint64_t n = 0;
                    if (auto* data = std::get_if<connection::Data>(&*event)) n = data->bytes.size();
                    uint64_t in = relayed += n;
                    if (!to_tab.send(std::move(*event))) return;
                    base::wake_background();
                    uint64_t behind = in - std::min(in, handled.load());
                    uint64_t seen = peak.load();
                    while (behind > seen && !peak.compare_exchange_weak(seen, behind)) {}
                }
            });
        };
        auto profile = config::default_profile();
        profile.protocol = config::Protocol::LocalShell;
        profile.name = "cat";
        profile.shell = script.string();
        profile.scrollback = 10'000;
        testing::RecordingToolkit toolkit;
        tab::Tab* tab = nullptr;
        app::StartOptions options;
        options.after_background_pass = [&](app::AppState&) {
            if (tab) handled = tab->output_stream.end();
        };
        app::Application app(std::move(options), toolkit);
        auto start = Clock::now();
        app.with_state([&](app::AppState& s) {
            auto made = tab::create_tab(profile, "", "", 80, 24, services);
            if (!made) return;
            tab = made->get();
            app::add_tab(s, std::move(*made));
        });
        if (!tab) return state.SkipWithError("no tab");
        while (handled.load() < total && Clock::now() - start < std::chrono::minutes(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        app.shutdown();
        state.SetIterationTime(seconds);
        state.counters["peak_backlog_MB"] = static_cast<double>(peak.load()) / 1e6;
        state.counters["handled_MB"] = static_cast<double>(handled.load()) / 1e6;
        state.counters["MB/s"] = static_cast<double>(total) / seconds / 1e6;
    }
    fs::remove(script);
}

}  // namespace

BENCHMARK(tab_backlog)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
