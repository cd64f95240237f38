// The keyboard shortcuts of a frame (Ctrl+Shift chords, Ctrl+Tab and function keys) and the
// actions that open something beside the terminal: a local shell, Quick Connect, split panes,
// Copy Key to Server and SFTP browser windows, an SFTP tab.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "tab/input_event.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

inline constexpr const char* kPanesInMainWindow = "Split panes are in the main window";
inline constexpr const char* kOnlyOnePane = "There is only one pane. Split it from the View menu.";
inline constexpr const char* kNoScriptRunning = "No script is running in this tab";
inline constexpr const char* kChooseSftpServer = "Choose the SSH server to open with SFTP.";

// Whether a window that blocks the rest of the program is open: a dialog other than Find, a
// pending question, the key-pair generator, or a dialog a script asked for.
bool modal_window_open(const AppState& state);

// Whether the terminal views give up the keyboard: any dialog (Find too), a pending question,
// the key-pair generator or a dialog a script asked for.
bool terminal_views_modal(const AppState& state);

// Takes this frame's shortcut presses out of `events` (the window's input, before the terminal
// view reads it) and runs them: the function key first, then the chord. A press that the
// active tab's key mappings define stays for the terminal.
void run_shortcut_action(AppState& state, ToolkitContext& toolkit, std::vector<tab::InputEvent>& events);

// The action of a chord id ("quick", "close", "next-tab"...) and of a function-key index.
void run_shortcut_id(AppState& state, ToolkitContext& toolkit, std::string_view id);
void run_function_key_shortcut(AppState& state, ToolkitContext& toolkit, std::uint8_t index);
// Full screen for the window being drawn: a tab's own window while it draws, else the main one.
void toggle_window_full_screen(AppState& state, ToolkitContext& toolkit);

void open_local_shell_tab(AppState& state);
void open_quick_connect(AppState& state);
void split_focused_pane(AppState& state, SplitDirection direction);
void focus_next_pane(AppState& state);
// View > Close Pane: the focused pane goes (never its tab), the first pane takes the focus and,
// when empty, the closed pane's tab. Nothing with one pane.
void close_focused_pane(AppState& state);
// View > Single Pane: only the focused pane stays, with its tab; the other tabs stay open.
void keep_single_pane(AppState& state);
void add_copy_key_window(AppState& state, std::optional<config::SessionProfile> session,
                         std::optional<std::string> public_key_path = std::nullopt);
void add_sftp_browser_window(AppState& state, std::optional<config::SessionProfile> session);
void open_sftp_tab(AppState& state);

}  // namespace tarnwick::app
