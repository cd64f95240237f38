// What the menus, the toolbar, the status bar, the tab strip and the Session Manager show this
// frame, worked out from the state without drawing: every entry's text, enabled flag and
// command, the toolbar's enabled buttons, the status bar's items, the tab titles and the
// Session Manager's rows. The window layer only draws these and reports the clicks.
#pragma once

#include "app/app_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

struct Rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb8&) const = default;
};

// The facts of the active tab the menus read.
struct MenuFacts {
    bool has_active_tab = false;
    bool keys_to_session = false;  // the session sends the function keys to the remote program
    bool logging = false;
    bool transfer_running = false;
    bool can_start_transfer = false;
    bool script_running = false;
    bool recording = false;
    bool last_script_set = false;
    bool several_panes = false;
    bool detached_windows = false;
};

MenuFacts menu_facts(const AppState& state);

// Every command a menu entry carries out. Names follow the operations they call; "Exit" and
// "Select All" keep clear of the C library's `exit` and `select`.
enum class MenuCommand : std::uint8_t {
    None,
    // File
    NewSession, QuickConnect, OpenLocalShell, SaveSession, SaveSessionAs, ToggleLogging, Reconnect, Disconnect,
    RequestExit,
    // Edit
    CopySelection, Paste, CopyAllTerminalText, Find, FindNext, FindPrevious, ClearScreen, ClearScrollback,
    // View
    SplitLeftRight, SplitTopBottom, NextPane, ClosePane, SinglePane, CommandPalette, SessionOptions,
    GlobalOptions, FullScreen,
    // Options
    EditDefaultSession, ApplyBbsSettingsToTab,
    // Transfer
    UploadZmodem, UploadYmodem, UploadXmodem, UploadKermit, DownloadYmodem, DownloadXmodem, DownloadKermit,
    CancelTransfer, SftpBrowser, OpenSftpTab, OpenDownloadFolder,
    // Script
    RunScript, RunLastScript, CancelScript, ToggleRecording,
    // Tools
    BbsDirectory, NewBbsSession, ImportBbsList, ApplyBbsSettingsToSelected, Credentials, SshAgent,
    CopyPublicKey, ButtonBars, SendBreak, KeyboardShortcuts, ExportSettings,
    // Window
    ResetWindowSize, CloseTab, MoveTabToNewWindow, DockAllTabs, NextTab, PreviousTab,
    // Help
    CheckForUpdates, About,
};

// The flags the check box entries flip.
enum class MenuFlag : std::uint8_t { ShowManager, ShowToolbar, ShowTabs, ShowCommand, ShowStatus, ScriptOutput };

struct MenuItem {
    enum class Kind : std::uint8_t { Entry, Check, Separator };
    Kind kind = Kind::Entry;
    std::string label;  // the label alone
    std::string text;   // what is shown: the padded label and the shortcut text
    bool enabled = true;
    MenuCommand command = MenuCommand::None;
    MenuFlag flag = MenuFlag::ShowManager;  // check boxes
    bool checked = false;
    bool operator==(const MenuItem&) const = default;
};

inline constexpr std::array<std::string_view, 9> kMenuTitles = {"File",   "Edit",  "View",   "Options", "Transfer",
                                                                 "Script", "Tools", "Window", "Help"};
inline constexpr std::size_t kLabelColumn = 27;

// The label padded with spaces to 27 Unicode scalar values, then the shortcut text; the bare
// label without one. A longer label is neither cut nor padded.
std::string menu_entry_text(std::string_view label, std::string_view shortcut);

// The entries of menu `menu` (an index into kMenuTitles), top to bottom.
std::vector<MenuItem> menu_items(std::size_t menu, const AppState& state, const MenuFacts& facts);

bool& menu_flag(AppState& state, MenuFlag flag);

// Toolbar.
struct ToolbarButton {
    std::string_view hover;
    std::uint8_t icon = 0;      // the icon kind
    std::string_view action;    // the action id; a string, as "log" is also a C function
    std::uint8_t group = 1;
    bool enabled = true;
};
std::array<ToolbarButton, 14> toolbar_buttons(const AppState& state);

struct ConnectionIndicator {
    std::string_view text;
    Rgb8 colour;
    bool operator==(const ConnectionIndicator&) const = default;
};
ConnectionIndicator connection_indicator(const AppState& state);

// Status bar.
struct StatusItem {
    std::string text;
    std::optional<Rgb8> colour;  // none: the bar's text colour
    std::string hover;
    bool operator==(const StatusItem&) const = default;
};
std::vector<StatusItem> status_items(const AppState& state);

// Tab strip.
inline constexpr std::size_t kTabTitleLimit = 31;
std::string tab_strip_title(std::string_view title, bool disconnected);

struct TabButton {
    std::size_t index = 0;  // into `tabs`, counting tabs not shown
    std::uint64_t id = 0;
    std::string title;
    bool active = false;
};
std::vector<TabButton> tab_buttons(const AppState& state);
// "No sessions", "All sessions are in their own windows", or nothing.
std::optional<std::string_view> tab_strip_trailing_label(const AppState& state);

// What one frame of the tab strip reports. When several tabs report one member, the last
// drawn wins.
struct TabStripResult {
    std::optional<std::size_t> close;
    std::optional<std::size_t> activate;
    std::optional<std::optional<Point>> drag_position;  // outer: a drag this frame; inner: where
    std::optional<std::size_t> drag_released;
    std::optional<std::size_t> move_to_window;
    bool new_session = false;  // the "New session" button after the last tab: Quick Connect
};

inline constexpr float kDetachDistance = 40;

// Where a released drag puts the new window, in physical screen pixels: its corner 100 points
// left of and 15 above the pointer. None while the window's inner rectangle is unknown.
std::optional<Point> tab_drop_position(Point latest, float pixels_per_point, const std::optional<Rect>& main_inner_rect);

// The drag has gone far enough down to open the tab in a window of its own.
bool drag_far_enough(const TabDrag& drag, const Rect& strip);

// The hint drawn while a tab is dragged, or none.
std::optional<std::string_view> tab_drag_hint(const AppState& state);

// A tab to move into a window of its own, with the drop position when one is known.
struct DetachRequest {
    std::size_t index = 0;
    std::optional<Point> position;
    bool operator==(const DetachRequest&) const = default;
};

// The frame's handling of the strip's result after it was drawn: the drag tracking, then
// moving to a window, activating and closing. Returns the tabs to detach, in order.
std::vector<DetachRequest> apply_tab_strip_result(AppState& state, const TabStripResult& result);

// Session Manager.
inline constexpr std::string_view kNoSavedSessions = "No saved sessions";

// Code that edits, adds or removes saved sessions calls this (persist_settings does), so the
// Session Manager's rows follow in the next frame.
void note_sessions_changed(AppState& state);

// Sessions the rotating check compares per call.
inline constexpr std::size_t kSessionsCheckedPerFrame = 32;

// The rows of the list with their folder headers; worked out again only when the saved
// sessions or the search text changed: at once after note_sessions_changed, a change of the
// count or the search; otherwise once the rotating check reaches the changed session.
const std::vector<SessionRow>& session_rows(AppState& state);

// The hover text of a session row.
std::string session_hover_text(const config::SessionProfile& session);

// A primary click on a session row (not a double click).
void click_session_row(AppState& state, std::uint64_t id, bool ctrl);

}  // namespace tarnwick::app
