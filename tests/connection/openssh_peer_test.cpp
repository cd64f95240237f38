// The OpenSSH client and sftp against OpenSSH's sshd on loopback, with throwaway keys.
#include "connection/connection_thread.hpp"
#include "connection/openssh_command.hpp"

#include "loopback.hpp"
#include "started.hpp"
#include "support/fixtures.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

using testing::collect_until;

// True only when the shell command exits with status 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Wraps a path in single quotes so its spaces reach the shell as a single word.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

class PeerOpenSsh : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture skips itself when sshd or ssh-keygen is not installed.
        if (testing::require_program("/usr/sbin/sshd", "openssh-server").empty()) GTEST_SKIP();
        if (testing::require_program("ssh-keygen", "openssh-client").empty()) GTEST_SKIP();
        std::filesystem::create_directories("/run/sshd");
        // The space in the key folder name checks that such paths reach ssh intact.
        keys_ = dir_ / "my keys";
        std::filesystem::create_directories(keys_);
        // Host and user key pairs of both kinds, with empty passphrases.
        for (const char* kind : {"ed25519", "ecdsa"}) {
            ASSERT_TRUE(run("ssh-keygen -q -t " + std::string(kind) + " -N '' -f " +
                            quoted(dir_ / ("host_" + std::string(kind)))));
            ASSERT_TRUE(run("ssh-keygen -q -t " + std::string(kind) + " -N '' -f " +
                            quoted(keys_ / ("id_" + std::string(kind)))));
        }
        // Both public keys are authorized, so either identity can log in.
        ASSERT_TRUE(run("cat " + quoted(keys_ / "id_ed25519.pub") + " " + quoted(keys_ / "id_ecdsa.pub") + " > " +
                        quoted(dir_ / "authorized_keys")));
        port_ = testing::free_loopback_port();
        log_ = dir_ / "sshd.log";
        // -D keeps sshd in the foreground and -e sends its log to stderr, which goes to log_; with
        // -f /dev/null only these -o options configure it, listening on both loopback addresses.
        ASSERT_TRUE(sshd_.start({"/usr/sbin/sshd", "-D", "-e", "-f", "/dev/null", "-p", std::to_string(port_), "-o",
                                 "ListenAddress=127.0.0.1", "-o", "ListenAddress=::1", "-o",
                                 "HostKey=" + (dir_ / "host_ed25519").string(), "-o",
                                 "HostKey=" + (dir_ / "host_ecdsa").string(), "-o",
                                 "AuthorizedKeysFile=" + (dir_ / "authorized_keys").string(), "-o",
                                 "StrictModes=no", "-o", "UsePAM=no", "-o", "LogLevel=DEBUG1", "-o",
                                 "PidFile=none", "-o", "PermitRootLogin=yes", "-o",
                                 "Subsystem=sftp internal-sftp", "-o",
                                 // The tester's shell start-up files stay out of the sessions.
                                 "SetEnv=HOME=" + dir_.path().string()},
                                {}, log_));
        // No test connects until the port accepts.
        ASSERT_TRUE(testing::wait_until([&] { return testing::port_accepts(port_); }));
    }

    // Builds an OpenSSH-engine profile that logs in as root with the ed25519 key; the option lines
    // keep known hosts in the temp folder, accept a new host key and forbid prompts.
    config::SessionProfile profile(config::Protocol protocol, std::string host = "127.0.0.1") const {
        config::SessionProfile p = config::default_profile();
        p.protocol = protocol;
        p.ssh_engine = config::SshEngine::OpenSsh;
        p.hostname = std::move(host);
        p.port = static_cast<std::uint16_t>(port_);
        p.username = "root";
        p.identity_file = (keys_ / "id_ed25519").string();
        p.working_directory = dir_.path().string();
        p.ssh_options = "UserKnownHostsFile " + (dir_ / "known_hosts").string() +
                        "\nGlobalKnownHostsFile /dev/null\nStrictHostKeyChecking accept-new\nBatchMode yes";
        return p;
    }

    using Session = testing::StartedSession;

    Session start(config::SessionProfile p) const { return testing::start_and_connect(std::move(p)); }

    // Polls child_exit_status until it reports a status; gives nullopt if wait_until runs out of
    // time.
    std::optional<std::string> exit_status(Session& session) const {
        std::optional<std::string> status;
        testing::wait_until([&] { return (status = child_exit_status(session.handle)).has_value(); });
        return status;
    }

    testing::TempDir dir_;
    std::filesystem::path keys_;
    std::filesystem::path log_;
    int port_ = 0;
    testing::BackgroundProcess sshd_;
};

TEST_F(PeerOpenSsh, KeyInAFolderWithASpace) {
    config::SessionProfile p = profile(config::Protocol::Ssh2);
    // The remote shell expands $((6*7)), so "42" appears only when the command really ran, not
    // from an echo of the input.
    p.remote_command = "echo hello-$((6*7))";
    Session session = start(p);
    EXPECT_NE(collect_until(session.events, "hello-42").find("hello-42"), std::string::npos)
        << testing::read_text(log_);
}

TEST_F(PeerOpenSsh, FipsSessionKeepsToApprovedAlgorithms) {
    config::SessionProfile p = profile(config::Protocol::Ssh2);
    // FIPS mode with the ecdsa key and aes256-ctr; the sshd debug log then shows which kex, host
    // key, cipher and MAC were chosen.
    p.fips_algorithms = true;
    p.ciphers = "aes256-ctr";
    p.identity_file = (keys_ / "id_ecdsa").string();
    p.remote_command = "echo fips-$((6*7))";
    Session session = start(p);
    EXPECT_NE(collect_until(session.events, "fips-42").find("fips-42"), std::string::npos);
    std::string log = testing::read_text(log_);
    EXPECT_NE(log.find("kex: algorithm: ecdh-sha2-nistp256"), std::string::npos) << log;
    EXPECT_NE(log.find("kex: host key algorithm: ecdsa-sha2-nistp256"), std::string::npos) << log;
    EXPECT_NE(log.find("cipher: aes256-ctr MAC: hmac-sha2-256-etm@openssh.com"), std::string::npos) << log;
}

TEST_F(PeerOpenSsh, BuiltinSessionMovedToTheClientKeepsItsKnownHostsFile) {
    // The session's own file holds another key for this server: the client must refuse it.
    ASSERT_TRUE(run("ssh-keygen -q -t ed25519 -N '' -f " + quoted(dir_ / "other")));
    // The fresh key's type and key text go into the session's file under this server's name, so
    // the real host key will not match.
    std::ifstream other(dir_ / "other.pub");
    std::string type, key;
    other >> type >> key;
    dir_.write("session known hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + key + "\n");

    config::SessionProfile p = profile(config::Protocol::Ssh2);
    p.ssh_engine = config::SshEngine::Builtin;
    p.known_hosts_file = (dir_ / "session known hosts").string();
    // The expected first Data event says SetEnv is why the session moves to the OpenSSH client.
    p.ssh_options = "SetEnv A=1\nGlobalKnownHostsFile /dev/null\nBatchMode yes";
    p.remote_command = "echo reached";
    Session session = start(p);
    auto first = testing::next_event(session.events);
    ASSERT_TRUE(first && std::holds_alternative<Data>(*first));
    EXPECT_EQ(testing::text_of(std::get<Data>(*first).bytes),
              "[Using the OpenSSH client for this session: the OpenSSH option SetEnv.]\r\n");
    std::string output = collect_until(session.events, "Host key verification failed.");
    EXPECT_NE(output.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << output;
    EXPECT_EQ(output.find("reached"), std::string::npos);
    // ssh exits with 255 after refusing the host key.
    EXPECT_EQ(exit_status(session), "exit status 255");
}

TEST_F(PeerOpenSsh, SftpToIpv6ReachesItsPrompt) {
    // Connecting to ::1 checks that the sftp destination is bracketed.
    config::SessionProfile p = profile(config::Protocol::Sftp, "::1");
    p.sftp_remote = "/tmp";
    Session session = start(p);
    std::string output = collect_until(session.events, "sftp>");
    EXPECT_NE(output.find("sftp>"), std::string::npos) << output << testing::read_text(log_);
    // "\r" is what a terminal sends for Enter.
    write_connection_text(session.handle, testing::bytes_of("pwd\r"));
    EXPECT_NE(collect_until(session.events, "/tmp").find("Remote working directory: /tmp"), std::string::npos);
}

TEST_F(PeerOpenSsh, HostWithShellCharactersRunsNothing) {
    // The host holds a command substitution; had it reached a shell, F would appear in the
    // session's working folder.
    for (auto protocol : {config::Protocol::Sftp, config::Protocol::Ssh2}) {
        config::SessionProfile p = profile(protocol, "x$(touch F)");
        Session session = start(p);
        auto status = exit_status(session);
        EXPECT_TRUE(status.has_value());
        EXPECT_FALSE(std::filesystem::exists(dir_ / "F"));
    }
}

}  // namespace
}  // namespace tarnwick::connection
