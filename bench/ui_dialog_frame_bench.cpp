// The dialogs pass's cost when a question is pending. BM_PasteQuestion draws the main frame
// headless (the pass included) with a pending 10 MB paste question against BM_NoQuestion (goal ≤ 1.2×: the count and preview
// are worked out once per question, not per frame). BM_DeleteText builds the Delete question's
// text for 2,000 of 10,000 saved sessions against BM_CopyNames, which only copies those names
// (goal ≤ 2×).
#include "app/app_state.hpp"
#include "app/dialogs/confirmations.hpp"
#include "support/null_toolkit.hpp"
#include "ui/main_frame.hpp"
#include "ui/style.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

namespace {

using namespace tarnwick;

struct Headless {
    Headless() {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1120, 760);
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ui::apply_ui_style(ImGui::GetStyle());
    }
    ~Headless() { ImGui::DestroyContext(context); }
    ImGuiContext* context;
};

void frames(benchmark::State& bench, bool question) {
    Headless headless;
    app::AppState state;
    testing::NullToolkit toolkit;
    std::string text;
    for (std::size_t i = 0; text.size() < 10 * 1024 * 1024; ++i) text += fmt::format("echo line {}\n", i);
    for (auto _ : bench) {
        if (question && !state.confirmation)
            state.confirmation = app::Confirmation{app::ConfirmationKind::PasteLines, {}, text, 1};
        ui::FrameInput input;
        input.window = app::Rect{0, 0, 1120, 760};
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ui::update_main_frame(state, toolkit, input);
        ImGui::Render();
    }
}

void BM_NoQuestion(benchmark::State& bench) { frames(bench, false); }
void BM_PasteQuestion(benchmark::State& bench) { frames(bench, true); }

struct Sessions {
    Sessions() {
        for (std::uint64_t id = 1; id <= 10000; ++id) {
            config::SessionProfile p;
            p.id = id;
            p.name = fmt::format("host-{:05}.example.net", id);
            sessions.push_back(std::move(p));
            if (id % 5 == 0) ids.push_back(id);
        }
    }
    std::vector<config::SessionProfile> sessions;
    std::vector<std::uint64_t> ids;
};

void BM_DeleteText(benchmark::State& bench) {
    Sessions s;
    app::AppState state;
    state.settings.sessions = s.sessions;
    const app::Confirmation question{app::ConfirmationKind::DeleteSessions, s.ids, {}, 0};
    for (auto _ : bench) benchmark::DoNotOptimize(app::confirmation_wording(state, question));
}

void BM_CopyNames(benchmark::State& bench) {
    Sessions s;
    for (auto _ : bench) {
        std::vector<std::string> names;
        for (const config::SessionProfile& p : s.sessions)
            if (p.id % 5 == 0) names.push_back(p.name);
        benchmark::DoNotOptimize(names);
    }
}

BENCHMARK(BM_NoQuestion);
BENCHMARK(BM_PasteQuestion);
BENCHMARK(BM_DeleteText);
BENCHMARK(BM_CopyNames);

}  // namespace

BENCHMARK_MAIN();
