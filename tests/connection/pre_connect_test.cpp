/*
 * Tests the command a session runs before it connects. Each case passes a shell command through
 * run_pre_connect_command and checks either success or the exact error text. Session fields must
 * reach the command only as environment values, never as shell text. When the time limit expires,
 * both the shell and the processes it started must go away. Agent info set through
 * base::set_agent_info applies to the whole process, so the environment test clears it and
 * SSH_AUTH_SOCK before it ends.
 */
#include "connection/pre_connect.hpp"

#include "base/agent_info.hpp"
#include "support/fixtures.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

config::SessionProfile profile_with(std::string command) {
    config::SessionProfile profile;
    profile.name = "lab router";
    profile.hostname = " 10.0.0.1 ";
    profile.port = 2323;
    profile.username = "ops";
    profile.protocol = config::Protocol::Raw;
    profile.pre_connect = std::move(command);
    return profile;
}

// Gone, or a zombie waiting for a parent that is not us.
bool process_gone(pid_t pid) {
    // If the stat file cannot be read, the process has already been reaped, so the first getline
    // failure counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The command name in parentheses may itself hold ')', so rfind looks for the last one. The
    // state letter sits two characters later, and 'Z' marks a zombie.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(PeerPreConnect, Results) {
    struct Case {
        const char* command;
        std::optional<std::string> error;
    };
    // A blank command counts as success. "kill -9 $$" kills the shell itself and gets the signal
    // form of the text. The last case checks that a megabyte on each of standard output and
    // standard error does not make the command fail.
    const Case cases[] = {
        {"   \t ", std::nullopt},
        {"true", std::nullopt},
        {"exit 3", "The pre-connect command failed (exit status: 3)."},
        {"kill -9 $$", "The pre-connect command failed (signal: 9 (SIGKILL))."},
        {"head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2", std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = run_pre_connect_command(profile_with(c.command));
        if (c.error) {
            ASSERT_FALSE(result) << c.command;
            EXPECT_EQ(result.error(), *c.error) << c.command;
        } else {
            EXPECT_TRUE(result) << c.command << ": " << result.error();
        }
    }
}

TEST(PeerPreConnect, SessionValuesComeThroughTheEnvironmentOnly) {
    testing::TempDir dir;
    const auto out = dir / "env";
    const auto marker = dir / "injected";
    auto profile = profile_with("printf '%s|%s|%s|%s|%s|%s' \"$TARNWICK_SESSION\" \"$TARNWICK_HOST\" \"$TARNWICK_PORT\" "
                                "\"$TARNWICK_USER\" \"$TARNWICK_PROTOCOL\" \"$SSH_AUTH_SOCK\" > '" +
                                out.string() + "'");
    // A session name holding $(...) must arrive as literal text. The marker file staying absent
    // shows the shell never ran it.
    profile.name = "$(touch " + marker.string() + ")";
    // With no agent info set, the command inherits this process's SSH_AUTH_SOCK, which is why the
    // last field reads /inherited.sock.
    setenv("SSH_AUTH_SOCK", "/inherited.sock", 1);
    base::set_agent_info(std::nullopt);
    ASSERT_TRUE(run_pre_connect_command(profile));
    EXPECT_EQ(testing::read_text(out), "$(touch " + marker.string() + ")| 10.0.0.1 |2323|ops|Raw TCP|/inherited.sock");
    EXPECT_FALSE(std::filesystem::exists(marker));

    // Once agent info is set, session_environment puts SSH_AUTH_SOCK and SSH_AGENT_PID first among
    // its seven entries. The command then sees the session's own socket instead of the inherited
    // one.
    base::set_agent_info(base::AgentInfo{"/own/agent.sock", 4242});
    auto env = session_environment(profile);
    ASSERT_EQ(env.size(), 7u);
    EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"SSH_AUTH_SOCK", "/own/agent.sock"}));
    EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"SSH_AGENT_PID", "4242"}));
    ASSERT_TRUE(run_pre_connect_command(profile));
    EXPECT_TRUE(testing::read_text(out).ends_with("|Raw TCP|/own/agent.sock"));
    base::set_agent_info(std::nullopt);
    unsetenv("SSH_AUTH_SOCK");
}

TEST(PeerPreConnect, TimeLimitKillsTheShellAndWhatItStarted) {
    testing::TempDir dir;
    auto profile = profile_with("echo $$ > '" + (dir / "shell").string() + "'; sleep 200 & echo $! > '" +
                                (dir / "sleep").string() + "'; wait");
    // The limit here is 300 ms, yet the expected text names 2 minutes, so the text does not follow
    // the limit passed in.
    auto result = run_pre_connect_command(profile, std::chrono::milliseconds(300));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The pre-connect command did not finish within 2 minutes.");
    // Each file holds the pid of either the shell or its background sleep. Both must end up gone,
    // or a zombie left to some other parent, as process_gone accepts.
    for (const char* name : {"shell", "sleep"}) {
        pid_t pid = std::atoi(testing::read_text(dir / name).c_str());
        ASSERT_GT(pid, 0) << name;
        EXPECT_TRUE(testing::wait_until([&] { return process_gone(pid); })) << name;
    }
}

}  // namespace
}  // namespace tarnwick::connection
