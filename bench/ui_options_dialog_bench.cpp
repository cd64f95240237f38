// The Session Options window's cost per frame. BM_Ssh2Page draws the main frame headless with
// the window open on the SSH2 page (the longest connection page: it asks the SSH option check
// and the key file's status every frame) against BM_NoDialog, the same frame without it
// (goal ≤ 1.5×).
#include "app/app_state.hpp"
#include "app/session_actions.hpp"
#include "support/headless_imgui.hpp"
#include "support/null_toolkit.hpp"
#include "ui/main_frame.hpp"
#include "ui/style.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

namespace {

using namespace tarnwick;

void frames(benchmark::State& bench, bool dialog) {
    ImGuiContext* context = testing::start_headless_imgui(1120, 760);
    ui::apply_ui_style(ImGui::GetStyle());
    app::AppState state;
    state.settings.sessions.clear();
    auto p = config::default_profile();
    p.id = 1;
    p.name = "harbour";
    p.hostname = "harbour.example";
    p.identity_file = "~/.ssh/id_ed25519";
    p.ssh_options = "ServerAliveInterval=30\nServerAliveCountMax=3";
    state.settings.sessions.push_back(p);
    if (dialog) {
        app::open_session_options(state, true, 1);
        state.options_editor.page = 1;
    }
    testing::NullToolkit toolkit;
    for (auto _ : bench) {
        ui::FrameInput input;
        input.window = app::Rect{0, 0, 1120, 760};
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ui::update_main_frame(state, toolkit, input);
        ImGui::Render();
    }
    ImGui::DestroyContext(context);
}

void BM_NoDialog(benchmark::State& bench) { frames(bench, false); }
void BM_Ssh2Page(benchmark::State& bench) { frames(bench, true); }

}  // namespace

BENCHMARK(BM_NoDialog);
BENCHMARK(BM_Ssh2Page);
BENCHMARK_MAIN();
