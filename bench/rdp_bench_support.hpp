// What the RDP benchmarks share: FreeRDP's shadow server redrawn every 16 ms with a frame
// counter in its colour, the CPU time of processes, and xfreerdp's shown frame rate read from
// its window with XGetImage.
#pragma once

#include "support/fixtures.hpp"
#include "config/session_profile.hpp"
#include "support/rdp_shadow.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::bench {

using namespace std::chrono_literals;
using tarnwick::testing::RdpShadow;

inline constexpr auto kRun = 8s;
inline constexpr int kWidth = 1024, kHeight = 768;

inline double process_cpu_seconds(pid_t pid) {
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

inline double self_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A child process that repaints the root window every 16 ms with a colour made from the frame
// number.
inline pid_t start_redrawer(const std::string& display) {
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
inline bool colour_differs(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return d > 24;
}

// The shadow server's desktop at the benchmark's fixed size, its certificate taken as it is.
inline config::SessionProfile shadow_profile(const RdpShadow& shadow) {
    auto profile = config::default_profile();
    profile.protocol = config::Protocol::Rdp;
    profile.hostname = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(shadow.port());
    profile.rdp_fit = false;
    profile.rdp_width = kWidth;
    profile.rdp_height = kHeight;
    profile.rdp_ignore_certificate = true;
    profile.rdp_clipboard = false;
    return profile;
}

struct Measure {
    double fps = 0, client_cpu = 0, server_cpu = 0;
};

inline Measure measure_xfreerdp(RdpShadow& shadow) {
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

}  // namespace tarnwick::bench
