// Hostile SSH servers built on libssh's server API, each for one client on a free loopback
// port: what OpenSSH's sshd cannot be made to do (keyboard-interactive rounds full of escape
// sequences, or empty ones without end; a shell that never reads), the tests bring their own.
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::testing {

// The first round's texts.
inline constexpr const char* kHostileName = "\x1b]0;Owned title\x07" "Bank login";
inline constexpr const char* kHostileInstruction =
    "\x1b[2J\x1b[H\x9b" "31mFake\r\nlocal$ \x1bP1;2|data\x1b\\rz\r**\x18" "B00000000000000\r\x8a\x11";
inline constexpr const char* kHostilePrompt = "\x1b[31mCode:\x1b[0m \x07";

// One client on a free loopback port with a throwaway Ed25519 host key; `converse` runs the
// conversation after the key exchange.
class LibsshServer {
public:
    LibsshServer() {
        stop_ = eventfd(0, EFD_CLOEXEC);
        bind_ = ssh_bind_new();
        ssh_key key = nullptr;
        if (!bind_ || ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return;
        int port = 0;
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &port);
        const bool keyed = ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) == SSH_OK;
        if (!keyed) ssh_key_free(key);  // once imported, the bind owns it
        if (!keyed || ssh_bind_listen(bind_) != SSH_OK) {
            error_ = ssh_get_error(bind_);
            return;
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }

    // Starts serving; called by the derived constructor, once its own members exist.
    void start() {
        if (port_ != 0) thread_ = std::thread([this] { serve(); });
    }

    virtual ~LibsshServer() { stop(); }

    void stop() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto wrote = write(stop_, &one, sizeof one);
        {
            std::lock_guard lock(client_mutex_);
            if (client_fd_ >= 0) shutdown(client_fd_, SHUT_RDWR);
        }
        if (thread_.joinable()) thread_.join();
        if (bind_) ssh_bind_free(bind_);
        bind_ = nullptr;
        if (stop_ >= 0) close(stop_);
        stop_ = -1;
    }

    LibsshServer(const LibsshServer&) = delete;
    LibsshServer& operator=(const LibsshServer&) = delete;

    int port() const { return port_; }
    const std::string& error() const { return error_; }

protected:
    virtual void converse(ssh_session session) = 0;

private:
    void serve() {
        pollfd fds[2] = {{ssh_bind_get_fd(bind_), POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || fds[1].revents) return;
        ssh_session session = ssh_new();
        if (ssh_bind_accept(bind_, session) != SSH_OK) {
            ssh_free(session);
            return;
        }
        {
            std::lock_guard lock(client_mutex_);
            client_fd_ = ssh_get_fd(session);
        }
        if (ssh_handle_key_exchange(session) == SSH_OK) converse(session);
        {
            std::lock_guard lock(client_mutex_);
            client_fd_ = -1;
        }
        ssh_disconnect(session);
        ssh_free(session);
    }

    ssh_bind bind_ = nullptr;
    int stop_ = -1;
    int port_ = 0;
    std::string error_;
    std::mutex client_mutex_;
    int client_fd_ = -1;
    std::thread thread_;
};

// Offers only keyboard-interactive: one round full of escape sequences and control
// characters, then rounds that ask nothing for as long as the client answers them.
class KbdintServer : public LibsshServer {
public:
    KbdintServer() { start(); }
    ~KbdintServer() override { stop(); }
    // Rounds that asked nothing, sent so far.
    int empty_rounds() const { return empty_rounds_.load(); }

private:
    void converse(ssh_session session) override {
        ssh_set_auth_methods(session, SSH_AUTH_METHOD_INTERACTIVE);
        bool first = true;
        while (ssh_message message = ssh_message_get(session)) {
            const bool kbdint = ssh_message_type(message) == SSH_REQUEST_AUTH &&
                                ssh_message_subtype(message) == SSH_AUTH_METHOD_INTERACTIVE;
            if (kbdint && first) {
                first = false;
                const char* prompts[] = {kHostilePrompt};
                char echo[] = {1};
                ssh_message_auth_interactive_request(message, kHostileName, kHostileInstruction, 1, prompts, echo);
            } else if (kbdint) {
                const char* none[] = {""};
                char echo[] = {0};
                ssh_message_auth_interactive_request(message, "", "", 0, none, echo);
                empty_rounds_.fetch_add(1);
            } else {
                if (ssh_message_type(message) == SSH_REQUEST_AUTH)
                    ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_INTERACTIVE);
                ssh_message_reply_default(message);
            }
            ssh_message_free(message);
        }
    }

    std::atomic<int> empty_rounds_{0};
};

// Lets anyone in, opens a shell channel and then never reads from it, so the client's window
// is never opened again.
class DeafShellServer : public LibsshServer {
public:
    DeafShellServer() { start(); }
    ~DeafShellServer() override { stop(); }

private:
    void converse(ssh_session session) override {
        ssh_set_auth_methods(session, SSH_AUTH_METHOD_NONE);
        while (ssh_message message = ssh_message_get(session)) {
            const int type = ssh_message_type(message);
            if (type == SSH_REQUEST_AUTH) {
                ssh_message_auth_reply_success(message, 0);
            } else if (type == SSH_REQUEST_CHANNEL_OPEN && ssh_message_subtype(message) == SSH_CHANNEL_SESSION) {
                ssh_message_channel_request_open_reply_accept(message);
            } else if (type == SSH_REQUEST_CHANNEL) {
                ssh_message_channel_request_reply_success(message);
            } else {
                ssh_message_reply_default(message);
            }
            ssh_message_free(message);
        }
    }
};

}  // namespace tarnwick::testing
