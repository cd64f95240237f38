// The RDP tab as the user sees it against xfreerdp's window, both showing FreeRDP's shadow
// server whose desktop changes colour every 16 ms. Same server, same desktop size, same run.
//
// Ours: the real main window in this process (Xvfb, Mesa's llvmpipe), the session opened from the
// Session Manager's state and logged in through the tab's own panel; the window draws as fast as
// it is stepped and its shown picture is read back with XGetImage after every frame. xfreerdp:
// its window on a display of its own, read with XGetImage every 5 ms. A frame counts when the
// colour at a quarter of the picture changes. CPU is the whole process for each client. The
// upload time is that of a whole desktop into the view's texture (`update_rgba_rect`, then
// glFinish), in the same GL context after the run.
#include "app/session_actions.hpp"
#include "ui/gl_texture.hpp"

#include "rdp_bench_support.hpp"
#include "support/gui_driver.hpp"

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <vector>

// GLFW's connection to the X server, which the window draws through.
extern "C" Display* glfwGetX11Display(void);

namespace {

using namespace tarnwick::bench;
using tarnwick::testing::GuiDriver;

struct TabMeasure {
    Measure measure;
    double upload_median_ms = 0, upload_p95_ms = 0;
    double frame_median_ms = 0;
};

bool step_until(GuiDriver& gui, const std::function<bool()>& condition) {
    return tarnwick::testing::wait_until([&] {
        gui.step();
        return condition();
    }, 30s, 5ms);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

TabMeasure measure_our_tab(RdpShadow& shadow) {
    auto profile = shadow_profile(shadow);
    profile.name = "Bench";
    profile.username = "bench";
    tarnwick::testing::TempDir dir;
    setenv("TARNWICK_CONFIG", (dir / "config").c_str(), 1);
    tarnwick::testing::GuiDriverOptions options;
    options.geometry.width = 1200;
    options.geometry.height = 920;
    auto started = GuiDriver::start(options);
    if (!started) return {};
    GuiDriver& gui = **started;
    gui.step(2);
    gui.with_state([&](tarnwick::app::AppState& state) { tarnwick::app::open_session_tab(state, profile); });
    if (!step_until(gui, [&] { return gui.find("rdp-login-connect") != nullptr; })) return {};
    gui.step(2);
    gui.type_text("Bench-1");
    gui.step();
    if (!gui.click("rdp-login-connect")) return {};
    if (!step_until(gui, [&] { return gui.find("rdp-image") != nullptr; })) return {};
    gui.step(3);
    const tarnwick::ui::TraceItem image = *gui.find("rdp-image");

    Display* x = glfwGetX11Display();
    const Window window = gui.native().x11_window();
    int fb_width = 0, fb_height = 0, win_width = 0, win_height = 0;
    glfwGetFramebufferSize(gui.native().handle(), &fb_width, &fb_height);
    glfwGetWindowSize(gui.native().handle(), &win_width, &win_height);
    const float scale = win_width > 0 ? float(fb_width) / float(win_width) : 1.0f;
    const int px = int((image.rect.x + image.rect.w / 4) * scale), py = int((image.rect.y + image.rect.h / 4) * scale);

    std::uint32_t last = 0;
    int frames = 0;
    std::vector<double> frame_ms;
    const double cpu0 = self_cpu_seconds(), server0 = process_cpu_seconds(shadow.server_pid());
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kRun) {
        const auto before = std::chrono::steady_clock::now();
        gui.step();
        frame_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        if (XImage* shot = XGetImage(x, window, px, py, 1, 1, AllPlanes, ZPixmap)) {
            const std::uint32_t colour = XGetPixel(shot, 0, 0) & 0xFFFFFF;
            XDestroyImage(shot);
            if (colour_differs(colour, last)) ++frames, last = colour;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TabMeasure out;
    out.measure = {frames / seconds, (self_cpu_seconds() - cpu0) / seconds,
                   (process_cpu_seconds(shadow.server_pid()) - server0) / seconds};
    out.frame_median_ms = percentile(frame_ms, 0.5);

    // A whole desktop into a texture of the view's kind, as a new attempt or a full redraw does.
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4, 0x80);
    const std::uint32_t texture = tarnwick::ui::make_rgba_texture(pixels, kWidth, kHeight, tarnwick::ui::Sampling::Linear,
                                                                  tarnwick::ui::PixelOrder::Bgra);
    std::vector<double> upload_ms;
    for (int i = 0; i < 60; ++i) {
        pixels[std::size_t(i) * 4] = std::uint8_t(i);
        const auto before = std::chrono::steady_clock::now();
        tarnwick::ui::update_rgba_rect(texture, pixels, kWidth, 0, 0, kWidth, kHeight, tarnwick::ui::PixelOrder::Bgra);
        glFinish();
        upload_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
    }
    tarnwick::ui::delete_texture(texture);
    out.upload_median_ms = percentile(upload_ms, 0.5);
    out.upload_p95_ms = percentile(upload_ms, 0.95);
    return out;
}

void BM_RdpViewShownFrames(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under xvfb-run (package xvfb)");
        return;
    }
    RdpShadow shadow;
    auto started = shadow.start("bench", "Bench-1", "nla", std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    const pid_t redrawer = start_redrawer(shadow.display());
    TabMeasure ours;
    Measure theirs;
    for (auto _ : state) {
        ours = measure_our_tab(shadow);
        theirs = measure_xfreerdp(shadow);
    }
    kill(redrawer, SIGKILL);
    waitpid(redrawer, nullptr, 0);
    if (ours.measure.fps == 0 || theirs.fps == 0) state.SkipWithError("a client showed no frame");
    state.counters["ours_fps"] = ours.measure.fps;
    state.counters["xfreerdp_fps"] = theirs.fps;
    state.counters["fps_ratio"] = theirs.fps > 0 ? ours.measure.fps / theirs.fps : 0;
    state.counters["ours_cpu"] = ours.measure.client_cpu;
    state.counters["xfreerdp_cpu"] = theirs.client_cpu;
    state.counters["server_cpu_ours"] = ours.measure.server_cpu;
    state.counters["server_cpu_xfreerdp"] = theirs.server_cpu;
    state.counters["frame_median_ms"] = ours.frame_median_ms;
    state.counters["upload_median_ms"] = ours.upload_median_ms;
    state.counters["upload_p95_ms"] = ours.upload_p95_ms;
}
BENCHMARK(BM_RdpViewShownFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
