// Restart command lines: arguments split at NUL bytes. Reading never fails badly, and what the
// program would hand to its next start reads back to the same geometry.
#include "config/window_restart.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tarnwick::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"tarnwick"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    args.push_back(std::move(current));
    auto window = parse_window_restart_args(args);
    if (!window) return 0;
    if (!(window->width >= 0) || !(window->height >= 0) || !std::isfinite(window->width)) std::abort();
    std::vector<std::string> built = build_window_restart_args(*window);
    auto again = parse_window_restart_args(built);
    if (!again) std::abort();
    if (again->maximized != window->maximized || again->minimized != window->minimized ||
        again->fullscreen != window->fullscreen || again->x.has_value() != window->x.has_value() ||
        again->y.has_value() != window->y.has_value())
        std::abort();
    // Built values are whole points: building again changes nothing.
    if (build_window_restart_args(*again) != built) std::abort();
    return 0;
}
