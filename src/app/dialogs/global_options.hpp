// Global Options: the program-wide switches, edited in place and saved when the window closes.
#pragma once

#include "app/app_state.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tarnwick::app {

inline constexpr config::Colour kLightForeground{0, 0, 0}, kLightBackground{255, 255, 255};
inline constexpr config::Colour kDarkForeground{220, 223, 228}, kDarkBackground{30, 32, 36};
inline constexpr const char* kSyncFileName = "tarnwick-sync.json";

// The Options menu's and the palette's opener: a new serial for the folder chooser's answer.
void open_global_options(AppState& state);

void apply_colour_preset(config::SessionProfile& profile, bool dark);

// The closed text of the `global-bar` combo box: the first bar with the chosen id, else "None".
std::string global_bar_label(const std::string& bar_id, const std::vector<std::pair<std::string, std::string>>& bars);

// "Sync Now" is offered while sync is on and the folder is not blank.
bool sync_now_enabled(const config::Settings& settings);
// Asks the sync thread for a sync with the folder now; it runs even while this window is open.
void request_sync_now(AppState& state);
// The text after "Sync Now": "Sync is off." while sync is off, "Syncing…" while a Sync Now is
// asked for or runs, else the sync state's own.
std::string sync_status_line(const AppState& state);
// The status line is drawn in red: it holds a problem.
bool sync_status_is_problem(const AppState& state);
// A finished Sync Now: saves and says "Synced" (or how many items were skipped, or the write
// error), 6 s; a problem is announced once in the status bar and stays in the red line.
void report_sync_now(AppState& state, const std::expected<sync::SyncOutcome, std::string>& result);

// After the window: a closing (close box or OK) saves and closes; both keep every change.
void apply_global_options(AppState& state, bool open, bool ok, bool sync_now);

}  // namespace tarnwick::app
