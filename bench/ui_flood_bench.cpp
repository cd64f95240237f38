// Frame intervals of the real main window (in this process, on the display of xvfb-run) while a
// Local Shell tab cats a file of the engine corpus, and the time the tab takes to drain it
// against xterm's for the same file. The corpus comes from TARNWICK_CORPUS_DIR, or is made
// (4 MiB per file) by the shared make-corpus script (TARNWICK_MAKE_CORPUS names it).
#include "app/app_state.hpp"
#include "base/process.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "tab/received_data.hpp"
#include "tab/screen_text.hpp"
#include "tab/send_input.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;
using tarnwick::testing::GuiDriver;

std::filesystem::path corpus_dir() {
    static tarnwick::testing::TempDir made;
    if (const char* dir = std::getenv("TARNWICK_CORPUS_DIR")) return dir;
    if (!std::filesystem::exists(made / "plain.txt")) {
        const char* script = std::getenv("TARNWICK_MAKE_CORPUS");
        tarnwick::base::ProcessSpec spec;
        spec.argv = {script ? script : "/work/shared/bench/make-corpus", made.path().string(), "4"};
        auto result = tarnwick::base::run_process(spec);
        if (!result || !result->success()) return {};
    }
    return made.path();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

double xterm_drain_seconds(const std::filesystem::path& file) {
    tarnwick::base::ProcessSpec spec;
    spec.argv = {"xterm", "-geometry", "80x24", "-e", "sh", "-c", "cat '" + file.string() + "'"};
    spec.time_limit = std::chrono::minutes(5);
    auto start = Clock::now();
    auto result = tarnwick::base::run_process(spec);
    if (!result) return 0;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void FloodFrames(benchmark::State& state, const char* name) {
    auto dir = corpus_dir();
    auto file = dir / name;
    if (dir.empty() || !std::filesystem::exists(file)) {
        state.SkipWithError("no corpus (TARNWICK_CORPUS_DIR or make-corpus)");
        return;
    }
    auto started = GuiDriver::start();
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    GuiDriver& gui = **started;
    for (auto _ : state) {
        auto profile = tarnwick::config::default_profile();
        profile.protocol = tarnwick::config::Protocol::LocalShell;
        profile.name = "flood";
        profile.shell = "/bin/sh";
        auto tab = tarnwick::tab::create_tab(profile, "", "", 80, 24);
        if (!tab) {
            state.SkipWithError(tab.error().c_str());
            return;
        }
        // Input before the shell runs would be lost.
        auto connect_by = Clock::now() + std::chrono::seconds(10);
        while ((*tab)->connection_state != tarnwick::tab::ConnectionState::Connected && Clock::now() < connect_by)
            tarnwick::tab::poll_tab(**tab);
        // The marker is printed in two halves so the echoed command line does not hold it.
        tarnwick::tab::send_input(**tab, "cat '" + file.string() + "'; printf '%s%s\\n' __DRA INED__; exit\r");
        std::uint64_t id = 0;
        gui.with_state([&](tarnwick::app::AppState& s) { id = tarnwick::app::add_tab(s, std::move(*tab)); });

        std::vector<double> intervals;
        auto start = Clock::now(), last = start;
        bool done = false;
        while (!done && Clock::now() - start < std::chrono::minutes(5)) {
            tarnwick::ui::wait_for_frames(gui.native(), gui.main_window().viewports().natives());
            gui.main_window().frame(true);
            auto now = Clock::now();
            intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            gui.with_state([&](tarnwick::app::AppState& s) {
                for (auto& entry : s.tabs)
                    if (entry.id == id && entry.tab->connection_state == tarnwick::tab::ConnectionState::Disconnected)
                        done = tarnwick::tab::all_terminal_text(entry.tab->emulator->screen).find("__DRAINED__") !=
                               std::string::npos;
            });
        }
        double drain = std::chrono::duration<double>(Clock::now() - start).count();
        gui.with_state([&](tarnwick::app::AppState& s) { tarnwick::app::close_tab(s, 0); });
        double xterm = xterm_drain_seconds(file);
        state.counters["frames"] = double(intervals.size());
        state.counters["p50_ms"] = percentile(intervals, 0.5);
        state.counters["p95_ms"] = percentile(intervals, 0.95);
        state.counters["max_ms"] = percentile(intervals, 1.0);
        state.counters["drain_s"] = drain;
        state.counters["xterm_drain_s"] = xterm;
        state.counters["drain_vs_xterm"] = xterm > 0 ? drain / xterm : 0;
    }
}
BENCHMARK_CAPTURE(FloodFrames, plain, "plain.txt")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(FloodFrames, sgr, "sgr.txt")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(FloodFrames, utf8, "utf8.txt")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
