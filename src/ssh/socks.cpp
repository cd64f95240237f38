/*
 * Runs the server side of a SOCKS 4, 4a or 5 handshake on a client socket. decode_socks looks at
 * all bytes received so far and says how many more are needed, that the request is bad, or which
 * target it names. socks_server reads exactly that many more bytes and loops, answering the SOCKS5
 * method list once it is complete. start_socks_client runs socks_server on a detached thread,
 * limited by the in_flight count in SocksShared, then queues the target with the socket on
 * `requests` and signals `wake`. socks_reply builds the answer that is sent later.
 */
#include "ssh/socks.hpp"

#include "base/utf8.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <fmt/format.h>

#include <cstring>
#include <system_error>
#include <thread>

namespace tarnwick::ssh {

namespace {

using State = SocksProgress::State;

// NeedMore is the default state, so only the count and the greeting flag need setting.
SocksProgress need(std::size_t count, bool greeting_done = false) {
    SocksProgress progress;
    progress.need = count;
    progress.greeting_done = greeting_done;
    return progress;
}

SocksProgress bad() {
    SocksProgress progress;
    progress.state = State::Bad;
    return progress;
}

std::uint8_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

std::uint16_t port_at(std::string_view bytes, std::size_t at) {
    // Network byte order: the bytes 0x1F 0x90 give port 8080.
    return static_cast<std::uint16_t>(byte_at(bytes, at) << 8 | byte_at(bytes, at + 1));
}

std::string ipv4_text(std::string_view bytes, std::size_t at) {
    return fmt::format("{}.{}.{}.{}", byte_at(bytes, at), byte_at(bytes, at + 1), byte_at(bytes, at + 2),
                       byte_at(bytes, at + 3));
}

// glibc writes the RFC 5952 form: lower case, the longest zero run (of two or more) compressed.
std::string ipv6_text(std::string_view bytes, std::size_t at) {
    char text[INET6_ADDRSTRLEN] = {};
    // The 16 address bytes are read in place; the caller has already checked that they have
    // arrived.
    inet_ntop(AF_INET6, bytes.data() + at, text, sizeof(text));
    return text;
}

// A NUL-terminated field from `at`: its end (the NUL's index), or how the read stands.
struct Field {
    std::optional<std::size_t> end;
    bool too_long = false;
};

Field nul_terminated(std::string_view bytes, std::size_t at) {
    // Looks at no more than kSocksFieldMax + 1 bytes, which is room for a 256-byte field plus its
    // NUL.
    const std::size_t limit = std::min(bytes.size(), at + kSocksFieldMax + 1);
    for (std::size_t i = at; i < limit; ++i)
        if (bytes[i] == '\0') return {i, false};
    // The field is too long only when all 257 bytes were present and none was a NUL: starting at 8
    // with 265 bytes received, limit - at is 257. With fewer bytes the field may still end.
    return {std::nullopt, limit - at > kSocksFieldMax};
}

SocksProgress decode_socks5(std::string_view bytes) {
    // The greeting is version, method count, then that many methods, so 05 01 00 gives header 3.
    // decode_socks has already made sure that byte 1 is present.
    const std::size_t header = 2 + byte_at(bytes, 1);
    if (bytes.size() < header) return need(header - bytes.size());
    // The request starts with version, command, reserved byte and address type, four bytes in all,
    // so with header 3 the address begins at index 7.
    const std::size_t request = header + 4;
    if (bytes.size() < request) return need(request - bytes.size(), true);
    // Command 1 is connect; bind and UDP associate are refused.
    if (byte_at(bytes, header + 1) != 1) return bad();  // only connect
    SocksProgress done;
    done.state = State::Done;
    done.greeting_done = true;
    done.target.socks5 = true;
    std::size_t port_at_index;
    switch (byte_at(bytes, header + 3)) {
    case 1:
        port_at_index = request + 4;
        if (bytes.size() < port_at_index + 2) return need(port_at_index + 2 - bytes.size(), true);
        done.target.host = ipv4_text(bytes, request);
        break;
    case 3: {
        // Only the length byte is asked for first, because it decides where the port sits.
        if (bytes.size() < request + 1) return need(1, true);
        // With the request at 7 and a name length of 11, the name occupies bytes 8 to 18 and the
        // port bytes 19 and 20, so 21 bytes are needed in all.
        port_at_index = request + 1 + byte_at(bytes, request);
        if (bytes.size() < port_at_index + 2) return need(port_at_index + 2 - bytes.size(), true);
        // The name bytes may not be UTF-8; lossy decoding turns any bad sequence into valid text.
        done.target.host = base::decode_utf8_lossy(bytes.substr(request + 1, port_at_index - request - 1));
        break;
    }
    case 4:
        port_at_index = request + 16;
        if (bytes.size() < port_at_index + 2) return need(port_at_index + 2 - bytes.size(), true);
        done.target.host = ipv6_text(bytes, request);
        break;
    default:
        return bad();
    }
    done.target.port = port_at(bytes, port_at_index);
    return done;
}

SocksProgress decode_socks4(std::string_view bytes) {
    // A SOCKS4 request begins with version, command, port and IPv4 address, 8 bytes, before the
    // user id.
    if (bytes.size() < 8) return need(8 - bytes.size());
    // A user id longer than the field allows is refused: its rest must not reach the target.
    Field user = nul_terminated(bytes, 8);
    if (user.too_long) return bad();
    // Until the NUL arrives, bytes are asked for one at a time, so the reader never reads past the
    // field's end.
    if (!user.end) return need(1);
    SocksProgress done;
    done.state = State::Done;
    done.target.port = port_at(bytes, 2);
    // An address of the form 0.0.0.x with x nonzero marks SOCKS4a: the host name follows the user
    // id's NUL.
    const bool socks4a = byte_at(bytes, 4) == 0 && byte_at(bytes, 7) != 0;
    if (!socks4a) {
        done.target.host = ipv4_text(bytes, 4);
        return done;
    }
    // The user id itself is never used; only its end tells where the host name starts.
    const std::size_t host_at = *user.end + 1;
    Field host = nul_terminated(bytes, host_at);
    if (host.too_long) return bad();
    if (!host.end) return need(1);
    done.target.host = base::decode_utf8_lossy(bytes.substr(host_at, *host.end - host_at));
    return done;
}

// Reads exactly `count` bytes; false on end of stream, an error or the receive timeout.
bool read_exactly(int fd, std::string& into, std::size_t count) {
    const std::size_t start = into.size();
    // Appends to `into` so that the decoder keeps seeing every byte from the first one.
    into.resize(start + count);
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = recv(fd, into.data() + start + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The handshake on the blocking socket; the target, or nothing for a bad request.
std::optional<SocksTarget> socks_server(int fd) {
    timeval timeout{10, 0};
    // With this timeout each recv fails after 10 s without data, so a silent client cannot hold
    // its thread for ever.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) return std::nullopt;
    std::string received;
    bool answered_methods = false;
    for (;;) {
        SocksProgress progress = decode_socks(received);
        if (progress.state == State::Bad) return std::nullopt;
        // Sent once, as soon as the method list is complete and before the request is read,
        // because a SOCKS5 client waits for this answer before sending its request.
        if (progress.greeting_done && !answered_methods) {
            // No authentication, whatever the client offered.
            if (!send_all(fd, std::string_view("\x05\x00", 2))) return std::nullopt;
            answered_methods = true;
        }
        if (progress.state == State::Done) return progress.target;
        // Reads exactly what the decoder asked for and never more, so none of the client's data
        // after the request is consumed here.
        if (!read_exactly(fd, received, progress.need)) return std::nullopt;
    }
}

}  // namespace

SocksProgress decode_socks(std::string_view received) {
    if (received.size() < 2) return need(2 - received.size());
    if (byte_at(received, 0) == 5) return decode_socks5(received);
    // A SOCKS4 request with any command other than 1 (connect) is bad.
    if (byte_at(received, 0) == 4 && byte_at(received, 1) == 1) return decode_socks4(received);
    return bad();
}

std::string socks_reply(bool socks5, bool success) {
    // Both forms carry a status and a zeroed address and port: 2 + 2 + 6 = 10 bytes for SOCKS5,
    // and 2 + 6 = 8 bytes for SOCKS4.
    if (socks5) return std::string(success ? "\x05\x00" : "\x05\x01", 2) + std::string("\x00\x01", 2) + std::string(6, '\0');
    return std::string(success ? "\x00\x5a" : "\x00\x5b", 2) + std::string(6, '\0');
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A short send leaves the rest in `bytes` for the next round; a closed peer gives an error
        // instead of SIGPIPE.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void start_socks_client(const base::Sender<SocksRequest>& requests, const std::shared_ptr<SocksShared>& shared,
                        connection::UniqueFd client) {
    // Each handshake may hold its thread for 10 s a byte; past the cap a burst of clients is
    // turned away instead of exhausting the threads.
    if (shared->in_flight.fetch_add(1) >= kSocksHandshakeCap) {
        // fetch_add returns the count from before this client, so a 65th concurrent client sees 64
        // and takes its increment back.
        shared->in_flight.fetch_sub(1);
        return;  // `client` closes here
    }
    // Held through a shared pointer so that the socket can be closed both inside the thread and in
    // the catch below when the thread cannot start.
    auto socket = std::make_shared<connection::UniqueFd>(std::move(client));
    try {
        // The thread captures copies of the sender and of `shared`, so it keeps working after the
        // caller and the session thread are gone.
        std::thread([requests, shared, socket] {
            const int fd = socket->get();
            const int flags = fcntl(fd, F_GETFL);
            // Clearing O_NONBLOCK makes the handshake's recv calls block (up to the receive
            // timeout) instead of failing at once.
            if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            if (auto target = socks_server(fd)) {
                // `wake` is signalled only when the request was queued.
                if (requests.send(SocksRequest{std::move(*target), std::move(*socket)})) shared->wake.signal();
            }
            // Closes the client here when the handshake failed.
            socket->reset();
            // The count is lowered last, after the socket has been dealt with.
            shared->in_flight.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be started; the count and the socket
        // are undone here.
        shared->in_flight.fetch_sub(1);
        socket->reset();
    }
}

}  // namespace tarnwick::ssh
