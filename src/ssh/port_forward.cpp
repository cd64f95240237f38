/*
 * Carries port forwards over one SSH session, driven by the caller's loop. Forwarding turns the
 * profile's forward lines into local listeners, SOCKS listeners and server-side remote forwards.
 * Each turn, under the session's mutex, it accepts local clients and opens direct-tcpip channels
 * for them. It also hands SOCKS clients to handshake threads, opens channels for their finished
 * requests, and accepts the server's channels for remote forwards, connecting each one locally.
 * Finally it pumps every Bridge, which pairs one local socket with one channel through two
 * ByteQueues, one per direction. add_poll_fds tells the caller's poll what to watch, and
 * after_poll empties the SOCKS wake.
 */
#include "ssh/port_forward.hpp"

#include "config/port_forward.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tarnwick::ssh {

namespace {

// The channel is not read while this much waits for a slow local socket.
constexpr std::size_t kToSocketLimit = 262144;
// Each resolved address gets fifteen seconds to connect before the next one is tried.
constexpr int kConnectTimeoutMs = 15000;
constexpr int kListenBacklog = 128;
// Reads of nothing a pass goes on through while the server's socket still holds bytes.
constexpr int kPartialReads = 64;
// What libssh takes from its socket in one go, and what a pass reads from a channel at once.
constexpr std::size_t kLibsshRead = 4096;
constexpr std::size_t kChannelRead = 65536;

// When F_GETFL fails the flags are left alone.
void set_nonblocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// EINTR counts as "try again later", like EAGAIN.
bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Whether a listening socket has a connection waiting. An accept that finds none still makes
// and frees a socket in the kernel, which a busy loop pays for every turn.
bool has_pending(int listener) {
    // A zero timeout, so the check never waits.
    pollfd wait{listener, POLLIN, 0};
    return poll(&wait, 1, 0) > 0 && (wait.revents & POLLIN);
}

// Bytes the server has sent that libssh has not read yet: libssh reads its socket 4 KiB a call,
// so a channel read of nothing does not mean that nothing is there.
std::size_t server_bytes_waiting(ssh_session session) {
    // Asks the kernel how many bytes sit on libssh's socket. A missing socket or a failed ioctl
    // reads as zero.
    int waiting = 0;
    const int fd = ssh_get_fd(session);
    return fd >= 0 && ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
}

// Owns a getaddrinfo result. error keeps getaddrinfo's code, and first stays null when resolution
// fails. On connects, AI_ADDRCONFIG skips address families this machine has no address for.
struct AddressList {
    addrinfo* first = nullptr;
    int error = 0;
    AddressList(const std::string& host, std::uint16_t port, bool passive) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = passive ? AI_PASSIVE : AI_ADDRCONFIG;
        error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &first);
    }
    ~AddressList() {
        if (first) freeaddrinfo(first);
    }
};

// Connects with a time limit, so an address that never answers cannot hold the loop for minutes.
bool connect_within(int fd, const sockaddr* address, socklen_t length) {
    // The socket is left non-blocking on return.
    set_nonblocking(fd, true);
    if (connect(fd, address, length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd wait{fd, POLLOUT, 0};
    int ready;
    // A poll interrupted by a signal starts again with the full timeout.
    do ready = poll(&wait, 1, kConnectTimeoutMs);
    while (ready < 0 && errno == EINTR);
    // Zero is a timeout and a negative value is an error; both fail.
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof(error);
    // Writable does not mean connected: SO_ERROR holds the result of the connect.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// The originator of a direct-tcpip channel: the local client's address and port.
std::pair<std::string, int> peer_of(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    char text[INET6_ADDRSTRLEN] = {};
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        if (address.ss_family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text))) return {text, ntohs(v4->sin_port)};
        } else if (address.ss_family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text))) return {text, ntohs(v6->sin6_port)};
        }
    }
    return {"127.0.0.1", 0};
}

// Sends what waits for the socket until it would block; false when the socket failed.
bool flush(Bridge& bridge) {
    // send may take only part of the queue, so the loop goes on until the queue is empty or the
    // socket would block.
    while (!bridge.to_socket.empty()) {
        const std::string_view bytes = bridge.to_socket.view();
        ssize_t sent = send(bridge.socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bridge.to_socket.consume(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // Would-block keeps the bridge with bytes still queued. A send of zero bytes or any other
        // error returns false.
        return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

}  // namespace

// Reserving and then committing lets append share prepare's compaction and growth.
void ByteQueue::append(std::string_view bytes) {
    std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
}

// The live bytes are [start_, end_). When the tail is too short, the live bytes first move to the
// front. Only if the tail is still too short does the buffer grow, to twice its capacity or to
// exactly enough. Example: capacity 64, start 40, end 60, count 30: after the move end is 20 and
// 44 bytes are free, so nothing grows. The pointer stays valid until the next prepare.
char* ByteQueue::prepare(std::size_t count) {
    if (capacity_ - end_ < count && start_ > 0) {
        std::memmove(data_.get(), data_.get() + start_, size());
        end_ -= start_;
        start_ = 0;
    }
    if (capacity_ - end_ < count) {
        const std::size_t capacity = std::max(capacity_ * 2, end_ + count);
        // start_ is always zero by this point, so copying the first end_ bytes keeps every live
        // byte. The new tail is left uninitialised.
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (end_ > 0) std::memcpy(grown.get(), data_.get(), end_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    return data_.get() + end_;
}

void ByteQueue::consume(std::size_t count) {
    // Consuming everything, or more, resets both ends to zero, so the next prepare finds the whole
    // buffer free without moving bytes.
    start_ += count;
    if (start_ >= end_) start_ = end_ = 0;
}

BindSplit split_bind_address(std::string_view text, std::size_t count) {
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const std::size_t colon = text.find(':', at);
        parts.emplace_back(text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
        if (colon == std::string_view::npos) break;
        at = colon + 1;
    }
    if (parts.size() <= count) return {"127.0.0.1", std::move(parts)};
    BindSplit split{std::move(parts.front()), {}};
    split.parts.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    return split;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // One leading "+" is allowed, and from_chars must then consume the whole rest within 0 to
    // 65535. So "+80" gives 80, while "80x", "", "+" and "70000" give nothing. Port 0 is accepted
    // here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint16_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::expected<connection::UniqueFd, std::string> listen_tcp(const std::string& host, std::uint16_t port) {
    // Tries each resolved address in order and returns the first that both binds and listens.
    // last_error reports the last failure, or EADDRNOTAVAIL when no address was tried.
    AddressList addresses(host, port, true);
    if (addresses.error != 0) return std::unexpected(std::string(gai_strerror(addresses.error)));
    int last_error = EADDRNOTAVAIL;
    for (addrinfo* at = addresses.first; at; at = at->ai_next) {
        // Non-blocking, so the accept loops stop with EAGAIN once nothing is pending.
        connection::UniqueFd fd(socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol));
        if (!fd.valid()) {
            last_error = errno;
            continue;
        }
        // As OpenSSH's listeners: a reconnected session gets its ports back while connections
        // of the old one sit in TIME_WAIT. A port that another listener holds still fails.
        const int on = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (bind(fd.get(), at->ai_addr, at->ai_addrlen) == 0 && listen(fd.get(), kListenBacklog) == 0) return fd;
        last_error = errno;
    }
    return std::unexpected(connection::system_error_text(last_error));
}

// An invalid fd stands for every failure, resolution included. The first address to connect within
// the time limit wins.
connection::UniqueFd connect_tcp(const std::string& host, std::uint16_t port) {
    AddressList addresses(host, port, false);
    if (addresses.error != 0) return {};
    for (addrinfo* at = addresses.first; at; at = at->ai_next) {
        connection::UniqueFd fd(socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
        if (!fd.valid()) continue;
        if (connect_within(fd.get(), at->ai_addr, at->ai_addrlen)) {
            const int on = 1;
            // Disables Nagle's delay on the local connection so small writes go out at once.
            setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            return fd;
        }
    }
    return {};
}

connection::UniqueFd connect_unix(const std::string& path) {
    sockaddr_un address{};
    // A path must leave room for the terminating null, which the zeroed struct supplies.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    connection::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    if (!connect_within(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address))) return {};
    return fd;
}

// socks_shared_ is shared with the handshake threads. The sender goes to them, and the receiver
// stays here for serve_socks.
Forwarding::Forwarding(SshSessionBox& box, SshSessionIo& terminal)
    : box_(box), session_(box.raw()), terminal_(terminal), socks_shared_(std::make_shared<SocksShared>()) {
    auto [sender, receiver] = base::channel<SocksRequest>();
    socks_sender_ = std::move(sender);
    socks_requests_ = std::move(receiver);
}

// The agent callback is removed first, so libssh no longer holds this object as the callback's
// data.
Forwarding::~Forwarding() {
    if (agent_callback_set_) box_.set_agent_channel_callback(nullptr, nullptr);
    // Handshake threads still running find the channel gone and close their clients.
    socks_requests_.close();
    // Every bridge's channel and every queued agent channel is freed under the session lock.
    auto guard = box_.lock();
    for (auto& bridge : bridges_) ssh_channel_free(bridge.channel);
    for (ssh_channel channel : agent_queue_) ssh_channel_free(channel);
}

// One forward per line; blank and unparsable lines are skipped. A dynamic line takes one part, the
// port. Local and remote lines take three: listen port, host and target port. Local and dynamic
// forwards listen here, while remote ones ask the server to listen. Failures to listen are written
// to the terminal and the line is skipped.
void Forwarding::set_up_forwards(const std::string& forwards) {
    std::string_view rest(forwards);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string line = trimmed_text(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        auto forward = config::parse_forward(line);
        if (!forward) continue;  // profile validation reports such lines
        const bool dynamic = forward->kind == config::ForwardKind::Dynamic;
        BindSplit split = split_bind_address(forward->spec, dynamic ? 1 : 3);
        if (dynamic) {
            auto port = parse_port(split.parts[0]);
            if (!port) continue;
            auto listener = listen_tcp(split.bind, *port);
            if (!listener) {
                terminal_write(terminal_, fmt::format("Forward {}: {}\n", line, listener.error()));
                continue;
            }
            dynamic_.push_back(std::move(*listener));
            continue;
        }
        // A line with the wrong number of parts leaves both ports empty.
        auto listen_port = split.parts.size() == 3 ? parse_port(split.parts[0]) : std::nullopt;
        auto target_port = split.parts.size() == 3 ? parse_port(split.parts[2]) : std::nullopt;
        const std::string host = split.parts.size() == 3 ? split.parts[1] : std::string();
        if (forward->kind == config::ForwardKind::Local) {
            if (!listen_port || !target_port) {
                terminal_write(terminal_, fmt::format("Forward {}: bad port\n", line));
                continue;
            }
            auto listener = listen_tcp(split.bind, *listen_port);
            if (!listener) {
                terminal_write(terminal_, fmt::format("Forward {}: {}\n", line, listener.error()));
                continue;
            }
            local_.push_back(LocalForward{host, std::move(*listener), *target_port});
            continue;
        }
        // A remote line with a bad port is skipped without a message.
        if (!listen_port || !target_port) continue;
        int bound = 0;
        int result;
        {
            auto guard = box_.lock();
            result = ssh_channel_listen_forward(session_, split.bind.c_str(), *listen_port, &bound);
        }
        if (result != SSH_OK) {
            terminal_write(terminal_, fmt::format("Forward {}: the server refused ({})\n", line,
                                                  ssh_error_text(session_, "refused")));
            continue;
        }
        // Port 0 lets the server choose. Incoming channels name the chosen port, so that port is
        // what accept_remote matches against.
        const auto remote_port = *listen_port == 0 ? static_cast<std::uint16_t>(bound) : *listen_port;
        remote_.push_back(RemoteForward{host, remote_port, *target_port});
    }
}

// Sets active to true when any step moved something and never resets it. The accepts run before
// pump, so a new bridge is pumped in the same turn.
void Forwarding::turn(ssh_channel session_channel, bool& active) {
    auto guard = box_.lock();
    agent_step(active);
    x11_step(session_channel, active);
    accept_local(active);
    accept_dynamic(active);
    serve_socks(active);
    accept_remote(active);
    pump(active);
}

// A bridge socket is watched for input only when its next pump would read it, and for output only
// while bytes wait; a bridge with neither is left out. With dynamic listeners the wake fd is
// added, so a finished SOCKS handshake can end the poll.
void Forwarding::add_poll_fds(std::vector<pollfd>& fds) const {
    for (const auto& forward : local_) fds.push_back({forward.listener.get(), POLLIN, 0});
    for (const auto& listener : dynamic_) fds.push_back({listener.get(), POLLIN, 0});
    if (!dynamic_.empty()) fds.push_back({socks_shared_->wake.fd(), POLLIN, 0});
    for (const auto& bridge : bridges_) {
        short events = 0;
        if (!bridge.socket_eof && bridge.to_channel.empty()) events |= POLLIN;
        if (!bridge.to_socket.empty()) events |= POLLOUT;
        if (events) fds.push_back({bridge.socket.get(), events, 0});
    }
}

void Forwarding::after_poll() const {
    // Empties the wake so that a signal already handled does not make the next poll return at
    // once.
    if (!dynamic_.empty()) socks_shared_->wake.drain();
}

void Forwarding::drop_channel(ssh_channel channel) {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
}

// The bridge takes the channel. With x11 it starts with an empty setup buffer, so the first bytes
// from the channel are collected and rewritten before any reach the socket.
void Forwarding::add_bridge(connection::UniqueFd socket, ssh_channel channel, bool x11) {
    set_nonblocking(socket.get(), true);
    Bridge bridge;
    bridge.socket = std::move(socket);
    bridge.channel = channel;
    if (x11) bridge.x11_setup.emplace();
    bridges_.push_back(std::move(bridge));
}

// The channel names the local client's address as its originator. On failure the channel is freed
// and null is returned.
ssh_channel Forwarding::open_direct_tcpip(const std::string& host, std::uint16_t port, int client) {
    ssh_channel channel = ssh_channel_new(session_);
    if (!channel) return nullptr;
    auto [origin, origin_port] = peer_of(client);
    if (ssh_channel_open_forward(channel, host.c_str(), port, origin.c_str(), origin_port) != SSH_OK) {
        ssh_channel_free(channel);
        return nullptr;
    }
    return channel;
}

void Forwarding::accept_local(bool& active) {
    for (auto& forward : local_) {
        // has_pending avoids an accept on every turn. Once a connection is pending, accept4
        // repeats until the non-blocking listener has none left.
        if (!has_pending(forward.listener.get())) continue;
        for (;;) {
            connection::UniqueFd client(accept4(forward.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.valid()) break;
            active = true;
            // When no channel opens, the client is closed as its fd goes out of scope.
            if (ssh_channel channel = open_direct_tcpip(forward.host, forward.target_port, client.get()))
                add_bridge(std::move(client), channel, false);
        }
    }
}

void Forwarding::accept_dynamic(bool& active) {
    for (auto& listener : dynamic_) {
        if (!has_pending(listener.get())) continue;
        for (;;) {
            connection::UniqueFd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.valid()) break;
            active = true;
            // The SOCKS handshake runs on another thread, and its request comes back through
            // socks_requests_.
            start_socks_client(socks_sender_, socks_shared_, std::move(client));
        }
    }
}

void Forwarding::serve_socks(bool& active) {
    while (auto request = socks_requests_.try_recv()) {
        active = true;
        const SocksTarget& target = request->target;
        ssh_channel channel = open_direct_tcpip(target.host, target.port, request->client.get());
        // A reply that cannot be sent is noticed by the bridge's first read or write.
        send_all(request->client.get(), socks_reply(target.socks5, channel != nullptr));
        if (channel) add_bridge(std::move(request->client), channel, false);
    }
}

void Forwarding::accept_remote(bool& active) {
    if (remote_.empty()) return;
    for (;;) {
        int port = 0;
        // A timeout of 0 returns null at once when the server has no channel waiting. port
        // receives the remote port the channel was opened for.
        ssh_channel channel = ssh_channel_open_forward_port(session_, 0, &port, nullptr, nullptr);
        if (!channel) break;
        active = true;
        auto forward = std::find_if(remote_.begin(), remote_.end(),
                                    [&](const RemoteForward& f) { return f.remote_port == port; });
        connection::UniqueFd socket;
        // A port that no forward claims, or a failed local connect, closes the channel.
        if (forward != remote_.end()) socket = connect_tcp(forward->host, forward->target_port);
        if (socket.valid())
            add_bridge(std::move(socket), channel, false);
        else
            drop_channel(channel);
    }
}

// Compacts in place, keeping order: a bridge that stays moves down to slot kept, and an ended one
// has its channel closed and freed. Example: of four bridges where the second ends, the third and
// fourth move to slots 1 and 2 and the size becomes 3.
void Forwarding::pump(bool& active) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < bridges_.size(); ++i) {
        if (pump_bridge(bridges_[i], active)) {
            if (kept != i) bridges_[kept] = std::move(bridges_[i]);
            ++kept;
        } else {
            drop_channel(bridges_[i].channel);
            bridges_[i].channel = nullptr;
        }
    }
    bridges_.resize(kept);
}

// Returns false when pump should close the channel and drop the bridge.
bool Forwarding::pump_bridge(Bridge& bridge, bool& active) {
    ssh_channel channel = bridge.channel;
    bool failed = false;
    // 1. Toward the channel: the socket is read only when the last read is all out, and no
    // more goes out than the window takes, so the write never waits for the server.
    if (bridge.to_channel.empty() && !bridge.socket_eof) {
        ssize_t got = recv(bridge.socket.get(), buffer_.data(), buffer_.size(), 0);
        if (got > 0) {
            active = true;
            bridge.to_channel.append(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
        } else if (got == 0) {
            bridge.socket_eof = true;
        } else if (!would_block(errno)) {
            failed = true;
        }
    }
    if (!failed && !bridge.to_channel.empty()) {
        // Example: a window of 1000 with 4000 bytes queued writes 1000. The other 3000 wait, and
        // the socket is not read again until they are out.
        const std::size_t room = ssh_channel_window_size(channel);
        const std::size_t count = std::min(room, bridge.to_channel.size());
        if (count > 0) {
            const int wrote =
                ssh_channel_write(channel, bridge.to_channel.view().data(), static_cast<std::uint32_t>(count));
            if (wrote < 0)
                failed = true;
            else
                bridge.to_channel.consume(static_cast<std::size_t>(wrote));
        }
    }
    // EOF is sent to the server once, and only after every byte the client sent has been written.
    if (!failed && bridge.socket_eof && bridge.to_channel.empty() && !bridge.eof_sent) {
        ssh_channel_send_eof(channel);
        bridge.eof_sent = true;
    }
    // 2. What waits for the socket is offered to it even after a failure above.
    if (!flush(bridge) || failed) return false;
    // 3. From the channel while the socket keeps up.
    // Reads of nothing that may still be followed by bytes libssh has yet to take from its socket.
    std::size_t unread = 0;
    // The channel is read only while less than 256 KiB waits for the socket, so a slow client
    // holds the server back through its window.
    for (int partial = 0; bridge.to_socket.size() < kToSocketLimit;) {
        const bool x11 = bridge.x11_setup.has_value();
        // X11 bytes go into the shared buffer first, because the setup must be rewritten before
        // anything reaches the socket. Other bridges read straight into the queue.
        char* into = x11 ? buffer_.data() : bridge.to_socket.prepare(kChannelRead);
        const int got = ssh_channel_read_nonblocking(channel, into, kChannelRead, 0);
        // commit(0) after an empty or failed read leaves the queue as it was.
        if (!x11) bridge.to_socket.commit(got > 0 ? static_cast<std::size_t>(got) : 0);
        // After the server's end of file libssh answers SSH_EOF: no more bytes, and what waits
        // in `to_socket` is still delivered below and in later turns.
        if (got == SSH_EOF) break;
        if (got == 0) {
            // The rest of a packet may already wait on the server's socket.
            if (++partial > kPartialReads) break;
            // Each empty read is counted as letting libssh take up to 4096 more bytes from its
            // socket, so one FIONREAD count covers several reads. Example: a count of 9000 allows
            // two more empty reads, leaving 4904 and then 808, before the count is taken again.
            // kPartialReads caps the total either way.
            if (unread >= kLibsshRead) {
                unread -= kLibsshRead;
                continue;
            }
            unread = server_bytes_waiting(session_);
            if (unread == 0) break;
            continue;
        }
        // Any other negative result is an error and drops the bridge.
        if (got < 0) return false;
        active = true;
        if (!x11) continue;
        bridge.x11_setup->append(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
        // The whole setup gathered so far is passed each time, with the fake and the real cookie.
        // NeedMore waits for more bytes and Refused drops the bridge. Any other state gives the
        // rewritten bytes, after which the bridge passes data straight through.
        X11Setup rewritten = rewrite_x11_setup(*bridge.x11_setup, x11_->fake_cookie, x11_->real_cookie);
        if (rewritten.state == X11Setup::State::NeedMore) continue;
        if (rewritten.state == X11Setup::State::Refused) return false;
        bridge.x11_setup.reset();
        bridge.to_socket.append(rewritten.bytes);
    }
    // One send for everything the pass read.
    if (!flush(bridge)) return false;
    // 4. A channel that has ended stays only until what it sent has reached the socket.
    if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)) return !bridge.to_socket.empty();
    return true;
}

}  // namespace tarnwick::ssh
