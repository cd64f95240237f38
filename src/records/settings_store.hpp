// Loading and saving "settings.json" in the configuration folder.
#pragma once

#include "config/settings.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick::records {

// Never fails: a missing file gives the defaults, a file that cannot be parsed is kept aside
// and the defaults are used, a file that cannot be read (or kept aside) sets `load_error`,
// which blocks every save. The warning, when there is one, is meant for the user.
std::pair<config::Settings, std::optional<std::string>> load_settings();

// Replaces "settings.json" in one step; the old file stays whole on any failure.
std::expected<void, std::string> save_settings(const config::Settings& settings);

// Only the "window" member, for the main window's first size; the defaults on any problem.
config::WindowState read_saved_window_state();

}  // namespace tarnwick::records
