/*
 * Turns terminal-view requests, named button actions and menu commands into effects on one tab.
 * Each public entry resolves its target (the active tab, or the tab found again by recorded id
 * before each action) and passes a possibly null TabEntry pointer to an internal helper. Helpers
 * check for a missing tab and for RDP tabs, then send input, paste, copy, search, log or open a
 * file chooser, and report the outcome through set_status. A multi-line paste, an upload, or a log
 * without a named file leaves a pending Confirmation or PendingChooser holding the tab id, so the
 * later answer reaches that tab.
 */
#include "app/terminal_actions.hpp"

#include "app/clipboard.hpp"
#include "app/dialogs/confirmations.hpp"
#include "app/session_actions.hpp"
#include "app/tab_pass.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tab/paste.hpp"
#include "tab/screen_text.hpp"
#include "tab/send_input.hpp"
#include "tab/session_log.hpp"
#include "tab/tab_transfers.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace tarnwick::app {

namespace {

// Each internal action takes the tab it acts on, resolved by its caller: the active tab, or
// the tab a recorded id names. Null: no tab.
using Target = TabEntry*;

// True, with a status naming the feature, only for an RDP tab; a null target gives false, so
// callers that need a tab still check it themselves.
bool refuse_rdp(AppState& state, Target target, std::string_view feature) {
    if (!target || !target->tab->rdp) return false;
    set_status(state, fmt::format("{} is not available for RDP sessions.", feature));
    return true;
}

// When the profile asks for it, the view snaps back to the live screen (offset 0) before the input
// goes out; text takes the text path, and raw bytes are sent unchanged.
void send_typed(Target target, std::string_view payload, bool text) {
    if (!target) return;
    if (target->tab->profile.scroll_on_key) target->view.scroll_offset = 0;
    if (text) tab::send_input_text(*target->tab, payload);
    else tab::send_input_bytes(*target->tab, payload);
}

// The clipboard is read before the empty and null checks, so it is read even with no tab. The
// pending confirmation keeps the text and the tab id, not the pointer, so the answer finds the tab
// again.
void paste_into(AppState& state, Target target, std::optional<std::string> given) {
    std::string text = given ? std::move(*given) : read_desktop_clipboard(state);
    if (text.empty() || !target) return;
    const tab::Tab& tab = *target->tab;
    const bool bracketed = tab.emulator && tab.emulator->screen.has_mode(vt100::bracketed_paste);
    // Asks only when the setting is on and the remote program has not enabled bracketed paste, or
    // the profile ignores it: setting on, mode set and not ignored means no question. A tab
    // without an emulator counts as not bracketed.
    const bool confirm = state.settings.confirm_multiline_paste && (!bracketed || tab.profile.ignore_bracketed);
    if (confirm && paste_has_several_lines(text)) {
        state.confirmation = Confirmation{ConfirmationKind::PasteLines, {}, std::move(text), target->id};
        return;
    }
    tab::paste_text(*target->tab, std::move(text));
}

void copy_selection_of(AppState& state, ToolkitContext& toolkit, Target target) {
    if (!target) return;
    if (target->tab->rdp) {
        set_status(state, "Copy text in the remote desktop; the clipboard is shared with it when Clipboard is on.");
        return;
    }
    // A selection whose end left the scrollback has nothing left to copy; one whose start
    // left copies from the first row still there, never from a row that was not selected.
    auto text = tab::current_selection_text(target->tab->emulator->screen, target->view.selection);
    // A missing selection and an empty one get the same hint.
    if (!text || text->empty()) {
        set_status(state, kSelectFirst);
        return;
    }
    toolkit.copy_text(*text);
    set_status(state, "Selection copied");
}

// Copies the whole terminal text to the clipboard; the view's selection is left as it was.
void select_all(AppState& state, ToolkitContext& toolkit, Target target) {
    if (refuse_rdp(state, target, "Select All") || !target) return;
    toolkit.copy_text(tab::all_terminal_text(target->tab->emulator->screen));
    set_status(state, "All terminal text copied");
}

// The screen is reset first, then the view state is replaced with a fresh one, which drops the
// scroll offset, selection and find match that referred to the old rows.
void clear_scrollback_of(AppState& state, Target target) {
    if (refuse_rdp(state, target, "Clear Scrollback") || !target) return;
    tab::reset_screen(*target->tab);
    target->view = TabViewState{};
}

// An empty search text opens the Find dialog instead of searching, even with no tab. Otherwise
// find_active is set, and the status stays at kNoMatch unless a match is found.
void find_in(AppState& state, Target target, bool forward) {
    if (refuse_rdp(state, target, "Find")) return;
    if (state.find_text.empty()) {
        state.dialog = Dialog::Find;
        return;
    }
    state.find_active = true;
    std::string status = kNoMatch;
    if (target) {
        const vt100::Screen& screen = target->tab->emulator->screen;
        const vt100::Grid& grid = screen.active_grid();
        // Stored matches use absolute rows that include the rows dropped from the front of the
        // grid, so they stay correct when the scrollback is trimmed. The search works in
        // grid-relative rows. A stored match whose row has been dropped is ignored, and the search
        // starts afresh.
        const std::uint64_t base = grid.dropped_rows;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> start;
        if (const auto& last = target->view.find_match; last && last->row >= base)
            start = std::pair{last->row - base, last->start_col};
        // Cleared before searching, so a failed search leaves no stale highlight.
        target->view.find_match.reset();
        auto match = forward ? tab::find_next(screen, state.find_text, start)
                             : tab::find_previous(screen, state.find_text, start);
        if (match) {
            target->view.find_match = tab::FindMatch{match->row + base, match->start_col, match->length};
            const std::uint64_t rows = grid.size.rows;
            const std::uint64_t total = grid.buffer_size();
            const std::uint64_t scrollback = grid.scrollback_size();
            const std::uint64_t top = total > rows ? total - rows : 0;
            // top is the buffer row where the live screen begins. Example: 24 rows and a buffer of
            // 124 give top 100. A match at row 40 gives lead 40-12=28 and offset 72, capped at the
            // scrollback size, which puts the match 12 rows below the view's top. A match at or
            // below top shows the live screen.
            if (match->row < top) {
                const std::uint64_t lead = match->row > rows / 2 ? match->row - rows / 2 : 0;
                target->view.scroll_offset = static_cast<std::size_t>(std::min(scrollback, top - lead));
            } else {
                target->view.scroll_offset = 0;
            }
            // The line number shown is grid-relative and counted from 1.
            status = fmt::format("Found “{}” on terminal line {}", state.find_text, match->row + 1);
        }
    }
    set_status(state, std::move(status));
}

void send_break_in(AppState& state, Target target) {
    if (!target) return;
    if (refuse_rdp(state, target, "Send Break")) return;
    tab::Tab& tab = *target->tab;
    if (!tab.connection) {
        set_status(state, "The session is not connected.");
        return;
    }
    // The break length comes from the profile; when the send fails, its error text becomes the
    // status.
    auto sent = connection::send_break(*tab.connection, tab.profile.break_ms);
    set_status(state, sent ? std::string("Break sent") : sent.error());
}

void toggle_logging_in(AppState& state, ToolkitContext& toolkit, Target target) {
    if (refuse_rdp(state, target, "Logging") || !target) return;
    tab::Tab& tab = *target->tab;
    if (tab.session_log || !base::trim_unicode(tab.profile.log_path).empty()) {
        // Stopping, or starting in the session's own log file: nothing to ask.
        auto no_chooser = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        if (auto message = tab::toggle_tab_logging(tab, no_chooser)) set_status(state, std::move(*message));
        return;
    }
    // With no log running and no path in the profile, a save chooser proposes the tab title plus
    // .log, with characters unsafe in file names replaced. The request records the tab id so the
    // chosen file is used for that tab.
    std::string name;
    tab::replace_unsafe_file_name_chars(tab.title, name);
    PendingChooser request;
    request.purpose = ChooserPurpose::SessionLog;
    request.tab_id = target->id;
    FileDialog dialog;
    dialog.proposed_name = name + ".log";
    start_chooser(state, toolkit, std::move(request), ChooserKind::Save, dialog);
}

void start_upload_in(AppState& state, ToolkitContext& toolkit, Target target, transfer::TransferKind kind) {
    if (refuse_rdp(state, target, "File transfer") || !target) return;
    // A disconnected tab gets a hint instead of a chooser. The chooser's title is the transfer
    // kind's display name, and it starts in the tab's upload folder.
    if (target->tab->connection_state == tab::ConnectionState::Disconnected) {
        set_status(state, "Connect first");
        return;
    }
    // The chooser may answer after the user has switched or closed tabs: the files go to the
    // tab they were chosen for, or nowhere.
    PendingChooser request;
    request.purpose = ChooserPurpose::Upload;
    request.tab_id = target->id;
    request.kind = kind;
    FileDialog dialog;
    dialog.title = std::string(transfer::transfer_kind_display_name(kind));
    dialog.start_dir = upload_start_dir(*target->tab);
    start_chooser(state, toolkit, std::move(request), ChooserKind::OpenFiles, dialog);
}

// Escapes are expanded first, and sendline adds CR unless the expansion flagged no line end. Pure
// ASCII bytes go out raw. Anything else is decoded lossily as UTF-8 and sent as text, so invalid
// bytes arrive as replacement characters. The tab is checked only after the expansion.
void send_escaped(Target target, std::string_view value, bool line) {
    base::EscapedText expanded = base::expand_escapes(value);
    if (line && !expanded.no_line_end) expanded.bytes.push_back('\r');
    if (!target) return;
    std::string text = base::decode_utf8_lossy(expanded.bytes);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) tab::send_input(*target->tab, expanded.bytes);
    else tab::send_input_text(*target->tab, text);
}

void run_button_in(AppState& state, ToolkitContext& toolkit, Target target, std::string_view action,
                   std::string_view value) {
    // Names are matched exactly, and an unknown name has no effect. find opens the dialog without
    // searching. The tab-switching names ignore the target; reconnect and disconnect do nothing
    // without one.
    if (action == "send" || action == "sendline") send_escaped(target, value, action == "sendline");
    else if (action == "copy") copy_selection_of(state, toolkit, target);
    else if (action == "paste") paste_into(state, target, std::nullopt);
    else if (action == "find") state.dialog = Dialog::Find;
    else if (action == "clear") clear_scrollback_of(state, target);
    else if (action == "log") toggle_logging_in(state, toolkit, target);
    else if (action == "break") send_break_in(state, target);
    else if (action == "next-tab") select_next_tab(state, true);
    else if (action == "previous-tab") select_next_tab(state, false);
    else if (action == "reconnect") {
        if (target) reconnect_entry(*target);
    } else if (action == "disconnect") {
        if (target) tab::disconnect_tab(*target->tab);
    }
}

void run_action(AppState& state, ToolkitContext& toolkit, Target target, tab::TerminalAction& action) {
    // Dispatches on the TerminalAction alternative. Paste moves its text out of the action, which
    // is why actions are taken by non-const reference. CopyText goes straight to the clipboard
    // with no tab or RDP check.
    std::visit(
        [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, tab::SendBytes>) send_typed(target, a.bytes, false);
            else if constexpr (std::is_same_v<A, tab::SendText>) send_typed(target, a.text, true);
            else if constexpr (std::is_same_v<A, tab::Paste>) paste_into(state, target, std::move(a.text));
            else if constexpr (std::is_same_v<A, tab::CopySelection>) copy_selection_of(state, toolkit, target);
            else if constexpr (std::is_same_v<A, tab::CopyText>) toolkit.copy_text(a.text);
            else if constexpr (std::is_same_v<A, tab::SelectAll>) select_all(state, toolkit, target);
            else if constexpr (std::is_same_v<A, tab::ClearScrollback>) clear_scrollback_of(state, target);
            else if constexpr (std::is_same_v<A, tab::Find>) state.dialog = Dialog::Find;
            else if constexpr (std::is_same_v<A, tab::ButtonAction>) run_button_in(state, toolkit, target, a.action, a.value);
        },
        action);
}

}  // namespace

std::string read_desktop_clipboard(const AppState& state) {
    // A read_clipboard service set in the state takes precedence. Otherwise read_clipboard_text
    // gets a sources object with only its X11 reader set.
    if (state.services.read_clipboard) return state.services.read_clipboard();
    ClipboardSources sources;
    sources.x11 = [] { return read_x11_clipboard(); };
    return read_clipboard_text(sources);
}

void apply_terminal_actions(AppState& state, ToolkitContext& toolkit, std::vector<tab::TerminalAction> actions) {
    // active_entry is resolved again for each action, so an action that switches tabs sends the
    // ones after it to the new active tab.
    for (tab::TerminalAction& action : actions) run_action(state, toolkit, active_entry(state), action);
}

void apply_tab_actions(AppState& state, ToolkitContext& toolkit, std::uint64_t tab_id,
                       std::vector<tab::TerminalAction> actions) {
    for (tab::TerminalAction& action : actions) {
        // The tab is looked up again before each action because earlier actions may change the tab
        // list. The first miss drops the remaining actions.
        TabEntry* target = find_tab(state, tab_id);
        if (!target) return;
        run_action(state, toolkit, target, action);
    }
}

void run_button_action(AppState& state, ToolkitContext& toolkit, std::string_view action, std::string_view value) {
    run_button_in(state, toolkit, active_entry(state), action, value);
}

// Line counting is left to paste_line_count; any count above one calls for a confirmation.
bool paste_has_several_lines(std::string_view text) { return tab::paste_line_count(text) > 1; }

void paste_into_active_tab(AppState& state, std::optional<std::string> text) {
    paste_into(state, active_entry(state), std::move(text));
}

void confirm_paste_lines(AppState& state) {
    // Does nothing unless a PasteLines confirmation is pending; a yes goes through the common
    // confirmation path, which carries out the stored paste.
    if (state.confirmation && state.confirmation->kind == ConfirmationKind::PasteLines) answer_confirmation(state, true);
}

void copy_selection(AppState& state, ToolkitContext& toolkit) { copy_selection_of(state, toolkit, active_entry(state)); }

void find_in_active_tab(AppState& state, bool forward) { find_in(state, active_entry(state), forward); }

void send_break_to_active_tab(AppState& state) { send_break_in(state, active_entry(state)); }

void clear_scrollback(AppState& state) { clear_scrollback_of(state, active_entry(state)); }

bool refuse_for_rdp_tab(AppState& state, std::string_view feature) {
    return refuse_rdp(state, active_entry(state), feature);
}

void send_command_window_line(AppState& state) {
    if (state.command_text.empty()) return;
    // The RDP refusal applies only when sending to the active tab. When sending to all tabs,
    // entries without a tab or with a disconnected one are skipped.
    if (!state.send_to_all_tabs && refuse_for_rdp_tab(state, "The Command Window")) return;
    // The history keeps the text as typed, including any trailing line ends.
    state.command_history.push_back(state.command_text);
    // Trailing LFs are stripped and a single CR is added, so "ls\n\n" goes out as "ls\r". The
    // input is cleared afterwards even when there was no active tab to send to.
    std::string line = state.command_text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line.push_back('\r');
    if (state.send_to_all_tabs) {
        for (TabEntry& entry : state.tabs)
            if (entry.tab && entry.tab->connection_state != tab::ConnectionState::Disconnected)
                tab::send_input_text(*entry.tab, line);
    } else if (TabEntry* entry = active_entry(state)) {
        tab::send_input_text(*entry->tab, line);
    }
    state.command_text.clear();
}

void start_upload(AppState& state, ToolkitContext& toolkit, transfer::TransferKind kind) {
    start_upload_in(state, toolkit, active_entry(state), kind);
}

void upload_with_zmodem(AppState& state, ToolkitContext& toolkit) {
    TabEntry* entry = active_entry(state);
    if (!entry) {
        set_status(state, "Open a session first");
        return;
    }
    // Unlike start_upload, this reports a missing tab and refuses while the tab already has a
    // zmodem session or a transfer.
    if (entry->tab->zmodem || entry->tab->transfer) {
        set_status(state, "A file transfer is already running");
        return;
    }
    start_upload_in(state, toolkit, entry, transfer::TransferKind::ZmodemUpload);
}

void toggle_session_logging(AppState& state, ToolkitContext& toolkit) {
    toggle_logging_in(state, toolkit, active_entry(state));
}

}  // namespace tarnwick::app
