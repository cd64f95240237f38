/*
 * Turns the frame's key input into app actions and carries them out, and opens tabs, side windows
 * and dialogs. Each frame, run_shortcut_action gives way to a key capture, and lets a remote
 * desktop in front handle only F11. Otherwise it removes the Ctrl+Shift table chords, Ctrl+Tab and
 * function-key shortcuts the active tab does not map, then dispatches them by id or index. The
 * pane functions work on `state.panes`. Closing and cycling focus also move `active_tab` and
 * `pane_synced_tab` to the tab of the newly focused pane. Services set in `state.services` are
 * used when present; otherwise the built-in version is used.
 */
#include "app/shortcut_actions.hpp"

#include "app/session_actions.hpp"
#include "app/session_list.hpp"
#include "app/terminal_actions.hpp"
#include "base/utf8.hpp"
#include "config/validation.hpp"
#include "keys/copy_key_window.hpp"
#include "sftp/window.hpp"
#include "tab/shortcuts.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace tarnwick::app {

namespace {

using config::Protocol;

// SFTP profiles count as SSH, so an SFTP tab in front can also seed copy-key windows and browsers.
bool is_ssh(const config::SessionProfile& p) { return p.protocol == Protocol::Ssh2 || p.protocol == Protocol::Sftp; }

std::optional<config::SessionProfile> active_ssh_session(AppState& state) {
    TabEntry* entry = active_entry(state);
    // The profile is returned by value, so callers can change its port or name without touching
    // the tab.
    if (entry && is_ssh(entry->tab->profile)) return entry->tab->profile;
    return std::nullopt;
}

bool is_mapped(std::span<const config::KeyMapping> mappings, const tab::KeyEvent& key) {
    return config::find_key_mapping(mappings, key.key, key.modifiers) != nullptr;
}

// Removes every press of the chord that the tab does not map; true when there was one.
bool take_chord(std::vector<tab::InputEvent>& events, config::KeyId key, const config::KeyModifiers& pattern,
                std::span<const config::KeyMapping> mappings) {
    // Every matching press is removed, so a chord repeated within one frame still runs its action
    // only once.
    auto it = std::remove_if(events.begin(), events.end(), [&](const tab::InputEvent& e) {
        const auto* k = std::get_if<tab::KeyEvent>(&e);
        return k && tab::matches_shortcut_press(*k, key, pattern) && !is_mapped(mappings, *k);
    });
    const bool any = it != events.end();
    events.erase(it, events.end());
    return any;
}

// The first chord of the table pressed this frame, then Ctrl+Tab. A chord the session maps is
// left to the terminal: a recorded Ctrl+Shift+R sends its text instead of reconnecting.
std::optional<std::string_view> take_chord_shortcut(std::vector<tab::InputEvent>& events,
                                                    std::span<const config::KeyMapping> mappings) {
    config::KeyModifiers ctrl_shift;
    ctrl_shift.ctrl = ctrl_shift.shift = true;
    for (const tab::DefaultShortcut& s : tab::DEFAULT_SHORTCUTS)
        if (take_chord(events, s.key, ctrl_shift, mappings)) return s.action;
    config::KeyModifiers ctrl;
    ctrl.ctrl = true;
    // Ctrl+Tab is checked only when no table chord was pressed.
    if (take_chord(events, config::KeyId::Tab, ctrl, mappings)) return "next-tab";
    return std::nullopt;
}


// A plain F11 press, the only shortcut of a remote desktop in front.
bool take_plain_f11(std::vector<tab::InputEvent>& events) {
    auto it = std::find_if(events.begin(), events.end(), [](const tab::InputEvent& e) {
        const auto* k = std::get_if<tab::KeyEvent>(&e);
        // Only a press of F11 with no modifiers counts, and only the first such press is removed.
        return k && k->pressed && k->key == config::KeyId::F11 && !k->modifiers.any();
    });
    if (it == events.end()) return false;
    events.erase(it);
    return true;
}

}  // namespace

bool modal_window_open(const AppState& state) {
    // Find is excluded, so an open find bar does not count as a modal window. The script service
    // is checked before it is called because it may be unset.
    return (state.dialog && *state.dialog != Dialog::Find) || state.confirmation || state.key_gen_form ||
           (state.services.script_dialog_pending && state.services.script_dialog_pending(state));
}

bool terminal_views_modal(const AppState& state) {
    // This is stricter than modal_window_open: any open dialog, Find included, counts.
    return state.dialog || modal_window_open(state);
}

void run_shortcut_action(AppState& state, ToolkitContext& toolkit, std::vector<tab::InputEvent>& events) {
    // While Session Options waits for a key, no shortcut is taken, so the press is left for the
    // capture.
    if (state.dialog == Dialog::SessionOptions && state.key_capture_active) return;
    TabEntry* entry = active_entry(state);
    const bool script_pending = state.services.script_dialog_pending && state.services.script_dialog_pending(state);
    // With a remote desktop in front and nothing modal open, the function returns even without
    // F11, so every other key stays with the desktop.
    if (entry && entry->tab->rdp && !state.dialog && !state.confirmation && !state.key_gen_form && !script_pending) {
        if (take_plain_f11(events)) toggle_window_full_screen(state, toolkit);
        return;
    }
    // With no active tab, the mappings are empty and function keys are not sent to the remote
    // program, so every chord is a candidate shortcut.
    std::span<const config::KeyMapping> mappings;
    bool fn_keys_remote = false;
    if (entry) {
        mappings = entry->tab->key_mappings;
        fn_keys_remote = entry->tab->profile.fn_keys_remote;
    }
    const auto chord = take_chord_shortcut(events, mappings);
    // A function key and a chord can both be taken in one frame; the function key runs first.
    const std::uint8_t index =
        tab::take_function_key_shortcut(events, mappings, fn_keys_remote, modal_window_open(state));
    if (index != tab::kNoShortcut) run_function_key_shortcut(state, toolkit, index);
    if (chord) run_shortcut_id(state, toolkit, *chord);
}

void toggle_window_full_screen(AppState& state, ToolkitContext& toolkit) {
    const TabEntry* entry = active_entry(state);
    // In a detached window, that window's own viewport is toggled. Otherwise the main window is
    // toggled through the service, and nothing happens if the service is unset.
    if (state.drawing_detached_window && entry) toolkit.toggle_full_screen(detached_viewport_id(entry->id));
    else if (state.services.toggle_full_screen) state.services.toggle_full_screen();
}

void run_shortcut_id(AppState& state, ToolkitContext&, std::string_view id) {
    // An unknown id does nothing.
    if (id == "quick") open_quick_connect(state);
    else if (id == "local") open_local_shell_tab(state);
    else if (id == "new") open_new_session(state);
    else if (id == "find") state.dialog = Dialog::Find;
    else if (id == "save") save_active_tab_session(state);
    else if (id == "palette") state.dialog = Dialog::CommandPalette;
    else if (id == "close") close_tab(state, state.active_tab);
    else if (id == "disconnect") {
        if (TabEntry* entry = active_entry(state)) tab::disconnect_tab(*entry->tab);
    } else if (id == "reconnect") reconnect_active_tab(state);
    else if (id == "previous-tab") select_next_tab(state, false);
    else if (id == "next-tab") select_next_tab(state, true);
    else if (id == "split-lr") split_focused_pane(state, SplitDirection::LeftRight);
    else if (id == "split-tb") split_focused_pane(state, SplitDirection::TopBottom);
}

void run_function_key_shortcut(AppState& state, ToolkitContext& toolkit, std::uint8_t index) {
    // An index outside 0–13, kNoShortcut included, does nothing.
    switch (index) {
        case 0: state.dialog = Dialog::KeyboardShortcuts; break;
        case 1: open_session_options_for_tab(state); break;
        case 2: find_in_active_tab(state, true); break;
        case 3: find_in_active_tab(state, false); break;
        case 4: open_quick_connect(state); break;
        case 5: reconnect_active_tab(state); break;
        case 6: focus_next_pane(state); break;
        case 7: add_sftp_browser_window(state, std::nullopt); break;
        case 8: upload_with_zmodem(state, toolkit); break;
        case 9: toggle_session_logging(state, toolkit); break;
        case 10: toggle_window_full_screen(state, toolkit); break;
        case 11:
            // The service's dialog is used when set; otherwise the built-in Run Script dialog
            // opens.
            if (state.services.open_run_script_dialog) state.services.open_run_script_dialog(state);
            else state.dialog = Dialog::RunScript;
            break;
        case 12: {
            TabEntry* entry = active_entry(state);
            // No tab, an unset service, or a service that reports nothing cancelled all lead to
            // the same status.
            const bool cancelled =
                entry && state.services.cancel_script && state.services.cancel_script(state, entry->id);
            if (!cancelled) set_status(state, kNoScriptRunning);
            break;
        }
        case 13:
            if (state.services.run_last_script) state.services.run_last_script(state);
            break;
        default: break;
    }
}

void open_local_shell_tab(AppState& state) {
    // Starts from the default session so its settings apply. The port and id are then reset to 0.
    config::SessionProfile p = state.settings.default_session;
    p.name = "Local Shell";
    p.protocol = Protocol::LocalShell;
    p.port = 0;
    p.id = 0;
    open_session_tab(state, std::move(p));
}

void open_quick_connect(AppState& state) {
    // Each opening starts a fresh form, and only show_at_startup is taken from the settings.
    state.quick_connect = default_quick_connect_form();
    state.quick_connect.show_at_startup = state.settings.quick_at_startup;
    state.dialog = Dialog::QuickConnect;
}

void split_focused_pane(AppState& state, SplitDirection direction) {
    if (state.drawing_detached_window) {
        set_status(state, kPanesInMainWindow);
        return;
    }
    std::vector<PaneLeaf> leaves;
    collect_pane_leaves(state.panes, leaves);
    std::optional<std::uint64_t> free_tab;
    // The first tab in tab order that no pane shows and that is not detached; if there is none,
    // the new pane opens empty.
    for (const TabEntry& entry : state.tabs) {
        const bool shown = std::any_of(leaves.begin(), leaves.end(), [&](const PaneLeaf& l) { return l.tab == entry.id; });
        if (!shown && !is_detached(state, entry.id)) {
            free_tab = entry.id;
            break;
        }
    }
    // The id is used up even when the split fails.
    const std::uint64_t new_id = state.next_pane_id++;
    // Focus moves only into a new empty pane. When the new pane took a free tab, the old pane
    // keeps the focus.
    if (split_pane(state.panes, state.focused_pane, direction, new_id, free_tab) && !free_tab) {
        state.focused_pane = new_id;
        state.focus_pane_terminal = true;
    }
}

void close_focused_pane(AppState& state) {
    // A single pane is never closed.
    if (count_panes(state.panes) < 2) return;
    // The tab is read before removal, because the pane is gone afterwards.
    const std::optional<std::uint64_t> closed_tab = find_pane_tab(state.panes, state.focused_pane);
    if (!remove_pane(state.panes, state.focused_pane)) return;
    std::vector<PaneLeaf> leaves;
    collect_pane_leaves(state.panes, leaves);
    // At least one pane remains, since there were two or more before.
    PaneLeaf first = leaves.front();
    // The closed pane's tab moves into the first pane when that pane is empty, so the tab stays on
    // screen.
    if (!first.tab && closed_tab) {
        set_pane_tab(state.panes, first.pane_id, closed_tab);
        first.tab = closed_tab;
    }
    state.focused_pane = first.pane_id;
    state.focus_pane_terminal = true;
    if (!first.tab) return;
    for (std::size_t i = 0; i < state.tabs.size(); ++i) {
        if (state.tabs[i].id != *first.tab) continue;
        state.active_tab = i;
        state.pane_synced_tab = first.tab;
        break;
    }
}

void keep_single_pane(AppState& state) {
    const std::optional<std::uint64_t> tab = find_pane_tab(state.panes, state.focused_pane);
    // The whole tree collapses to one leaf that keeps the focused pane's id and tab; tabs of the
    // other panes are left out of any pane.
    state.panes = PaneNode::leaf(state.focused_pane, tab);
}

void focus_next_pane(AppState& state) {
    if (state.drawing_detached_window) {
        set_status(state, kPanesInMainWindow);
        return;
    }
    std::vector<PaneLeaf> leaves;
    collect_pane_leaves(state.panes, leaves);
    if (leaves.size() < 2) {
        set_status(state, kOnlyOnePane);
        return;
    }
    auto it = std::find_if(leaves.begin(), leaves.end(), [&](const PaneLeaf& l) { return l.pane_id == state.focused_pane; });
    // If the focused pane is not found it counts as the first, so focus goes to the second. The
    // modulo wraps around: with three panes, index 2 moves to 0.
    const std::size_t at = it == leaves.end() ? 0 : static_cast<std::size_t>(it - leaves.begin());
    const PaneLeaf& next = leaves[(at + 1) % leaves.size()];
    state.focused_pane = next.pane_id;
    state.focus_pane_terminal = true;
    if (next.tab) {
        // If the pane's tab has no index, only the pane focus moves.
        if (auto index = tab_index(state, *next.tab)) {
            state.active_tab = *index;
            state.pane_synced_tab = *next.tab;
        }
    }
}

void add_copy_key_window(AppState& state, std::optional<config::SessionProfile> session,
                         std::optional<std::string> public_key_path) {
    // The order is: the session passed in, then the active SSH tab, then the selected session if
    // it is SSH.
    if (!session) session = active_ssh_session(state);
    if (!session) {
        if (auto selected = find_selected_session(state); selected && is_ssh(*selected)) session = std::move(selected);
    }
    if (!session) {
        set_status(state, "Choose an SSH session first: right-click it in the Session Manager and choose Copy Public Key to Server…");
        return;
    }
    if (base::trim_unicode(session->hostname).empty()) {
        set_status(state, "Set the session's host name first");
        return;
    }
    // A port of 0 becomes 22, the SSH port.
    if (session->port == 0) session->port = 22;
    SideWindow window{state.next_window_id++, std::move(*session), std::move(public_key_path), true, nullptr};
    // The service prepares the window when set; otherwise the window is built here.
    if (state.services.prepare_copy_key_window) state.services.prepare_copy_key_window(state, window);
    else
        window.state = std::make_shared<keys::CopyKeyWindow>(
            keys::prepare_copy_key_window(window.id, window.profile, window.public_key_path));
    state.copy_key_windows.push_back(std::move(window));
}

void add_sftp_browser_window(AppState& state, std::optional<config::SessionProfile> session) {
    if (!session) session = active_ssh_session(state);
    if (!session) {
        set_status(state, "Choose an SSH session first: right-click it in the Session Manager and choose SFTP Browser…");
        return;
    }
    if (session->port == 0) session->port = 22;
    SideWindow window{state.next_window_id++, std::move(*session), std::nullopt, true, nullptr};
    if (state.services.open_sftp_browser) state.services.open_sftp_browser(state, window);
    else window.state = std::make_shared<sftp::SftpWindow>(sftp::open_sftp_browser(window.profile));
    state.sftp_windows.push_back(std::move(window));
}

void open_sftp_tab(AppState& state) {
    std::optional<config::SessionProfile> session;
    // From Quick Connect the form's profile is used, so its fields need not be saved first;
    // otherwise the active SSH tab's profile is used.
    if (state.dialog == Dialog::QuickConnect) session = build_quick_connect_profile(state);
    else session = active_ssh_session(state);
    // With no session, Quick Connect opens marked for SFTP, with a message asking for a server.
    if (!session) {
        open_quick_connect(state);
        state.quick_connect.open_sftp = true;
        state.quick_connect.message = kChooseSftpServer;
        return;
    }
    config::SessionProfile& p = *session;
    p.protocol = Protocol::Sftp;
    if (p.port == 0) p.port = 22;
    p.name = fmt::format("SFTP - {}", p.hostname);
    // Id 0 keeps the tab from being tied to a stored session, and logging on connect is turned
    // off.
    p.id = 0;
    p.log_on_connect = false;
    // A failed check is shown in Quick Connect, which opens even when the shortcut came from a
    // tab.
    if (auto problem = config::validate_profile(p, false)) {
        state.quick_connect.message = *problem;
        state.dialog = Dialog::QuickConnect;
        return;
    }
    // The tab starts with an 80×24 grid; a failure to create it is reported in Quick Connect like
    // a failed check.
    auto tab = tab::create_tab(p, "", "", 80, 24, state.services.tab);
    if (!tab) {
        state.quick_connect.message = tab.error();
        state.dialog = Dialog::QuickConnect;
        return;
    }
    add_tab(state, std::move(*tab));
    state.dialog.reset();
}

}  // namespace tarnwick::app
