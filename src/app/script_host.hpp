// The script host's application half: starting, watching and cancelling scripts in tabs, the
// Script menu's Run…, Run Last Script Again and Cancel, logon scripts, and the Activity pane's
// buttons. Everything runs with the state locked.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "script/api_server.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::app {

inline constexpr const char* kOpenSessionFirst = "Open a session first; scripts run in the tab they start from";
inline constexpr const char* kChooseScript = "Choose a script.";
inline constexpr const char* kUnmatchedQuote = "The arguments have an unmatched quote.";

// Starts the API server into the state's script host (its failure becomes the first error line
// of the Activity log) and fills the action seams that reach scripts.
void install_script_host(AppState& state, script::ApiServerLimits limits = {});

// Starts a script in the tab at `tab_index`; refusals and failures go to the Activity log.
void start_script(AppState& state, std::size_t tab_index, const std::string& path, const std::vector<std::string>& args,
                  bool logon);
// Kills the script of that tab with everything it started; false when none runs there.
bool cancel_script(AppState& state, std::uint64_t tab_id);
void open_run_script_dialog(AppState& state);
// The Run Script dialog's Run button.
void run_script_from_dialog(AppState& state);
// Its Browse…: the chooser starts in the last script's folder when that still exists, else in
// the home folder; the answer comes back to `take_chosen_script`.
void browse_for_script(AppState& state, ToolkitContext& toolkit);
// A chosen script: its folder is remembered at once, its path fills the script field.
void take_chosen_script(AppState& state, const std::string& path);
// Where Browse… starts.
std::string script_browse_folder(const config::Settings& settings);
void run_last_script(AppState& state);

// For every tab whose logon script waits: its position and the script text; the flags are cleared.
std::vector<std::pair<std::size_t, std::string>> take_pending_logon_scripts(std::vector<TabEntry>& tabs);

// The frame's watch: output into the log, ended scripts reported, then pending logon scripts started.
void watch_scripts(AppState& state);

// Whether a script runs (in the given tab, or in any).
bool script_running(const AppState& state, std::optional<std::uint64_t> tab_id = std::nullopt);

// The Activity pane's buttons. Copy All gives the text for the clipboard.
void hide_script_output(AppState& state);
void clear_script_output(AppState& state);
std::string copy_script_output(const AppState& state);

}  // namespace tarnwick::app
