// All live state of the running program: one value behind one mutex, shared between the UI
// thread and the "background" thread.
#pragma once

#include "app/action_services.hpp"
#include "app/activity_layout.hpp"
#include "app/chooser.hpp"
#include "app/dialog_state.hpp"
#include "app/pane_tree.hpp"
#include "app/session_options/row_pages.hpp"
#include "app/font_lookup.hpp"
#include "app/strip_state.hpp"
#include "app/update_state.hpp"
#include "bbs/window_state.hpp"
#include "config/settings.hpp"
#include "keys/agent_window.hpp"
#include "script/script_host.hpp"
#include "app/sync_worker.hpp"
#include "tab/cell_display.hpp"
#include "tab/tab.hpp"
#include "tab/terminal_action.hpp"
#include "tab/terminal_view.hpp"
#include "tab/view_state.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::app {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kStatusShort{6};
inline constexpr std::chrono::seconds kStatusLong{20};
inline constexpr std::chrono::seconds kStatusLoad{30};

// The one modal dialog that is open, in the order the menus know them.
enum class Dialog : std::uint8_t {
    QuickConnect, SessionOptions, GlobalOptions, Find, About, KeyboardShortcuts, CommandPalette,
    SaveSessionAs, NewSession, Credentials, ButtonBars, ImportBbsList, RunScript, SshAgent,
};

// What the terminal view remembers about one tab between frames.
struct TabViewState {
    std::optional<tab::Selection> selection;
    std::optional<tab::FindMatch> find_match;
    // Rows scrolled back from the live screen (0: the live screen).
    std::size_t scroll_offset = 0;
    bool selecting = false;
    bool scroll_locked = false;

    // Terminal view: output seen, wheel fraction, the size the connection was told and the
    // display lists of the drawn rows.
    std::uint64_t seen_rows = 0;
    float wheel_remainder = 0;
    bool suppress_next_text = false;
    std::optional<tab::SentSize> last_sent_size;
    tab::RowDisplayCache row_cache;
};

// One open tab: its view, its runtime (which owns the connection) and its id, unique for the
// life of the process.
struct TabEntry {
    TabViewState view;
    std::unique_ptr<tab::Tab> tab;
    std::uint64_t id = 0;
};

inline constexpr float kDetachedWidth = 820.0f;
inline constexpr float kDetachedHeight = 540.0f;

// A tab drawn in a native window of its own.
struct DetachedWindow {
    std::uint64_t tab_id = 0;
    float width = kDetachedWidth;  // inner size in points, given to the window when it opens
    float height = kDetachedHeight;
    std::optional<Point> position = std::nullopt;  // where it opens, in points
    std::optional<Point> target_position = std::nullopt;  // where its outer corner must end up, in pixels
    std::optional<Point> drag_pointer = std::nullopt;  // the dock handle's drag in progress
    std::uint8_t move_checks = 0;
    bool focus_terminal = true;
    bool dock = false;  // the tab goes back to the main window
};

// The terminal actions of the focused pane's view in this frame, for the tab that view showed
// (a click on another pane may have changed the active tab meanwhile).
struct PaneTerminalActions {
    std::uint64_t tab_id = 0;
    std::vector<tab::TerminalAction> actions;
};

struct KeygenJob;

struct AppState {
    config::Settings settings;
    std::vector<TabEntry> tabs;
    std::vector<DetachedWindow> detached_windows;
    QuickConnectForm quick_connect = default_quick_connect_form();
    SessionOptionsEditor options_editor;
    std::optional<KeyGenForm> key_gen_form;
    // Generate's run of the key tool while it lasts (see dialogs/key_generator.hpp).
    std::shared_ptr<KeygenJob> keygen_job;
    std::set<std::uint64_t> selected_sessions;
    std::string session_search;
    std::string find_text;
    std::string save_as_name;
    std::string command_text;
    std::vector<std::string> command_history;
    ActivityPaneState activity;
    std::string status;
    SteadyTime status_until = std::chrono::steady_clock::now();
    std::optional<std::string> screenshot_target;
    bool screenshot_requested = false;
    bool screenshot_saved = false;
    // Frames the capture waited for windows still loading (SFTP browsers connecting).
    std::uint64_t screenshot_held_frames = 0;
    config::SessionProfile wizard_profile = config::default_profile();
    std::string wizard_message;
    std::size_t wizard_step = 0;
    bool wizard_bbs = false;
    bool wizard_connect = false;
    CredentialForm credential_form;
    std::optional<bool> vault_usable;

    std::uint64_t next_tab_id = 0;
    std::size_t active_tab = 0;
    std::optional<Dialog> dialog;
    bool sync_requested = false;
    bool start_minimized = false;
    bool quit_requested = false;
    std::uint64_t frame_count = 0;
    std::string last_title;

    // Application actions: the pending question, panes, side windows and recorded targets.
    std::optional<Confirmation> confirmation;
    std::optional<PasteQuestion> paste_question;
    bool find_active = false;
    bool send_to_all_tabs = false;
    std::vector<std::string> serial_ports;
    std::optional<SteadyTime> serial_ports_time;
    PaneNode panes = PaneNode::leaf(1);
    std::uint64_t focused_pane = 1;
    std::uint64_t next_pane_id = 2;
    bool focus_pane_terminal = true;
    std::optional<std::uint64_t> pane_synced_tab;
    bool drawing_detached_window = false;
    std::uint64_t next_window_id = 1;
    std::vector<SideWindow> sftp_windows;
    std::vector<SideWindow> copy_key_windows;
    // The SSH Agent window's fields, kept between openings; the serial its Browse answers carry.
    keys::AgentWindow agent_window;
    std::uint64_t agent_window_serial = 0;
    bbsdir::BbsDirectoryWindow bbs_directory;
    // The Key Mappings page waits for a chord to record: no shortcut runs meanwhile.
    bool key_capture_active = false;
    // The Highlighting and Key Mappings pages' rows, kept while the profile's text stays.
    OptionRowPages option_row_pages;
    // Session Options' "Generate SSH key pair…" was pressed; the next dialogs pass opens the
    // key-pair form for the edited session.
    bool keygen_requested = false;
    // The tab whose session Save Session As saves, fixed when the dialog opened.
    std::optional<std::uint64_t> save_as_tab;
    ActionServices services;
    // Terminal view: font lookups by family name (found or not) and the fonts the grid draws with.
    std::map<std::string, bool> font_cache;
    FontDefinitions font_definitions;
    std::optional<PaneTerminalActions> terminal_actions;
    // Menus, tab strip and Session Manager: the window facts they read, the strip's drag, the
    // manager's width and its cached rows.
    std::optional<Rect> tab_strip_rect;
    std::optional<TabDrag> tab_drag;
    std::optional<Rect> main_inner_rect;  // physical pixels
    float pixels_per_point = 1.0f;
    bool multi_window = false;
    bool dock_highlight = false;
    float manager_width = 240.0f;
    SessionListCache session_list;
    std::uint64_t sessions_revision = 0;  // see note_sessions_changed
    std::size_t selected_button_bar = 0;
    // The Session Manager's open context menu names its session row by id or its heading by
    // folder text, looked up again in every frame it is drawn.
    std::optional<std::uint64_t> session_menu_id;
    std::optional<std::string> folder_menu_text;
    // Detached windows: each tab's last window size. (`multi_window` above: the toolkit opens
    // further native windows.)
    std::map<std::uint64_t, std::pair<float, float>> window_sizes;
    // Detached windows: the tab whose window draws the open dialogs (none: the main window), and
    // the tab last active in the main window.
    std::optional<std::uint64_t> dialog_window;
    std::optional<std::uint64_t> main_window_tab;
    // The open file chooser (one at a time), the next token, the form serials' counter, and a
    // path a form's Browse brought back.
    std::optional<PendingChooser> chooser;
    std::uint64_t next_chooser_token = 1;
    std::uint64_t form_serial_counter = 0;
    std::optional<FormChoice> form_choice;
    // Command Palette, Import BBS List, Run Script's and Global Options' Browse (see
    // SessionOptionsEditor::serial), and Global Options' Sync Now, which the sync thread takes.
    std::string palette_filter;
    ImportListForm import_list_form;
    std::uint64_t run_script_serial = 0;
    std::uint64_t global_options_serial = 0;
    bool sync_now_requested = false;
    // The update window (none: not shown), the running check and whether the user asked for
    // it, the running install, and when the automatic check started counting the program's
    // run (the monotonic service clock at the first frame).
    std::optional<UpdateStatus> update_status;
    std::optional<base::Receiver<CheckResult>> update_check;
    bool manual_update_check = false;
    std::optional<UpdateInstall> update_install;
    std::optional<SteadyTime> update_clock_start;
    // The sync folder's bookkeeping and the sync thread's jobs (see sync_worker.hpp).
    sync::SyncState sync_state;
    SyncWorker sync_worker;
    // Scripts and the application API: the server, running scripts, the Activity log and the
    // requests that wait. Declared last so that it goes first: the tabs outlive their scripts.
    script::ScriptHost script_host;
};

// The state and its lock; the UI thread and the "background" thread share it by reference.
struct SharedApp {
    std::mutex mutex;
    AppState state;
};

// Appends a tab with the next id (ids start at 1 and are never reused) and makes it active.
std::uint64_t add_tab(AppState& state, std::unique_ptr<tab::Tab> tab);
// Removes the tab at `index` (nothing when there is none), releasing its connection without
// waiting, and keeps `active_tab` on the tab that took its place or on the new last tab.
void close_tab(AppState& state, std::size_t index);
bool is_detached(const AppState& state, std::uint64_t tab_id);

// A new message replaces the old one and shows for `duration` from `now`.
void set_status(AppState& state, std::string text, std::chrono::seconds duration = kStatusShort,
                SteadyTime now = std::chrono::steady_clock::now());
// The text the status bar shows now: the message while it lasts, else nothing.
std::optional<std::string> visible_status(const AppState& state, SteadyTime now = std::chrono::steady_clock::now());

config::Settings clone_settings(const config::Settings& settings);

// The program's milliseconds since its first use of either, for the desktop-clipboard exchange
// of remote desktops.
std::uint64_t clipboard_clock_ms();
std::uint64_t clipboard_elapsed_ms(std::uint64_t since);

}  // namespace tarnwick::app
