// Frame time of the terminal view under the test display (run under xvfb-run with a screen of
// at least 1600 × 1000, Mesa's llvmpipe): a 240 × 70 grid whose every cell changes character and
// colour each frame (the screen is fed outside the timing), an unchanged grid, and a frame that
// draws nothing in the same run; and the unchanged grid once more as the program draws it, whose
// rendering the window skips. Each frame ends with glFinish. Counters: median and p95 in
// milliseconds, the drawing thread's median CPU time, draw commands and vertices of the view's
// window, rows composed and pixel rows uploaded in the last frame, the median wall times of the
// view's stages on the drawing thread (copying the rows out of the grid; display lists with
// composing and uploading the changed rows; copying the grid to the window), cores and
// LP_NUM_THREADS; and of the second stage, the part spent uploading, and its p95. Besides, the
// CPU time of composing every row of a changed screen on one thread, which the compose threads
// share.
// Under a software driver the grid reaches the display as a shared image (nothing uploaded; the
// copy stage is then the grid's pixels beneath the cursor and scrollbar), and each frame ends
// only once the X server has copied it into the window.
#include "app/font_lookup.hpp"
#include "support/null_toolkit.hpp"
#include "ui/platform/window.hpp"
#include "ui/terminal_view.hpp"

#include <benchmark/benchmark.h>
#include <GL/gl.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <thread>

namespace {

using namespace tarnwick;

using NullToolkit = testing::NullToolkit;

struct Bench {
    std::unique_ptr<ui::NativeWindow> window;
    app::AppState state;
    NullToolkit toolkit;
    int commands = 0, vertices = 0;

    bool open() {
        static bool up = ui::init_platform().has_value();
        if (!up || !std::getenv("DISPLAY")) return false;
        app::MainWindowSettings geometry;
        geometry.width = 1560;
        geometry.height = 960;
        auto opened = ui::NativeWindow::open({"terminal frame bench", "tarnwick-bench", geometry, {}});
        if (!opened) return false;
        window = std::move(*opened);
        config::SessionProfile profile;
        profile.resize_mode = config::ResizeMode::RetainGrid;
        profile.columns = 240;
        profile.rows = 70;
        profile.font_size = 10;
        auto t = std::make_unique<tab::Tab>();
        t->profile = profile;
        t->emulator = std::make_unique<vt100::Emulator>(70, 240, 1000);
        t->connection_state = tab::ConnectionState::Connected;
        app::add_tab(state, std::move(t));
        return true;
    }

    // One frame; `draw` false draws an empty window. Without `force` the window skips the
    // rendering of a frame whose draw data equals the last one's, as the program does.
    double cpu_ms = 0;  // the calling thread's CPU time in the last frame

    static double thread_cpu_ms() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }

    std::chrono::duration<double> frame(bool draw, bool force = true) {
        const double cpu_start = thread_cpu_ms();
        auto start = std::chrono::steady_clock::now();
        ImGui::SetCurrentContext(window->imgui());
        ui::FrameEvents events = window->begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1560, 960});
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        if (draw) ui::draw_pane_terminal(state, toolkit, {0, 0, 1560, 960}, 0, true);
        ImGui::End();
        if (force) window->force_render();
        window->end_frame();
        glFinish();
        auto elapsed = std::chrono::steady_clock::now() - start;
        cpu_ms = thread_cpu_ms() - cpu_start;
        commands = vertices = 0;
        if (ImDrawData* data = ImGui::GetDrawData()) {
            for (int i = 0; i < data->CmdListsCount; ++i) {
                commands += data->CmdLists[i]->CmdBuffer.Size;
                vertices += data->CmdLists[i]->VtxBuffer.Size;
            }
        }
        return elapsed;
    }
};

// A full screen of new characters in new colours.
std::string full_screen(int n) {
    std::string out = "\x1b[H";
    for (int r = 0; r < 70; ++r) {
        out += "\x1b[" + std::to_string(r + 1) + ";1H";
        for (int c = 0; c < 240; ++c) {
            const int k = (n + r * 7 + c) % 94;
            if (c % 8 == 0) out += "\x1b[38;5;" + std::to_string(16 + (k + n) % 216) + "m";
            out += char(33 + k);
        }
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

struct Stages {
    std::vector<double> rows, compose, upload, copy;
    void add(const ui::TerminalFrameStats& s) {
        rows.push_back(s.rows_ms);
        compose.push_back(s.compose_ms);
        copy.push_back(s.copy_ms);
        upload.push_back(s.upload_ms);
    }
};

void report(benchmark::State& state, std::vector<double>& ms, std::vector<double>& cpu, const Stages& stages,
            const Bench& b) {
    if (!cpu.empty()) state.counters["ui_thread_cpu_ms"] = median(cpu);
    state.counters["rows_ms"] = median(stages.rows);
    state.counters["compose_upload_ms"] = median(stages.compose);
    // How far the wait for the rows spreads, beside the frame's own p95.
    if (!stages.compose.empty()) {
        std::vector<double> compose = stages.compose;
        std::sort(compose.begin(), compose.end());
        state.counters["compose_upload_p95_ms"] = compose[std::min(compose.size() - 1, compose.size() * 95 / 100)];
    }
    state.counters["copy_ms"] = median(stages.copy);
    state.counters["upload_ms"] = median(stages.upload);
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
    state.counters["draw_commands"] = b.commands;
    state.counters["vertices"] = b.vertices;
    const auto& last = ui::terminal_renderer().last;
    state.counters["rows_composed"] = double(last.rows_composed);
    state.counters["pixel_rows_uploaded"] = double(last.pixel_rows_uploaded);
    state.counters["cores"] = std::thread::hardware_concurrency();
    const char* lp = std::getenv("LP_NUM_THREADS");
    state.counters["LP_NUM_THREADS"] = lp ? std::atoi(lp) : -1;
}

// `texture_route`: the grid goes through a texture and the back buffer even where the display
// could take it as a shared image (the route of hardware drivers), for comparison.
void run(benchmark::State& state, int mode, bool texture_route = false) {
    Bench b;
    if (!b.open()) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    if (texture_route) ui::set_grid_puts(b.window->imgui(), false);
    auto& t = *b.state.tabs[0].tab;
    vt100::feed_screen(*t.emulator, full_screen(0));
    for (int i = 0; i < 3; ++i) b.frame(mode != 0);  // glyphs into the atlas
    std::vector<double> ms, cpu;
    Stages stages;
    int n = 1;
    for (auto _ : state) {
        if (mode == 2) vt100::feed_screen(*t.emulator, full_screen(n++));
        auto elapsed = b.frame(mode != 0, mode != 3);
        state.SetIterationTime(elapsed.count());
        ms.push_back(elapsed.count() * 1000);
        cpu.push_back(b.cpu_ms);
        if (mode != 0) stages.add(ui::terminal_renderer().last);
    }
    report(state, ms, cpu, stages, b);
}

// The composing alone, on the calling thread, of every row of a screen that changed: its CPU
// time is what the compose threads share each frame.
void ComposeEveryRowOnOneThread(benchmark::State& state) {
    ui::limit_blend_width(unsigned(state.range(0)));
    ui::GlyphAtlas atlas;
    app::FontDefinitions none;
    atlas.use_fonts(none);
    const std::string family(app::kMonospaceFamily);
    const float font_px = 10 * 1.3f, cell_height = 13.7f, cell_width = atlas.glyph(family, font_px, U'M').advance;
    vt100::Emulator emulator(70, 240, 0);
    ui::ComposeFont font(atlas, family, font_px, 1.0f, cell_height);
    tab::RowInputs in;
    in.palette = {{0, 0, 0}, {255, 255, 255}};
    in.cell_width = cell_width;
    in.cell_height = cell_height;
    in.columns = 240;
    ui::GridPixels pixels;
    pixels.width = uint32_t(std::ceil(cell_width * 240));
    pixels.height = uint32_t(std::ceil(cell_height * 70));
    pixels.bgra.assign(size_t(pixels.width) * pixels.height, 0);
    std::vector<tab::RowDisplay> rows(70);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vt100::feed_screen(emulator, full_screen(n++));
        std::vector<const tab::RowDisplay*> lists;
        for (uint16_t r = 0; r < 70; ++r) {
            tab::build_row_display(emulator.screen.active_grid().row(r), in, {}, rows[r]);
            lists.push_back(&rows[r]);
        }
        font.prepare(lists);
        state.ResumeTiming();
        for (size_t r = 0; r < 70; ++r)
            ui::compose_row(pixels, ui::row_band(r, cell_height, pixels.height), float(r) * cell_height, rows[r],
                            {255, 255, 255}, font);
    }
    ui::limit_blend_width(4);
}

void EmptyFrame(benchmark::State& state) { run(state, 0); }
void UnchangedGrid(benchmark::State& state) { run(state, 1); }
void EveryCellChanges(benchmark::State& state) { run(state, 2); }
void UnchangedGridAsTheProgramDraws(benchmark::State& state) { run(state, 3); }
void UnchangedGridThroughTexture(benchmark::State& state) { run(state, 1, true); }
void EveryCellChangesThroughTexture(benchmark::State& state) { run(state, 2, true); }
// The argument: pixels blended at a time at most.
BENCHMARK(ComposeEveryRowOnOneThread)->Unit(benchmark::kMillisecond)->Iterations(100)->Arg(4)->Arg(1);
BENCHMARK(EmptyFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(UnchangedGrid)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(EveryCellChanges)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(UnchangedGridAsTheProgramDraws)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(UnchangedGridThroughTexture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(EveryCellChangesThroughTexture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
