// Our call against a bare tool doing the same work, in the same run: each iteration times both,
// taking turns at going first so that neither pays for what the other left behind (or finds
// the page cache warmer). Our time is the iteration's time; the counters say the bare tool's
// mean time and our time over its time ("ratio").
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace tarnwick::bench {

template <class Ours, class Bare>
void compare_in_turns(benchmark::State& state, Ours ours, Bare bare, const char* ours_failed = "our call failed",
                      const char* bare_failed = "the bare tool failed") {
    using Clock = std::chrono::steady_clock;
    double ours_s = 0, bare_s = 0;
    auto timed = [](auto& call) {
        auto start = Clock::now();
        bool ok = call();
        return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
    };
    bool ours_first = true;
    for (auto _ : state) {
        double ours_iteration = 0, bare_iteration = 0;
        if (ours_first) ours_iteration = timed(ours), bare_iteration = timed(bare);
        else bare_iteration = timed(bare), ours_iteration = timed(ours);
        ours_first = !ours_first;
        if (ours_iteration < 0) return state.SkipWithError(ours_failed);
        if (bare_iteration < 0) return state.SkipWithError(bare_failed);
        ours_s += ours_iteration;
        bare_s += bare_iteration;
        state.SetIterationTime(ours_iteration);
    }
    state.counters["bare_ms"] = bare_s * 1000 / double(state.iterations());
    state.counters["ratio"] = bare_s > 0 ? ours_s / bare_s : 0;
}

}  // namespace tarnwick::bench
