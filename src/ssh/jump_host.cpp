#include "ssh/jump_host.hpp"

#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "connection/fd.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tarnwick::ssh {

namespace {

constexpr std::size_t kPumpBuffer = 32768;
constexpr int kPumpIdleMs = 20;

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 9 && cp <= 13) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool has_white_space(std::string_view text) {
    bool found = false;
    base::for_each_code_point(text, [&](char32_t cp) { found = found || is_unicode_space(cp); });
    return found;
}

bool is_none(std::string_view text) {
    if (text.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if ((text[i] | 0x20) != "none"[i]) return false;
    return true;
}

struct PumpArgs {
    SharedSshSession previous;
    ssh_channel channel;
    connection::UniqueFd socket;
};

void jump_host_pump(PumpArgs& args) {
    SshSessionBox& box = *args.previous;
    const int fd = args.socket.get();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int session_fd;
    {
        auto guard = box.lock();
        session_fd = ssh_get_fd(box.raw());
    }
    std::array<char, kPumpBuffer> buffer;
    std::string pending;
    std::size_t pending_at = 0;
    for (bool running = true; running;) {
        bool moved = false;
        ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got > 0) {
            moved = true;
            auto guard = box.lock();
            for (ssize_t done = 0; done < got;) {
                int wrote = ssh_channel_write(args.channel, buffer.data() + done, static_cast<uint32_t>(got - done));
                if (wrote < 0) {
                    running = false;
                    break;
                }
                done += wrote;
            }
            if (!running) break;
        } else if (got == 0) {
            auto guard = box.lock();
            ssh_channel_send_eof(args.channel);
            break;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        if (pending_at == pending.size()) {
            pending.clear();
            pending_at = 0;
            auto guard = box.lock();
            int read = ssh_channel_read_nonblocking(args.channel, buffer.data(), buffer.size(), 0);
            // End of file reads as "no more bytes": the eof check below ends the pump.
            if (read == SSH_ERROR) break;
            if (read > 0) {
                pending.assign(buffer.data(), static_cast<std::size_t>(read));
                moved = true;
            }
        }
        if (pending_at < pending.size()) {
            ssize_t sent = send(fd, pending.data() + pending_at, pending.size() - pending_at, MSG_NOSIGNAL);
            if (sent > 0) {
                pending_at += static_cast<std::size_t>(sent);
                moved = true;
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                break;
            }
        }
        {
            auto guard = box.lock();
            if (pending_at == pending.size() && (ssh_channel_is_eof(args.channel) || ssh_channel_is_closed(args.channel)))
                break;
            if (!ssh_is_connected(box.raw())) break;
        }
        if (!moved) {
            pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (pending_at < pending.size() ? POLLOUT : 0)), 0},
                             {session_fd, POLLIN, 0}};
            poll(fds, session_fd >= 0 ? 2 : 1, kPumpIdleMs);
        }
    }
    {
        auto guard = box.lock();
        ssh_channel_close(args.channel);
        ssh_channel_free(args.channel);
    }
    args.socket.reset();
    args.previous.reset();
}

}  // namespace

std::expected<JumpHost, std::string> parse_jump_host(std::string_view piece) {
    const std::string_view trimmed = base::trim_unicode(piece);
    auto fail = [&] {
        return std::unexpected(fmt::format("Cannot understand the jump host '{}' (use user@host:port).", trimmed));
    };
    std::string_view rest = trimmed;
    if (rest.size() > 5 && rest.starts_with("ssh://")) rest.remove_prefix(6);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    JumpHost hop;
    if (auto at = rest.rfind('@'); at != std::string_view::npos) {
        hop.user = std::string(rest.substr(0, at));
        rest = rest.substr(at + 1);
    }
    std::string_view host;
    std::optional<std::uint16_t> port = 22;
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return fail();
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail();
            port = parse_port(after.substr(1));
        }
    } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = parse_port(rest.substr(colon + 1));
    } else {
        host = rest;
    }
    if (!port || *port == 0 || host.empty() || host.starts_with('-') || has_white_space(host)) return fail();
    if (hop.user.starts_with('-')) return fail();
    hop.host = std::string(host);
    hop.port = *port;
    return hop;
}

std::expected<std::vector<JumpHost>, std::string> parse_proxy_jump(std::string_view text) {
    std::vector<JumpHost> hops;
    text = base::trim_unicode(text);
    if (text.empty() || is_none(text)) return hops;
    for (std::size_t start = 0;;) {
        auto comma = text.find(',', start);
        auto hop = parse_jump_host(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!hop) return std::unexpected(hop.error());
        hops.push_back(std::move(*hop));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return hops;
}

config::SessionProfile make_jump_host_profile(const config::SessionProfile& target, const JumpHost& hop, bool first) {
    config::SessionProfile profile = target;
    profile.hostname = hop.host;
    profile.port = hop.port;
    profile.username = hop.user;
    profile.proxy_jump.clear();
    if (!first) profile.proxy_command.clear();
    profile.compression = false;
    profile.forwards.clear();
    profile.agent_forward = false;
    profile.x11 = false;
    return profile;
}

std::vector<config::SessionProfile> build_jump_host_profiles(const std::vector<JumpHost>& hops,
                                                             const config::SessionProfile& target) {
    std::vector<config::SessionProfile> profiles;
    for (std::size_t i = 0; i < hops.size(); ++i) profiles.push_back(make_jump_host_profile(target, hops[i], i == 0));
    return profiles;
}

std::string connection_label(std::string_view host, unsigned port) {
    if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

std::expected<void, std::string> link_jump_host(SharedSshSession previous, const std::string& previous_label,
                                                SshSessionBox& next, const std::string& host, unsigned port) {
    ssh_channel channel = nullptr;
    {
        auto guard = previous->lock();
        channel = ssh_channel_new(previous->raw());
        if (!channel) return std::unexpected(ssh_error_text(previous->raw()));
        if (ssh_channel_open_forward(channel, host.c_str(), static_cast<int>(port), "127.0.0.1", 0) != SSH_OK) {
            std::string error = ssh_error_text(previous->raw());
            ssh_channel_free(channel);
            return std::unexpected(fmt::format("The jump host {} could not connect to {}: {}", previous_label,
                                               connection_label(host, port), error));
        }
    }
    auto drop_channel = [&] {
        auto guard = previous->lock();
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    };
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::string error = connection::system_error_text(errno);
        drop_channel();
        return std::unexpected(fmt::format("Cannot set up the jump host connection: {}", error));
    }
    connection::UniqueFd mine(pair[0]);
    connection::UniqueFd pump_end(pair[1]);
    socket_t session_end = mine.get();
    {
        auto guard = next.lock();
        if (ssh_options_set(next.raw(), SSH_OPTIONS_FD, &session_end) != SSH_OK) {
            std::string error = ssh_error_text(next.raw(), "Could not set an SSH option");
            guard.unlock();
            drop_channel();
            return std::unexpected(error);
        }
    }
    next.adopt_socket(mine.release());
    auto args = std::make_shared<PumpArgs>(PumpArgs{std::move(previous), channel, std::move(pump_end)});
    try {
        base::spawn_detached("ssh-jump", [args] { jump_host_pump(*args); });
    } catch (const std::system_error& error) {
        args->socket.reset();
        auto guard = args->previous->lock();
        ssh_channel_close(channel);
        ssh_channel_free(channel);
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

}  // namespace tarnwick::ssh
