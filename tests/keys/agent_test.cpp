#include "keys/agent.hpp"

#include "support/scoped_env.hpp"
#include "stand_in.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace tarnwick::keys {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(AgentOutput, KeyLines) {
    struct Case {
        std::string line;
        std::optional<AgentKey> key;
    };
    const Case cases[] = {
        {"256 SHA256:abc ann-laptop (ED25519)", AgentKey{"256", "SHA256:abc", "ann-laptop", "ED25519"}},
        {"256 SHA256:abc  (ED25519)", AgentKey{"256", "SHA256:abc", "", "ED25519"}},
        {"3072 SHA256:abc work (old) (RSA)", AgentKey{"3072", "SHA256:abc", "work (old)", "RSA"}},
        {"256 SHA256:abc", AgentKey{"256", "SHA256:abc", "", ""}},
        {"256 SHA256:abc no type given", AgentKey{"256", "SHA256:abc", "no type given", ""}},
        {"  +256 SHA256:abc c (ED25519)\r", AgentKey{"+256", "SHA256:abc", "c", "ED25519"}},
        {"4294967295 SHA256:abc", AgentKey{"4294967295", "SHA256:abc", "", ""}},
        {"4294967296 SHA256:abc", std::nullopt},
        {"-256 SHA256:abc", std::nullopt},
        {"+ SHA256:abc", std::nullopt},
        {"2x6 SHA256:abc", std::nullopt},
        {"256", std::nullopt},
        {"The agent has no identities.", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_agent_key_line(c.line), c.key) << c.line;

    EXPECT_EQ(collect_agent_keys("header line\r\n256 SHA256:a x (ED25519)\r\n\nnot a key\n3072 SHA256:b y (RSA)"),
              (std::vector<AgentKey>{{"256", "SHA256:a", "x", "ED25519"}, {"3072", "SHA256:b", "y", "RSA"}}));
}

TEST(AgentOutput, EnvironmentValues) {
    const std::string out = "SSH_AUTH_SOCK=/tmp/ssh-XXXX/agent.12; export SSH_AUTH_SOCK;\n"
                            "SSH_AGENT_PID=13; export SSH_AGENT_PID;\necho Agent pid 13;\n";
    EXPECT_EQ(parse_agent_env_value(out, "SSH_AUTH_SOCK"), "/tmp/ssh-XXXX/agent.12");
    EXPECT_EQ(parse_agent_env_value(out, "SSH_AGENT_PID"), "13");
    EXPECT_EQ(parse_agent_env_value(out, "SSH_AGENT"), std::nullopt);
    EXPECT_EQ(parse_agent_env_value("", "SSH_AGENT_PID"), std::nullopt);
    EXPECT_EQ(parse_agent_env_value("X='a b';", "X"), "'a b'");  // never unquoted
    EXPECT_EQ(parse_agent_env_value("X=", "X"), "");
}

TEST(AgentOutput, NoAgentMeansNoRun) {
    TempDir dir;
    auto record = dir / "calls";
    testing::write_script(dir, "ssh-add", testing::record_arguments(record) + "exit 1\n");
    for (std::optional<std::string> sock : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv env({{"SSH_AUTH_SOCK", sock}, {"PATH", dir.path().string()}});
        ASSERT_FALSE(has_own_agent());
        EXPECT_EQ(agent_status(), AgentStatus{AgentStatus::NotRunning{}});
        agent_stop();  // nothing started: nothing to stop
    }
    EXPECT_TRUE(testing::recorded_calls(record).empty());
}

}  // namespace
}  // namespace tarnwick::keys
