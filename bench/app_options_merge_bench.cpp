// OK on 1,000 sessions edited together. BM_MergeOk changes one setting in the working copy and
// carries out OK (compare, copy the changed setting into every session, check each one, write
// through a settings writer that keeps nothing) against BM_CopySessions, which only copies the
// 1,000 sessions (goal ≤ 3×).
#include "app/app_state.hpp"
#include "app/session_actions.hpp"
#include "app/session_options/options_result.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace tarnwick;

std::vector<config::SessionProfile> many_sessions() {
    std::vector<config::SessionProfile> out;
    for (std::uint64_t id = 1; id <= 1000; ++id) {
        auto p = config::default_profile();
        p.id = id;
        p.name = "session " + std::to_string(id);
        p.hostname = "host" + std::to_string(id) + ".example";
        p.port = id % 3 == 0 ? 2200 : 22;
        out.push_back(std::move(p));
    }
    return out;
}

void BM_CopySessions(benchmark::State& bench) {
    const auto sessions = many_sessions();
    for (auto _ : bench) {
        auto copy = sessions;
        benchmark::DoNotOptimize(copy.data());
    }
}

void BM_MergeOk(benchmark::State& bench) {
    app::AppState state;
    state.settings.sync.enabled = false;
    state.services.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
    state.settings.sessions = many_sessions();
    std::vector<std::uint64_t> ids;
    for (const auto& s : state.settings.sessions) ids.push_back(s.id);
    bool vt220 = false;
    for (auto _ : bench) {
        app::open_session_options_for_selection(state, ids);
        vt220 = !vt220;
        state.options_editor.profile.terminal_type = vt220 ? "vt220" : "xterm";
        app::carry_out_options_result(state, app::OptionsButton::Ok);
    }
}

}  // namespace

BENCHMARK(BM_CopySessions);
BENCHMARK(BM_MergeOk);
BENCHMARK_MAIN();
