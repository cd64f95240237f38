// The SSH Agent window's logic with the real ssh-agent and ssh-add (openssh-client) and a
// private home folder: what it shows after each action, and what the tools were given.
#include "keys/agent_window.hpp"

#include "base/agent_info.hpp"
#include "keys/tool_run.hpp"
#include "softhsm_token.hpp"
#include "stand_in.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace tarnwick::keys {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::ScopedEnv;
using testing::TempDir;

// Status text while no agent can be reached.
const std::string kNoAgent =
    "No SSH agent is running for Tarnwick. Start one below, or log in to a desktop that starts one.";
// Added to the status when the program started the agent itself.
const std::string kOwn = " (Tarnwick started this agent; it stops when Tarnwick exits.)";

// Same environment as the agent tests, plus one AgentWindow whose fields the window functions read
// and write; each test starts from a default window.
struct PeerAgentWindow : ::testing::Test {
    TempDir dir;
    ScopedEnv env{std::map<std::string, std::optional<std::string>>{{"TMPDIR", (dir / "tmp").string()},
                                                                    {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                                                                    {"HOME", (dir / "home").string()},
                                                                    {"SSH_AUTH_SOCK", std::nullopt},
                                                                    {"SSH_AGENT_PID", std::nullopt},
                                                                    {"DISPLAY", std::nullopt}}};
    // Saved before any test shortens a limit, and put back in TearDown.
    ToolLimits saved_limits = tool_limits();
    AgentWindow window;

    void SetUp() override {
        for (const char* sub : {"tmp", "runtime", "home"}) fs::create_directories(dir / sub);
        for (const char* tool : {"ssh-agent", "ssh-add", "ssh-keygen"})
            ASSERT_FALSE(testing::require_program(tool, "openssh-client").empty());
    }
    void TearDown() override {
        // Stops only the program's own agent, whatever state the window was left in.
        agent_stop();
        set_tool_limits(saved_limits);
    }
    std::string make_key(const std::string& name) {
        auto path = (dir / "home" / name).string();
        EXPECT_TRUE(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", path}));
        return path;
    }
    // Every add, lock or unlock, failed or not, empties these three fields; expect_secrets_empty
    // checks that.
    void fill_secrets() {
        window.passphrase = "p";
        window.pin = "1";
        window.lock_password = "l";
    }
    void expect_secrets_empty() {
        EXPECT_EQ(window.passphrase, "");
        EXPECT_EQ(window.pin, "");
        EXPECT_EQ(window.lock_password, "");
    }
};

TEST_F(PeerAgentWindow, StatusFollowsTheAgent) {
    // Opening loads the status and sets loaded even when no agent is running.
    open_agent_window(window);
    EXPECT_EQ(window.status_text, kNoAgent);
    EXPECT_FALSE(window.running);
    // The add, lock and remove-all controls stay off while no agent runs.
    EXPECT_FALSE(agent_add_section_enabled(window));
    EXPECT_FALSE(agent_lock_section_enabled(window));
    EXPECT_FALSE(agent_remove_all_enabled(window));
    EXPECT_TRUE(window.loaded);

    agent_window_start(window);
    EXPECT_EQ(window.message, "Started an SSH agent (" + *get_agent_socket_path() + ")");
    EXPECT_FALSE(window.message_is_error);
    EXPECT_EQ(window.status_text, "The agent is running and holds no keys." + kOwn);
    EXPECT_TRUE(agent_add_section_enabled(window));

    // Keys added through the window: the line ssh-add printed is the message.
    window.key_path = make_key("one");
    fill_secrets();
    agent_window_add_key(window);
    EXPECT_EQ(window.message, "Identity added: " + window.key_path + " (one)");
    expect_secrets_empty();
    // One key gives the singular form, three keys give "3 keys".
    EXPECT_EQ(window.status_text, "The agent holds 1 key." + kOwn);
    ASSERT_EQ(window.keys.size(), 1u);
    EXPECT_EQ(window.keys[0].comment, "one");
    for (const char* name : {"two", "three"}) {
        window.key_path = make_key(name);
        agent_window_add_key(window);
    }
    EXPECT_EQ(window.status_text, "The agent holds 3 keys." + kOwn);
    EXPECT_TRUE(agent_remove_all_enabled(window));

    // A failure is red, and still empties the secrets and asks again.
    window.key_path = (dir / "home/missing").string();
    fill_secrets();
    agent_window_add_key(window);
    EXPECT_TRUE(window.message_is_error);
    EXPECT_FALSE(window.message.empty());
    expect_secrets_empty();
    // The failed add leaves the three listed keys in place.
    EXPECT_EQ(window.keys.size(), 3u);

    agent_window_remove_key(window, window.keys[0].fingerprint);
    EXPECT_EQ(window.keys.size(), 2u);
    agent_window_remove_all(window);
    EXPECT_FALSE(window.message_is_error);
    EXPECT_TRUE(window.keys.empty());

    // "Refresh" clears the message.
    agent_window_refresh(window);
    // Refresh reloads the status and clears the last message.
    EXPECT_EQ(window.message, "");

    agent_window_stop(window);
    EXPECT_EQ(window.message, "Agent stopped");
    EXPECT_EQ(window.status_text, kNoAgent);
}

// A password of a single space counts as typed, not as empty.
TEST_F(PeerAgentWindow, LockWithOneSpace) {
    agent_window_start(window);
    window.key_path = make_key("k");
    agent_window_add_key(window);
    window.lock_password = " ";
    EXPECT_TRUE(agent_lock_enabled(window));
    agent_window_lock(window);
    EXPECT_FALSE(window.message_is_error) << window.message;
    EXPECT_EQ(window.status_text, "The agent is locked. Unlock it with its password to use its keys.");
    EXPECT_TRUE(window.locked);
    // A locked agent lists no keys, so the list is empty until unlock.
    EXPECT_TRUE(window.keys.empty());
    EXPECT_FALSE(agent_add_section_enabled(window));
    EXPECT_TRUE(agent_lock_section_enabled(window));
    // The password is emptied after locking, which turns the lock button off again.
    EXPECT_EQ(window.lock_password, "");
    EXPECT_FALSE(agent_lock_enabled(window));

    window.lock_password = "wrong";
    agent_window_unlock(window);
    // A wrong password shows an error and leaves the agent locked.
    EXPECT_TRUE(window.message_is_error);
    EXPECT_TRUE(window.locked);
    window.lock_password = " ";
    agent_window_unlock(window);
    EXPECT_FALSE(window.locked) << window.message;
    EXPECT_EQ(window.keys.size(), 1u);
}

// Minutes become seconds for ssh-add: the maximum of 10080 minutes gives -t 604800, and 0 gives no
// -t at all.
TEST_F(PeerAgentWindow, LifetimeReachesSshAdd) {
    // A wrapper first on PATH records what the real ssh-add is given.
    const std::string real = *base::find_program("ssh-add");
    const auto record = dir / "calls";
    testing::write_script(dir, "tools/ssh-add", testing::record_arguments(record) + "exec '" + real + "' \"$@\"\n");
    ScopedEnv path("PATH", (dir / "tools").string() + ":" + std::getenv("PATH"));
    agent_window_start(window);
    window.key_path = make_key("k");
    window.lifetime_minutes = kAgentLifetimeMaxMinutes;
    agent_window_add_key(window);
    window.lifetime_minutes = 0;
    agent_window_add_key(window);
    std::vector<std::vector<std::string>> adds;
    // Only calls ending in the key path are adds; listings are skipped.
    for (auto& call : testing::recorded_calls(record))
        if (!call.empty() && call.back() == window.key_path) adds.push_back(call);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0], (std::vector<std::string>{"-t", "604800", "--", window.key_path}));
    EXPECT_EQ(adds[1], (std::vector<std::string>{"--", window.key_path}));
}

TEST_F(PeerAgentWindow, SmartcardFromSoftHsm) {
    const std::string library = testing::kSoftHsmLibrary;
    std::string pem;
    ScopedEnv hsm("SOFTHSM2_CONF", testing::make_softhsm_token(dir, pem));
    ASSERT_FALSE(HasFailure());

    agent_window_start(window);
    // softhsm2 installs the standard libraries: the field was filled with the first found.
    ASSERT_FALSE(found_pkcs11_libraries().empty());
    EXPECT_EQ(window.pkcs11_library, found_pkcs11_libraries().front());
    // Compared as files, since the found path and the constant may spell the same library
    // differently.
    EXPECT_TRUE(fs::equivalent(window.pkcs11_library, library));
    EXPECT_TRUE(agent_smartcard_enabled(window));
    window.pin = "1234";
    agent_window_add_smartcard(window);
    EXPECT_EQ(window.message, "Card added: " + window.pkcs11_library);
    EXPECT_EQ(window.pin, "");
    EXPECT_EQ(window.keys.size(), 1u);
    agent_window_remove_smartcard(window);
    EXPECT_EQ(window.message, "Card removed: " + window.pkcs11_library);
    EXPECT_TRUE(window.keys.empty());
}

TEST_F(PeerAgentWindow, StoppedAgentEndsInTime) {
    agent_window_start(window);
    ToolLimits limits;
    limits.ssh_add = std::chrono::milliseconds(500);
    set_tool_limits(limits);
    const pid_t agent = base::agent_info()->pid;
    // The frozen agent keeps ssh-add waiting until the 500 ms limit; it is resumed before the
    // checks so TearDown can stop it.
    ASSERT_EQ(kill(agent, SIGSTOP), 0);
    agent_window_refresh(window);
    kill(agent, SIGCONT);
    EXPECT_EQ(window.status_text, "ssh-add did not finish in time and was stopped.");
    // A timed-out status counts as not running, so the add section is off.
    EXPECT_FALSE(window.running);
    EXPECT_FALSE(agent_add_section_enabled(window));
}

TEST(AgentWindowLogic, LibraryFieldAndDefaults) {
    TempDir dir;
    dir.write("b.so", "");
    fs::create_directories(dir / "folder.so");
    const std::string a = (dir / "a.so").string(), b = (dir / "b.so").string(), f = (dir / "folder.so").string();
    const std::vector<std::string_view> candidates{a, b, f};
    // Keeps existing paths in their given order; the missing a.so is dropped, and the folder stays
    // because only existence is checked.
    const auto found = collect_existing_paths(candidates);
    EXPECT_EQ(found, (std::vector<std::string>{b, f}));

    ScopedEnv no_agent({{"SSH_AUTH_SOCK", std::nullopt}, {"SSH_AGENT_PID", std::nullopt}});
    AgentWindow window;
    // An empty library field takes the first found path, a typed value is kept, and with nothing
    // found it stays empty.
    refresh_agent_status(window, found);
    EXPECT_EQ(window.pkcs11_library, b);
    window.pkcs11_library = "/typed.so";
    refresh_agent_status(window, found);
    EXPECT_EQ(window.pkcs11_library, "/typed.so");
    window.pkcs11_library.clear();
    refresh_agent_status(window, found);
    EXPECT_EQ(window.pkcs11_library, b);
    window.pkcs11_library.clear();
    refresh_agent_status(window, {});
    EXPECT_EQ(window.pkcs11_library, "");

    // A tool that printed nothing shows the default text.
    window.passphrase = "secret";
    // Empty tool output shows the default text, and the secrets are still emptied.
    report_agent_result(window, AgentResult(""), "Key added");
    EXPECT_EQ(window.message, "Key added");
    EXPECT_FALSE(window.message_is_error);
    EXPECT_EQ(window.passphrase, "");
    // An error's text is shown as it came, marked as an error.
    report_agent_result(window, std::unexpected(std::string("refused")), "Key added");
    EXPECT_EQ(window.message, "refused");
    EXPECT_TRUE(window.message_is_error);

    // Fields of only whitespace count as empty and keep their buttons off.
    window.key_path = "   ";
    EXPECT_FALSE(agent_add_key_enabled(window));
    window.pkcs11_library = " \t";
    EXPECT_FALSE(agent_smartcard_enabled(window));
}

}  // namespace
}  // namespace tarnwick::keys
