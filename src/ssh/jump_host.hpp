// Jump hosts: the pieces of a session's proxy_jump text, the settings each hop logs in with,
// and the "ssh-jump" pump that carries the next hop's SSH traffic over a forwarding channel.
#pragma once

#include "config/session_profile.hpp"
#include "ssh/engine.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ssh {

struct JumpHost {
    std::string user;  // empty: libssh's default
    std::string host;  // never empty, no brackets
    std::uint16_t port = 22;
    bool operator==(const JumpHost&) const = default;
};

// One comma-separated piece: [ssh://][user@]host[:port] or [user@][v6]:port.
std::expected<JumpHost, std::string> parse_jump_host(std::string_view piece);

// Nothing for an empty text or "none"; else every piece parsed, the first failure returned.
std::expected<std::vector<JumpHost>, std::string> parse_proxy_jump(std::string_view text);

config::SessionProfile make_jump_host_profile(const config::SessionProfile& target, const JumpHost& hop, bool first);
std::vector<config::SessionProfile> build_jump_host_profiles(const std::vector<JumpHost>& hops,
                                                             const config::SessionProfile& target);

// "{}:{}", or "[{}]:{}" when the host holds a colon.
std::string connection_label(std::string_view host, unsigned port);

// Links the next hop through `previous`: a forwarding channel to host:port and a socket pair
// whose one end becomes the next session's socket. An "ssh-jump" thread pumps between the
// channel and the other end. `next` keeps all of it as a companion: once the next session is
// freed its socket closes, the thread ends and is joined, and only then are the channel and
// `previous` freed, so a hop lives exactly as long as the session that goes through it.
std::expected<void, std::string> link_jump_host(SharedSshSession previous, const std::string& previous_label,
                                                SshSessionBox& next, const std::string& host, unsigned port);

}  // namespace tarnwick::ssh
