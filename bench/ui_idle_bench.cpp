// CPU of the idle program against xterm's, both on the same display (run under xvfb-run):
// each is started, left to settle, then measured over the same stretch of time
// (TARNWICK_IDLE_SECONDS, 60 by default). The figure that matters is the difference in
// percent of one core.
#include "support/fixtures.hpp"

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
        // Start-up (fonts, first frames) is not idling.
        std::this_thread::sleep_for(3s);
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

}  // namespace

BENCHMARK_MAIN();
