// The commands the menu entries carry out themselves, and the dispatch of a clicked entry or
// toolbar button. They run on the UI thread with the state locked and reach the window, the
// clipboard and the choosers only through the toolkit, so they run headless in tests.
#pragma once

#include "app/app_state.hpp"
#include "app/menu_entries.hpp"
#include "app/toolkit.hpp"
#include "tab/logon.hpp"
#include "transfer/transfer_engine.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

inline constexpr float kResetWidth = 1120, kResetHeight = 760;

inline constexpr std::string_view kRecordingStarted =
    "Recording what you type. Script > Stop Recording saves it as a script.";
inline constexpr std::string_view kRecordingChooserTitle = "Save the recording as a Lua (.lua) or Python (.py) script";
inline constexpr std::string_view kXmodemChooserTitle = "Save the Xmodem download as";

// "Save Session As…": the name field starts from the active tab's session name.
void open_save_session_as(AppState& state);
// "Edit Default Session…": a fresh editor on a copy of the default session.
void open_default_session_options(AppState& state);
void open_button_bars(AppState& state);
// "Select All": the whole terminal text, scrollback and screen, to the clipboard.
void copy_all_terminal_text(AppState& state, ToolkitContext& toolkit);
// "Clear Screen": a form feed to the session, not given to the macro recorder.
void clear_screen(AppState& state);
void reset_window_size(ToolkitContext& toolkit);
void request_exit(AppState& state);
// "Download with Ymodem" and "Download with Kermit".
void start_download(AppState& state, transfer::TransferKind kind);
// "Download with Xmodem…": into a file the user chooses.
void download_xmodem_to_file(AppState& state, ToolkitContext& toolkit);
// "Open Download Folder": `xdg-open` on the session's download folder, not waited for; a
// thread of its own reaps it.
void open_download_folder(AppState& state);
// "Export Settings…": the settings without RLogin client user names, written whole or not at
// all, readable only by the user.
void export_settings(AppState& state, ToolkitContext& toolkit);
// The export's writing, once the chooser named the file.
void write_settings_export(AppState& state, const std::string& path);
// "Start Recording" / "Stop Recording…".
void toggle_recording(AppState& state, ToolkitContext& toolkit);
// Stop Recording's saving, once the chooser named the file; a failure gives the recording back
// to the tab with `tab_id` when it is still open.
void save_recording(AppState& state, std::uint64_t tab_id, std::vector<tab::RecordedInput> items,
                    const std::string& path);

// Whether the chosen file of a recording names a Python script: its extension is exactly "py".
bool is_python_script_path(std::string_view path);

// Moving a tab into a window of its own; refused while the window system cannot open one.
void request_detach_tab(AppState& state, const DetachRequest& request);

// The sessions double-clicked in the Session Manager, opened in order.
void open_sessions(AppState& state, std::vector<config::SessionProfile> sessions);

// The Session Manager's "Edit…" and "Delete" buttons.
void edit_selected_sessions(AppState& state);
void ask_delete_selected_sessions(AppState& state);

// The two BBS-settings questions; the question windows ask and apply.
void ask_apply_bbs_settings_to_tab(AppState& state);
void ask_apply_bbs_settings_to_selected(AppState& state);

// A clicked menu entry.
void run_menu_command(MenuCommand command, AppState& state, ToolkitContext& toolkit);
// A clicked toolbar button, by its action id; an unknown id does nothing.
void run_toolbar_action(std::string_view action, AppState& state, ToolkitContext& toolkit);

}  // namespace tarnwick::app
