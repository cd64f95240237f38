/*
 * Reads a SyncTERM dialling list into a preview of profiles, each with an optional password, and
 * turns the preview into saved sessions. Opening makes a fresh form, read_import_list fills
 * form.entries, and import_bbs_list moves the entries out, adds them to the settings and closes
 * the dialog through close_import_bbs_list. Passwords are overwritten with zero bytes whenever the
 * entries are replaced, the read text is dropped or the dialog closes. Only RLogin passwords are
 * stored, and only when keeping passwords was chosen, each under a credential name not yet taken.
 */
#include "app/dialogs/import_bbs_list.hpp"

#include "app/session_actions.hpp"
#include "base/atomic_file.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "config/enums.hpp"
#include "config/settings_store.hpp"
#include "config/syncterm_import.hpp"
#include "keys/vault.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::app {

namespace {

bool name_saved(const config::Settings& settings, std::string_view name) {
    return std::ranges::any_of(settings.sessions, [&](const config::SessionProfile& s) { return s.name == name; });
}

bool credential_exists(const config::Settings& settings, std::string_view name) {
    return std::ranges::any_of(settings.credentials, [&](const config::Credential& c) { return c.name == name; });
}

// Tries the session name, then "Name (2)", "Name (3)" and so on; with "Board" and "Board (2)"
// taken it returns "Board (3)".
std::string free_credential_name(const config::Settings& settings, const std::string& session_name) {
    std::string name = session_name;
    for (int n = 2; credential_exists(settings, name); ++n) name = fmt::format("{} ({})", session_name, n);
    return name;
}

// The bytes are zeroed before clear, because clear alone leaves the old contents in the buffer.
void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

void wipe_entries(ImportListForm& form) {
    for (auto& [profile, password] : form.entries)
        if (password) wipe(*password);
    form.entries.clear();
}

}  // namespace

std::string default_import_list_path() {
    const std::string home = base::home_folder();
    // With no home folder, no location is tried.
    if (home.empty()) return {};
    for (const char* rel : {".syncterm/syncterm.lst", ".config/syncterm/syncterm.lst"}) {
        const std::filesystem::path path = std::filesystem::path(home) / rel;
        // The error_code overload turns a failed check into "not a file" instead of throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path.string();
    }
    return {};
}

void open_import_bbs_list_dialog(AppState& state) {
    // The previous form's passwords are wiped before the form is replaced.
    wipe_entries(state.import_list_form);
    ImportListForm form;
    form.path = default_import_list_path();
    // An availability check provided in services takes precedence over the vault's own. The answer
    // is also kept in vault_usable.
    form.keep_passwords = state.services.vault_available ? state.services.vault_available() : keys::vault_available();
    state.vault_usable = form.keep_passwords;
    form.serial = next_form_serial(state);
    state.import_list_form = std::move(form);
    state.dialog = Dialog::ImportBbsList;
}

void read_import_list(AppState& state) {
    ImportListForm& form = state.import_list_form;
    // A failed read changes only the message, so the earlier entries stay.
    auto text = base::read_file(form.path, kImportListLimit);
    if (!text) {
        form.message = fmt::format("Cannot read {}: {}", form.path, text.error());
        return;
    }
    // Board names are often CP437: a byte that is not UTF-8 must not refuse the whole list.
    config::SynctermImport imported =
        config::import_syncterm_list(base::decode_utf8_lossy(*text), state.settings.default_session);
    // The raw text can hold passwords, so it is zeroed once parsed.
    wipe(*text);
    wipe_entries(form);
    for (auto& [profile, password] : imported.sessions) {
        std::optional<std::string> kept;
        // An empty password becomes no password, so the preview and the import treat the two
        // alike.
        if (!password.empty()) kept = std::move(password);
        form.entries.emplace_back(std::move(profile), std::move(kept));
    }
    form.problems = std::move(imported.notes);
    form.loaded = true;
    form.message.clear();
}

std::string import_preview_row(const config::Settings& settings,
                               const std::pair<config::SessionProfile, std::optional<std::string>>& entry) {
    const config::SessionProfile& p = entry.first;
    const bool password = entry.second && !entry.second->empty();
    return fmt::format("{}  —  {} {}:{}{}{}", p.name, config::protocol_display_name(p.protocol), p.hostname, p.port,
                       password ? "  (password)" : "", name_saved(settings, p.name) ? "  (already saved)" : "");
}

void import_bbs_list(AppState& state) {
    ImportListForm& form = state.import_list_form;
    // The entries are moved out of the form, and the explicit clear leaves the moved-from vector
    // empty.
    auto entries = std::move(form.entries);
    form.entries.clear();
    config::Settings& settings = state.settings;
    // Every imported session goes into the same trimmed folder.
    const std::string folder(base::trim_unicode(form.folder));
    std::size_t imported = 0, skipped = 0;
    std::vector<std::string> notes;
    for (auto& [profile, password] : entries) {
        // The check runs against settings that grow in this loop, so with skip_existing set a name
        // repeated later in the same list is skipped too.
        if (form.skip_existing && name_saved(settings, profile.name)) {
            ++skipped;
            continue;
        }
        profile.folder = folder;
        // Each imported session gets its own newly allocated id.
        profile.id = config::allocate_session_id(settings);
        if (password && !password->empty()) {
            const std::string protocol(config::protocol_display_name(profile.protocol));
            // Passwords of other protocols are noted and dropped. For RLogin a vault failure still
            // imports the session, only without a credential.
            if (profile.protocol != config::Protocol::Rlogin) {
                notes.push_back(fmt::format("{}: auto-login passwords are not imported for {}", profile.name, protocol));
            } else if (!form.keep_passwords) {
                notes.push_back(fmt::format("{}: password not imported", profile.name));
            } else {
                const std::string name = free_credential_name(settings, profile.name);
                if (auto stored = keys::vault_store(name, *password); stored) {
                    // The credential holds the name and username; the password itself goes only to
                    // the vault.
                    settings.credentials.push_back(config::Credential{name, profile.username, {}, 0});
                    profile.rlogin_credential = name;
                } else {
                    notes.push_back(fmt::format("{}: password not kept ({})", profile.name, stored.error()));
                }
            }
            // Reached in every branch, so each password is wiped once it has been used or refused.
            wipe(*password);
        }
        settings.sessions.push_back(std::move(profile));
        ++imported;
    }
    // Settings are saved once after the loop. The report then reads, for example, "Imported 3 BBS
    // session(s), skipped 1 already saved; Board: password not imported".
    persist_settings(state);
    close_import_bbs_list(state);
    std::string report = fmt::format("Imported {} BBS session(s)", imported);
    if (skipped > 0) report += fmt::format(", skipped {} already saved", skipped);
    if (!notes.empty()) report += "; " + fmt::format("{}", fmt::join(notes, "; "));
    set_status(state, std::move(report));
}

void close_import_bbs_list(AppState& state) {
    // The passwords are wiped whether or not this dialog is still the open one.
    wipe_entries(state.import_list_form);
    if (state.dialog == Dialog::ImportBbsList) state.dialog.reset();
}

}  // namespace tarnwick::app
