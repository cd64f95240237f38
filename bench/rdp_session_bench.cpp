// Desktop frames per second and CPU of our headless RDP worker against xfreerdp (/gdi:sw
// -gfx), both watching FreeRDP's shadow server whose Xvfb is redrawn every 16 ms with a frame
// counter in its colour. Same server, same size, same run, one after the other.
//
// Ours: the worker copies dirty rectangles into the frame and a reader copies them out, as the
// view does, at 200 Hz. xfreerdp: its window on a display of its own is read by XGetImage at
// 200 Hz. A frame counts when the counter colour in the middle of the picture changes.
#include "rdp/rdp_session.hpp"

#include "support/fixtures.hpp"
#include "support/rdp_shadow.hpp"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using tarnwick::testing::RdpShadow;

constexpr auto kRun = 8s;
constexpr int kWidth = 1024, kHeight = 768;

double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0, cutime = 0, cstime = 0;
    for (int i = 3; i <= 17; ++i) {
        rest >> field;
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
        if (i == 16) cutime = std::stoull(field);
        if (i == 17) cstime = std::stoull(field);
    }
    return double(utime + stime + cutime + cstime) / double(sysconf(_SC_CLK_TCK));
}

double self_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A child process that repaints the root window every 16 ms with a colour made from the frame
// number.
pid_t start_redrawer(const std::string& display) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    Display* x = XOpenDisplay(display.c_str());
    if (!x) _exit(1);
    Window root = DefaultRootWindow(x);
    for (unsigned n = 1;; ++n) {
        // Far apart from one frame to the next: the server's codec is lossy, and near colours
        // could decode alike and hide a frame.
        XSetWindowBackground(x, root, (((n * 97) & 0xFF) << 16) | (((n * 53) & 0xFF) << 8) | ((n * 29) & 0xFF));
        XClearWindow(x, root);
        XSync(x, False);
        usleep(16000);
    }
}

// A new frame, not the codec's noise on the same one.
bool colour_differs(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return d > 24;
}

struct Measure {
    double fps = 0, client_cpu = 0, server_cpu = 0;
};

Measure measure_ours(RdpShadow& shadow) {
    auto profile = tarnwick::config::default_profile();
    profile.protocol = tarnwick::config::Protocol::Rdp;
    profile.hostname = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(shadow.port());
    profile.rdp_fit = false;
    profile.rdp_width = kWidth;
    profile.rdp_height = kHeight;
    profile.rdp_ignore_certificate = true;
    profile.rdp_clipboard = false;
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

Measure measure_xfreerdp(RdpShadow& shadow) {
    tarnwick::testing::PrivateDisplay screen;
    auto display = tarnwick::testing::start_display(screen, "1280x1024x24");
    std::string program = tarnwick::testing::require_program("xfreerdp", "freerdp2-x11");
    if (!display || program.empty()) return {};
    tarnwick::testing::BackgroundProcess client;
    client.start({program, "/v:127.0.0.1:" + std::to_string(shadow.port()), "/u:bench", "/p:Bench-1", "/cert:ignore",
                  "/gdi:sw", "-gfx", "/size:" + std::to_string(kWidth) + "x" + std::to_string(kHeight),
                  "-clipboard", "/sec:nla"},
                 {"DISPLAY=" + *display});
    Display* x = XOpenDisplay(display->c_str());
    if (!x) return {};
    Window root = DefaultRootWindow(x);
    // xfreerdp's window: the largest top-level child of the root once it has drawn.
    Window target = 0;
    tarnwick::testing::wait_until(
        [&] {
            Window r, parent, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(x, root, &r, &parent, &children, &count)) return false;
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.width >= kWidth / 2)
                    target = children[i];
            }
            if (children) XFree(children);
            return target != 0;
        },
        30s);
    if (!target) return {};
    std::uint32_t last = 0;
    int frames = 0;
    double cpu0 = process_cpu_seconds(client.pid()), server0 = process_cpu_seconds(shadow.server_pid());
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kRun) {
        XWindowAttributes a;
        XGetWindowAttributes(x, target, &a);
        if (XImage* image = XGetImage(x, target, a.width / 4, a.height / 4, 1, 1, AllPlanes, ZPixmap)) {
            std::uint32_t colour = XGetPixel(image, 0, 0) & 0xFFFFFF;
            XDestroyImage(image);
            if (colour_differs(colour, last)) ++frames, last = colour;
        }
        std::this_thread::sleep_for(5ms);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Measure m{frames / seconds, (process_cpu_seconds(client.pid()) - cpu0) / seconds,
              (process_cpu_seconds(shadow.server_pid()) - server0) / seconds};
    XCloseDisplay(x);
    client.stop();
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
