/*
 * Builds the entries of the Session Manager's row and folder context menus and carries out the
 * chosen entry after the panel is drawn. Session rows are looked up again by id when a command
 * runs, so a row deleted in the meantime is ignored. Commands that need a second step, such as
 * deleting sessions or applying BBS settings, only record a confirmation. Duplicate is the only
 * command here that changes and writes the settings directly.
 */
#include "app/session_menus.hpp"

#include "app/session_actions.hpp"
#include "app/session_list.hpp"
#include "app/shortcut_actions.hpp"
#include "config/settings_store.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace tarnwick::app {

namespace {

// A pointer into the settings vector. It is valid only until the session list grows or shrinks.
const config::SessionProfile* saved_session(const AppState& state, std::uint64_t id) {
    const auto& sessions = state.settings.sessions;
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](const config::SessionProfile& s) { return s.id == id; });
    return it == sessions.end() ? nullptr : &*it;
}

// Copies the selection in ascending id order, so later commands see the same ids even if the
// selection changes.
std::vector<std::uint64_t> selected_ids(const AppState& state) {
    return {state.selected_sessions.begin(), state.selected_sessions.end()};
}

// Only SSH2 and SFTP sessions get the SFTP browser and key-copy entries.
bool offers_ssh_entries(const config::SessionProfile& row) {
    return row.protocol == config::Protocol::Ssh2 || row.protocol == config::Protocol::Sftp;
}

}  // namespace

void adjust_selection_for_menu(AppState& state, std::uint64_t row_id) {
    if (!state.selected_sessions.contains(row_id)) state.selected_sessions = {row_id};
}

std::vector<SessionMenuEntry> session_menu_entries(const AppState& state, const config::SessionProfile& row) {
    using C = SessionMenuCommand;
    // An empty selection counts as one. The clicked row then reads as a single session, and a
    // selection of 3 gives "Connect 3 Sessions".
    const std::size_t n = std::max<std::size_t>(1, state.selected_sessions.size());
    std::vector<SessionMenuEntry> entries;
    entries.push_back({C::Connect, n == 1 ? std::string("Connect") : fmt::format("Connect {} Sessions", n)});
    entries.push_back({C::Properties, "Properties…"});
    entries.push_back({C::ApplyBbsSettings, "Apply BBS Settings…"});
    // The entries that act on a single row's session are left out when several sessions are
    // selected.
    if (n == 1 && offers_ssh_entries(row)) {
        entries.push_back({C::SftpBrowser, "SFTP Browser…"});
        entries.push_back({C::CopyPublicKey, "Copy Public Key to Server…"});
    }
    if (n == 1) entries.push_back({C::Duplicate, "Duplicate"});
    // Delete is the only entry with a separator before it.
    entries.push_back({C::Delete, "Delete…", true});
    return entries;
}

void run_session_menu_command(AppState& state, const SessionMenuRequest& request,
                              std::vector<config::SessionProfile>& sessions_to_open) {
    using C = SessionMenuCommand;
    const config::SessionProfile* row = saved_session(state, request.row_id);
    if (!row) return;
    const std::vector<std::uint64_t> ids = selected_ids(state);
    switch (request.command) {
    case C::Connect:
        // Selected ids whose session is gone are skipped. The others are copied, because opening
        // tabs is done by the caller later.
        for (std::uint64_t id : ids)
            if (const config::SessionProfile* s = saved_session(state, id)) sessions_to_open.push_back(*s);
        break;
    case C::Properties: open_session_options_for_selection(state, ids); break;
    // Applying BBS settings and deleting only record a confirmation that names the selected ids.
    // Nothing changes until it is answered.
    case C::ApplyBbsSettings: state.confirmation = Confirmation{ConfirmationKind::ApplyBbsSettings, ids, {}, 0}; break;
    // These use the clicked row rather than the selection; the menu offers them only when one
    // session is selected.
    case C::SftpBrowser: add_sftp_browser_window(state, *row); break;
    case C::CopyPublicKey: add_copy_key_window(state, *row, std::nullopt); break;
    case C::Duplicate: duplicate_session(state, request.row_id); break;
    case C::Delete: state.confirmation = Confirmation{ConfirmationKind::DeleteSessions, ids, {}, 0}; break;
    }
}

void run_folder_menu_command(AppState& state, const FolderMenuRequest& request) {
    using C = FolderMenuCommand;
    switch (request.command) {
    case C::NewSessionInFolder:
        // The wizard whatever the "use the wizard" switch says.
        open_new_session_wizard(state, false);
        // The folder is set after the wizard opens, on the profile the wizard edits.
        state.wizard_profile.folder = request.folder;
        break;
    // Replaces the whole selection, including sessions selected in other folders.
    case C::SelectAllInFolder: state.selected_sessions = folder_session_id_set(state.settings.sessions, request.folder); break;
    case C::ApplyBbsSettingsToFolder:
        state.confirmation = Confirmation{ConfirmationKind::ApplyBbsSettings,
                                          collect_folder_session_ids(state.settings.sessions, request.folder), {}, 0};
        break;
    }
}

std::optional<std::uint64_t> duplicate_session(AppState& state, std::uint64_t id) {
    const config::SessionProfile* row = saved_session(state, id);
    if (!row) return std::nullopt;
    // Copied before the list grows: appending may move every saved session.
    config::SessionProfile copy = *row;
    copy.id = config::allocate_session_id(state.settings);
    // "Router" becomes "Router (copy)". A second duplicate of the same session gets the same name.
    copy.name = fmt::format("{} (copy)", copy.name);
    state.settings.sessions.push_back(std::move(copy));
    // The id is read back from the list because the copy was moved into it.
    const std::uint64_t new_id = state.settings.sessions.back().id;
    persist_settings(state);
    return new_id;
}

}  // namespace tarnwick::app
