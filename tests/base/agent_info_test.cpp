/*
 * Checks that a process-wide agent record, once set, overrides the inherited SSH_AUTH_SOCK for the
 * socket path and gives children SSH_AUTH_SOCK and SSH_AGENT_PID, while without one children get
 * no extra variables. with_agent_info_locked lends the record by reference, so exchanging it out
 * clears it. An empty or a "\xFF" SSH_AUTH_SOCK gives no path.
 */
#include "base/agent_info.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

using namespace tarnwick::base;
using tarnwick::testing::ScopedEnv;

TEST(AgentInfo, OwnAgentBeforeTheDesktopOne) {
    ScopedEnv env("SSH_AUTH_SOCK", "/run/user/1/desktop.sock");
    set_agent_info(std::nullopt);
    EXPECT_FALSE(has_own_agent());
    EXPECT_EQ(get_agent_socket_path(), "/run/user/1/desktop.sock");
    EXPECT_TRUE(get_agent_environment().empty()) << "the user's own agent reaches children unchanged";

    set_agent_info(AgentInfo{"/tmp/ssh-x/agent.7", 4711});
    EXPECT_TRUE(has_own_agent());
    EXPECT_EQ(get_agent_socket_path(), "/tmp/ssh-x/agent.7");
    using P = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(get_agent_environment(), (P{{"SSH_AUTH_SOCK", "/tmp/ssh-x/agent.7"}, {"SSH_AGENT_PID", "4711"}}));

    std::optional<AgentInfo> taken;
    with_agent_info_locked([&](std::optional<AgentInfo>& info) { taken = std::exchange(info, std::nullopt); });
    EXPECT_EQ(taken->pid, 4711);
    EXPECT_FALSE(has_own_agent());

    for (const char* unusable : {"", "\xFF"}) {
        ScopedEnv bad("SSH_AUTH_SOCK", unusable);
        EXPECT_EQ(get_agent_socket_path(), std::nullopt);
    }
}
