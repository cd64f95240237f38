#include "keys/vault.hpp"

#include "support/scoped_env.hpp"
#include "base/log.hpp"
#include "keys/tool_run.hpp"
#include "stand_in.hpp"
#include "support/fixtures.hpp"
#include "support/secret_service.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

namespace tarnwick::keys {
namespace {

namespace fs = std::filesystem;
using testing::recorded_calls;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

// Stand-ins named by TARNWICK_SECRET_TOOL, for what the real secret-tool cannot be made to do.
struct VaultStandIn : ::testing::Test {
    TempDir dir;
    fs::path record = dir / "calls";
    // Taken before any test body changes the limits; the destructor puts them back.
    ToolLimits saved_limits = tool_limits();
    ~VaultStandIn() override { set_tool_limits(saved_limits); }

    std::string tool(const std::string& body) { return write_script(dir, "tool", body).string(); }
};

TEST_F(VaultStandIn, ArgumentsAndInput) {
    // The script records its arguments, copies its standard input to the file "input", and prints
    // "secret" only when its first argument is lookup. The stored password can then be read back
    // from disk.
    ScopedEnv env("TARNWICK_SECRET_TOOL", tool(testing::record_arguments(record) + "cat > '" + (dir / "input").string() +
                                                   "'\n[ \"$1\" = lookup ] && printf 'secret\\n'\nexit 0\n"));
    // Quotes and a dash-led word show the name reaches the tool as one argument after "--",
    // neither split nor taken as an option.
    const std::string name = "a 'b\" -x";
    ASSERT_TRUE(vault_store(name, "pass word\n"));
    EXPECT_EQ(testing::read_text(dir / "input"), "pass word\n");
    EXPECT_EQ(vault_lookup(name), "secret");
    vault_clear(name);
    // Called last, so its "--version" call is the fourth recorded block and carries no item.
    EXPECT_TRUE(vault_available());
    const std::vector<std::string> item{"--", "application", "tarnwick", "credential", name};
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), item.begin(), item.end());
        return head;
    };
    // Store, lookup and clear each end in "--" and the same attribute pairs; only store adds a
    // label built from the name.
    EXPECT_EQ(recorded_calls(record),
              (std::vector<std::vector<std::string>>{with({"store", "--label=Tarnwick Terminal credential " + name}),
                                                      with({"lookup"}), with({"clear"}), {"--version"}}));
}

TEST_F(VaultStandIn, ToolsThatAreMissingFailOrHang) {
    {
        ScopedEnv missing("TARNWICK_SECRET_TOOL", (dir / "missing").string());
        EXPECT_FALSE(vault_available());
        EXPECT_EQ(vault_store("n", "p").error(),
                  "Cannot use the password store (" + base::os_error_text(ENOENT) + "). Install libsecret-tools.");
        EXPECT_FALSE(vault_lookup("n"));
        vault_clear("n");  // nothing to report
    }
    {
        // A tool that cannot answer "--version" still counts: it could be started.
        ScopedEnv failing("TARNWICK_SECRET_TOOL", tool("exit 2\n"));
        EXPECT_TRUE(vault_available());
    }
    {
        ToolLimits limits;
        limits.vault = std::chrono::milliseconds(300);
        set_tool_limits(limits);
        // Each start appends its shell's pid; exec makes sleep keep that pid, so the file lists
        // exactly the processes the limit had to stop.
        const std::string sleeper = tool("echo $$ >> '" + (dir / "pids").string() + "'\nexec sleep 300\n");
        ScopedEnv hanging("TARNWICK_SECRET_TOOL", sleeper);
        EXPECT_FALSE(vault_lookup("n"));
        EXPECT_EQ(vault_store("n", "p").error(), sleeper + " did not finish in time and was stopped.");
        vault_clear("n");
        std::istringstream pids(testing::read_text(dir / "pids"));
        int count = 0;
        for (pid_t pid; pids >> pid; ++count)
            EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the stopped tool " << pid << " was not reaped";
        // Lookup, store and clear each started the tool once, so three pids; a /proc entry still
        // present means a process was left unreaped.
        EXPECT_EQ(count, 3);
    }
}

TEST_F(VaultStandIn, ToolThatEndsWithoutReadingThePassword) {
    // It exits before reading: writing the rest of a large password meets a closed pipe, which
    // must neither end this process (SIGPIPE) nor leave the tool unreaped.
    ScopedEnv early("TARNWICK_SECRET_TOOL", tool("echo $$ > '" + (dir / "pid").string() + "'\necho '  no keyring  ' >&2\nexit 1\n"));
    // 4 << 20 is 4 MiB, far more than a pipe buffer holds, so the write is still under way when
    // the tool exits.
    auto stored = vault_store("n", std::string(4 << 20, 'p'));
    ASSERT_FALSE(stored);
    // The tool's standard error, trimmed of its spaces and line feed, follows the refusal text.
    EXPECT_EQ(stored.error(), "The password store refused the password: no keyring");
    // The pid file ends in a line feed, so only the text before it is the pid.
    EXPECT_FALSE(fs::exists("/proc/" + testing::read_text(dir / "pid").substr(0, testing::read_text(dir / "pid").find('\n'))));
}

// Adds a capturing sink at trace level, then drives one refusal and two timeouts with a
// recognisable password. The name must appear, which proves something was logged, while the
// password must not.
TEST_F(VaultStandIn, LogsNeverHoldThePassword) {
    std::ostringstream captured;
    auto logger = base::logger("keys::vault");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    logger->sinks().push_back(sink);
    const auto old_level = logger->level();
    logger->set_level(spdlog::level::trace);
    ToolLimits limits;
    limits.vault = std::chrono::milliseconds(300);
    set_tool_limits(limits);
    {
        ScopedEnv refusing("TARNWICK_SECRET_TOOL", tool("cat >/dev/null; echo refused >&2; exit 1\n"));
        EXPECT_FALSE(vault_store("Home", "hunter2-secret"));
    }
    {
        ScopedEnv hanging("TARNWICK_SECRET_TOOL", tool("exec sleep 300\n"));
        EXPECT_FALSE(vault_store("Home", "hunter2-secret"));
        EXPECT_FALSE(vault_lookup("Home"));
    }
    // Flush before detaching; the sink pushed last is popped and the level restored so later tests
    // log as before.
    logger->flush();
    logger->sinks().pop_back();
    logger->set_level(old_level);
    EXPECT_NE(captured.str().find("Home"), std::string::npos) << "nothing was logged: the test shows nothing";
    EXPECT_EQ(captured.str().find("hunter2"), std::string::npos) << captured.str();
}

// The real secret-tool (libsecret-tools) on a private gnome-keyring under a private bus.
struct PeerVault : ::testing::Test {
    testing::PrivateKeyring keyring;
    ScopedEnv no_override{"TARNWICK_SECRET_TOOL", std::nullopt};
    void SetUp() override {
        const std::string problem = keyring.start();
        // start reports a problem as text; an empty string means the keyring is running.
        ASSERT_EQ(problem, "");
    }
};

TEST_F(PeerVault, PasswordsRoundTripUnderAnyName) {
    ASSERT_TRUE(vault_available());
    struct Case {
        std::string name, password, looked_up;
    };
    // Dash-led names must still be stored as names. Trailing line feeds are dropped on lookup, but
    // a carriage return before them stays.
    const Case cases[] = {
        {"Home", "pass word", "pass word"},
        {"with spaces", "trailing\n\n", "trailing"},  // stored with its line feeds, returned without
        {"a 'b\" c", "cr stays\r\n", "cr stays\r"},
        {"--help", "not the usage", "not the usage"},
        {"--label=x", "p2", "p2"},
        {"-x", "", ""},  // an empty password is a password
    };
    for (const Case& c : cases) {
        auto stored = vault_store(c.name, c.password);
        ASSERT_TRUE(stored) << c.name << ": " << stored.error();
    }
    for (const Case& c : cases) {
        EXPECT_EQ(vault_lookup(c.name), std::optional(c.looked_up)) << c.name;
        // The item is the name's alone, with the label that names it.
        auto listed = testing::run_program(
            {"secret-tool", "search", "--all", "--", "application", "tarnwick", "credential", c.name});
        ASSERT_TRUE(listed) << c.name;
        // The label line must name this exact credential.
        EXPECT_NE(listed->find("label = Tarnwick Terminal credential " + c.name + "\n"), std::string::npos) << *listed;
    }
    // Read directly, the secret keeps both line feeds, so the trimming happens in vault_lookup and
    // not when storing.
    auto raw = testing::run_program({"secret-tool", "lookup", "--", "application", "tarnwick", "credential", "with spaces"});
    EXPECT_EQ(raw, std::optional<std::string>("trailing\n\n"));

    EXPECT_FALSE(vault_lookup("never stored"));
    // Clearing one item leaves the others: "Home" still answers afterwards.
    vault_clear("--help");
    EXPECT_FALSE(vault_lookup("--help"));
    EXPECT_EQ(vault_lookup("Home"), "pass word");
    vault_clear("never stored");  // nothing to clear: ignored
}

}  // namespace
}  // namespace tarnwick::keys
