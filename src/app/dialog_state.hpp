// Working state that dialogs keep between frames, and the values they start from.
#pragma once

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
};

struct CredentialForm {
    std::string name;
    std::string username;
    std::string password;
    std::string message;
    std::optional<std::size_t> selected;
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
};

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
