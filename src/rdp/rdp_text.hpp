// The small texts and comparisons that the RDP worker, the tab and the system program share.
#pragma once

#include "config/session_profile.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::rdp {

// DOMAIN\user gives (user, DOMAIN) unless `domain` is given; both texts trimmed.
std::pair<std::string, std::string> split_rdp_user_name(std::string_view user, std::string_view domain);

// A plain sentence in place of the log-on refusals that servers word in many ways.
std::string friendly_rdp_error(std::string_view text);
std::string format_rdp_connect_error(std::string_view stack_error);
std::string format_rdp_session_error(std::string_view stack_error);

// True when any RDP connection setting differs.
bool compare_rdp_settings(const config::SessionProfile& a, const config::SessionProfile& b);

// HOSTNAME when it is set, valid UTF-8 and not blank; else "tarnwick". At most 15 characters.
std::string rdp_client_name(const char* hostname_variable);

}  // namespace tarnwick::rdp
