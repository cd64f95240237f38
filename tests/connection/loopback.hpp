// Small in-test peers for the connection tests: a listening socket on loopback, reading with
// a deadline, and waiting for the next connection event.
#pragma once

#include "base/channel.hpp"
#include "connection/connection.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarnwick::testing {

using connection::Bytes;
using connection::ConnectionEvent;
using connection::UniqueFd;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Listens on 127.0.0.1 (or the given IPv4 literal) on a port the system picks.
struct Listener {
    UniqueFd fd;
    int port = 0;

    explicit Listener(const char* address = "127.0.0.1") {
        fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int on = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, address, &addr.sin_addr);
        bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd.get(), 8);
        socklen_t len = sizeof addr;
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }

    // The next connection, or an invalid descriptor after the timeout.
    UniqueFd accept_one(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        pollfd in{fd.get(), POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(timeout.count())) <= 0) return UniqueFd();
        return UniqueFd(accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
};

// Reads until `count` bytes arrived, the peer closed, or the deadline passed.
inline Bytes read_bytes(int fd, std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t buffer[65536];
    while (out.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

// True when the peer's end of stream arrives before the deadline (data before it is skipped).
inline bool sees_end_of_stream(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(left.count())) <= 0) return false;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0 && errno != EINTR) return true;
    }
}

inline void send_bytes(int fd, const Bytes& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

inline std::optional<ConnectionEvent> next_event(base::Receiver<ConnectionEvent>& events,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return events.recv_for(timeout);
}

// Collects Data bytes until `count` bytes arrived; other events end the collection.
inline Bytes collect_data(base::Receiver<ConnectionEvent>& events, std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
        auto event = events.recv_until(deadline);
        if (!event) break;
        auto* data = std::get_if<connection::Data>(&*event);
        if (!data) break;
        out.insert(out.end(), data->bytes.begin(), data->bytes.end());
    }
    return out;
}

}  // namespace tarnwick::testing

namespace tarnwick::testing {

// Collects Data until the text holds `needle`; returns everything collected.
inline std::string collect_until(base::Receiver<ConnectionEvent>& events, std::string_view needle,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.find(needle) == std::string::npos) {
        auto event = events.recv_until(deadline);
        if (!event) break;
        auto* data = std::get_if<connection::Data>(&*event);
        if (!data) {
            // Shown in the text so that a failing expectation says how the stream ended.
            if (auto* ended = std::get_if<connection::Disconnected>(&*event)) out += "<Disconnected: " + ended->text + ">";
            else out += "<event " + std::to_string(event->index()) + ">";
            break;
        }
        out.append(data->bytes.begin(), data->bytes.end());
    }
    return out;
}

}  // namespace tarnwick::testing
