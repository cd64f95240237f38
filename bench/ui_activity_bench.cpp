// The Activity pane's cost while a script writes: the main frame drawn headless with a full log
// of 2,000 entries taking one more entry per frame (the oldest goes), the pane shown
// (BM_ActivityShown) against the same frames with it hidden (BM_ActivityHidden). Goal ≤ 1.2×:
// a new entry costs its own rows, not the whole log's, and only the rows in view are drawn.
#include "app/app_state.hpp"
#include "script/script_host.hpp"
#include "support/headless_imgui.hpp"
#include "support/null_toolkit.hpp"
#include "ui/main_frame.hpp"
#include "ui/style.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

namespace {

using namespace tarnwick;

std::string entry_text(std::uint64_t i) {
    // Now and then an entry of two lines, and some long enough to wrap.
    if (i % 7 == 0) return fmt::format("Traceback (most recent call last), entry {}:\n  File \"job.py\", line {}", i, i % 300);
    if (i % 5 == 0) return fmt::format("entry {} {}", i, std::string(180, 'x'));
    return fmt::format("job.py: step {} done", i);
}

void frames(benchmark::State& bench, bool shown) {
    ImGuiContext* context = testing::start_headless_imgui(1120, 760);
    ui::apply_ui_style(ImGui::GetStyle());
    app::AppState state;
    testing::NullToolkit toolkit;
    std::uint64_t next = 0;
    for (; next < script::kOutputLogLimit; ++next) script::push_output_line(state.script_host, next % 3 == 0, entry_text(next));
    for (auto _ : bench) {
        script::push_output_line(state.script_host, next % 3 == 0, entry_text(next));
        ++next;
        state.script_host.output_visible = shown;
        ui::FrameInput input;
        input.window = app::Rect{0, 0, 1120, 760};
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ui::update_main_frame(state, toolkit, input);
        ImGui::Render();
    }
    if (shown && state.activity.layout.rows().empty()) bench.SkipWithError("the pane laid out nothing");
    ImGui::DestroyContext(context);
}

void BM_ActivityHidden(benchmark::State& bench) { frames(bench, false); }
void BM_ActivityShown(benchmark::State& bench) { frames(bench, true); }

BENCHMARK(BM_ActivityHidden);
BENCHMARK(BM_ActivityShown);

}  // namespace

BENCHMARK_MAIN();
