// Agent forwarding against sshd with a real ssh-agent holding a throwaway key.
#include "forward_peer_support.hpp"

#include "base/agent_info.hpp"

#include <cstdlib>
#include <thread>

#include <libssh/server.h>

#include <fmt/format.h>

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
    START_SSHD(server, {set_env_line(server)});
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
    START_SSHD(server, {"AllowAgentForwarding no", set_env_line(server)});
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

namespace tarnwick::ssh {
namespace {

// sshd never opens an agent channel that was not asked for, so a small server on libssh's server
// API stands in for a hostile one: it lets anybody in, runs no command, and after the session's
// requests opens an agent channel back to the client and reports what became of it.
class AgentProbeServer {
public:
    ~AgentProbeServer() {
        if (thread_.joinable()) thread_.join();
        if (bind_) ssh_bind_free(bind_);
    }

    bool start() {
        bind_ = ssh_bind_new();
        ssh_key key = nullptr;
        if (!bind_ || ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return false;
        port_ = testing::free_loopback_port();
        unsigned int port = static_cast<unsigned int>(port_);
        const bool ok = ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) == SSH_OK &&
                        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1") == SSH_OK &&
                        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &port) == SSH_OK &&
                        ssh_bind_listen(bind_) == SSH_OK;
        if (!ok) return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    int port() const { return port_; }
    // What the agent channel's open gave, once the session is over: SSH_OK when accepted.
    std::optional<int> agent_open() const { return agent_open_; }

private:
    void serve() {
        ssh_session session = ssh_new();
        if (ssh_bind_accept(bind_, session) == SSH_OK && ssh_handle_key_exchange(session) == SSH_OK) {
            ssh_set_auth_methods(session, SSH_AUTH_METHOD_NONE);
            ssh_channel channel = nullptr;
            bool started = false;
            while (!started) {
                ssh_message message = ssh_message_get(session);
                if (!message) break;
                const int type = ssh_message_type(message);
                if (type == SSH_REQUEST_AUTH) {
                    ssh_message_auth_reply_success(message, 0);
                } else if (type == SSH_REQUEST_CHANNEL_OPEN && ssh_message_subtype(message) == SSH_CHANNEL_SESSION) {
                    channel = ssh_message_channel_request_open_reply_accept(message);
                } else if (type == SSH_REQUEST_CHANNEL) {
                    const int subtype = ssh_message_subtype(message);
                    started = subtype == SSH_CHANNEL_REQUEST_EXEC || subtype == SSH_CHANNEL_REQUEST_SHELL;
                    ssh_message_channel_request_reply_success(message);
                } else {
                    ssh_message_reply_default(message);
                }
                ssh_message_free(message);
            }
            if (started && channel) {
                ssh_channel agent = ssh_channel_new(session);
                agent_open_ = ssh_channel_open_auth_agent(agent);
                ssh_channel_free(agent);
                const std::string report = fmt::format("agent-open={}\n", *agent_open_ == SSH_OK ? "accepted" : "refused");
                ssh_channel_write(channel, report.data(), static_cast<std::uint32_t>(report.size()));
                // Held open until the client goes, so the report is read before any end.
                char ignored[256];
                while (ssh_channel_read(channel, ignored, sizeof ignored, 0) > 0) {
                }
            }
            if (channel) ssh_channel_free(channel);
        }
        ssh_disconnect(session);
        ssh_free(session);
    }

    ssh_bind bind_ = nullptr;
    int port_ = 0;
    std::thread thread_;
    std::optional<int> agent_open_;
};

TEST(PeerAgentForwardStandIn, AcceptedOnlyAfterThisSessionAsked) {
    testing::AgentProcess agent;
    ASSERT_EQ(agent.start(), "");
    testing::TempDir dir;
    for (bool agent_running : {false, true}) {
        AgentProbeServer server;
        ASSERT_TRUE(server.start());
        auto profile = config::default_profile();
        profile.hostname = "127.0.0.1";
        profile.port = static_cast<std::uint16_t>(server.port());
        profile.username = "probe";
        profile.known_hosts_file = (dir / "known_hosts").string();
        profile.ssh_ignore_config = true;
        profile.keepalive_seconds = 0;
        profile.ssh_options = "StrictHostKeyChecking no";
        profile.request_pty = false;
        profile.remote_command = "anything";
        profile.agent_forward = true;
        // Without an agent at the start no request goes out, and a channel the server opens
        // anyway is refused, even though an agent is running by then.
        AgentRecord record(agent_running ? std::optional(base::AgentInfo{agent.socket(), 0}) : std::nullopt);
        SshTab tab(profile);
        if (!agent_running) {
            ASSERT_TRUE(tab.wait_for("Agent forwarding: no SSH agent")) << tab.screen();
            base::set_agent_info(base::AgentInfo{agent.socket(), 0});
        }
        const std::string expected = agent_running ? "agent-open=accepted" : "agent-open=refused";
        EXPECT_TRUE(tab.wait_for(expected)) << tab.screen();
        connection::close_connection(tab.handle());
        tab.finish();
    }
}

}  // namespace
}  // namespace tarnwick::ssh
