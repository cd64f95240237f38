/*
 * Helpers for running a real OpenSSH server and its tools in tests. `run_program` runs a command
 * to its end under a 60 s limit and returns its standard output. `SshdServer::start` makes host
 * keys, a CA and an authorized-keys file in its folder the first time only, then writes
 * sshd_config, runs sshd in the foreground with a log file and waits for its port. `make_key`,
 * `authorize` and `certify` shell out to ssh-keygen or append to files in the same folder.
 * `KeyedSshd` combines these steps. `ThrowawayUser` wraps useradd, chpasswd and userdel, and
 * `AgentProcess` runs ssh-agent on a socket of its own.
 */
#include "support/sshd_server.hpp"

#include "base/process.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tarnwick::testing {

namespace fs = std::filesystem;

std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       const std::vector<std::pair<std::string, std::string>>& env) {
    base::ProcessSpec spec;
    spec.argv = argv;
    // Assigned by name, so if `env` names a variable twice, the later value wins.
    for (const auto& [name, value] : env) spec.env[name] = value;
    spec.time_limit = std::chrono::seconds(60);
    auto result = base::run_process(spec);
    // A failure to run and a nonzero exit both give nullopt, and the output is dropped.
    if (!result || !result->success()) return std::nullopt;
    return result->out;
}

std::string current_user_name() {
    // Looked up by effective uid, with "root" when no entry exists.
    if (const passwd* entry = getpwuid(geteuid())) return entry->pw_name;
    return "root";
}

SshdServer::SshdServer() = default;
SshdServer::~SshdServer() { stop(); }

std::string SshdServer::start(const std::vector<std::string>& extra, const std::string& sftp_command) {
    // Both the lookup and the fixed path must succeed, because the server is launched by that
    // absolute path.
    const auto sshd = base::find_program("/usr/sbin/sshd");
    if (!sshd || !fs::exists("/usr/sbin/sshd"))
        return "sshd is not installed: install the Debian package openssh-server";
    if (!base::find_program("ssh-keygen")) return "ssh-keygen is not installed: install the Debian package openssh-client";
    if (geteuid() == 0) {
        // sshd insists on its privilege-separation folder.
        std::error_code ignored;
        fs::create_directories("/run/sshd", ignored);
        chmod("/run/sshd", 0755);
    }
    // Keys are made only when missing, so a second `start` on the same object keeps the host keys
    // and any saved known-hosts line stays valid.
    for (std::string type : {"ed25519", "ecdsa", "rsa"}) {
        auto path = dir_ / ("host_" + type);
        if (fs::exists(path)) continue;
        if (!run_program({"ssh-keygen", "-q", "-t", type, "-N", "", "-f", path.string()}))
            return "ssh-keygen cannot make host keys";
    }
    // The CA is made once too. Its public half is what TrustedUserCAKeys names.
    if (!fs::exists(dir_ / "ca"))
        if (!run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "ca").string()}))
            return "ssh-keygen cannot make the CA";
    // An empty file, so AuthorizedKeysFile exists before any `authorize` appends to it.
    if (!fs::exists(dir_ / "authorized_keys")) dir_.write("authorized_keys", "");
    // sshd reads the authorized keys as the user logging in, who may be a throwaway user.
    chmod(dir_.path().c_str(), 0755);
    chmod((dir_ / "authorized_keys").c_str(), 0644);
    // A new port on every `start`.
    port_ = free_loopback_port();
    std::string config;
    for (const auto& line : extra) config += line + "\n";
    // Sessions start in the server's folder as their home, so the tester's own shell start-up
    // files cannot stall or change them (a killed session can leave such a file's lock behind,
    // and every later session then waits on it). sshd takes the first SetEnv, so a test's own
    // comes first and wins.
    config += fmt::format("SetEnv HOME={}\n", dir_.path().string());
    // Every path uses the folder ({1}). PidFile none and -D keep sshd as the process `process_`
    // started and stops. StrictModes no stops sshd from checking the ownership and modes of these
    // files.
    config += fmt::format(
        "Port {0}\nListenAddress 127.0.0.1\nHostKey {1}/host_ed25519\nHostKey {1}/host_ecdsa\nHostKey {1}/host_rsa\n"
        "AuthorizedKeysFile {1}/authorized_keys\nTrustedUserCAKeys {1}/ca.pub\nPidFile none\nUsePAM no\n"
        "StrictModes no\nPermitRootLogin yes\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
        "LogLevel DEBUG1\nMaxStartups 100\nMaxAuthTries 20\nSubsystem sftp {2}\n",
        port_, dir_.path().string(), sftp_command);
    dir_.write("sshd_config", config);
    // -E rather than -e: with -e the debug lines of a session's own sshd process reach the
    // session's error stream, and so the client's screen.
    if (!process_.start({"/usr/sbin/sshd", "-D", "-E", (dir_ / "sshd.log").string(), "-f",
                         (dir_ / "sshd_config").string()},
                        {}, dir_ / "sshd.out"))
        return "sshd cannot be started";
    // On timeout the log so far is part of the reason.
    if (!wait_until([&] { return port_accepts(port_); }, std::chrono::seconds(10)))
        return "sshd did not start: " + log();
    return "";
}

void SshdServer::stop() { process_.stop(); }

std::string SshdServer::log() const { return read_text(dir_ / "sshd.log"); }

bool SshdServer::wait_for_log(const std::string& text) const {
    // Each poll re-reads the whole log from the start.
    return wait_until([&] { return log().find(text) != std::string::npos; });
}

std::string SshdServer::host_public_key(const std::string& type) const {
    return read_text(dir_ / ("host_" + type + ".pub"));
}

fs::path SshdServer::make_key(const std::string& name, const std::string& type, const std::string& passphrase) const {
    auto path = dir_ / name;
    // Old files are removed first, so ssh-keygen finds nothing to ask about overwriting.
    fs::remove(path);
    fs::remove(path.string() + ".pub");
    // The comment is the name plus "-comment", e.g. "bench_key" gives "bench_key-comment".
    run_program({"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", name + "-comment", "-f", path.string()});
    return path;
}

void SshdServer::authorize(const fs::path& private_key) const {
    // Appended, so several keys can be authorized one after another.
    std::ofstream out(dir_ / "authorized_keys", std::ios::app);
    out << read_text(private_key.string() + ".pub");
}

fs::path SshdServer::certify(const fs::path& private_key, const std::string& principal) const {
    // Valid from five minutes ago to an hour ahead, with key id "test-cert". ssh-keygen writes the
    // certificate beside the key, e.g. a key at /d/k gives /d/k-cert.pub.
    run_program({"ssh-keygen", "-q", "-s", (dir_ / "ca").string(), "-I", "test-cert", "-n", principal, "-V",
                 "-5m:+1h", private_key.string() + ".pub"});
    return private_key.string() + "-cert.pub";
}

KeyedSshd::KeyedSshd() {
    // On failure `ok` stays false and the other fields stay empty.
    if (!server.start().empty()) return;
    key = server.make_key("bench_key", "ed25519");
    server.authorize(key);
    known_hosts = server.dir()
                      .write("known_hosts", fmt::format("[127.0.0.1]:{} {}", server.port(), server.host_public_key("ed25519")))
                      .string();
    ok = true;
}

std::unique_ptr<ThrowawayUser> ThrowawayUser::create(const std::string& password) {
    // useradd and chpasswd need root.
    if (geteuid() != 0) return nullptr;
    auto suffix = base::random_bytes(4);
    if (!suffix) return nullptr;
    // Four random bytes give eight hex digits, so every name is "tw" plus eight characters.
    const std::string name = "tw" + base::hex_encode(*suffix);
    // -M makes no home folder. /tmp serves as the home and /bin/sh as the shell.
    if (!run_program({"useradd", "-M", "-d", "/tmp", "-s", "/bin/sh", name})) return nullptr;
    // The object exists before chpasswd runs, so if that step fails, freeing it runs userdel and
    // the half-made user is removed.
    auto user = std::unique_ptr<ThrowawayUser>(new ThrowawayUser(name));
    base::ProcessSpec spec;
    spec.argv = {"chpasswd"};
    // chpasswd reads "name:password" lines on standard input.
    spec.stdin_bytes = name + ":" + password + "\n";
    auto result = base::run_process(spec);
    if (!result || !result->success()) return nullptr;
    return user;
}

// The outcome of userdel is ignored.
ThrowawayUser::~ThrowawayUser() { run_program({"userdel", name_}); }

std::string AgentProcess::start() {
    if (!base::find_program("ssh-agent")) return "ssh-agent is not installed: install the Debian package openssh-client";
    socket_ = (dir_ / "agent.sock").string();
    // -D keeps the agent in the foreground as the started process, and -a fixes its socket path.
    if (!process_.start({"ssh-agent", "-D", "-a", socket_})) return "ssh-agent cannot be started";
    // The socket file appearing is the sign the agent is ready.
    if (!wait_until([&] { return fs::exists(socket_); })) return "ssh-agent did not make its socket";
    return "";
}

AgentProcess::~AgentProcess() { process_.stop(); }

bool AgentProcess::add(const fs::path& key) const {
    // SSH_AUTH_SOCK goes only into ssh-add's environment, so the agent is reached without changing
    // this process's own.
    return run_program({"ssh-add", "-q", key.string()}, {{"SSH_AUTH_SOCK", socket_}}).has_value();
}

}  // namespace tarnwick::testing
