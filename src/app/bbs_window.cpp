/*
 * Carries out, after the BBS window has been drawn, what its widgets asked for in the frame, and
 * holds the editors for single entries and for the list sources. apply_bbs_window_requests applies
 * one BbsWindowRequests in a fixed order: search, click, close, double click, the lower row's
 * action, then the log-in choice, the entry editor, the lists editor and the removal confirmation.
 * The editors are optionals on the BbsDirectoryWindow: opening fills one, and OK either leaves a
 * problem on it or resets it and writes the result. Each step here that changes the directory is
 * followed by save_bbs_directory_or_report.
 */
#include "app/bbs_window.hpp"

#include "app/session_actions.hpp"
#include "base/utf8.hpp"
#include "bbs/list_download.hpp"
#include "bbs/list_editor.hpp"

#include <set>

namespace tarnwick::app {

namespace {

void run_action(AppState& state, BbsAction action) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    // With nothing selected the id is empty and goes to the lookups below as such.
    const std::string id = window.selected.value_or(std::string());
    switch (action) {
    case BbsAction::Close: window.is_open = false; break;
    case BbsAction::Add: open_bbs_entry_editor(state, true); break;
    case BbsAction::Edit: open_bbs_entry_editor(state, false); break;
    case BbsAction::Lists: open_bbs_lists_editor(state); break;
    case BbsAction::Save: {
        BbsResult saved = connect_bbs_entry(state, id, true);
        // Save shows whichever text comes back, such as "Saved as session Foo." or an error.
        window.notice = saved ? *saved : saved.error();
        break;
    }
    case BbsAction::Connect:
        // Only an error is shown: the kBbsChooseLogin success comes with the log-in choice itself,
        // and a successful open has already set the status.
        if (BbsResult opened = connect_bbs_entry(state, id, false); !opened) window.notice = opened.error();
        break;
    case BbsAction::Remove: {
        const bbsdir::BbsEntry* entry = bbsdir::get_bbs_entry(window.directory, id);
        // Entries of the user's own are removed only after confirmation, through pending_removal
        // and apply_removal_answer; listed entries are removed at once and the selection stays.
        if (entry && entry->source == bbsdir::kManualSource) {
            window.pending_removal = id;
        } else if (bbsdir::remove_bbs_entry(window.directory, id)) {
            // Remove from Recent: the entry goes back to its list; the selection stays.
            bbsdir::save_bbs_directory_or_report(window);
        }
        break;
    }
    case BbsAction::Accept:
        // The directory is saved only when accept_bbs_entry_update reports a change.
        if (bbsdir::accept_bbs_entry_update(window.directory, id)) bbsdir::save_bbs_directory_or_report(window);
        break;
    case BbsAction::Update: bbsdir::start_bbs_list_update(window); break;
    }
}

void apply_lists_editor_buttons(AppState& state, const BbsWindowRequests& requests) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    if (!window.list_editor) return;
    auto& rows = *window.list_editor;
    // An out-of-range row index is ignored. The removal runs before the button, so an OK in the
    // same frame validates the rows left after it.
    if (requests.remove_list_row && *requests.remove_list_row < rows.size())
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*requests.remove_list_row));
    if (!requests.lists) return;
    switch (*requests.lists) {
    case BbsListsButton::Add: rows.emplace_back("New list", "http://"); break;
    case BbsListsButton::RestoreStandard: bbsdir::restore_standard_list_rows(rows); break;
    case BbsListsButton::Ok: accept_bbs_lists_editor(state); break;
    case BbsListsButton::Cancel:
        // Cancel drops the edited rows and the problem text; the directory's lists are not
        // touched.
        window.list_editor.reset();
        window.list_problem.clear();
        break;
    }
}

void apply_removal_answer(AppState& state, bool remove) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    if (!window.pending_removal) return;
    // The id is taken out and the request cleared before acting, so a later answer finds nothing
    // pending and does nothing.
    const std::string id = std::move(*window.pending_removal);
    window.pending_removal.reset();
    if (!remove) return;
    if (bbsdir::remove_bbs_entry(window.directory, id)) {
        // Unlike removing from Recent, a confirmed removal clears the selection, since the entry
        // is gone.
        window.selected.reset();
        bbsdir::save_bbs_directory_or_report(window);
    }
}

}  // namespace

BbsButtonStates bbs_button_states(const bbsdir::BbsEntry* selected, bool update_running) {
    BbsButtonStates s;
    // Update is enabled only while no update runs; without a selection the connect, edit and
    // remove buttons stay off.
    s.update = !update_running;
    s.update_label = update_running ? "Updating…" : "Update lists";
    if (!selected) return s;
    const bool own = selected->source == bbsdir::kManualSource;
    s.connect = true;
    s.edit = true;
    s.edit_label = own ? "Edit…" : "Copy and edit…";
    s.remove_label = own ? "Remove" : "Remove from Recent";
    // Own entries can always be removed; a listed one only when it is not built in and has been
    // connected to, that is, removed from Recent. A built-in entry is never removable.
    s.remove = own || (selected->source != bbsdir::kBuiltinSource && !selected->lastConnected.empty());
    s.accept_shown = selected->newer.has_value();
    return s;
}

const bbsdir::BbsEntry* selected_bbs_entry(const AppState& state) {
    const bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    // Null both without a selection and when the selected id is no longer in the directory.
    return window.selected ? bbsdir::get_bbs_entry(window.directory, *window.selected) : nullptr;
}

void apply_bbs_window_requests(AppState& state, BbsWindowRequests requests) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    if (requests.search_changed) window.regroup = true;
    // The click is applied before the action, so a button pressed in the same frame acts on the
    // row just clicked; a double click below overrides it.
    if (requests.clicked) window.selected = std::move(*requests.clicked);
    if (requests.closed || requests.action == BbsAction::Close) window.is_open = false;
    // A double click selects and connects in one step; only an error reaches the notice.
    if (requests.double_clicked) {
        window.selected = *requests.double_clicked;
        if (BbsResult opened = connect_bbs_entry(state, *requests.double_clicked, false); !opened)
            window.notice = opened.error();
    }
    // Close was already applied above, so it is not run twice.
    if (requests.action && requests.action != BbsAction::Close) run_action(state, *requests.action);
    if (requests.login) answer_bbs_login_choice(state, *requests.login);
    if (requests.editor == BbsEditorButton::Ok) accept_bbs_entry_editor(state);
    else if (requests.editor == BbsEditorButton::Cancel) window.editor.reset();
    apply_lists_editor_buttons(state, requests);
    if (requests.confirm_removal) apply_removal_answer(state, *requests.confirm_removal);
}

void open_bbs_entry_editor(AppState& state, bool add) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    bbsdir::BbsEntryEditor editor;
    if (add) {
        editor.title = "Add a BBS";
        // A new entry starts as Telnet on port 23.
        editor.entry.protocol = "Telnet";
        editor.entry.port = 23;
    } else {
        const bbsdir::BbsEntry* entry = selected_bbs_entry(state);
        // Edit with no valid selection opens no editor.
        if (!entry) return;
        if (entry->source == bbsdir::kManualSource) {
            editor.title = "Edit BBS";
            editor.entry = *entry;
            // `editing` holds the id so OK changes this entry in place; a copy of a listed entry
            // has none and is added as a new entry.
            editor.editing = entry->id;
        } else {
            // A listed entry is copied with the user's choices in it; the listed one stays as it is.
            editor.title = "Copy to your BBS systems";
            editor.entry = bbsdir::apply_bbs_entry_override(*entry);
        }
    }
    editor.port = std::to_string(editor.entry.port);
    window.editor = std::move(editor);
}

void accept_bbs_entry_editor(AppState& state) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    if (!window.editor) return;
    bbsdir::BbsEntryEditor& editor = *window.editor;
    // The port text is trimmed before parsing; 0 or unreadable text is refused below.
    const std::optional<std::uint16_t> port = parse_port_text(base::trim_unicode(editor.port));
    bbsdir::BbsEntry& e = editor.entry;
    // The four text fields are trimmed in place, so an editor kept open by a problem shows the
    // trimmed values.
    for (std::string* text : {&e.name, &e.host, &e.username, &e.description}) *text = std::string(base::trim_unicode(*text));
    // A host containing any white space is refused like an empty one.
    if (e.name.empty() || e.host.empty() || bbsdir::contains_white_space(e.host)) {
        editor.problem = bbsdir::kEntryNeedsNameAndAddress;
        return;
    }
    if (!port || *port == 0) {
        editor.problem = bbsdir::kEntryPortProblem;
        return;
    }
    e.port = *port;
    // Moved out before the reset, which destroys the editor that `editor` refers to.
    bbsdir::BbsEntryEditor done = std::move(editor);
    window.editor.reset();
    if (!done.editing) {
        // add_bbs_entry's returned id becomes the selection.
        window.selected = bbsdir::add_bbs_entry(window.directory, std::move(done.entry));
    } else if (bbsdir::BbsEntry* current = bbsdir::get_bbs_entry(window.directory, *done.editing)) {
        // Only the six edited fields: a use, a newer address or a log-in choice recorded while the
        // editor was open stays.
        current->name = std::move(done.entry.name);
        current->protocol = std::move(done.entry.protocol);
        current->host = std::move(done.entry.host);
        current->port = done.entry.port;
        current->username = std::move(done.entry.username);
        current->description = std::move(done.entry.description);
        window.selected = *done.editing;
    } else {
        // The edited id is no longer in the directory, so the whole edited entry goes to
        // put_bbs_entry under that id.
        window.selected = *done.editing;
        bbsdir::put_bbs_entry(window.directory, std::move(done.entry));
    }
    bbsdir::save_bbs_directory_or_report(window);
}

void open_bbs_lists_editor(AppState& state) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    // The editor works on rows collected from the current lists; the directory changes only on OK.
    window.list_editor = bbsdir::collect_bbs_list_rows(window.directory.lists);
    window.list_problem.clear();
}

void accept_bbs_lists_editor(AppState& state) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    if (!window.list_editor) return;
    // The first bad row keeps the editor open with its message; nothing is applied.
    if (auto bad = bbsdir::first_bad_list_row(*window.list_editor)) {
        window.list_problem = bbsdir::bad_list_row_message(*bad);
        return;
    }
    std::vector<bbsdir::ListSource> lists = bbsdir::apply_edited_bbs_lists(*window.list_editor, window.directory.lists);
    window.list_editor.reset();
    window.list_problem.clear();
    // The transparent comparator lets the set be searched by string_view without building strings.
    std::set<std::string, std::less<>> names;
    for (const bbsdir::ListSource& list : lists) names.insert(list.name);
    // Entries are filtered by the kept list names before the lists themselves are replaced.
    bbsdir::retain_listed_bbs_entries(window.directory.entries, names);
    window.directory.lists = std::move(lists);
    bbsdir::save_bbs_directory_or_report(window);
}

std::string port_field_for_protocol(std::string_view port_field, std::string_view protocol) {
    const std::optional<std::uint16_t> port = parse_port_text(base::trim_unicode(port_field));
    // A port of the user's own keeps the untrimmed field: "2323" stays for any type, while "22"
    // switched to Telnet becomes "23". Empty or unreadable text becomes the standard port too.
    if (port && *port != 22 && *port != 23 && *port != 513) return std::string(port_field);
    // Any type other than RLogin or SSH2 gets "23".
    return protocol == "RLogin" ? "513" : protocol == "SSH2" ? "22" : "23";
}

void open_bbs_directory(AppState& state) {
    bbsdir::load_bbs_directory(state.bbs_directory);
    state.bbs_directory.is_open = true;
}

}  // namespace tarnwick::app
