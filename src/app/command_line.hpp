// The command line: the role of the process, the screenshot target, and the window geometry
// that a restart hands to the next start.
#pragma once

#include "config/settings.hpp"
#include "config/window_restart.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

enum class StartRole { Gui, Help, Version };

struct StartChoice {
    StartRole role = StartRole::Gui;
    std::optional<std::string> screenshot_target;
};

// Reads the arguments after the program name (args[0] is the program and is skipped).
StartChoice parse_start_arguments(const std::vector<std::string>& args);

bool has_command_line_flag(const std::vector<std::string>& args, std::string_view flag);

using config::build_window_restart_args;
using config::parse_window_restart_args;

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

inline constexpr float kDefaultWidth = 1120.0f;
inline constexpr float kDefaultHeight = 760.0f;
inline constexpr float kMinWidth = 800.0f;
inline constexpr float kMinHeight = 560.0f;

struct MainWindowSettings {
    float width = kDefaultWidth;
    float height = kDefaultHeight;
    std::optional<float> x;
    std::optional<float> y;
    bool maximized = false;
    bool fullscreen = false;
    bool start_minimized = false;
    bool operator==(const MainWindowSettings&) const = default;
};

// The first window's geometry from a restart geometry or the saved one. Sizes are held to the
// largest monitor work area and a restart position that lies on no monitor is dropped, so a
// stale or absurd geometry can never open an unusable window. With no monitors known the
// sizes are only held to a sane bound.
MainWindowSettings settle_main_window(const std::optional<config::WindowState>& restart,
                                      const std::optional<config::WindowState>& saved,
                                      const std::vector<Rect>& work_areas);

std::string usage_text();
std::string version_line();

}  // namespace tarnwick::app
