// Import BBS List's frame with a preview of 5,000 boards (BM_Preview5000) against one of 5
// (BM_Preview5), drawn headless through the dialogs pass. Only the rows in view are formatted,
// so the large list should cost about what the small one does (goal ≤ 1.2×).
#include "app/app_state.hpp"
#include "app/dialogs/import_bbs_list.hpp"
#include "support/headless_imgui.hpp"
#include "support/null_toolkit.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/style.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

namespace {

using namespace tarnwick;

void frames(benchmark::State& bench, int boards) {
    ImGuiContext* context = testing::start_headless_imgui(1120, 760);
    ImGuiIO& io = ImGui::GetIO();
    ui::apply_ui_style(ImGui::GetStyle());
    app::AppState state;
    testing::NullToolkit toolkit;
    // Saved sessions make the "(already saved)" check do real work on every row drawn.
    for (int i = 0; i < 200; ++i) {
        auto p = config::default_profile();
        p.name = fmt::format("Saved board {}", i);
        state.settings.sessions.push_back(std::move(p));
    }
    state.dialog = app::Dialog::ImportBbsList;
    state.vault_usable = false;
    for (int i = 0; i < boards; ++i) {
        auto p = config::default_profile();
        p.name = fmt::format("Board number {}", i);
        p.hostname = fmt::format("bbs{}.example.org", i);
        state.import_list_form.entries.emplace_back(std::move(p), i % 3 == 0 ? std::optional<std::string>("pw") : std::nullopt);
    }
    state.import_list_form.loaded = true;
    std::vector<tab::InputEvent> input;
    for (auto _ : bench) {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ui::show_dialogs(state, toolkit, input);
        ImGui::Render();
    }
    ImGui::DestroyContext(context);
}

void BM_Preview5(benchmark::State& bench) { frames(bench, 5); }
void BM_Preview5000(benchmark::State& bench) { frames(bench, 5000); }
BENCHMARK(BM_Preview5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Preview5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
