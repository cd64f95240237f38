// From a saved session to an authenticated libssh session: the option text, the chain of jump
// hosts, and for every hop its options, connection, host-key check and login.
#pragma once

#include "config/ssh_options.hpp"
#include "ssh/engine.hpp"
#include "ssh/session_io.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::ssh {

struct ConnectedSession {
    SharedSshSession session;
    config::SessionProfile profile;
    config::ParsedSshOptions options;
};

// Blocking; every question goes through `terminal`.
std::expected<ConnectedSession, std::string> ssh_connect_and_authenticate(const config::SessionProfile& profile,
                                                                          SshSessionIo& terminal);

// The known-hosts name of a hop: the bare host on port 22, else "[host]:port".
std::string host_label(std::string_view hostname, unsigned port);

// True when the name can be put into a proxy command line without the shell reading it.
bool safe_for_proxy_command(std::string_view name);

// Asks the yes/no host-key question until it gets "yes" (true) or "no"/"n" (false).
std::expected<bool, std::string> ask_host_key_question(SshSessionIo& terminal);

}  // namespace tarnwick::ssh
