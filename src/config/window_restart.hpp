// The window geometry a restart hands to the next start on its command line:
// "--window X,Y,W,H" ("-" for an unknown position) and the flags "--maximized", "--minimized"
// and "--fullscreen".
#pragma once

#include "config/settings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::config {

// None without "--window" and a value of four comma-separated parts. A part that is not a
// finite number leaves the position unknown or the size 0; negative sizes read as 0.
std::optional<WindowState> parse_window_restart_args(const std::vector<std::string>& args);
// Values rounded to whole points.
std::vector<std::string> build_window_restart_args(const WindowState& window);

}  // namespace tarnwick::config
