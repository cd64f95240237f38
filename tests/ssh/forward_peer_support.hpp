// Small socket clients and targets for the forwarding peer tests.
#pragma once

#include "peer_harness.hpp"
#include "support/fixtures.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick::ssh {

// A connected TCP socket to 127.0.0.1:port, or -1.
inline int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until the peer closes, `limit` bytes arrived, or the deadline. `pause_every` bytes the
// reader yields for `pause`, which makes it slower than the forward.
struct ReadResult {
    std::string bytes;
    bool closed = false;
};
inline ReadResult read_until_closed(int fd, std::chrono::seconds timeout, std::size_t limit = SIZE_MAX,
                                    std::size_t chunk = 65536, std::chrono::microseconds pause = {}) {
    ReadResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string buffer(chunk, '\0');
    while (result.bytes.size() < limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            result.closed = true;
            break;
        }
        result.bytes.append(buffer.data(), static_cast<std::size_t>(n));
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return result;
}

inline std::string sha256(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

// Deterministic bytes that no shift or repeat of a block can pass for.
inline std::string pattern_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        out[i] = static_cast<char>(state);
    }
    return out;
}

// A session in forwarding-only mode carrying `forwards`; running once its message shows.
inline config::SessionProfile forwarding_profile(const testing::SshdServer& server, const std::string& forwards) {
    auto profile = trusted_key_profile(server);
    profile.no_shell = true;
    profile.forwards = forwards;
    return profile;
}

// The sshd line that gives remote commands the server's folder as HOME, plus `more` variables
// ("A=b C=d"): the user's own start files (a slow or locked ~/.bashrc) stay out of the tests.
// sshd takes only its first SetEnv line, so every variable goes on this one.
inline std::string set_env_line(const testing::SshdServer& server, const std::string& more = "") {
    return "SetEnv HOME=" + server.dir().path().string() + (more.empty() ? "" : " " + more);
}

inline constexpr std::string_view kForwardingOnly = "Forwarding only: no remote shell.";

}  // namespace tarnwick::ssh
