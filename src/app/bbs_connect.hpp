// Connecting to a BBS entry: the entry becomes a session profile with the BBS settings only when
// it is opened or saved; a board listed for SSH without a user name asks once how to log in, and
// the answer is kept as the entry's override. Runs on the UI thread with the state locked; the
// window and the scripts' bbsdir operations call the same functions.
#pragma once

#include "app/app_state.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::app {

inline constexpr const char* kBbsNotInDirectory = "That BBS is not in the directory.";
inline constexpr const char* kBbsChooseLogin = "Choose how to log in.";
inline constexpr const char* kBbsSshNeedsUser = "SSH needs your user name on this BBS.";
inline constexpr const char* kBbsTelnetPortProblem = "Enter a Telnet port from 1 to 65535.";
inline constexpr const char* kBbsTypeUserName = "Type your user name on this BBS to connect with SSH.";

// Success carries a message (empty when there is nothing to say).
using BbsResult = std::expected<std::string, std::string>;

// `via` is the way of logging in ("telnet" or "ssh", ASCII case ignored, not trimmed) for an SSH
// entry without a user name; empty asks the window's log-in choice.
BbsResult connect_bbs_entry(AppState& state, std::string_view id, bool save_as_session, std::string_view via = {},
                            std::string_view username = {});
BbsResult open_bbs_entry(AppState& state, std::string_view id, bool save_as_session);

// Stores the way of logging in as the entry's override and saves the directory. The profile the
// override would give is validated first: a refusal stores nothing and is the error. An id not in
// the directory does nothing.
std::expected<void, std::string> set_bbs_login_override(AppState& state, std::string_view id, bool telnet,
                                                        std::uint16_t port, std::optional<std::string> username);

// The log-in choice's buttons.
enum class BbsLoginAnswer : std::uint8_t { Telnet, Ssh, Cancel };
void answer_bbs_login_choice(AppState& state, BbsLoginAnswer answer);

}  // namespace tarnwick::app
