// The update window's headless side: the automatic daily check, the results of a check and of
// an install, "Check for Updates…", and what the window's buttons ask for. All of it runs in
// the main window's frame with the state locked, on the service clocks.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace tarnwick::app {

inline constexpr std::chrono::seconds kUpdateStartDelay{3};
inline constexpr std::chrono::seconds kUpdateRecheck{3600};
inline constexpr std::int64_t kUpdateInterval = 86400;  // seconds between automatic checks

// What the window asked for in one frame, carried out after it is drawn.
struct UpdateWindowResult {
    bool notify = false;  // the check box, starting as `update_notifications`
    std::optional<std::string> skip;
    std::optional<config::Release> install;
    bool close = false;
    bool restart = false;
    std::optional<std::string> open_page;
    bool window_open = true;  // cleared by the title bar's close button
};

UpdateWindowResult start_update_window_result(const AppState& state);

// The automatic check, once the program has run 3 seconds and a day has passed since the
// last one; it asks for the frames that reconsider it.
void run_automatic_update_check(AppState& state, ToolkitContext& toolkit);
// The result of the running check or install, when it has come.
void take_update_check_result(AppState& state);
void take_update_install_result(AppState& state);
// The three above in the frame's order.
void run_update_steps(AppState& state, ToolkitContext& toolkit);

// "Check for Updates…": the window shows Checking, and a check starts unless one runs.
void check_for_updates(AppState& state);

void apply_update_window_result(AppState& state, const UpdateWindowResult& result);

InstallKind package_install_kind(const AppState& state);
// The path with every trailing " (deleted)" removed (a replaced executable reads so).
std::string strip_deleted_suffix(std::string path);
// Saves the settings and starts the program's own executable again with the window's restart
// arguments; the error text when it could not start.
std::expected<void, std::string> restart_program(AppState& state);

}  // namespace tarnwick::app
