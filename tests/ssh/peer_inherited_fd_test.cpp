#include "peer_harness.hpp"

#include "connection/started.hpp"
#include "connection/pre_connect.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::ssh {
namespace {

// Lists the shell's own open descriptors, one "number target" a line.
constexpr const char* kListDescriptors = "for f in /proc/$$/fd/*; do echo \"fd ${f##*/} $(readlink $f)\"; done";

// Descriptors of this process that are sockets without close-on-exec.
std::vector<int> sockets_kept_across_exec() {
    std::vector<int> kept;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (error || !target.string().starts_with("socket:")) continue;
        const std::string name = entry.path().filename().string();
        std::string info = testing::read_text("/proc/self/fdinfo/" + name);
        auto flags = info.find("flags:");
        if (flags == std::string::npos) continue;
        if ((std::stoul(info.substr(flags + 6), nullptr, 8) & O_CLOEXEC) == 0) kept.push_back(std::stoi(name));
    }
    return kept;
}

// Once an SSH tab is connected through the built-in engine, programs started for other tabs
// (a Local Shell, a pre-connect command) hold none of its sockets.
TEST(PeerInheritedDescriptors, ChildrenHoldNoSshSocket) {
    testing::SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    profile.remote_command = "sleep 30";
    SshTab ssh(profile);
    ASSERT_TRUE(testing::wait_until([&] {
        ssh.pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        return ssh.ready() || ssh.ended();
    }, std::chrono::seconds(20)));
    ASSERT_TRUE(ssh.ready()) << ssh.screen();
    EXPECT_TRUE(sockets_kept_across_exec().empty()) << "the engine's socket is close-on-exec";
    // And one that a library might open without close-on-exec.
    const int stray = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stray, 0);

    auto shell = config::default_profile();
    shell.protocol = config::Protocol::LocalShell;
    shell.shell = "/bin/sh";
    shell.shell_args = std::string("-c '") + kListDescriptors + "; echo listed-all'";
    auto local = testing::start_and_connect(shell);
    std::string listed = testing::collect_until(local.events, "listed-all");
    ASSERT_NE(listed.find("listed-all"), std::string::npos) << listed;
    EXPECT_NE(listed.find("fd 0 /dev/pts/"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("socket:"), std::string::npos) << listed;

    testing::TempDir dir;
    auto before = config::default_profile();
    before.pre_connect = std::string(kListDescriptors) + " > " + (dir / "fds").string();
    ASSERT_TRUE(connection::run_pre_connect_command(before));
    const std::string pre = testing::read_text(dir / "fds");
    EXPECT_NE(pre.find("fd 0 /dev/null"), std::string::npos) << pre;
    EXPECT_EQ(pre.find("socket:"), std::string::npos) << pre;
    ::close(stray);
}

}  // namespace
}  // namespace tarnwick::ssh
