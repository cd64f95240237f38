// Port forwarding for a built-in SSH session: local (L) and remote (R) forwards, the SOCKS
// server of dynamic (D) forwards, and the bridges that carry every forwarded connection (X11
// and agent ones too) between a local socket and an SSH channel. All of it runs on the
// "ssh-session" thread; each turn of its loop calls `turn` once.
#pragma once

#include "base/channel.hpp"
#include "connection/fd.hpp"
#include "ssh/engine.hpp"
#include "ssh/session_io.hpp"
#include "ssh/socks.hpp"
#include "ssh/x11_forward.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ssh {

// Bytes waiting to go out, taken from the front and read into at the back without moving the
// rest or clearing memory each time.
class ByteQueue {
public:
    std::size_t size() const { return end_ - start_; }
    bool empty() const { return end_ == start_; }
    std::string_view view() const { return {data_.get() + start_, size()}; }
    void append(std::string_view bytes);
    // Room for `count` bytes at the back; `commit` keeps as many of them as were filled.
    char* prepare(std::size_t count);
    void commit(std::size_t count) { end_ += count; }
    void consume(std::size_t count);

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0, start_ = 0, end_ = 0;
};

// One forwarded connection.
struct Bridge {
    ByteQueue to_socket;                    // from the channel, not yet sent to the socket
    std::optional<std::string> x11_setup;  // an X11 connection's setup until it is rewritten
    connection::UniqueFd socket;            // TCP or Unix-domain, non-blocking
    ssh_channel channel = nullptr;
    bool socket_eof = false;
    // From the socket, not yet taken by the channel's window: the socket is read again only
    // once this is empty, so a full window never stops the session's loop.
    ByteQueue to_channel;
    bool eof_sent = false;
};

struct LocalForward {
    std::string host;
    connection::UniqueFd listener;
    std::uint16_t target_port = 0;
};

struct RemoteForward {
    std::string host;
    std::uint16_t remote_port = 0;
    std::uint16_t target_port = 0;
};

// The bind address and the remaining parts of a forward's address text.
struct BindSplit {
    std::string bind;
    std::vector<std::string> parts;
    bool operator==(const BindSplit&) const = default;
};
BindSplit split_bind_address(std::string_view text, std::size_t count);

// Ports: unsigned 16-bit decimal, a leading "+" accepted.
std::optional<std::uint16_t> parse_port(std::string_view text);

// A listening TCP socket (SO_REUSEADDR, non-blocking), or the system's error text.
std::expected<connection::UniqueFd, std::string> listen_tcp(const std::string& host, std::uint16_t port);
// A connected TCP socket to the first address of `host` that answers, or nothing.
connection::UniqueFd connect_tcp(const std::string& host, std::uint16_t port);
// A connected Unix-domain stream socket, or nothing.
connection::UniqueFd connect_unix(const std::string& path);

class Forwarding {
public:
    Forwarding(SshSessionBox& box, SshSessionIo& terminal);
    ~Forwarding();
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;

    // Set-up, on the session thread before the session channel exists.
    void set_up_forwards(const std::string& forwards);
    void prepare_x11(bool trusted);
    bool has_x11() const { return x11_.has_value(); }
    void allow_agent_channels();

    // After the pseudo-terminal request; the caller holds the session's lock.
    void request_agent(ssh_channel session_channel);
    void request_x11(ssh_channel session_channel);

    // One turn: agent channels, X11 channels, L, D, SOCKS requests, R channels, then one pass
    // over the bridges. `active` is set when anything was accepted, started or moved.
    void turn(ssh_channel session_channel, bool& active);

    // What the idle wait should watch besides the server's socket.
    void add_poll_fds(std::vector<pollfd>& fds) const;
    void after_poll() const;

    std::size_t bridge_count() const { return bridges_.size(); }

private:
    static ssh_channel on_agent_channel(ssh_session session, void* userdata);
    void agent_step(bool& active);
    void x11_step(ssh_channel session_channel, bool& active);
    void accept_local(bool& active);
    void accept_dynamic(bool& active);
    void serve_socks(bool& active);
    void accept_remote(bool& active);
    void pump(bool& active);
    bool pump_bridge(Bridge& bridge, bool& active);
    void add_bridge(connection::UniqueFd socket, ssh_channel channel, bool x11);
    ssh_channel open_direct_tcpip(const std::string& host, std::uint16_t port, int client);
    void drop_channel(ssh_channel channel);

    SshSessionBox& box_;
    ssh_session session_;
    SshSessionIo& terminal_;
    std::vector<LocalForward> local_;
    std::vector<RemoteForward> remote_;
    std::vector<connection::UniqueFd> dynamic_;
    base::Sender<SocksRequest> socks_sender_;
    base::Receiver<SocksRequest> socks_requests_;
    std::shared_ptr<SocksShared> socks_shared_;
    std::vector<Bridge> bridges_;
    std::optional<X11Forwarding> x11_;
    // Agent channels are accepted only once this session asked for agent forwarding.
    bool agent_requested_ = false;
    bool agent_callback_set_ = false;
    std::vector<ssh_channel> agent_queue_;
    std::array<char, 16384> buffer_{};
};

}  // namespace tarnwick::ssh
