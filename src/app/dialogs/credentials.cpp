/*
 * Applies the Credentials dialog's requests after the frame: deleting a credential, saving the
 * password editor's password to the vault, adding a credential, and closing. A credential's name
 * is its key both in the settings and in the vault, so a delete clears the vault entry and an add
 * refuses a name that is already there. Typed passwords are wiped with wipe_secret once they are
 * copied out, and the form's password is wiped again on closing.
 */
#include "app/dialogs/credentials.hpp"

#include "app/session_actions.hpp"
#include "base/utf8.hpp"
#include "keys/vault.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace tarnwick::app {

namespace {

void delete_credential(AppState& state, std::size_t index) {
    auto& credentials = state.settings.credentials;
    // A stale or out-of-range index is ignored.
    if (index >= credentials.size()) return;
    // The name is copied before the erase because the erased element no longer holds it
    // afterwards.
    const std::string name = credentials[index].name;
    credentials.erase(credentials.begin() + static_cast<std::ptrdiff_t>(index));
    // An editor left open for the deleted credential would store its password for whichever
    // credential takes the name later.
    CredentialForm& form = state.credential_form;
    if (form.password_editor && form.password_editor->name == name) {
        wipe_secret(form.password_editor->password);
        form.password_editor.reset();
    }
    keys::vault_clear(name);
    persist_settings(state);
}

void save_password(AppState& state) {
    CredentialForm& form = state.credential_form;
    if (!form.password_editor) return;
    // Copied, then wiped in place: a moved short string keeps its bytes in the old buffer.
    PasswordEditor editor = *form.password_editor;
    wipe_secret(form.password_editor->password);
    form.password_editor.reset();
    auto stored = keys::vault_store(editor.name, editor.password);
    wipe_secret(editor.password);
    // On failure the editor is already closed and its password wiped, so the password must be
    // typed again.
    if (stored) set_status(state, fmt::format("Password stored for {}", editor.name));
    else form.message = stored.error();
}

void add_credential(AppState& state) {
    CredentialForm& form = state.credential_form;
    // The trimmed name is used both for the duplicate check and for storage, so " Bob " and "Bob"
    // collide.
    const std::string name(base::trim_unicode(form.name));
    if (name.empty()) {
        form.message = "Enter a name for the credential.";
        return;
    }
    const auto& credentials = state.settings.credentials;
    if (std::any_of(credentials.begin(), credentials.end(), [&](const config::Credential& c) { return c.name == name; })) {
        form.message = "A credential with that name already exists.";
        return;
    }
    // An empty or duplicate name returns before this point and leaves the typed password in the
    // form.
    std::string password = form.password;
    wipe_secret(form.password);
    // An empty password stores nothing in the vault, but the credential is still added.
    if (!password.empty()) {
        auto stored = keys::vault_store(name, password);
        wipe_secret(password);
        if (!stored) {
            form.message = stored.error();
            return;
        }
    }
    // The entry is added only after the vault store succeeds, so a failed store leaves no settings
    // entry.
    state.settings.credentials.push_back(config::Credential{name, std::string(base::trim_unicode(form.username)), {}, 0});
    form.name.clear();
    form.username.clear();
    form.message.clear();
    persist_settings(state);
}

}  // namespace

void apply_credential_requests(AppState& state, const CredentialRequests& requests) {
    // Delete runs before Save, so a Save in the same frame for the deleted name finds its editor
    // already closed.
    if (requests.remove) delete_credential(state, *requests.remove);
    if (requests.save_password) save_password(state);
    if (requests.add) add_credential(state);
    if (requests.closed) {
        wipe_secret(state.credential_form.password);
        state.dialog.reset();
    }
}

}  // namespace tarnwick::app
