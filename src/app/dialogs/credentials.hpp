// The Credentials dialog's carrying out: what the window asked for in a frame, applied after
// it was drawn. Passwords go to the desktop password store only, and every typed password is
// wiped once used.
#pragma once

#include "app/app_state.hpp"

#include <cstddef>
#include <optional>

namespace tarnwick::app {

struct CredentialRequests {
    std::optional<std::size_t> remove;  // index into `credentials`
    bool save_password = false;         // the password editor's "Save"
    bool add = false;
    bool closed = false;                // the window's close box
};

// In this order: Delete, the editor's Save, Add, closing.
void apply_credential_requests(AppState& state, const CredentialRequests& requests);

}  // namespace tarnwick::app
