// The main window's frame with 2,000 saved sessions, the Session Manager shown against hidden.
// Two measures: BM_Frame* run the frame headless (ImGui without a renderer, a toolkit that does
// nothing), so the figure is the frame's own work (layout, panels, draw lists); BM_Window* run
// the whole frame of a real window, rendering included, on the display in DISPLAY (Xvfb).
// Goal: shown ≤ 1.2 × hidden. BM_FrameManagerShown/0 separates the panel's own widgets from
// what 2,000 sessions add (the rows in view and the rotating change check).
#include "support/null_toolkit.hpp"
#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "ui/main_frame.hpp"
#include "ui/platform/window.hpp"
#include "ui/style.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <fmt/format.h>

#include <cstdlib>

namespace {

using namespace tarnwick;

using NullToolkit = testing::NullToolkit;

bool init_platform_once() { return ui::init_platform().has_value(); }

app::AppState many_sessions(std::size_t count) {
    app::AppState state;
    state.settings.sessions.clear();
    for (std::size_t i = 0; i < count; ++i) {
        config::SessionProfile s = config::default_profile();
        s.id = i + 1;
        s.name = fmt::format("host-{:04}", (i * 7919) % count);
        s.folder = fmt::format("Site {:02}", i % 40);
        s.hostname = fmt::format("10.0.{}.{}", i / 250, i % 250);
        s.protocol = i % 3 ? config::Protocol::Ssh2 : config::Protocol::Telnet;
        state.settings.sessions.push_back(std::move(s));
    }
    return state;
}

void frame_with_manager(benchmark::State& bench, bool shown) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1120, 760);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ui::apply_ui_style(ImGui::GetStyle());

    app::AppState state = many_sessions(static_cast<std::size_t>(bench.range(0)));
    state.settings.show_manager = shown;
    NullToolkit toolkit;
    ui::FrameInput input;
    input.window = app::Rect{0, 0, 1120, 760};
    for (auto _ : bench) {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ui::update_main_frame(state, toolkit, input);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    ImGui::DestroyContext(context);
}

void window_frame_with_manager(benchmark::State& bench, bool shown) {
    if (!std::getenv("DISPLAY")) {
        bench.SkipWithError("no display: run under xvfb-run");
        return;
    }
    static bool platform = init_platform_once();
    if (!platform) {
        bench.SkipWithError("the window system could not be started");
        return;
    }
    auto opened = ui::NativeWindow::open({"bench", "tarnwick-bench", app::MainWindowSettings{}, {}});
    if (!opened) {
        bench.SkipWithError(opened.error().c_str());
        return;
    }
    std::unique_ptr<ui::NativeWindow> window = std::move(*opened);
    ImGui::SetCurrentContext(window->imgui());
    ui::apply_ui_style(ImGui::GetStyle());
    app::AppState state = many_sessions(static_cast<std::size_t>(bench.range(0)));
    state.settings.show_manager = shown;
    NullToolkit toolkit;
    for (auto _ : bench) {
        window->begin_frame();
        const ui::NativeWindow::Facts facts = window->facts();
        ui::FrameInput input{app::Rect{0, 0, facts.inner.w, facts.inner.h}, std::nullopt, {}, {}, {}};
        ui::update_main_frame(state, toolkit, input);
        window->end_frame();
    }
}

void BM_WindowManagerHidden(benchmark::State& bench) { window_frame_with_manager(bench, false); }
void BM_WindowManagerShown(benchmark::State& bench) { window_frame_with_manager(bench, true); }

BENCHMARK(BM_WindowManagerHidden)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowManagerShown)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_FrameManagerHidden(benchmark::State& bench) { frame_with_manager(bench, false); }
void BM_FrameManagerShown(benchmark::State& bench) { frame_with_manager(bench, true); }

BENCHMARK(BM_FrameManagerHidden)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameManagerShown)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
