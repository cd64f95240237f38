// Agent forwarding against sshd with a real ssh-agent holding a throwaway key.
#include "forward_peer_support.hpp"

#include "base/agent_info.hpp"

#include <cstdlib>

namespace tarnwick::ssh {
namespace {

using testing::SshdServer;

constexpr std::string_view kNoAgent = "Agent forwarding: no SSH agent is running here (Tools > SSH Agent).\r\n";

// The program's own agent record for the test's length; SSH_AUTH_SOCK is left out.
class AgentRecord {
public:
    explicit AgentRecord(std::optional<base::AgentInfo> info) {
        if (const char* old = std::getenv("SSH_AUTH_SOCK")) old_sock_ = old;
        unsetenv("SSH_AUTH_SOCK");
        base::set_agent_info(std::move(info));
    }
    ~AgentRecord() {
        base::set_agent_info(std::nullopt);
        if (old_sock_) setenv("SSH_AUTH_SOCK", old_sock_->c_str(), 1);
    }

private:
    std::optional<std::string> old_sock_;
};

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
    return count;
}

TEST(PeerAgentForward, RemoteSshAddListsTheLocalKey) {
    SshdServer server;
    START_SSHD(server);
    testing::AgentProcess agent;
    ASSERT_EQ(agent.start(), "");
    const auto key = server.make_key("agent_key", "ed25519");
    ASSERT_TRUE(agent.add(key));
    auto profile = trusted_key_profile(server);
    profile.agent_forward = true;
    profile.request_pty = false;
    profile.remote_command = "ssh-add -l; echo shell-ran";
    AgentRecord record(base::AgentInfo{agent.socket(), 0});
    SshTab tab(profile);
    EXPECT_EQ(tab.finish(), "Disconnected");
    EXPECT_NE(tab.screen().find("agent_key-comment (ED25519)"), std::string::npos) << tab.screen();
    EXPECT_EQ(tab.screen().find("Agent forwarding:"), std::string::npos) << tab.screen();
}

TEST(PeerAgentForward, NoAgentOrNoPermissionStillRunsTheShell) {
    SshdServer server;
    START_SSHD(server, {"AllowAgentForwarding no"});
    testing::AgentProcess agent;
    ASSERT_EQ(agent.start(), "");
    auto profile = trusted_key_profile(server);
    profile.agent_forward = true;
    profile.request_pty = false;
    profile.remote_command = "ssh-add -l >/dev/null 2>&1; echo agent=$?";
    {
        AgentRecord record(std::nullopt);
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), "Disconnected");
        EXPECT_EQ(count_of(tab.screen(), kNoAgent), 1u) << tab.screen();
        EXPECT_NE(tab.screen().find("agent=2"), std::string::npos) << tab.screen();
    }
    {
        // sshd answers no agent channel; libssh asked for no reply, so nothing is written.
        AgentRecord record(base::AgentInfo{agent.socket(), 0});
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), "Disconnected");
        EXPECT_NE(tab.screen().find("agent=2"), std::string::npos) << tab.screen();
        EXPECT_EQ(tab.screen().find("Agent forwarding:"), std::string::npos) << tab.screen();
    }
}

}  // namespace
}  // namespace tarnwick::ssh
