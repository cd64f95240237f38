// From a saved session to an authenticated libssh session: the option text, the chain of jump
// hosts, and for every hop its options, connection, host-key check and login.
#pragma once

#include "config/ssh_options.hpp"
#include "ssh/engine.hpp"
#include "ssh/session_io.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::ssh {

struct ConnectedSession {
    SharedSshSession session;
    config::SessionProfile profile;
    config::ParsedSshOptions options;
};

// Dead-link detection on the socket of the first hop, for a caller whose blocking reads would
// otherwise wait for ever on a silently dropped link: TCP keepalive probes while idle, and a limit
// on how long sent data may stay unacknowledged.
struct TcpLinkProbes {
    int idle_seconds = 20;
    int interval_seconds = 5;
    int probes = 3;
    unsigned user_timeout_ms = 60'000;
};

// Blocking; every question goes through `terminal`. With `probes`, the socket libssh opens for the
// first hop gets them (a proxy command's pipe has no such options).
std::expected<ConnectedSession, std::string> ssh_connect_and_authenticate(
    const config::SessionProfile& profile, SshSessionIo& terminal,
    std::optional<TcpLinkProbes> probes = std::nullopt);

// The known-hosts name of a hop: the bare host on port 22, else "[host]:port".
std::string host_label(std::string_view hostname, unsigned port);

// True when the name can be put into a proxy command line without the shell reading it.
bool safe_for_proxy_command(std::string_view name);

// Asks the yes/no host-key question until it gets "yes" (true) or "no"/"n" (false).
std::expected<bool, std::string> ask_host_key_question(SshSessionIo& terminal);

}  // namespace tarnwick::ssh
