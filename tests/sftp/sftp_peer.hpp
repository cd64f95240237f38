// The SFTP tests' peer: the sshd fixture on loopback with a chosen sftp subsystem command, a
// profile that logs in with an authorized key and trusts the host, the real libssh client on it,
// and an event collector with deadlines.
#pragma once

#include "base/text.hpp"
#include "sftp/messages.hpp"
#include "sftp/sftp_client.hpp"
#include "sftp/worker.hpp"
#include "ssh/sftp_connect.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace tarnwick::sftp {

// A missing sshd fails the test, naming the package.
#define START_SFTP_PEER(peer, ...)                                                      \
    do {                                                                                \
        if (auto why_ = (peer).start(__VA_ARGS__); !why_.empty())                       \
            FAIL() << "openssh-server is needed for this test: " << why_;               \
    } while (0)

class SftpPeer {
public:
    std::string start(const std::string& sftp_command = "internal-sftp") {
        if (testing::require_program("sshd", "openssh-server").empty()) return "sshd not found";
        if (auto why = server.start({}, sftp_command); !why.empty()) return why;
        auto key = server.make_key("login_key", "ed25519");
        server.authorize(key);
        const auto known = server.dir().write(
            "known_hosts", "[127.0.0.1]:" + std::to_string(server.port()) + " " + server.host_public_key("ed25519"));
        profile = config::default_profile();
        profile.hostname = "127.0.0.1";
        profile.port = static_cast<std::uint16_t>(server.port());
        profile.username = testing::current_user_name();
        profile.known_hosts_file = known.string();
        profile.ssh_ignore_config = true;
        profile.keepalive_seconds = 0;
        profile.identity_file = key.string();
        profile.auth_order = "publickey";
        return "";
    }

    // A connected client on the real server.
    std::unique_ptr<LibsshSftpClient> connect() {
        auto [events, sink] = base::channel<connection::ConnectionEvent>();
        auto [typed, answers] = base::channel<connection::Bytes>();
        auto session = ssh::connect_sftp_session(profile, connection::EventSender(std::move(events), nullptr),
                                                 std::move(answers));
        EXPECT_TRUE(session) << session.error();
        if (!session) return nullptr;
        auto client = LibsshSftpClient::start(std::move(*session));
        EXPECT_TRUE(client) << client.error();
        return client ? std::move(*client) : nullptr;
    }

    testing::SshdServer server;
    config::SessionProfile profile;
};

// The window's end of the event channel, read with deadlines.
class EventLog {
public:
    explicit EventLog(base::Receiver<SftpEvent> receiver) : receiver_(std::move(receiver)) {}

    // Reads until an event of kind T arrives; the events read on the way are kept.
    template <class T>
    std::optional<T> wait_for(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto event = receiver_.recv_until(deadline);
            if (!event) return std::nullopt;
            seen.push_back(*event);
            if (auto* wanted = std::get_if<T>(&*event)) return *wanted;
        }
    }
    // True once every sender is gone (the worker and its relay ended).
    bool wait_closed(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        base::RecvStatus status = base::RecvStatus::Value;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = receiver_.recv_until(deadline, &status);
            if (event) seen.push_back(*event);
            if (status == base::RecvStatus::Disconnected) return true;
        }
        return false;
    }
    // Takes what has arrived without waiting.
    void drain() {
        while (auto e = receiver_.try_recv()) seen.push_back(std::move(*e));
    }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : seen)
            if (auto* x = std::get_if<T>(&e)) out.push_back(*x);
        return out;
    }
    std::vector<SftpEvent> seen;

private:
    base::Receiver<SftpEvent> receiver_;
};

// A worker driven on the test's thread over a real client.
struct DrivenWorker {
    explicit DrivenWorker(SftpClient& client, std::string home = "/")
        : channel(base::channel<SftpEvent>()), events(std::move(channel.second)),
          worker(client, EventPoster(std::move(channel.first)), cancel, std::move(home)) {}
    // Runs the command and returns the first Done or Error text it sent.
    std::string run(const SftpCommand& command) {
        const std::size_t from = events.seen.size();
        worker.run(command);
        events.drain();
        for (std::size_t i = from; i < events.seen.size(); ++i) {
            if (auto* done = std::get_if<event::Done>(&events.seen[i])) return done->text;
            if (auto* error = std::get_if<event::Error>(&events.seen[i])) return "Error: " + error->text;
        }
        return "(nothing)";
    }
    std::pair<base::Sender<SftpEvent>, base::Receiver<SftpEvent>> channel;
    std::atomic<bool> cancel{false};
    EventLog events;
    SftpWorker worker;
};

inline std::string sha256_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return base::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// `size` bytes that differ from one position to the next.
inline std::string pattern_bytes(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

}  // namespace tarnwick::sftp
