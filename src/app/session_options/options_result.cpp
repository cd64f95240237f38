#include "app/session_options/options_result.hpp"

#include "app/session_actions.hpp"
#include "base/utf8.hpp"
#include "config/settings_store.hpp"
#include "config/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace tarnwick::app {

using config::ProfileField;
using config::SessionProfile;

namespace {

constexpr const char* kDeletedMeanwhile = "This session was deleted while the dialog was open; nothing was saved.";

bool same_setting(const SessionProfile& a, const SessionProfile& b, ProfileField field) {
    switch (field) {
#define TARNWICK_SAME_FIELD(kind, key, def) \
    case ProfileField::key: return a.key == b.key;
        TARNWICK_SESSION_PROFILE_FIELDS(TARNWICK_SAME_FIELD)
#undef TARNWICK_SAME_FIELD
    }
    return true;
}

// The members that name one session; editing several never copies them from the first.
bool names_one_session(ProfileField field) {
    switch (field) {
    case ProfileField::id:
    case ProfileField::uid:
    case ProfileField::modified:
    case ProfileField::name:
    case ProfileField::hostname:
    case ProfileField::description: return true;
    default: return false;
    }
}

// OK or Connect on one session, a new one or the default session.
void store_one(AppState& state, bool connect) {
    SessionOptionsEditor& editor = state.options_editor;
    SessionProfile edited = editor.profile;
    // A saved session keeps a name whichever button stores it; a new one may connect unnamed.
    const bool require_name = !editor.editing_defaults && (!connect || editor.editing_id.has_value());
    // The default session has no host of its own; every other check still holds for it.
    if (auto problem = config::validate_profile(edited, require_name, !editor.editing_defaults)) {
        editor.message = std::move(*problem);
        return;
    }
    if (editor.editing_defaults) {
        state.settings.default_session = std::move(edited);
        const bool written = persist_settings(state);
        state.dialog.reset();
        if (written) set_status(state, "Default session saved");
        return;
    }
    auto& sessions = state.settings.sessions;
    if (editor.editing_id) {
        auto it = std::ranges::find_if(sessions, [&](const SessionProfile& s) { return s.id == *editor.editing_id; });
        if (it == sessions.end()) {
            editor.message = kDeletedMeanwhile;
            return;
        }
        *it = edited;
    } else if (!base::trim_unicode(edited.name).empty()) {
        if (edited.id == 0 || std::ranges::any_of(sessions, [&](const SessionProfile& s) { return s.id == edited.id; }))
            edited.id = config::allocate_session_id(state.settings);
        // Stored as a new session: a sync identity copied from a session deleted since would
        // have the next sync delete this one with it.
        edited.uid.clear();
        edited.modified = 0;
        sessions.push_back(edited);
        state.selected_sessions = {edited.id};
    }
    const bool written = persist_settings(state);
    apply_edited_profile_to_tabs(state, edited, !connect && !editor.editing_id);
    state.dialog.reset();
    if (written) set_status(state, "Session settings saved");
    if (connect) open_session_tab(state, std::move(edited));
}

// OK on several sessions: the settings changed from the first session's opening copy go into
// every selected session.
void store_several(AppState& state) {
    SessionOptionsEditor& editor = state.options_editor;
    if (!editor.baseline) {
        state.dialog.reset();
        return;
    }
    const SessionProfile& working = editor.profile;
    const SessionProfile& baseline = *editor.baseline;
    const std::vector<ProfileField> changed = changed_settings(working, baseline);
    if (changed.empty()) {
        state.dialog.reset();
        set_status(state, "Nothing was changed");
        return;
    }
    // A port that followed the protocol's change is the new protocol's default; sessions on a
    // port of their own keep it.
    const bool port_follows = std::ranges::find(changed, ProfileField::protocol) != changed.end() &&
                              working.port == config::default_port(working.protocol) &&
                              (baseline.port == 0 || baseline.port == config::default_port(baseline.protocol));
    const std::unordered_set<std::uint64_t> wanted(editor.edit_ids.begin(), editor.edit_ids.end());
    auto& sessions = state.settings.sessions;
    auto merge_into = [&](SessionProfile& target) {
        const bool keeps_port =
            port_follows && target.port != 0 && target.port != config::default_port(target.protocol);
        for (ProfileField field : changed)
            if (field != ProfileField::port || !keeps_port) copy_setting(target, working, field);
    };
    // Every merged session is checked before any is changed: one change must not leave a session
    // that opened before unable to open. The check works on one scratch copy, assigned over for
    // each session, so that it reuses its buffers.
    std::vector<std::size_t> targets;
    targets.reserve(wanted.size());
    SessionProfile scratch;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const SessionProfile& old = sessions[i];
        if (!wanted.contains(old.id)) continue;
        scratch = old;
        merge_into(scratch);
        if (auto problem = config::validate_profile(scratch, false); problem && !config::validate_profile(old, false)) {
            editor.message = fmt::format("{}: {}", old.name, *problem);
            return;
        }
        targets.push_back(i);
    }
    for (std::size_t i : targets) merge_into(sessions[i]);
    for (std::size_t i : targets) apply_edited_profile_to_tabs(state, sessions[i], false);
    const bool written = persist_settings(state);
    state.dialog.reset();
    if (written) set_status(state, fmt::format("{} setting(s) changed in {} sessions", changed.size(), targets.size()));
}

}  // namespace

OptionsPageContext options_page_context(const AppState& state, std::vector<std::string> serial_ports,
                                        std::vector<std::string> credential_names,
                                        std::vector<std::pair<std::string, std::string>> button_bars) {
    OptionsPageContext context;
    context.serial_ports = std::move(serial_ports);
    context.credential_names = std::move(credential_names);
    context.button_bar_choices = std::move(button_bars);
    context.shared_edit = state.options_editor.editing_defaults || state.options_editor.edit_ids.size() > 1;
    return context;
}

std::vector<ProfileField> changed_settings(const SessionProfile& edited, const SessionProfile& baseline) {
    std::vector<ProfileField> out;
    for (std::size_t i = 0; i < config::kSessionProfileFieldCount; ++i) {
        const auto field = static_cast<ProfileField>(i);
        if (!names_one_session(field) && !same_setting(edited, baseline, field)) out.push_back(field);
    }
    return out;
}

void copy_setting(SessionProfile& to, const SessionProfile& from, ProfileField field) {
    switch (field) {
#define TARNWICK_COPY_FIELD(kind, key, def) \
    case ProfileField::key: to.key = from.key; return;
        TARNWICK_SESSION_PROFILE_FIELDS(TARNWICK_COPY_FIELD)
#undef TARNWICK_COPY_FIELD
    }
}

void carry_out_options_result(AppState& state, OptionsResult result) {
    if (!result) return;
    SessionOptionsEditor& editor = state.options_editor;
    switch (*result) {
    case OptionsButton::Cancel: state.dialog.reset(); return;
    case OptionsButton::Delete:
        if (editor.editing_id) state.confirmation = Confirmation{ConfirmationKind::DeleteSessions, {*editor.editing_id}, {}, 0};
        return;
    case OptionsButton::Ok:
        if (editor.edit_ids.size() > 1) store_several(state);
        else store_one(state, false);
        return;
    case OptionsButton::Connect:
        // Several sessions and the default session have no Connect.
        if (editor.edit_ids.size() > 1 || editor.editing_defaults) return;
        store_one(state, true);
        return;
    }
}

}  // namespace tarnwick::app
