// A real OpenSSH server on 127.0.0.1 for peer tests: its own configuration, throwaway host keys,
// authorized keys and trusted CA in a temporary folder, a free port, and its log readable by the
// test. Also key and certificate making with ssh-keygen, an ssh-agent, and (as root) a
// throwaway user with a password.
#pragma once

#include "support/fixtures.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Runs a program to its end; its standard output, or nullopt when it failed.
std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       const std::vector<std::pair<std::string, std::string>>& env = {});

// The name of the user the tests run as.
std::string current_user_name();

class SshdServer {
public:
    SshdServer();
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    // Starts sshd with the fixed lines plus `extra` (later lines of sshd_config lose to
    // earlier ones, so `extra` comes first). An empty text on success, else why it cannot run.
    // `sftp_command` is the sftp subsystem's command (sshd refuses a second Subsystem line), for
    // example "internal-sftp -P rename" to refuse renames.
    std::string start(const std::vector<std::string>& extra = {}, const std::string& sftp_command = "internal-sftp");
    void stop();

    int port() const { return port_; }
    const TempDir& dir() const { return dir_; }
    // The whole log so far.
    std::string log() const;
    // True once `text` shows up in the log (waits up to 10 s).
    bool wait_for_log(const std::string& text) const;
    // The public host key line of the given type ("ed25519", "ecdsa", "rsa").
    std::string host_public_key(const std::string& type) const;

    // Makes a key pair in the folder; the private key's path.
    std::filesystem::path make_key(const std::string& name, const std::string& type,
                                   const std::string& passphrase = "") const;
    // Adds a public key file's line to the authorized keys.
    void authorize(const std::filesystem::path& private_key) const;
    // Signs `private_key`'s public key with the server's trusted CA; the certificate's path.
    std::filesystem::path certify(const std::filesystem::path& private_key, const std::string& principal) const;

private:
    TempDir dir_;
    int port_ = 0;
    BackgroundProcess process_;
};

// A started server with one authorized Ed25519 key ("bench_key") and a known-hosts file that
// trusts its host key: what the benchmarks log in with. `ok` is false when sshd cannot run.
struct KeyedSshd {
    KeyedSshd();
    SshdServer server;
    std::filesystem::path key;
    std::string known_hosts;
    bool ok = false;
};

// A system user with a password, removed again when the object goes. Only root can make one.
class ThrowawayUser {
public:
    // nullopt when not running as root or the user cannot be added.
    static std::unique_ptr<ThrowawayUser> create(const std::string& password);
    ~ThrowawayUser();
    const std::string& name() const { return name_; }

private:
    explicit ThrowawayUser(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// An ssh-agent on a socket in a temporary folder, stopped when the object goes.
class AgentProcess {
public:
    // Empty text on success.
    std::string start();
    ~AgentProcess();
    const std::string& socket() const { return socket_; }
    bool add(const std::filesystem::path& key) const;

private:
    TempDir dir_;
    std::string socket_;
    BackgroundProcess process_;
};

}  // namespace tarnwick::testing
