// Frame intervals of the real main window (in this process, on the display of xvfb-run) while a
// Local Shell tab cats a file of the engine corpus, and the time the tab takes to drain it
// against xterm's for the same file, both without their start-up: ours is timed from the cat
// command in a tab already drawn, xterm's less the time it takes for an empty file. A drain that
// reaches its 5-minute cap gives no figure and says "capped". The corpus is the folder that
// tools/run-benchmarks fills (TARNWICK_BENCH_CORPUS, else build/bench-corpus).
// Each frame's time is split into phases (the wait for the frame, the lock, the tab poll, the
// ImGui build, ImGui's render, the OpenGL drawing, the swap) and their p50/p95 reported; with
// TARNWICK_FLOOD_FINISH=1 the drawing waits for the rasteriser (glFinish) so that it is not
// counted in the swap.
#include "corpus.hpp"

#include "app/app_state.hpp"
#include "app/shortcut_actions.hpp"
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
#include <map>
#include <numeric>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using tarnwick::testing::GuiDriver;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

constexpr auto kDrainCap = std::chrono::minutes(5);

// Seconds from xterm's start to its end while it cats `file`; none when it reached the cap.
std::optional<double> xterm_run_seconds(const std::filesystem::path& file) {
    tarnwick::base::ProcessSpec spec;
    spec.argv = {"xterm", "-geometry", "80x24", "-e", "sh", "-c", "cat '" + file.string() + "'"};
    spec.time_limit = kDrainCap;
    auto start = Clock::now();
    auto result = tarnwick::base::run_process(spec);
    if (!result || result->timed_out) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// xterm's drain of `file` without its start-up and end: the run less the best of three runs
// on an empty file.
std::optional<double> xterm_drain_seconds(const std::filesystem::path& file) {
    std::optional<double> empty;
    for (int i = 0; i < 3; ++i)
        if (auto once = xterm_run_seconds("/dev/null"); once && (!empty || *once < *empty)) empty = once;
    auto whole = xterm_run_seconds(file);
    if (!empty || !whole) return std::nullopt;
    return std::max(*whole - *empty, 0.0);
}

// A Local Shell tab that has connected, added to the window; none when it could not start.
std::optional<std::uint64_t> add_shell_tab(GuiDriver& gui, tarnwick::tab::Tab*& shell) {
    auto profile = tarnwick::config::default_profile();
    profile.protocol = tarnwick::config::Protocol::LocalShell;
    profile.name = "flood";
    profile.shell = "/bin/sh";
    auto tab = tarnwick::tab::create_tab(profile, "", "", 80, 24);
    if (!tab) return std::nullopt;
    auto connect_by = Clock::now() + std::chrono::seconds(10);
    while ((*tab)->connection_state != tarnwick::tab::ConnectionState::Connected && Clock::now() < connect_by)
        tarnwick::tab::poll_tab(**tab);
    shell = tab->get();
    std::uint64_t id = 0;
    gui.with_state([&](tarnwick::app::AppState& s) { id = tarnwick::app::add_tab(s, std::move(*tab)); });
    return id;
}

// The window for a flood of the corpus file `name`; none (the run marked skipped) without the
// corpus or a display.
std::unique_ptr<GuiDriver> start_flood_window(benchmark::State& state, const char* name) {
    if (!std::filesystem::exists(tarnwick::bench::corpus_dir() / name)) {
        state.SkipWithError("no corpus: run tools/run-benchmarks, which writes it");
        return nullptr;
    }
    auto started = GuiDriver::start();
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return nullptr;
    }
    return std::move(*started);
}

void FloodFrames(benchmark::State& state, const char* name) {
    auto file = tarnwick::bench::corpus_dir() / name;
    auto started = start_flood_window(state, name);
    if (!started) return;
    GuiDriver& gui = *started;
    const char* finish = std::getenv("TARNWICK_FLOOD_FINISH");
    gui.native().finish_before_swap(finish && *finish == '1');
    for (auto _ : state) {
        tarnwick::tab::Tab* shell = nullptr;
        auto added = add_shell_tab(gui, shell);
        if (!added) {
            state.SkipWithError("the Local Shell tab could not start");
            return;
        }
        const std::uint64_t id = *added;
        // The tab is drawn a while first: its fonts are looked up and its glyphs made before the
        // flood, as with a tab the user has been working in.
        for (auto warm = Clock::now(); Clock::now() - warm < std::chrono::milliseconds(500);) gui.step();
        // The marker is printed in two halves so the echoed command line does not hold it, after
        // a CAN that ends any escape sequence the file's cut left open.
        gui.with_state([&](tarnwick::app::AppState&) {
            tarnwick::tab::send_input(*shell, "cat '" + file.string() + "'; printf '\\030\\033[0m\\n%s%s\\n' __DRA INED__; exit\r");
        });

        std::vector<double> intervals;
        std::map<std::string, std::vector<double>> phases;
        gui.main_window().application().reset_lock_stats();
        auto start = Clock::now(), last = start;
        bool done = false;
        while (!done && Clock::now() - start < kDrainCap) {
            tarnwick::ui::wait_for_frames(gui.native(), gui.main_window().viewports().natives());
            auto waited = Clock::now();
            gui.main_window().frame(true);
            auto now = Clock::now();
            intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            const auto& p = gui.main_window().last_phases();
            if (p.main_ran) {
                phases["wait"].push_back(std::chrono::duration<double, std::milli>(waited - last).count());
                phases["lock"].push_back(p.lock_wait);
                phases["poll"].push_back(p.poll);
                phases["build"].push_back(p.build);
                phases["render"].push_back(p.end.imgui_render);
                phases["draw"].push_back(p.end.draw);
                phases["swap"].push_back(p.end.swap);
                phases["skipped"].push_back(p.end.rendered ? 0 : 1);
            }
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
        auto xterm = xterm_drain_seconds(file);
        auto stats = gui.main_window().application().lock_stats();
        state.counters["frames"] = double(intervals.size());
        for (auto& [phase, values] : phases) {
            if (phase == "skipped") {
                state.counters["skipped"] = std::accumulate(values.begin(), values.end(), 0.0);
                continue;
            }
            state.counters[phase + "_p50"] = percentile(values, 0.5);
            state.counters[phase + "_p95"] = percentile(values, 0.95);
        }
        state.counters["passes"] = double(stats.passes);
        state.counters["pass_avg_ms"] = stats.passes ? stats.pass_held_ms_total / double(stats.passes) : 0;
        state.counters["pass_max_ms"] = stats.pass_held_ms_max;
        state.counters["p50_ms"] = percentile(intervals, 0.5);
        state.counters["p95_ms"] = percentile(intervals, 0.95);
        state.counters["max_ms"] = percentile(intervals, 1.0);
        std::string label;
        if (done) {
            state.counters["drain_s"] = drain;
        } else {
            label = "capped: ours did not drain within 5 min";
        }
        if (xterm) {
            state.counters["xterm_drain_s"] = *xterm;
        } else {
            label += std::string(label.empty() ? "" : "; ") + "capped: xterm did not drain within 5 min";
        }
        if (done && xterm && *xterm > 0) state.counters["drain_vs_xterm"] = drain / *xterm;
        if (!label.empty()) state.SetLabel(label);
    }
}
// p95 and p50 frame times while `panes` panes of one window (1, or 4 as two by two) each cat
// the file until every one has drained: the four panes together hold as many cells as the one.
std::optional<std::pair<double, double>> pane_flood_frames(GuiDriver& gui, const std::filesystem::path& file, int panes) {
    std::vector<std::uint64_t> ids;
    std::vector<tarnwick::tab::Tab*> shells;
    for (int i = 0; i < panes; ++i) {
        tarnwick::tab::Tab* shell = nullptr;
        auto id = add_shell_tab(gui, shell);
        if (!id) return std::nullopt;
        ids.push_back(*id);
        shells.push_back(shell);
    }
    gui.step(2);  // the first pane takes the active tab
    if (panes == 4) {
        gui.with_state([&](tarnwick::app::AppState& s) {
            using tarnwick::app::SplitDirection;
            tarnwick::app::split_focused_pane(s, SplitDirection::LeftRight);
            const std::uint64_t right = s.next_pane_id - 1;
            tarnwick::app::split_focused_pane(s, SplitDirection::TopBottom);
            s.focused_pane = right;
            tarnwick::app::split_focused_pane(s, SplitDirection::TopBottom);
        });
    }
    std::vector<tarnwick::app::PaneLeaf> leaves;
    gui.with_state([&](tarnwick::app::AppState& s) { tarnwick::app::collect_pane_leaves(s.panes, leaves); });
    if (std::ssize(leaves) != panes || std::any_of(leaves.begin(), leaves.end(), [](const auto& l) { return !l.tab; }))
        return std::nullopt;  // every pane must show a flooding tab
    for (auto warm = Clock::now(); Clock::now() - warm < std::chrono::milliseconds(500);) gui.step();
    gui.with_state([&](tarnwick::app::AppState&) {
        for (tarnwick::tab::Tab* shell : shells)
            tarnwick::tab::send_input(*shell, "cat '" + file.string() + "'; printf '\\030\\033[0m\\n%s%s\\n' __DRA INED__; exit\r");
    });
    std::vector<double> intervals;
    auto start = Clock::now(), last = start;
    bool done = false;
    while (!done && Clock::now() - start < kDrainCap) {
        tarnwick::ui::wait_for_frames(gui.native(), gui.main_window().viewports().natives());
        gui.main_window().frame(true);
        auto now = Clock::now();
        intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        gui.with_state([&](tarnwick::app::AppState& s) {
            done = std::all_of(s.tabs.begin(), s.tabs.end(), [](const tarnwick::app::TabEntry& e) {
                return e.tab->connection_state == tarnwick::tab::ConnectionState::Disconnected &&
                       tarnwick::tab::all_terminal_text(e.tab->emulator->screen).find("__DRAINED__") != std::string::npos;
            });
        });
    }
    gui.with_state([&](tarnwick::app::AppState& s) {
        while (!s.tabs.empty()) tarnwick::app::close_tab(s, 0);
        tarnwick::app::keep_single_pane(s);
    });
    gui.step(2);
    if (!done) return std::nullopt;
    return std::pair{percentile(intervals, 0.95), percentile(intervals, 0.5)};
}

// Four flooding panes against one pane of as many cells, in the same run and window.
void PaneFlood(benchmark::State& state) {
    auto file = tarnwick::bench::corpus_dir() / "sgr.txt";
    auto started = start_flood_window(state, "sgr.txt");
    if (!started) return;
    for (auto _ : state) {
        auto one = pane_flood_frames(*started, file, 1);
        auto four = pane_flood_frames(*started, file, 4);
        if (!one || !four) {
            state.SetLabel("no figure: the panes did not split, or a pane did not drain within 5 min");
            continue;
        }
        state.counters["one_p95_ms"] = one->first;
        state.counters["one_p50_ms"] = one->second;
        state.counters["four_p95_ms"] = four->first;
        state.counters["four_p50_ms"] = four->second;
        if (one->first > 0) state.counters["p95_four_vs_one"] = four->first / one->first;
    }
}
BENCHMARK(PaneFlood)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_CAPTURE(FloodFrames, plain, "plain.txt")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(FloodFrames, sgr, "sgr.txt")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(FloodFrames, utf8, "utf8.txt")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
