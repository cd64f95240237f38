// Desktop frames per second and CPU of our headless RDP worker against xfreerdp (/gdi:sw
// -gfx), both watching FreeRDP's shadow server whose Xvfb is redrawn every 16 ms with a frame
// counter in its colour. Same server, same size, same run, one after the other.
//
// Ours: the worker copies dirty rectangles into the frame and a reader copies them out, as the
// view does, at 200 Hz. xfreerdp: its window on a display of its own is read by XGetImage at
// 200 Hz. A frame counts when the counter colour in the middle of the picture changes.
#include "rdp/rdp_session.hpp"

#include "rdp_bench_support.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <signal.h>
#include <sys/wait.h>

namespace {

using namespace tarnwick::bench;

Measure measure_ours(RdpShadow& shadow) {
    const auto profile = shadow_profile(shadow);
    tarnwick::testing::TempDir dir;
    auto services = std::make_shared<tarnwick::rdp::RdpWorkerServices>(tarnwick::rdp::default_rdp_worker_services());
    tarnwick::rdp::RdpSession session(tarnwick::rdp::RdpCredentials{"bench", "Bench-1", ""}, dir / "known", services);
    session.start(profile);
    bool connected = tarnwick::testing::wait_until(
        [&] {
            for (auto& e : session.take_events())
                if (e.kind == tarnwick::tab::RdpEvent::Kind::Connected) return true;
            return false;
        },
        30s);
    if (!connected) return {};
    std::vector<std::uint8_t> texture(std::size_t{kWidth} * kHeight * 4);
    std::uint32_t last = 0;
    int frames = 0;
    double cpu0 = self_cpu_seconds(), server0 = process_cpu_seconds(shadow.server_pid());
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kRun) {
        session.with_frame([&](const tarnwick::rdp::RdpFrameView& f) {
            if (!f.dirty || f.width != kWidth || f.height != kHeight) return;
            const auto& r = f.dirty_rect;
            for (int y = r.top; y < r.bottom; ++y)
                std::memcpy(&texture[(std::size_t(y) * kWidth + r.left) * 4], &f.pixels[(std::size_t(y) * kWidth + r.left) * 4],
                            std::size_t(r.right - r.left) * 4);
        });
        const auto* p = &texture[(std::size_t(kHeight / 4) * kWidth + kWidth / 4) * 4];
        std::uint32_t colour = (p[2] << 16) | (p[1] << 8) | p[0];
        if (colour_differs(colour, last)) ++frames, last = colour;
        std::this_thread::sleep_for(5ms);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Measure m{frames / seconds, (self_cpu_seconds() - cpu0) / seconds,
              (process_cpu_seconds(shadow.server_pid()) - server0) / seconds};
    session.stop();
    return m;
}

void BM_RdpDesktopFrames(benchmark::State& state) {
    RdpShadow shadow;
    auto started = shadow.start("bench", "Bench-1", "nla", std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    pid_t redrawer = start_redrawer(shadow.display());
    Measure ours, theirs;
    for (auto _ : state) {
        ours = measure_ours(shadow);
        theirs = measure_xfreerdp(shadow);
    }
    kill(redrawer, SIGKILL);
    waitpid(redrawer, nullptr, 0);
    state.counters["ours_fps"] = ours.fps;
    state.counters["xfreerdp_fps"] = theirs.fps;
    state.counters["fps_ratio"] = theirs.fps > 0 ? ours.fps / theirs.fps : 0;
    state.counters["ours_cpu"] = ours.client_cpu;
    state.counters["xfreerdp_cpu"] = theirs.client_cpu;
    state.counters["cpu_ratio"] = theirs.client_cpu > 0 ? ours.client_cpu / theirs.client_cpu : 0;
    state.counters["server_cpu_ours"] = ours.server_cpu;
    state.counters["server_cpu_xfreerdp"] = theirs.server_cpu;
}
BENCHMARK(BM_RdpDesktopFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
