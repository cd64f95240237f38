// Working state that dialogs keep between frames, and the values they start from.
#pragma once

#include "app/session_options/options_pages.hpp"
#include "config/enums.hpp"
#include "config/session_profile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::app {

struct QuickConnectForm {
    std::string host;
    std::string port_text = "22";
    std::string username;
    std::string device;
    std::string message;
    bool save_session = true;
    bool open_sftp = false;
    bool show_at_startup = false;
    config::Protocol protocol = config::Protocol::Ssh2;
    // The session this form saved on an earlier try; a retry after a refused opening replaces
    // it instead of adding another. A fresh form has none.
    std::optional<std::uint64_t> saved_id;
};

struct SessionOptionsEditor {
    std::optional<std::uint64_t> editing_id;
    config::SessionProfile profile = config::default_profile();
    std::vector<std::uint64_t> edit_ids;
    std::string message;
    std::optional<config::SessionProfile> baseline;
    std::size_t page = 0;
    bool editing_defaults = false;
    // The tab whose unsaved session this editor holds, fixed when it opened; OK applies the
    // result to that tab only, whichever tab is active by then.
    std::optional<std::uint64_t> tab_id;
    // Renewed by every opener: a file chooser's answer for an earlier editor is dropped.
    std::uint64_t serial = 0;
    // The SSH2 page's last look at the private key file.
    KeyFileCheck key_check;
};

// "Set password…" open for one credential, named by its name.
struct PasswordEditor {
    std::string name;
    std::string password;
};

struct CredentialForm {
    std::string name;
    std::string username;
    std::string password;
    std::string message;
    std::optional<PasswordEditor> password_editor;
};

struct KeyGenForm {
    std::string key_path;
    std::string passphrase;
    std::string confirm_passphrase;
    std::string comment = "tarnwick";
    std::string message;
    std::string public_key;
    std::uint32_t rsa_bits = 3072;
    std::uint8_t key_type = 0;  // 0 Ed25519, 1 RSA
    std::uint64_t serial = 0;  // see SessionOptionsEditor::serial
    // The Session Options editor this form was opened from: Generate writes the key's path into
    // that editor only, never into one opened later.
    std::uint64_t editor_serial = 0;
    // The path the last Generate made, as the key tool returned it.
    std::string generated_key_path;
    // The session of the editor as it was at opening, for Copy to Server once that editor is gone.
    config::SessionProfile session = config::default_profile();
    // Generate runs on a thread of its own meanwhile; the fields wait for its result.
    bool generating = false;
};

// Overwrites a secret's bytes before emptying it, so no copy stays in the freed buffer.
void wipe_secret(std::string& secret);
// Import BBS List's form. `entries` hold the list's passwords: they are emptied whenever the
// dialog closes.
struct ImportListForm {
    std::string path;
    std::vector<std::pair<config::SessionProfile, std::optional<std::string>>> entries;
    std::vector<std::string> problems;
    std::string folder = "Imported BBSes";
    std::string message;
    bool skip_existing = true;
    bool keep_passwords = false;
    bool loaded = false;
    std::uint64_t serial = 0;  // see SessionOptionsEditor::serial
};

// USER becomes the user name only when it is valid UTF-8.
QuickConnectForm default_quick_connect_form();
// The key file is HOME (else USERPROFILE) joined with ".ssh/id_ed25519".
KeyGenForm default_key_path();

}  // namespace tarnwick::app
