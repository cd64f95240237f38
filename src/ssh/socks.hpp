// The SOCKS 4, 4a and 5 server of a dynamic forward: the handshake read from bytes, its replies,
// and the short-lived thread that runs one client's handshake and hands the result on.
#pragma once

#include "base/channel.hpp"
#include "connection/fd.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::ssh {

struct SocksTarget {
    std::string host;  // a name, dotted IPv4, or compressed IPv6 text
    std::uint16_t port = 0;
    bool socks5 = false;  // decides the reply's form
    bool operator==(const SocksTarget&) const = default;
};

// What the bytes a client has sent so far amount to.
struct SocksProgress {
    enum class State : std::uint8_t { NeedMore, Bad, Done };
    State state = State::NeedMore;
    // NeedMore: this many more bytes must arrive before the answer can change, so the reader
    // never takes a byte beyond the request.
    std::size_t need = 0;
    // SOCKS5: the method list is complete, so the answer 05 00 is due.
    bool greeting_done = false;
    SocksTarget target;  // Done
};

// Longest user id or SOCKS4a host name; a longer field is a bad request.
inline constexpr std::size_t kSocksFieldMax = 256;
// SOCKS handshakes in flight at once; a client past them is closed at once.
inline constexpr int kSocksHandshakeCap = 64;

SocksProgress decode_socks(std::string_view received);

// The 10-byte SOCKS5 or 8-byte SOCKS4 reply.
std::string socks_reply(bool socks5, bool success);

// What a handshake thread hands the session thread.
struct SocksRequest {
    SocksTarget target;
    connection::UniqueFd client;
};

// Shared by the session thread and its handshake threads, which may outlive it.
struct SocksShared {
    std::atomic<int> in_flight{0};
    connection::WakeFd wake;  // signalled when a request was queued
};

// Runs the handshake of `client` on a thread of its own, unless the cap is reached or the
// thread cannot start: then the client is closed at once. The thread sends the request on
// `requests`; when the session is gone the client is closed.
void start_socks_client(const base::Sender<SocksRequest>& requests, const std::shared_ptr<SocksShared>& shared,
                        connection::UniqueFd client);

// Sends all of `bytes` (MSG_NOSIGNAL, again after EINTR); false when a send failed.
bool send_all(int fd, std::string_view bytes);

}  // namespace tarnwick::ssh
