// The session's pre-connect command and the session environment that it (and scripts started
// for a session) learn their session from. Session values reach the command only through the
// environment, never through its text.
#pragma once

#include "config/session_profile.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::connection {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The own agent's pairs, then TARNWICK_SESSION, _HOST, _PORT, _USER and _PROTOCOL.
Environment session_environment(const config::SessionProfile& profile);

inline constexpr std::chrono::milliseconds kPreConnectLimit{120000};

// Runs `pre_connect` through /bin/sh in a process group of its own, output discarded; the
// whole group is killed when it outlives `limit`.
std::expected<void, std::string> run_pre_connect_command(const config::SessionProfile& profile,
                                                         std::chrono::milliseconds limit = kPreConnectLimit);

// "exit status: 3" or "signal: 9 (SIGKILL)".
std::string describe_wait_status(int status);

}  // namespace tarnwick::connection
