// A built-in SSH session driven as a tab drives it: events read with deadlines, text typed
// through the handle, the sshd fixture on loopback.
#pragma once

#include "config/session_profile.hpp"
#include "connection/connection.hpp"
#include "ssh/session_thread.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::ssh {

class SshTab {
public:
    explicit SshTab(const config::SessionProfile& profile, std::uint16_t columns = 80, std::uint16_t rows = 24) {
        auto [sender, receiver] = base::channel<connection::ConnectionEvent>();
        events_ = std::move(receiver);
        budget_ = std::make_shared<connection::DataBudget>();
        auto handle = spawn_ssh_session(profile, columns, rows, connection::EventSender(std::move(sender), budget_));
        if (handle) {
            handle_ = std::move(*handle);
            started_ = true;
        }
    }

    // A tab that went without waiting would leave its session running into the next test or
    // the process's exit: it is closed and waited for.
    ~SshTab() {
        if (!started_ || ended_) return;
        connection::close_connection(handle_);
        finish();
    }

    SshTab(const SshTab&) = delete;
    SshTab& operator=(const SshTab&) = delete;

    connection::ConnectionHandle& handle() { return handle_; }
    const std::string& screen() const { return screen_; }
    bool ready() const { return ready_; }
    const std::optional<std::string>& ended() const { return ended_; }

    void type(std::string_view text) { handle_.writer.send(connection::Bytes(text.begin(), text.end())); }

    // Reads events until `text` shows after `from` on the screen, the session ends, or the deadline.
    bool wait_for(std::string_view text, std::chrono::seconds timeout = std::chrono::seconds(20), std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (screen_.find(text, std::min(from, screen_.size())) == std::string::npos) {
            if (ended_ || std::chrono::steady_clock::now() >= deadline) return false;
            pump(deadline);
        }
        return true;
    }

    // Waits for Disconnected; its text.
    std::string finish(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ended_ && std::chrono::steady_clock::now() < deadline) pump(deadline);
        return ended_.value_or("(still running)");
    }

    // Reads one event or times out.
    void pump(std::chrono::steady_clock::time_point deadline) {
        auto event = events_.recv_until(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
        if (!event) return;
        if (auto* data = std::get_if<connection::Data>(&*event)) {
            screen_.append(data->bytes.begin(), data->bytes.end());
            received_ += data->bytes.size();
        } else if (std::holds_alternative<connection::SessionReady>(*event)) {
            ready_ = true;
        } else if (auto* gone = std::get_if<connection::Disconnected>(&*event)) {
            ended_ = gone->text;
        }
    }

    void forget_screen() { screen_.clear(); }

private:
    base::Receiver<connection::ConnectionEvent> events_;
    std::shared_ptr<connection::DataBudget> budget_;
    connection::ConnectionHandle handle_;
    std::string screen_;
    std::size_t received_ = 0;
    bool ready_ = false;
    std::optional<std::string> ended_;
    bool started_ = false;
};

// A proxy_jump text that goes through the fixture's sshd twice before reaching it.
inline std::string two_jump_hosts(const testing::SshdServer& server) {
    const std::string hop = testing::current_user_name() + "@127.0.0.1:" + std::to_string(server.port());
    return hop + "," + hop;
}

// Threads of this process called `name`.
inline int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (testing::read_text(task.path() / "comm") == name + "\n") ++count;
    }
    return count;
}

// Starts sshd or fails the test with the fixture's reason (naming the package that is missing).
#define START_SSHD(server, ...)                                          \
    do {                                                                 \
        if (auto why_ = (server).start(__VA_ARGS__); !why_.empty())      \
            FAIL() << why_;                                              \
    } while (0)

// A session to the fixture that trusts nothing yet and ignores ~/.ssh/config.
inline config::SessionProfile peer_profile(const testing::SshdServer& server) {
    auto profile = config::default_profile();
    profile.hostname = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(server.port());
    profile.username = testing::current_user_name();
    profile.known_hosts_file = (server.dir() / "known_hosts").string();
    profile.ssh_ignore_config = true;
    profile.keepalive_seconds = 0;
    return profile;
}

// A profile that logs in with a fresh authorized Ed25519 key and trusts the host already.
inline config::SessionProfile trusted_key_profile(const testing::SshdServer& server) {
    auto profile = peer_profile(server);
    auto key = server.make_key("login_key", "ed25519");
    server.authorize(key);
    profile.identity_file = key.string();
    profile.auth_order = "publickey";
    profile.ssh_options = "StrictHostKeyChecking accept-new";
    return profile;
}

}  // namespace tarnwick::ssh
