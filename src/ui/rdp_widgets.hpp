// The pieces the RDP tab draws inside its toolbar and question panels: the two key buttons, the
// certificate details and the log-in fields.
#pragma once

#include "rdp/rdp_shared.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::ui {

// "Ctrl+Alt+Del" and "Windows key"; disabled unless the session takes input now. A click hands
// its fixed batch to `send`.
void draw_rdp_key_buttons(bool takes_input, const std::function<void(std::vector<rdp::RdpInputOp>)>& send);

// Issued to, issued by, valid, security (only with a note) and the fingerprint in monospace.
void draw_rdp_certificate_grid(const std::string& fingerprint, const std::string& subject, const std::string& issuer,
                               const std::string& validity, const std::string& security);

// User name, password (masked) and domain; Enter in one of them sets `submit`. With none of them
// (and no other widget) focused, the first field that needs typing takes the focus.
void draw_rdp_login_grid(std::string& user, std::string& password, std::string& domain, bool& submit);

}  // namespace tarnwick::ui
