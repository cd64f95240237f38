/*
 * Parses proxy_jump text into hops, derives each hop's login profile from the target's, and chains
 * hops together. link_jump_host opens a direct-tcpip channel on the previous session and makes a
 * socket pair. One end of the pair becomes the next session's socket, and a JumpLink thread copies
 * bytes between the other end and the channel. The link is stored as a companion of the next
 * session, so it is destroyed only after that session is freed. It then joins its thread, closes
 * the channel under the hop's lock and releases its share of the hop.
 */
#include "ssh/jump_host.hpp"

#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "connection/fd.hpp"
#include "ssh/port_forward.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include <fmt/format.h>

namespace tarnwick::ssh {

namespace {

// One read from either side. The buffer lives on the pump thread's stack.
constexpr std::size_t kPumpBuffer = 32768;
// The channel is not read while this much waits for the next session to take it.
constexpr std::size_t kPumpBacklog = 262144;
// How long an idle turn waits in poll. This also bounds how late the stop flag is seen.
constexpr int kPumpIdleMs = 20;

// ASCII tab through carriage return, space, and the Unicode space characters. Used to refuse host
// names that hold any of them.
bool is_unicode_space(char32_t cp) {
    return (cp >= 9 && cp <= 13) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Every code point is visited, with no early stop. A text with no space, or an empty one, gives
// false.
bool has_white_space(std::string_view text) {
    bool found = false;
    base::for_each_code_point(text, [&](char32_t cp) { found = found || is_unicode_space(cp); });
    return found;
}

// Case-insensitive match of exactly four bytes. OR-ing 0x20 lowers an ASCII letter, so "NONE" and
// "None" match, and no other byte turns into one of these four letters.
bool is_none(std::string_view text) {
    if (text.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if ((text[i] | 0x20) != "none"[i]) return false;
    return true;
}

// The pump between a hop's forwarding channel and the next session's socket. Each turn reads
// the socket only when its last read is all out and writes no more than the channel's window
// takes, so a full window never blocks the thread: it keeps reading the channel and notices
// its end in time.
class JumpLink final : public SessionCompanion {
public:
    // Takes the shared hop, the channel and both socket-pair ends. Nothing runs until start is
    // called.
    JumpLink(SharedSshSession hop, ssh_channel channel, connection::UniqueFd session_end, connection::UniqueFd pump_end)
        : hop_(std::move(hop)), channel_(channel), session_end_(std::move(session_end)), pump_end_(std::move(pump_end)) {}

    JumpLink(const JumpLink&) = delete;
    JumpLink& operator=(const JumpLink&) = delete;

    // Throws std::system_error when the thread cannot start.
    void start() {
        // The thread captures this, so the link must stay where it is until the destructor joins
        // the thread.
        thread_ = base::spawn_named("ssh-jump", [this] { pump(); });
    }

    // The order matters: close the session's end so the pump meets a closed peer, raise the flag,
    // join, and only then free the channel. After the join no thread can be inside a call on the
    // channel. Releasing hop_ last may destroy the previous box, whose own companions then end in
    // turn.
    ~JumpLink() override {
        // The next session is freed by now: its socket closes, and a pump with nothing left to
        // move stops at once.
        session_end_.reset();
        stopping_.store(true);
        if (thread_.joinable()) thread_.join();
        pump_end_.reset();
        {
            // The channel belongs to the hop's session, so it is closed and freed under that
            // session's mutex.
            auto guard = hop_->lock();
            ssh_channel_close(channel_);
            ssh_channel_free(channel_);
        }
        hop_.reset();
    }

private:
    // Each turn reads the socket into to_channel when that queue is empty and writes what the
    // window allows. It then reads the channel into to_socket below the backlog and sends to the
    // socket with the lock released. Only a turn that moved nothing sleeps in poll.
    void pump() {
        const int fd = pump_end_.get();
        // The pair end is made non-blocking, so recv and send return EAGAIN instead of waiting.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        int session_fd;
        {
            auto guard = hop_->lock();
            // The hop's own socket, watched in poll for the server's data. When it is negative
            // only the pair end is watched.
            session_fd = ssh_get_fd(hop_->raw());
        }
        std::array<char, kPumpBuffer> buffer;
        // to_channel holds bytes from the next session bound for the hop. to_socket holds bytes
        // from the hop bound for the next session.
        ByteQueue to_channel, to_socket;
        bool socket_eof = false;
        for (;;) {
            bool moved = false;
            // A new read waits until the previous one is fully written, so at most one buffer of
            // data waits for window.
            if (to_channel.empty() && !socket_eof) {
                const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
                if (got > 0) {
                    to_channel.append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
                    moved = true;
                } else if (got == 0) {
                    socket_eof = true;
                } else if (!would_block(errno)) {
                    break;
                }
            }
            auto guard = hop_->lock();
            if (!to_channel.empty()) {
                // Example: a window of 1000 with 32768 bytes queued writes 1000 and consumes only
                // what ssh_channel_write reports. A window of 0 leaves everything queued while the
                // channel is still read below.
                const std::size_t count = std::min<std::size_t>(ssh_channel_window_size(channel_), to_channel.size());
                if (count > 0) {
                    const int wrote =
                        ssh_channel_write(channel_, to_channel.view().data(), static_cast<std::uint32_t>(count));
                    if (wrote < 0) break;
                    to_channel.consume(static_cast<std::size_t>(wrote));
                    moved = moved || wrote > 0;
                }
            }
            // The next session has gone and all it sent is out: nobody is left to read.
            if (socket_eof && to_channel.empty()) {
                ssh_channel_send_eof(channel_);
                break;
            }
            // Above 256 KiB queued for the socket the channel is left unread, so the server's
            // window fills up instead of this queue growing.
            const bool reading = to_socket.size() < kPumpBacklog;
            if (reading) {
                // prepare reserves kPumpBuffer bytes at the queue's end, and commit adds only the
                // count actually read.
                const int read = ssh_channel_read_nonblocking(channel_, to_socket.prepare(kPumpBuffer), kPumpBuffer, 0);
                // End of file reads as "no more bytes": the end check below ends the pump.
                if (read == SSH_ERROR) break;
                if (read > 0) {
                    to_socket.commit(static_cast<std::size_t>(read));
                    moved = true;
                }
            }
            // Taken under the lock but acted on after the send, so bytes already read still reach
            // the socket.
            const bool ended = ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_);
            // A hop that has lost its connection ends the pump at once, whatever is still queued.
            if (!ssh_is_connected(hop_->raw())) break;
            // Sending on the pair end needs no session lock, so the lock is released before the
            // send.
            guard.unlock();
            if (!to_socket.empty()) {
                const std::string_view bytes = to_socket.view();
                // MSG_NOSIGNAL turns a closed peer into an EPIPE error, which ends the loop,
                // instead of a SIGPIPE.
                const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent > 0) {
                    to_socket.consume(static_cast<std::size_t>(sent));
                    moved = true;
                } else if (sent < 0 && !would_block(errno)) {
                    break;
                }
            }
            // The channel has ended and every byte it sent has been delivered.
            if (ended && to_socket.empty()) break;
            if (moved) continue;
            // The flag is checked only on a turn that moved nothing, so data in flight keeps
            // flowing until the loop is idle.
            if (stopping_.load()) break;
            pollfd fds[2] = {{fd, 0, 0}, {session_fd, POLLIN, 0}};
            // The pair end is watched for input only when the next turn would read it, and for
            // output only while bytes wait. With neither, poll just times out.
            if (to_channel.empty() && !socket_eof) fds[0].events |= POLLIN;
            if (!to_socket.empty()) fds[0].events |= POLLOUT;
            // The server's socket is watched while its data can be taken, and for a window
            // adjustment while bytes wait for one.
            const bool watch_server = session_fd >= 0 && reading;
            poll(fds, watch_server ? 2 : 1, kPumpIdleMs);
        }
        // The next session sees its socket close: the hop's end is its "Connection lost".
        shutdown(fd, SHUT_RDWR);
    }

    static bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

    SharedSshSession hop_;
    ssh_channel channel_;
    connection::UniqueFd session_end_;
    connection::UniqueFd pump_end_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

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
    // rfind keeps a user name that itself holds "@" whole.
    if (auto at = rest.rfind('@'); at != std::string_view::npos) {
        hop.user = std::string(rest.substr(0, at));
        rest = rest.substr(at + 1);
    }
    std::string_view host;
    // The port is 22 unless one is given. A bad port text makes parse_port return nothing, which
    // is refused below.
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
    // Refuses a missing or zero port, an empty host, a host or user beginning with "-", and any
    // white space in the host.
    if (!port || *port == 0 || host.empty() || host.starts_with('-') || has_white_space(host)) return fail();
    if (hop.user.starts_with('-')) return fail();
    hop.host = std::string(host);
    hop.port = *port;
    return hop;
}

// Example: "a,b:2200" gives hops a:22 and b:2200. In "a,,b" the empty middle piece has no host, so
// the whole text fails.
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

// A hop inherits the target's settings only to log in. Compression, GSSAPI delegation, forwards,
// agent forwarding and X11 are off, and its own proxy_jump is cleared. Only the first hop keeps
// proxy_command, since every later hop is reached through the previous hop's channel.
config::SessionProfile make_jump_host_profile(const config::SessionProfile& target, const JumpHost& hop, bool first) {
    config::SessionProfile profile = target;
    profile.hostname = hop.host;
    profile.port = hop.port;
    profile.username = hop.user;
    profile.proxy_jump.clear();
    if (!first) profile.proxy_command.clear();
    profile.compression = false;
    profile.gssapi_delegate = false;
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

// Example: "::1" and 22 give "[::1]:22", so the port stays apart from the address's own colons.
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
    int pair[2];
    // errno is read straight away, before building the link can change it.
    const bool paired = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
    const int pair_error = errno;
    // From here the link owns the channel and `previous`: every way out below frees them.
    auto link = std::make_unique<JumpLink>(std::move(previous), channel, connection::UniqueFd(paired ? pair[0] : -1),
                                           connection::UniqueFd(paired ? pair[1] : -1));
    if (!paired)
        return std::unexpected(
            fmt::format("Cannot set up the jump host connection: {}", connection::system_error_text(pair_error)));
    // pair[0] becomes the next session's socket, which libssh uses in place of a connection of its
    // own.
    socket_t session_end = pair[0];
    if (auto set = set_raw_ssh_option(next, SSH_OPTIONS_FD, &session_end); !set) return std::unexpected(set.error());
    try {
        // If the option failed or the thread cannot start, returning destroys link, which frees
        // the channel and releases previous.
        link->start();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    // From here the next session owns the link, and the link ends only when that session's box is
    // destroyed.
    next.add_companion(std::move(link));
    return {};
}

}  // namespace tarnwick::ssh
