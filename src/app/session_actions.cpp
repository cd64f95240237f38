/*
 * Turns session profiles into tabs and opens the session dialogs. A profile comes from the Quick
 * Connect form, a saved session or the default session. It gets a default port, passes
 * validate_profile, then open_checked_profile resolves its credential, clamps its size, creates
 * the tab and adds it, changing nothing on failure. The editors are built as a
 * SessionOptionsEditor and installed by open_editor, which gives each opening a new form serial.
 * persist_settings is the save path: it notes session changes, records local changes for sync and
 * writes the settings. Hooks in state.services replace the clock, vault, serial port listing and
 * RDP opener.
 */
#include "app/session_actions.hpp"
#include "app/sync_worker.hpp"
#include "sync/local_changes.hpp"

#include "app/menu_entries.hpp"

#include "app/session_list.hpp"
#include "keys/vault.hpp"
#include "base/clock.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "config/enums.hpp"
#include "config/settings_store.hpp"
#include "config/validation.hpp"
#include "connection/serial_line.hpp"
#include "records/settings_store.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

namespace tarnwick::app {

namespace {

using config::Protocol;

// These protocols use no port: they get no default port, and Quick Connect clears their port and
// host.
bool has_no_port(Protocol p) { return p == Protocol::LocalShell || p == Protocol::Serial; }

// The refusal of a session that cannot be opened: the status, the Quick Connect form, and the
// Quick Connect dialog when no other dialog is open.
void refuse_opening(AppState& state, const std::string& message) {
    // The message goes to both the form and the status line. The dialog opens only when none is
    // open, so no other dialog is replaced.
    state.quick_connect.message = message;
    set_status(state, message);
    if (!state.dialog) state.dialog = Dialog::QuickConnect;
}

bool key_file_exists(const std::string& stored) {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as missing instead of throwing.
    return std::filesystem::is_regular_file(base::expand_tilde(stored), ec);
}


std::expected<std::pair<const config::Credential*, std::string>, std::string> credential_password(
    const config::Settings& settings, const std::string& name, const PasswordLookup& lookup) {
    // The first credential with exactly this name wins. The returned pointer stays valid only
    // while settings.credentials is unchanged.
    auto it = std::find_if(settings.credentials.begin(), settings.credentials.end(),
                           [&](const config::Credential& c) { return c.name == name; });
    if (it == settings.credentials.end())
        return std::unexpected(fmt::format("The credential \"{}\" no longer exists.", name));
    // A lookup hook, when set, replaces the vault.
    auto password = lookup ? lookup(name) : keys::vault_lookup(name);
    if (!password)
        return std::unexpected(
            fmt::format("No password is stored for the credential \"{}\". Set it in Tools > Credentials.", name));
    return std::pair{&*it, std::move(*password)};
}

tab::TabServices services_for(const AppState& state, const std::optional<RdpLogin>& login) {
    tab::TabServices services = state.services.tab;
    if (state.services.open_rdp)
        services.open_rdp = [open = state.services.open_rdp, login](const config::SessionProfile& profile) {
            return open(profile, login);
        };
    return services;
}

config::SessionProfile new_session_copy(const AppState& state) {
    // Keeps the default session's options but clears its identity. An id of 0 marks a profile that
    // is not saved.
    config::SessionProfile p = state.settings.default_session;
    p.id = 0;
    p.name.clear();
    p.hostname.clear();
    p.username.clear();
    return p;
}

const config::SessionProfile* saved_session(const AppState& state, std::uint64_t id) {
    // Linear search by id. The pointer is invalidated by any change to settings.sessions.
    for (const config::SessionProfile& s : state.settings.sessions)
        if (s.id == id) return &s;
    return nullptr;
}

void open_editor(AppState& state, SessionOptionsEditor editor) {
    editor.serial = next_form_serial(state);
    state.options_editor = std::move(editor);
    // A key-generation form or request left from an earlier editor is cleared so it does not carry
    // over.
    state.key_gen_form.reset();
    state.keygen_requested = false;
    state.dialog = Dialog::SessionOptions;
}

}  // namespace

void complete_session_name(config::SessionProfile& p) {
    if (!base::trim_unicode(p.name).empty()) return;
    if (p.protocol == Protocol::LocalShell) p.name = "Local Shell";
    else if (p.protocol == Protocol::Serial) p.name = p.device;
    else if (!p.username.empty()) p.name = p.username + "@" + p.hostname;
    else p.name = p.hostname;
}

TabEntry* find_tab(AppState& state, std::uint64_t tab_id) {
    for (TabEntry& entry : state.tabs)
        if (entry.id == tab_id && entry.tab) return &entry;
    return nullptr;
}

TabEntry* active_entry(AppState& state) {
    // active_tab can point past the list or at an empty slot; both give null.
    if (state.active_tab >= state.tabs.size() || !state.tabs[state.active_tab].tab) return nullptr;
    return &state.tabs[state.active_tab];
}

std::optional<std::size_t> tab_index(const AppState& state, std::uint64_t tab_id) {
    // Unlike find_tab, this also matches a slot whose tab is empty.
    for (std::size_t i = 0; i < state.tabs.size(); ++i)
        if (state.tabs[i].id == tab_id) return i;
    return std::nullopt;
}

SteadyTime monotonic_now(const AppState& state) {
    return state.services.monotonic_now ? state.services.monotonic_now() : std::chrono::steady_clock::now();
}

std::expected<SessionLogin, std::string> resolve_session_credential(const config::Settings& settings,
                                                                    const config::SessionProfile& profile,
                                                                    const PasswordLookup& lookup) {
    SessionLogin login;
    // Rlogin without a credential uses the profile's client user and user name. With one, the
    // stored password becomes the client user and the credential's user name the server user.
    if (profile.protocol == Protocol::Rlogin) {
        std::string name(base::trim_unicode(profile.rlogin_credential));
        if (name.empty()) {
            login.client_user = profile.rlogin_client_user;
            login.server_user = profile.username;
            return login;
        }
        auto found = credential_password(settings, name, lookup);
        if (!found) return std::unexpected(found.error());
        // BBS peers read the client user name as the password: kept for them, never shown.
        login.client_user = std::move(found->second);
        login.server_user = found->first->username;
    } else if (profile.protocol == Protocol::Rdp) {
        std::string name(base::trim_unicode(profile.rdp_credential));
        // RDP without a credential name gets no RdpLogin. Other protocols always get an empty
        // login.
        if (name.empty()) return login;
        auto found = credential_password(settings, name, lookup);
        if (!found) return std::unexpected(found.error());
        login.rdp = RdpLogin{found->first->username, std::move(found->second), profile.rdp_domain};
    }
    return login;
}

namespace {

// Why a checked profile could not become a tab: the credential, or the tab itself.
struct OpenFailure {
    std::string text;
    // True when create_tab failed; such failures reopen Quick Connect, while credential failures
    // only reach the status line.
    bool by_tab = false;
};

// The credential, the tab at its smallest sensible size, and its place in the tab list; nothing
// changes when any of it fails.
std::expected<std::uint64_t, OpenFailure> open_checked_profile(AppState& state, const config::SessionProfile& profile) {
    auto login = resolve_session_credential(state.settings, profile, state.services.vault_lookup);
    if (!login) return std::unexpected(OpenFailure{login.error(), false});
    // For example, a profile of 10 columns and 2 rows opens at 20 by 4. Larger values are capped
    // at kMaxTabColumns and kMaxTabRows.
    const auto columns = std::clamp<std::uint16_t>(profile.columns, 20, kMaxTabColumns);
    const auto rows = std::clamp<std::uint16_t>(profile.rows, 4, kMaxTabRows);
    auto tab = tab::create_tab(profile, login->client_user, login->server_user, columns, rows,
                               services_for(state, login->rdp));
    if (!tab) return std::unexpected(OpenFailure{tab.error(), true});
    return add_tab(state, std::move(*tab));
}

void fill_default_port(config::SessionProfile& profile) {
    // An explicit port is kept; a port of 0 gets the protocol's default unless the protocol has no
    // port.
    if (profile.port == 0 && !has_no_port(profile.protocol)) profile.port = config::default_port(profile.protocol);
}

}  // namespace

// Reports failure as text and leaves the status line and dialogs alone. The name falls back to the
// host name only, without the key file check or complete_session_name that open_session_tab uses.
std::expected<std::uint64_t, std::string> connect_profile(AppState& state, config::SessionProfile profile) {
    fill_default_port(profile);
    if (auto problem = config::validate_profile(profile, false)) return std::unexpected(*problem);
    if (base::trim_unicode(profile.name).empty()) profile.name = profile.hostname;
    auto opened = open_checked_profile(state, profile);
    if (!opened) return std::unexpected(std::move(opened.error().text));
    return *opened;
}

void open_session_tab(AppState& state, config::SessionProfile profile) {
    fill_default_port(profile);
    if (auto problem = config::validate_profile(profile, false)) {
        refuse_opening(state, *problem);
        return;
    }
    // The key file is checked only for SSH2 and SFTP with a non-blank identity file. A missing
    // file is shown only on the status line.
    if ((profile.protocol == Protocol::Ssh2 || profile.protocol == Protocol::Sftp) &&
        !base::trim_unicode(profile.identity_file).empty() && !key_file_exists(profile.identity_file)) {
        set_status(state, kMissingKeyFile);
        return;
    }
    complete_session_name(profile);
    auto opened = open_checked_profile(state, profile);
    if (!opened) {
        if (opened.error().by_tab) refuse_opening(state, opened.error().text);
        else set_status(state, opened.error().text);
        return;
    }
    // Only a saved session (non-zero id) becomes last_profile; nothing is saved to disk here.
    if (profile.id != 0) state.settings.last_profile = profile.id;
    set_status(state, "Opening " + profile.name);
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
    // from_chars does not take a leading '+', so it is removed first. "+22" gives 22, while "",
    // "-1", "22a" and "70000" (out of range for 16 bits) give nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return port;
}

config::SessionProfile build_quick_connect_profile(const AppState& state) {
    const QuickConnectForm& form = state.quick_connect;
    config::SessionProfile p = state.settings.default_session;
    p.id = 0;
    p.hostname = std::string(base::trim_unicode(form.host));
    p.username = std::string(base::trim_unicode(form.username));
    p.protocol = form.protocol;
    p.device = std::string(base::trim_unicode(form.device));
    // An empty or unparsable port takes the chosen protocol's default.
    p.port = parse_port_text(base::trim_unicode(form.port_text)).value_or(config::default_port(form.protocol));
    // Local shell and serial sessions keep their device, but lose the port and host name.
    if (has_no_port(p.protocol)) {
        p.port = 0;
        p.hostname.clear();
    }
    return p;
}

void connect_selected_sessions(AppState& state) {
    if (state.selected_sessions.empty()) {
        // With no multi-selection, the single selected session, if any, is opened.
        if (auto session = find_selected_session(state)) open_session_tab(state, std::move(*session));
        return;
    }
    // A copy: opening a tab may change the selection's neighbours, never this list.
    const std::set<std::uint64_t> ids = state.selected_sessions;
    // Ids with no saved session left are skipped. Each open reports on its own, so the status line
    // ends up with the last one's message.
    for (std::uint64_t id : ids)
        if (const config::SessionProfile* saved = saved_session(state, id)) open_session_tab(state, *saved);
}

void reconnect_entry(TabEntry& entry) {
    // Disconnects first unless the tab is already disconnected. The entry must hold a tab.
    if (entry.tab->connection_state != tab::ConnectionState::Disconnected) tab::disconnect_tab(*entry.tab);
    tab::reconnect_tab(*entry.tab);
}

void reconnect_active_tab(AppState& state) {
    if (TabEntry* entry = active_entry(state)) reconnect_entry(*entry);
}

void open_new_session(AppState& state) {
    if (state.settings.use_wizard) open_new_session_wizard(state, false);
    else open_session_options(state, false, 0);
}

void open_new_session_wizard(AppState& state, bool bbs) {
    config::SessionProfile p = new_session_copy(state);
    // The new session goes into the selected session's folder.
    if (auto selected = find_selected_session(state)) p.folder = selected->folder;
    if (bbs) {
        // A BBS session starts on Telnet port 23. Step, message and the connect flag are reset for
        // every opening.
        p.protocol = Protocol::Telnet;
        p.port = 23;
        p.name = "New BBS session";
    } else {
        p.name = "New session";
    }
    state.wizard_profile = std::move(p);
    state.wizard_message.clear();
    state.wizard_step = 0;
    state.wizard_bbs = bbs;
    state.wizard_connect = false;
    state.dialog = Dialog::NewSession;
}

void open_session_options(AppState& state, bool edit, std::uint64_t id) {
    SessionOptionsEditor editor;
    const config::SessionProfile* saved = edit ? saved_session(state, id) : nullptr;
    // Editing an id that no longer exists falls back to a new-session copy with no editing_id.
    if (saved) {
        editor.profile = *saved;
        editor.editing_id = id;
    } else {
        editor.profile = new_session_copy(state);
    }
    open_editor(state, std::move(editor));
}

void open_session_options_for_tab(AppState& state) {
    TabEntry* entry = active_entry(state);
    if (!entry) {
        // With no active tab, the selected saved session is edited, or else a new one is started.
        if (auto selected = find_selected_session(state)) open_session_options(state, true, selected->id);
        else open_session_options(state, false, 0);
        return;
    }
    const std::uint64_t tab_id = entry->id;
    const config::SessionProfile& in_use = entry->tab->profile;
    // A tab whose saved session still exists edits that session; otherwise the tab's own unsaved
    // profile is edited.
    if (in_use.id != 0 && saved_session(state, in_use.id)) {
        open_session_options(state, true, in_use.id);
    } else {
        SessionOptionsEditor editor;
        editor.profile = in_use;
        open_editor(state, std::move(editor));
    }
    // Must follow open_editor, which replaces the whole editor; it links the editor to this tab in
    // both branches.
    state.options_editor.tab_id = tab_id;
}

void open_session_options_for_selection(AppState& state, std::vector<std::uint64_t> ids) {
    if (ids.empty()) return;
    if (ids.size() == 1) {
        open_session_options(state, true, ids.front());
        return;
    }
    // With several ids, the first one's profile is both the shown values and the baseline, and all
    // ids are edited. A missing first session opens nothing.
    const config::SessionProfile* first = saved_session(state, ids.front());
    if (!first) return;
    SessionOptionsEditor editor;
    editor.profile = *first;
    editor.baseline = *first;
    editor.edit_ids = std::move(ids);
    open_editor(state, std::move(editor));
}

void open_credentials_dialog(AppState& state) {
    // Vault availability is checked again on each opening, through the hook when one is set.
    state.vault_usable = state.services.vault_available ? state.services.vault_available() : keys::vault_available();
    // Password text is wiped before the form is replaced, instead of being dropped with the old
    // form.
    wipe_secret(state.credential_form.password);
    if (state.credential_form.password_editor) wipe_secret(state.credential_form.password_editor->password);
    state.credential_form = CredentialForm{};
    state.dialog = Dialog::Credentials;
}

TabEntry* editor_target_tab(AppState& state) {
    // Null when the editor was not opened from a tab or that tab has since gone.
    return state.options_editor.tab_id ? find_tab(state, *state.options_editor.tab_id) : nullptr;
}

void apply_edited_profile_to_tabs(AppState& state, const config::SessionProfile& edited, bool ok_on_unsaved) {
    // Every tab using the same saved session gets the edit; id 0 never matches here.
    if (edited.id != 0)
        for (TabEntry& entry : state.tabs)
            if (entry.tab && entry.tab->profile.id == edited.id) tab::apply_profile_to_tab(*entry.tab, edited);
    if (!ok_on_unsaved) return;
    // An unsaved tab is updated only when asked to, and only the tab the editor was opened from.
    if (TabEntry* target = editor_target_tab(state); target && target->tab->profile.id == 0)
        tab::apply_profile_to_tab(*target->tab, edited);
}

bool persist_settings(AppState& state) {
    // Every edit of the saved sessions is persisted: the Session Manager's rows follow it.
    note_sessions_changed(state);
    // The clock is clamped at 0 so the cast to an unsigned time below cannot wrap a negative
    // value.
    const std::int64_t now_ms = std::max<std::int64_t>(
        0, state.services.unix_ms_now ? state.services.unix_ms_now() : base::unix_millis_now());
    if (state.services.record_local_changes) state.services.record_local_changes(state, now_ms);
    else sync::record_local_changes(state.sync_state, state.settings, static_cast<std::uint64_t>(now_ms));
    // A sync is requested only while sync is enabled.
    if (state.settings.sync.enabled) state.sync_requested = true;
    auto saved = save_live_settings(state);
    // A failed write is shown for kStatusLong and returned as false.
    if (!saved) set_status(state, saved.error(), kStatusLong);
    return saved.has_value();
}

void save_active_tab_session(AppState& state) {
    TabEntry* entry = active_entry(state);
    if (!entry) {
        open_new_session(state);
        return;
    }
    config::SessionProfile copy = entry->tab->profile;
    // A saved session that still exists is overwritten in place. Anything else goes to Save As,
    // which remembers the tab by id.
    if (copy.id != 0) {
        auto it = std::find_if(state.settings.sessions.begin(), state.settings.sessions.end(),
                               [&](const config::SessionProfile& s) { return s.id == copy.id; });
        if (it != state.settings.sessions.end()) {
            *it = std::move(copy);
            if (persist_settings(state)) set_status(state, "Session saved");
            return;
        }
    }
    state.save_as_name = copy.name;
    state.save_as_tab = entry->id;
    state.dialog = Dialog::SaveSessionAs;
}

bool save_session_as(AppState& state) {
    std::string name(base::trim_unicode(state.save_as_name));
    // A blank name returns false; a tab that closed in the meantime returns true with nothing
    // saved.
    if (name.empty()) {
        set_status(state, "Enter a session name");
        return false;
    }
    TabEntry* entry = state.save_as_tab ? find_tab(state, *state.save_as_tab) : nullptr;
    if (!entry) return true;
    const std::uint64_t id = config::allocate_session_id(state.settings);
    tab::Tab& tab = *entry->tab;
    // A new saved session: it takes no sync identity of a session it may have been copied from
    // (one since deleted would go again with its tombstone at the next sync).
    for (config::SessionProfile* p : {&tab.profile, &tab.connection_request.profile}) {
        p->id = id;
        p->name = name;
        p->uid.clear();
        p->modified = 0;
    }
    // The title is rebuilt from the renamed profile before a copy joins the saved sessions.
    tab.title = config::profile_display_title(tab.profile);
    state.settings.sessions.push_back(tab.profile);
    if (persist_settings(state)) set_status(state, "Session saved");
    return true;
}

void select_next_tab(AppState& state, bool forward) {
    const std::size_t n = state.tabs.size();
    if (n == 0) return;
    // An out-of-range active_tab is treated as the last tab.
    const std::size_t c = std::min(state.active_tab, n - 1);
    auto eligible = [&](std::size_t i) { return !is_detached(state, state.tabs[i].id); };
    // Steps around the ring and skips detached tabs. With 4 tabs and c = 3, forward tries 0, 1, 2;
    // backward from c = 1 tries 0, 3, 2.
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t i = forward ? (c + k) % n : (c + n - k) % n;
        if (eligible(i)) {
            state.active_tab = i;
            return;
        }
    }
    // When no other tab qualifies, c is kept only if it is attached; otherwise active_tab is left
    // as it was.
    if (eligible(c)) state.active_tab = c;
}

std::vector<std::string> list_serial_ports_cached(AppState& state) {
    const SteadyTime now = monotonic_now(state);
    // The port list is fetched on the first call, then at most once every 3 seconds; a copy of the
    // cached list is returned.
    if (!state.serial_ports_time || now - *state.serial_ports_time > std::chrono::seconds(3)) {
        state.serial_ports = state.services.list_serial_ports ? state.services.list_serial_ports()
                                                              : connection::list_serial_ports();
        state.serial_ports_time = now;
    }
    return state.serial_ports;
}

}  // namespace tarnwick::app
