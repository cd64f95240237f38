// The Session Manager's list over 2,000 saved sessions, with and without search text, beside a
// plain copy of the same sessions: the list folds, filters and sorts, and should cost no more
// than a few copies.
#include "app/app_state.hpp"
#include "app/session_list.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

namespace {

using namespace tarnwick;

app::AppState& sessions_state() {
    static app::AppState state = [] {
        app::AppState s;
        for (int i = 0; i < 2000; ++i) {
            auto p = config::default_profile();
            p.id = static_cast<std::uint64_t>(i + 1);
            // One in ten names is not ASCII, so the full lower-case mapping runs too.
            p.name = i % 10 == 0 ? fmt::format("Zürich Router {}", 2000 - i) : fmt::format("Router {}", 2000 - i);
            p.hostname = fmt::format("host{}.example.net", i);
            p.folder = fmt::format("Sessions/Group {}", i % 37);
            p.description = i % 5 == 0 ? "Core switch in the Ethernet room" : "";
            s.settings.sessions.push_back(std::move(p));
        }
        return s;
    }();
    return state;
}

void BM_CopySessions(benchmark::State& bench) {
    const auto& sessions = sessions_state().settings.sessions;
    for (auto _ : bench) {
        std::vector<config::SessionProfile> copy = sessions;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopySessions)->Unit(benchmark::kMicrosecond);

void BM_ListVisibleSessions(benchmark::State& bench) {
    app::AppState& state = sessions_state();
    state.session_search.clear();
    for (auto _ : bench) benchmark::DoNotOptimize(app::list_visible_sessions(state).data());
}
BENCHMARK(BM_ListVisibleSessions)->Unit(benchmark::kMicrosecond);

void BM_ListVisibleSessionsSearch(benchmark::State& bench) {
    app::AppState& state = sessions_state();
    state.session_search = "ETHERNET";
    for (auto _ : bench) benchmark::DoNotOptimize(app::list_visible_sessions(state).data());
    state.session_search.clear();
}
BENCHMARK(BM_ListVisibleSessionsSearch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
