// What the user does inside a terminal tab: the terminal view's requests, the named button
// actions, paste with its confirmation, copy, find, break, clear, the Command Window and
// uploads. Each runs on the UI thread with the state locked and acts on the active tab, or on
// the tab whose id the caller recorded when the user acted.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "tab/terminal_action.hpp"
#include "transfer/transfer_engine.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

inline constexpr const char* kNoMatch = "No matching text found";
inline constexpr const char* kSelectFirst = "Select text in the terminal first";

// Every action in order on the active tab of the moment; a refused one does not stop the rest.
void apply_terminal_actions(AppState& state, ToolkitContext& toolkit, std::vector<tab::TerminalAction> actions);
// The same for a list a terminal view returned with its tab's id: every action goes to that
// tab, whatever a pane click made active meanwhile. Nothing happens once the tab is gone.
void apply_tab_actions(AppState& state, ToolkitContext& toolkit, std::uint64_t tab_id,
                       std::vector<tab::TerminalAction> actions);

// The clipboard's text: the program's own first, then the desktop's tools (see read_clipboard_text).
std::string read_desktop_clipboard(const AppState& state);

// One of config::BUTTON_ACTIONS, compared exactly; any other name does nothing.
void run_button_action(AppState& state, ToolkitContext& toolkit, std::string_view action, std::string_view value);

// With none, the clipboard's text. Text that would run more than one line asks first (when
// the settings say so and the remote program does not take it as a marked paste).
void paste_into_active_tab(AppState& state, std::optional<std::string> text);
// Whether pasting this text would send more than one line: a line feed or a carriage return
// (both are Enter) that is not part of the text's trailing line ends.
bool paste_has_several_lines(std::string_view text);
// The confirmation's "Paste": the stored text goes to the stored tab, if it is still open.
void confirm_paste_lines(AppState& state);

void copy_selection(AppState& state, ToolkitContext& toolkit);
void find_in_active_tab(AppState& state, bool forward);
void send_break_to_active_tab(AppState& state);
void clear_scrollback(AppState& state);
bool refuse_for_rdp_tab(AppState& state, std::string_view feature);
void send_command_window_line(AppState& state);
// The chooser answers for the tab that was active when the user asked; a tab closed meanwhile
// gets nothing.
void start_upload(AppState& state, ToolkitContext& toolkit, transfer::TransferKind kind);
void upload_with_zmodem(AppState& state, ToolkitContext& toolkit);
// The Logging command: stops the active tab's log, or starts one (asking for a file when the
// session names none).
void toggle_session_logging(AppState& state, ToolkitContext& toolkit);

}  // namespace tarnwick::app
