// CPU of the idle program against xterm's, both on the same display (run under xvfb-run):
// each is started, left to settle, then measured over the same stretch of time
// (TARNWICK_IDLE_SECONDS, 60 by default). The figure that matters is the difference in
// percent of one core.
#include "base/process.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "app/detached_windows.hpp"
#include "app/session_actions.hpp"
#include "tab/tab.hpp"
#include "ui/platform/window.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using tarnwick::testing::BackgroundProcess;

// User and system time of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields start after its closing parenthesis.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

std::chrono::seconds window() {
    const char* text = std::getenv("TARNWICK_IDLE_SECONDS");
    return std::chrono::seconds(text ? std::max(1, std::atoi(text)) : 60);
}

void IdleCpuBesideXterm(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    tarnwick::testing::TempDir config;
    for (auto _ : state) {
        BackgroundProcess program, xterm;
        if (!program.start({TARNWICK_BINARY}, {"TARNWICK_CONFIG=" + config.path().string()}) ||
            !xterm.start({"xterm", "-e", "sh"})) {
            state.SkipWithError("cannot start the programs");
            return;
        }
        // Start-up (fonts, first frames) is not idling. The idle tab is a Local Shell opened with
        // its shortcut, as a user would.
        std::this_thread::sleep_for(2s);
        tarnwick::base::ProcessSpec key;
        key.argv = {"sh", "-c", "xdotool key --window \"$(xdotool search --all --pid " + std::to_string(program.pid()) +
                                    " --name '^Tarnwick Terminal$' | head -n1)\" ctrl+shift+t"};
        (void)tarnwick::base::run_process(key);
        std::this_thread::sleep_for(1s);
        double p0 = cpu_seconds(program.pid()), x0 = cpu_seconds(xterm.pid());
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(window());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double p = (cpu_seconds(program.pid()) - p0) / seconds * 100, x = (cpu_seconds(xterm.pid()) - x0) / seconds * 100;
        state.counters["tarnwick_cpu_pct"] = p;
        state.counters["xterm_cpu_pct"] = x;
        state.counters["difference_pct"] = p - x;
        program.stop();
        xterm.stop();
    }
}
BENCHMARK(IdleCpuBesideXterm)->Iterations(1)->Unit(benchmark::kSecond);

// Two idle tabs in detached windows against two idle xterms. The window runs in this process
// with the program's own frame loop (wait for a due frame, draw it), so this process's CPU is the
// program's; the xterms run beside it on the same display over the same stretch.
void IdleDetachedBesideTwoXterms(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    auto started = tarnwick::testing::GuiDriver::start();
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    tarnwick::testing::GuiDriver& gui = **started;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            auto profile = tarnwick::config::default_profile();
            profile.protocol = tarnwick::config::Protocol::LocalShell;
            profile.name = "idle";
            profile.shell = "/bin/sh";
            auto tab = tarnwick::tab::create_tab(profile, "", "", 80, 24);
            if (!tab) {
                state.SkipWithError(tab.error().c_str());
                return;
            }
            gui.with_state([&](tarnwick::app::AppState& s) { tarnwick::app::add_tab(s, std::move(*tab)); });
        }
        gui.step(2);  // the first frames find out whether the system gives further windows
        gui.with_state([](tarnwick::app::AppState& s) {
            tarnwick::app::detach_tab(s, 0, tarnwick::app::Point{100, 100});
            tarnwick::app::detach_tab(s, 1, tarnwick::app::Point{700, 100});
        });
        BackgroundProcess one, two;
        if (!one.start({"xterm", "-e", "sh"}) || !two.start({"xterm", "-e", "sh"})) {
            state.SkipWithError("cannot start xterm (Debian package xterm)");
            return;
        }
        auto run_frames = [&](std::chrono::steady_clock::duration length) {
            const auto end = std::chrono::steady_clock::now() + length;
            while (std::chrono::steady_clock::now() < end &&
                   tarnwick::ui::wait_for_frames(gui.native(), gui.main_window().viewports().natives()))
                gui.main_window().frame(true);
        };
        run_frames(3s);  // windows opened, shells started, first frames drawn
        const std::size_t windows = gui.main_window().viewports().natives().size();
        double p0 = cpu_seconds(getpid()), a0 = cpu_seconds(one.pid()), b0 = cpu_seconds(two.pid());
        auto start = std::chrono::steady_clock::now();
        run_frames(window());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double p = (cpu_seconds(getpid()) - p0) / seconds * 100;
        double x = (cpu_seconds(one.pid()) - a0 + cpu_seconds(two.pid()) - b0) / seconds * 100;
        state.counters["detached_windows"] = double(windows);
        state.counters["tarnwick_cpu_pct"] = p;
        state.counters["two_xterms_cpu_pct"] = x;
        state.counters["difference_pct"] = p - x;
        if (windows != 2) state.SetLabel("the two tabs did not get their own windows");
        gui.with_state([](tarnwick::app::AppState& s) {
            while (!s.tabs.empty()) tarnwick::app::close_tab(s, 0);
        });
        gui.step(2);
    }
}
BENCHMARK(IdleDetachedBesideTwoXterms)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
