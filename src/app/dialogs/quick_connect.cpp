/*
 * Applies the Quick Connect window's outcome. The close box only closes, and Cancel saves only the
 * show-at-startup choice. Connect or Save builds a profile from the form and validates it; when
 * saving is asked for, save_record writes it, reusing the session an earlier try of the same form
 * saved. Connect then opens a terminal tab, or an SFTP tab with the dialog set back to Quick
 * Connect.
 */
#include "app/dialogs/quick_connect.hpp"

#include "app/session_actions.hpp"
#include "app/shortcut_actions.hpp"
#include "config/settings_store.hpp"
#include "config/validation.hpp"

#include <algorithm>

namespace tarnwick::app {

namespace {

using config::Protocol;

// Saves the record. A refused opening brings the dialog back with the form; its retry replaces
// the session that the first try saved instead of adding another.
void save_record(AppState& state, config::SessionProfile& record) {
    std::vector<config::SessionProfile>& sessions = state.settings.sessions;
    auto earlier = state.quick_connect.saved_id
                       ? std::find_if(sessions.begin(), sessions.end(),
                                      [&](const config::SessionProfile& s) { return s.id == *state.quick_connect.saved_id; })
                       : sessions.end();
    // A saved_id that is no longer among the sessions falls back to a fresh id.
    if (earlier != sessions.end()) {
        // Keeping the id and uid makes the retry overwrite the earlier session rather than add a
        // duplicate.
        record.id = earlier->id;
        record.uid = earlier->uid;
        *earlier = record;
    } else {
        record.id = config::allocate_session_id(state.settings);
        sessions.push_back(record);
    }
    state.quick_connect.saved_id = record.id;
    persist_settings(state);
}

}  // namespace

void choose_quick_connect_protocol(QuickConnectForm& form, config::Protocol protocol) {
    if (form.protocol == protocol) return;
    form.protocol = protocol;
    // The port resets to the protocol's default, and the SFTP flag follows the protocol.
    form.port_text = std::to_string(config::default_port(protocol));
    form.open_sftp = protocol == Protocol::Sftp;
}

void apply_quick_connect(AppState& state, bool open, QuickConnectAction action) {
    if (!open) {
        state.dialog.reset();
        return;
    }
    if (action == QuickConnectAction::Nothing) return;
    // The startup choice is copied for every action except the close box.
    state.settings.quick_at_startup = state.quick_connect.show_at_startup;
    if (action == QuickConnectAction::Cancel) {
        persist_settings(state);
        state.dialog.reset();
        return;
    }
    config::SessionProfile record = build_quick_connect_profile(state);
    // A problem keeps the dialog open with its message, and nothing is saved.
    if (auto problem = config::validate_profile(record, false)) {
        state.quick_connect.message = *problem;
        return;
    }
    complete_session_name(record);
    // Save always writes the record; Connect writes it only with the form's save option set.
    if (action == QuickConnectAction::Save || state.quick_connect.save_session) save_record(state, record);
    if (action == QuickConnectAction::Save) {
        set_status(state, "Session saved");
        state.dialog.reset();
        return;
    }
    state.dialog.reset();
    if (state.quick_connect.open_sftp || record.protocol == Protocol::Sftp) {
        // For SFTP the dialog is set to Quick Connect again, and open_sftp_tab is given the state
        // rather than the record.
        state.dialog = Dialog::QuickConnect;
        open_sftp_tab(state);
        return;
    }
    open_session_tab(state, std::move(record));
}

}  // namespace tarnwick::app
