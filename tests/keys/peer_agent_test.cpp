/*
 * Exercises the agent functions against real ssh-agent, ssh-add and ssh-keygen processes, each
 * test inside a fresh temporary folder that HOME, TMPDIR and XDG_RUNTIME_DIR point into, with the
 * inherited agent variables removed. A test normally calls agent_start first, then adds, lists,
 * locks and removes keys, and compares the exact text each call returns. TearDown always calls
 * agent_stop and puts back the saved tool time limits, so a failed test leaves no agent running
 * and no shortened limit behind. Some tests put wrapper scripts first on PATH to record what the
 * tools are given or to replace them.
 */
#include "keys/agent.hpp"

#include "support/scoped_env.hpp"
#include "keys/tool_run.hpp"
#include "softhsm_token.hpp"
#include "stand_in.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::keys {
namespace {

namespace fs = std::filesystem;
using testing::recorded_calls;
using testing::run_program;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

// Suffix the agent functions add after ssh-add's own refusal text when another process locked the
// agent; the tests below compare it as an exact string.
const std::string kHint = " The agent may be locked; unlock it first.";

// The real ssh-agent and ssh-add (openssh-client); askpass folders go to a runtime folder of the
// test's own. TMPDIR names the test folder, but Debian's ssh-agent is setgid and so ignores it:
// the program's agent makes its socket under /tmp and removes it when it is stopped.
struct PeerAgent : ::testing::Test {
    // Declared first because members are built in declaration order, and runtime and env both take
    // their paths from it.
    TempDir dir;
    fs::path runtime = dir / "runtime";
    // Sets or removes each variable for the fixture's lifetime; the nullopt entries drop any agent
    // or display inherited from the shell that runs the tests.
    ScopedEnv env{std::map<std::string, std::optional<std::string>>{
        {"TMPDIR", (dir / "tmp").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"HOME", (dir / "home").string()},
        {"SSH_AUTH_SOCK", std::nullopt},
        {"SSH_AGENT_PID", std::nullopt},
        {"DISPLAY", std::nullopt}}};
    // Captured when the fixture is built, before a test can shorten a limit, and restored in
    // TearDown.
    ToolLimits saved_limits = tool_limits();

    void SetUp() override {
        // ScopedEnv only names these folders, so they are made here before any tool needs them.
        for (const char* sub : {"tmp", "runtime", "home"}) fs::create_directories(dir / sub);
        // An empty result from require_program means the tool is missing, and the test stops here
        // instead of failing later with a less clear error.
        for (const char* tool : {"ssh-agent", "ssh-add", "ssh-keygen"})
            ASSERT_FALSE(testing::require_program(tool, "openssh-client").empty());
    }
    void TearDown() override {
        // Stops only an agent this program started; DesktopAgentIsUsedAndNeverStopped relies on an
        // outside agent surviving it.
        agent_stop();
        set_tool_limits(saved_limits);
    }

    // An empty passphrase gives an unencrypted key; the comment is the text the agent later lists
    // for the key.
    std::string make_key(const std::string& name, const std::string& passphrase = "", const std::string& comment = "c") {
        auto path = (dir / "home" / name).string();
        EXPECT_TRUE(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-C", comment, "-f", path}));
        return path;
    }
    // Takes the second whitespace-separated field of ssh-keygen -l, the fingerprint after the bit
    // count; a failed run gives an empty string.
    static std::string fingerprint(const std::string& key) {
        auto line = run_program({"ssh-keygen", "-l", "-f", key + ".pub"}).value_or("");
        std::istringstream fields(line);
        std::string bits, print;
        fields >> bits >> print;
        return print;
    }
    // Expects the Keys alternative; any other state records a failure with the variant index and
    // returns an empty list, so callers comparing sizes fail instead of crashing.
    static std::vector<AgentKey> keys_listed() {
        auto status = agent_status();
        auto* keys = std::get_if<AgentStatus::Keys>(&status.value);
        EXPECT_TRUE(keys) << "not a listing: " << status.value.index();
        return keys ? keys->keys : std::vector<AgentKey>{};
    }
    // 0 when base::agent_info reports no agent of the program's own.
    static pid_t own_pid() { return base::agent_info() ? base::agent_info()->pid : 0; }
};

TEST_F(PeerAgent, StartFillAndEmpty) {
    auto started = agent_start();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(has_own_agent());
    const std::string socket = *get_agent_socket_path();
    EXPECT_EQ(*started, "Started an SSH agent (" + socket + ")");
    // Exactly two pairs, socket first and pid second; StartingAgainAndStopping reads the pid at
    // index 1.
    EXPECT_EQ(get_agent_environment(), (std::vector<std::pair<std::string, std::string>>{
                                           {"SSH_AUTH_SOCK", socket}, {"SSH_AGENT_PID", std::to_string(own_pid())}}));
    EXPECT_TRUE(keys_listed().empty());

    const auto plain = make_key("plain", "", "ann laptop");
    // Spaces, quotes and a dollar sign show the passphrase reaches ssh-add unchanged, with no
    // shell expansion on the way.
    const std::string passphrase = "two words 'q' \"d\" $HOME";
    const auto locked_key = make_key("encrypted", passphrase, "enc");
    auto added = agent_add_key(plain, "", 0, false);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, "Identity added: " + plain + " (ann laptop)");
    ASSERT_TRUE(agent_add_key(locked_key, passphrase, 0, false));
    // A wrong passphrase is answered once; asked again, the askpass answer refuses and ssh-add
    // gives up without a word.
    auto wrong = agent_add_key(locked_key, "wrong", 0, false);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "ssh-add failed");
    // No passphrase: nobody is asked.
    auto unasked = agent_add_key(locked_key, "", 0, false);
    ASSERT_FALSE(unasked);
    // The call fails quickly instead of waiting out the ssh-add time limit, so nothing was left
    // waiting for a passphrase.
    EXPECT_EQ(unasked.error().find("did not finish in time"), std::string::npos) << unasked.error();
    // Askpass folders are removed after every add, failed ones included.
    EXPECT_TRUE(fs::is_empty(runtime)) << "an askpass folder was left";

    // Keys are listed in the order they were added, each as bits, fingerprint, comment and type.
    EXPECT_EQ(keys_listed(), (std::vector<AgentKey>{{"256", fingerprint(plain), "ann laptop", "ED25519"},
                                                    {"256", fingerprint(locked_key), "enc", "ED25519"}}));

    // Removals: by fingerprint, a key that is gone, then all.
    auto removed = agent_remove_key(fingerprint(plain));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(keys_listed().size(), 1u);
    auto gone = agent_remove_key(fingerprint(plain));
    ASSERT_FALSE(gone);
    // The second removal gets the program's own text, not ssh-add's.
    EXPECT_EQ(gone.error(), "That key is no longer in the agent");
    auto all = agent_remove_all_keys();
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(*all, "All identities removed.");
    EXPECT_TRUE(keys_listed().empty());
    EXPECT_TRUE(fs::is_empty(runtime));
}

// Every key path reaches ssh-add after a -- separator, so a name starting with a dash is never
// read as an option.
TEST_F(PeerAgent, PathsAreNeverOptions) {
    // A wrapper first on PATH records what the real ssh-add is given.
    const std::string real = *base::find_program("ssh-add");
    const auto record = dir / "calls";
    testing::write_script(dir, "tools/ssh-add", testing::record_arguments(record) + "exec '" + real + "' \"$@\"\n");
    // The wrapper folder goes before the inherited PATH, so agent functions find it first and it
    // hands on to the real tool.
    ScopedEnv path("PATH", (dir / "tools").string() + ":" + std::getenv("PATH"));
    ASSERT_TRUE(agent_start());
    const auto key = make_key("k");
    // A lifetime of 3600 seconds and confirm true become -t 3600 -c, both placed before the
    // separator.
    ASSERT_TRUE(agent_add_key(key, "", 3600, true));
    // The tilde is expanded against HOME before ssh-add runs, as calls[1] shows; adding the same
    // key again keeps the count at one.
    ASSERT_TRUE(agent_add_key("~/k", "", 0, false));
    // A key path typed as "-D" is a file name, not "remove every key".
    auto odd = agent_add_key("-D", "", 0, false);
    ASSERT_FALSE(odd);
    // Still one key: the add named "-D" failed on a missing file and removed nothing.
    EXPECT_EQ(keys_listed().size(), 1u);
    auto calls = recorded_calls(record);
    // The wrapper records every ssh-add run, listings included; the first three runs are the three
    // adds.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-t", "3600", "-c", "--", key}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"--", key}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"--", "-D"}));
}

TEST_F(PeerAgent, LockedByUs) {
    ASSERT_TRUE(agent_start());
    const auto key = make_key("k");
    ASSERT_TRUE(agent_add_key(key, "", 0, false));
    auto locked = agent_lock("lock word");  // ssh-add asks twice: entry and confirmation
    ASSERT_TRUE(locked) << locked.error();
    // A lock the program made itself is reported as Locked, not as an empty list.
    EXPECT_EQ(agent_status(), AgentStatus{AgentStatus::Locked{}});
    // Each refused call returns kAgentLockedText, a second lock included.
    for (const auto& refused : {agent_add_key(key, "", 0, false), agent_remove_all_keys(),
                                agent_remove_key(fingerprint(key)), agent_lock("again")}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kAgentLockedText);
    }
    // A wrong password leaves the agent locked.
    EXPECT_FALSE(agent_unlock("wrong"));
    EXPECT_EQ(agent_status(), AgentStatus{AgentStatus::Locked{}});
    auto unlocked = agent_unlock("lock word");
    ASSERT_TRUE(unlocked) << unlocked.error();
    EXPECT_EQ(keys_listed().size(), 1u);
    EXPECT_TRUE(agent_remove_all_keys());
    EXPECT_TRUE(keys_listed().empty());  // empty now, not locked
    EXPECT_TRUE(fs::is_empty(runtime));
}

// Another ssh-add run locks the agent with the password its askpass prints, so the program's
// errors carry kHint after ssh-add's text.
TEST_F(PeerAgent, LockedFromOutsideGetsTheHint) {
    ASSERT_TRUE(agent_start());
    const auto key = make_key("k");
    ASSERT_TRUE(agent_add_key(key, "", 0, false));
    auto askpass = testing::write_script(dir, "answer", "echo outside\n");
    // SSH_ASKPASS_REQUIRE=force makes ssh-add use the askpass script even with DISPLAY unset.
    ASSERT_TRUE(run_program({"ssh-add", "-x"}, {{"SSH_AUTH_SOCK", *get_agent_socket_path()},
                                                {"SSH_ASKPASS", askpass.string()},
                                                {"SSH_ASKPASS_REQUIRE", "force"}}));
    EXPECT_TRUE(keys_listed().empty());  // a locked agent lists as an empty one
    auto add = agent_add_key(key, "", 0, false);
    ASSERT_FALSE(add);
    EXPECT_EQ(add.error(), "Could not add identity \"" + key + "\": agent refused operation" + kHint);
    auto all = agent_remove_all_keys();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "Failed to remove all identities." + kHint);
    // Unlocks with "outside", the text the askpass script printed.
    ASSERT_TRUE(agent_unlock("outside"));
    EXPECT_EQ(keys_listed().size(), 1u);
}

// A second start replaces the first agent: its process ends, its socket goes, and the environment
// names the new pid.
TEST_F(PeerAgent, StartingAgainAndStopping) {
    ASSERT_TRUE(agent_start());
    const pid_t first = own_pid();
    const std::string first_socket = *get_agent_socket_path();
    ASSERT_TRUE(agent_start());
    EXPECT_NE(own_pid(), first);
    // The old agent ends asynchronously, so its end is polled.
    EXPECT_TRUE(wait_until([&] { return testing::process_ended(first); })) << "the first agent still runs";
    EXPECT_TRUE(wait_until([&] { return !fs::exists(first_socket); }));
    EXPECT_TRUE(has_own_agent());
    EXPECT_EQ(get_agent_environment()[1].second, std::to_string(own_pid()));

    const pid_t second = own_pid();
    agent_stop();
    EXPECT_FALSE(has_own_agent());
    EXPECT_TRUE(wait_until([&] { return testing::process_ended(second); }));
    agent_stop();  // none left: nothing to do

    // An agent killed from outside: the stop signals nothing, whatever process took its number.
    ASSERT_TRUE(agent_start());
    const pid_t third = own_pid();
    // Killed behind the program's back, so the program still holds the old pid.
    kill(third, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return testing::process_ended(third); }));
    // Stopping after the process is gone signals nothing, and the status afterwards is NotRunning.
    agent_stop();
    EXPECT_FALSE(has_own_agent());
    EXPECT_EQ(agent_status(), AgentStatus{AgentStatus::NotRunning{}});
}

// An agent found only through SSH_AUTH_SOCK takes keys but is not the program's own: no
// environment is exported and agent_stop leaves it running.
TEST_F(PeerAgent, DesktopAgentIsUsedAndNeverStopped) {
    testing::AgentProcess desktop;
    // An empty string from start means the agent came up.
    ASSERT_EQ(desktop.start(), "");
    ScopedEnv sock("SSH_AUTH_SOCK", desktop.socket());
    const auto key = make_key("k");
    ASSERT_TRUE(agent_add_key(key, "", 0, false));
    EXPECT_EQ(keys_listed().size(), 1u);
    EXPECT_FALSE(has_own_agent());
    EXPECT_TRUE(get_agent_environment().empty());
    agent_stop();
    EXPECT_EQ(keys_listed().size(), 1u);  // still there, still answering
}

// A listener that never answers keeps ssh-add waiting until the 500 ms limit stops it; an empty
// PATH then shows how each function reports a tool it cannot run.
TEST_F(PeerAgent, MuteAgentAndMissingTools) {
    // A socket that takes connections and never answers.
    const std::string path = (dir / "mute.sock").string();
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts the path to sun_path's size and always ends it with a null byte.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connections complete in the kernel's backlog without accept, so ssh-add connects and then
    // waits for an answer.
    ASSERT_EQ(listen(listener, 8), 0);
    ToolLimits limits;
    limits.ssh_add = std::chrono::milliseconds(500);
    set_tool_limits(limits);
    {
        ScopedEnv sock("SSH_AUTH_SOCK", path);
        EXPECT_EQ(agent_status(), AgentStatus{AgentStatus::Error{"ssh-add did not finish in time and was stopped."}});
        auto add = agent_add_key(make_key("k"), "", 0, false);
        ASSERT_FALSE(add);
        EXPECT_EQ(add.error(), "ssh-add did not finish in time and was stopped.");
    }
    // Closed before the PATH part, which needs no listener.
    close(listener);

    ScopedEnv no_tools({{"PATH", (dir / "empty").string()}, {"SSH_AUTH_SOCK", path}});
    // ENOENT is the error for a program that cannot be found.
    const std::string reason = base::os_error_text(ENOENT);
    // Only the status adds the install advice; agent_remove_key returns the bare OS text.
    EXPECT_EQ(agent_status(), AgentStatus{AgentStatus::Error{"Cannot run ssh-add: " + reason + ". Install the OpenSSH client."}});
    EXPECT_EQ(agent_start().error(), "Cannot run ssh-agent: " + reason);
    EXPECT_EQ(agent_remove_all_keys().error(), "Cannot run ssh-add: " + reason);
    EXPECT_EQ(agent_remove_key("SHA256:x").error(), reason);
}

TEST_F(PeerAgent, AgentThatPrintsNothingUsable) {
    // Stand-ins for ssh-agent: one prints only an error, one a process id that is not a number.
    testing::write_script(dir, "bad/ssh-agent", "echo '  no socket here  ' >&2; exit 0\n");
    {
        ScopedEnv path("PATH", (dir / "bad").string() + ":" + std::getenv("PATH"));
        EXPECT_EQ(agent_start().error(), "ssh-agent did not start: no socket here");
        testing::write_script(dir, "bad/ssh-agent", "echo 'SSH_AUTH_SOCK=/x; export SSH_AUTH_SOCK;'\n"
                                                    "echo 'SSH_AGENT_PID=12abc; export SSH_AGENT_PID;'\necho oops >&2\n");
        // A pid of 12abc is rejected even though a socket line was printed, and the stderr line
        // becomes the reason.
        EXPECT_EQ(agent_start().error(), "ssh-agent did not start: oops");
    }
    // Neither failed start leaves an agent recorded as the program's own.
    EXPECT_FALSE(has_own_agent());
}

TEST_F(PeerAgent, SmartcardKeys) {
    // The agent's PKCS#11 helper inherits SOFTHSM2_CONF from the agent, so it is set before the start.
    const std::string library = testing::kSoftHsmLibrary;
    std::string pem;
    ScopedEnv hsm("SOFTHSM2_CONF", testing::make_softhsm_token(dir, pem));
    // make_softhsm_token reports its problems as test failures; the test stops here if any
    // occurred.
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(agent_start());
    // A wrong PIN fails the add and puts no key in the agent.
    EXPECT_FALSE(agent_add_smartcard(library, "9999"));
    EXPECT_TRUE(keys_listed().empty());
    // Spaces and the newline around the library path are trimmed; the message names the trimmed
    // path.
    auto added = agent_add_smartcard("  " + library + "\n", "1234");
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, "Card added: " + library);
    auto keys = keys_listed();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].bits, "2048");
    // The card's key has the same fingerprint as the PEM the token setup wrote.
    EXPECT_EQ(keys[0].fingerprint, fingerprint(pem));
    // The trailing space is trimmed on removal too.
    auto removed = agent_remove_smartcard(library + " ");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, "Card removed: " + library);
    EXPECT_TRUE(keys_listed().empty());
    EXPECT_TRUE(fs::is_empty(runtime));
}

// Started from a terminal: ssh-add must not find it. Under a controlling pty (script from
// bsdutils), an encrypted key without a passphrase fails with ssh-add's own words instead of
// stopping until the time limit.
TEST_F(PeerAgent, UnderATerminalNothingAsksOnIt) {
    ASSERT_FALSE(testing::require_program("script", "bsdutils").empty());
    ASSERT_TRUE(agent_start());
    const auto key = make_key("encrypted", "secret words");
    base::ProcessSpec spec;
    // script -qec runs the probe's add under a new pseudo-terminal and throws its typescript into
    // /dev/null.
    spec.argv = {"script", "-qec", std::string(KEYS_AGENT_PROBE) + " add '" + key + "'", "/dev/null"};
    // Only the agent environment is passed, so the probe reaches this test's agent.
    for (auto& [name, value] : get_agent_environment()) spec.env[name] = value;
    // A generous limit; timed_out staying false shows the probe ended by itself.
    spec.time_limit = std::chrono::seconds(120);
    auto run = base::run_process(spec);
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->timed_out);
    // The probe prints ssh-add's failure after "error: ", without a time-limit message.
    EXPECT_NE(run->out.find("error: "), std::string::npos) << run->out;
    EXPECT_EQ(run->out.find("did not finish in time"), std::string::npos) << run->out;
    EXPECT_TRUE(keys_listed().empty());
}

// SIGTERM, SIGHUP and SIGINT to a process that blocked them as the program's main does reach its
// "signals" thread, and the agent it started is stopped.
TEST_F(PeerAgent, QuitSignalsStopTheAgent) {
    // Each signal gets a fresh probe and a fresh agent.
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        base::ProcessSpec spec;
        spec.argv = {KEYS_AGENT_PROBE, "signals"};
        auto child = base::spawn_process(spec);
        ASSERT_TRUE(child) << child.error();
        std::string line;
        char c;
        while (read(child->stdout_fd, &c, 1) == 1 && c != '\n') line += c;
        std::istringstream fields(line);
        std::string socket;
        pid_t agent = 0;
        fields >> socket >> agent;
        ASSERT_GT(agent, 0) << line;
        ASSERT_TRUE(fs::exists(socket));
        // The signal goes to the probe, not to the agent.
        kill(child->pid, signal);
        int status = 0;
        ASSERT_TRUE(wait_until([&] { return waitpid(child->pid, &status, WNOHANG) == child->pid; }, std::chrono::seconds(20)))
            << "the probe did not end on signal " << signal;
        // A normal exit with status 0 shows the probe handled the signal instead of dying of it.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(wait_until([&] { return testing::process_ended(agent); })) << "its agent still runs";
        EXPECT_TRUE(wait_until([&] { return !fs::exists(socket); }));
        // Each round closes its pipes so descriptors do not pile up over the three signals.
        close(child->stdout_fd);
        close(child->stderr_fd);
    }
}

}  // namespace
}  // namespace tarnwick::keys
