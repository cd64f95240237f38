/*
 * Tests run_process and spawn_process with real child processes, mostly /bin/sh scripts built by
 * shell. A ProcessSpec describes argv, environment edits, working folder, input bytes, limits and
 * session. run_process waits for the child and returns a ProcessResult with exit code or signal,
 * the captured streams, and flags for time-out, cancellation and output overflow, or an error text
 * when the program cannot start. spawn_process instead hands back the pid and pipe ends, which the
 * caller writes, reads and closes itself before ending the group with end_process_group and
 * reading the status with decode_wait_status.
 */
#include "base/process.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <array>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

using namespace tarnwick::base;
using namespace std::chrono_literals;

namespace {

// A spec with only argv set; every other field keeps its ProcessSpec default.
ProcessSpec program(std::vector<std::string> argv) {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    return spec;
}

// The script goes to sh as a single argument, so any quoting inside it is handled by the shell,
// not the runner.
ProcessSpec shell(const std::string& script) { return program({"/bin/sh", "-c", script}); }

using tarnwick::testing::process_ended;

}  // namespace

TEST(RunProcess, ExitCodesSignalsAndMissingPrograms) {
    auto ok = run_process(shell("exit 7"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->exit_code, 7);
    EXPECT_FALSE(ok->success());

    // The shell kills itself, so the result carries the signal rather than an exit code.
    auto killed = run_process(shell("kill -KILL $$"));
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->term_signal, SIGKILL);
    EXPECT_FALSE(killed->success());

    // A bare name not found on the search path is an error text, not a result with an exit code.
    auto missing = run_process(program({"tarnwick-no-such-program"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "tarnwick-no-such-program was not found on the search path.");

    ProcessSpec in_missing_dir = program({"/bin/true"});
    in_missing_dir.working_dir = "/nonexistent/folder";
    auto bad_dir = run_process(in_missing_dir);
    ASSERT_FALSE(bad_dir);
    // A missing working folder counts as a start failure, reported with the OS text for ENOENT.
    EXPECT_EQ(bad_dir.error(), "/bin/true could not be started: " + os_error_text(ENOENT));
}

TEST(RunProcess, EnvironmentEditsAndArgumentsAreNotShellParsed) {
    // Set in the test process, so only the spec's removal can make the child see it as unset.
    setenv("TARNWICK_TEST_REMOVED", "still here", 1);
    ProcessSpec spec = program({"/bin/sh", "-c",
                                "printf '%s|%s|%s' \"$1\" \"$TARNWICK_TEST_SET\" \"${TARNWICK_TEST_REMOVED-unset}\"",
                                "sh", "$(echo no) ; 'x'"});
    spec.env = {{"TARNWICK_TEST_SET", "a b"}, {"TARNWICK_TEST_REMOVED", std::nullopt}};
    auto r = run_process(spec);
    unsetenv("TARNWICK_TEST_REMOVED");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "$(echo no) ; 'x'|a b|unset");
}

TEST(RunProcess, LargeInputAndOutputOnBothStreamsDoNotDeadlock) {
    // The child fills standard error before it reads anything, then echoes its input: a runner
    // that writes all input first, or reads one stream at a time, hangs here.
    std::string input(3 << 20, 'i');
    // Marks every 4099th byte with a varying letter, so a reordered or lost chunk changes the
    // echoed output.
    for (size_t i = 0; i < input.size(); i += 4099) input[i] = static_cast<char>('a' + i % 26);
    ProcessSpec spec = shell("head -c 2000000 /dev/zero >&2; cat; head -c 1000000 /dev/zero >&2");
    spec.stdin_bytes = input;
    spec.time_limit = 60s;
    auto r = run_process(spec);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->out, input);
    EXPECT_EQ(r->err.size(), 3000000u);
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotKillTheCaller) {
    ProcessSpec spec = program({"/bin/true"});
    // Far more than a pipe buffer holds, so the runner is still writing input when /bin/true
    // exits.
    spec.stdin_bytes = std::string(8 << 20, 'x');
    auto r = run_process(spec);  // writing into the closed pipe must fail quietly (no SIGPIPE)
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0);
}

TEST(RunProcess, TimeLimitEndsTheWholeProcessGroup) {
    // The grandchild ignores SIGTERM and holds the output pipe open; the child waits for it.
    ProcessSpec spec = shell("trap '' TERM; sleep 300 & echo $!; wait");
    spec.time_limit = 1s;
    auto r = run_process(spec);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->success());
    ASSERT_FALSE(r->out.empty()) << "the child did not start its grandchild in time";
    pid_t grandchild = std::stoi(r->out);
    EXPECT_TRUE(tarnwick::testing::wait_until([&] { return process_ended(grandchild); }))
        << "grandchild " << grandchild << " survived the time limit";
}

TEST(RunProcess, OutputCapEndsAnEndlessWriterAndKeepsExactlyTheCap) {
    struct Case {
        const char* script;
        std::size_t cap;
        bool overflow;
        std::size_t kept;
    };
    // The cap counts standard output only and is inclusive: exactly cap bytes succeed, while cap +
    // 1 bytes set output_overflow, keep cap bytes and make the run unsuccessful.
    const Case cases[] = {
        {"yes", 1 << 20, true, 1 << 20},           // never stops writing
        {"printf 12345", 5, false, 5},             // exactly the cap is allowed
        {"printf 123456", 5, true, 5},             // one byte more is not
        {"printf 123 >&2; printf 12", 2, false, 2},  // standard error does not count
    };
    for (const Case& c : cases) {
        ProcessSpec spec = shell(c.script);
        spec.max_output = c.cap;
        auto r = run_process(spec);
        ASSERT_TRUE(r) << c.script;
        EXPECT_EQ(r->output_overflow, c.overflow) << c.script;
        EXPECT_EQ(r->out.size(), c.kept) << c.script;
        EXPECT_EQ(r->success(), !c.overflow) << c.script;
    }
}

TEST(RunProcess, NewSessionLeavesTheControllingTerminalBehind) {
    // Fields of /proc/PID/stat after the command name: state, parent, group, session, terminal.
    auto ids = [](bool new_session) {
        // The shell reads its own stat line and drops everything up to the ") " after the command
        // name, leaving the fields listed above.
        ProcessSpec spec = shell("read -r stat < /proc/$$/stat; echo \"$$ ${stat##*) }\"");
        spec.new_session = new_session;
        auto r = run_process(spec);
        EXPECT_TRUE(r && r->success());
        std::istringstream fields(r ? r->out : "");
        long pid = 0, parent = 0, group = 0, session = 0, terminal = -1;
        std::string state;
        fields >> pid >> state >> parent >> group >> session >> terminal;
        return std::array<long, 4>{pid, group, session, terminal};
    };
    auto [pid, group, session, terminal] = ids(true);
    EXPECT_NE(pid, 0);
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);
    // 0 in the terminal field means no controlling terminal.
    EXPECT_EQ(terminal, 0);
    auto [plain_pid, plain_group, plain_session, plain_terminal] = ids(false);
    EXPECT_EQ(plain_group, plain_pid);
    // Without new_session the child still leads its own process group but stays in the test's
    // session.
    EXPECT_EQ(plain_session, getsid(0));

    // The time limit still ends the child's whole group.
    ProcessSpec spec = shell("sleep 300 & echo $!; wait");
    spec.new_session = true;
    spec.time_limit = 1s;
    auto r = run_process(spec);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    ASSERT_FALSE(r->out.empty());
    pid_t grandchild = std::stoi(r->out);
    EXPECT_TRUE(tarnwick::testing::wait_until([&] { return process_ended(grandchild); }));
}

TEST(RunProcess, CancelEndsTheChild) {
    std::atomic<bool> cancel{false};
    // The flag may be set before or after the child starts; either way the run must end cancelled,
    // by SIGTERM.
    std::thread canceller([&] { cancel = true; });  // from another thread, as the UI does
    auto r = run_process(shell("sleep 300"), &cancel);
    canceller.join();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->cancelled);
    EXPECT_EQ(r->term_signal, SIGTERM);
}

TEST(RunProcess, FileSizeLimitEndsAWriterBySigxfsz) {
    tarnwick::testing::TempDir dir;
    const std::string file = (dir / "out").string();
    ProcessSpec spec = program({"dd", "if=/dev/zero", "of=" + file, "bs=1000", "count=100"});
    spec.file_size_limit = 4096;
    // An ignored SIGXFSZ would be inherited and turn the signal into a quiet short write.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    auto r = run_process(spec);
    // The previous disposition is restored straight away, so later tests do not inherit the
    // ignored signal.
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->term_signal, SIGXFSZ);
    // dd is ended by the signal at the 4096-byte limit, so the file holds no more than that.
    EXPECT_LE(std::filesystem::file_size(file), 4096u);

    spec.file_size_limit.reset();
    r = run_process(spec);
    ASSERT_TRUE(r && r->success());
    // Without the limit the same command writes all 100 blocks of 1000 bytes.
    EXPECT_EQ(std::filesystem::file_size(file), 100000u);
}

TEST(SpawnProcess, StreamsAndEndProcessGroup) {
    ProcessSpec spec = shell("read line; echo \"got $line\"; exec sleep 300");
    // An empty input string still gives the child a pipe on standard input, which the test writes
    // to and then closes.
    spec.stdin_bytes = "";
    auto child = spawn_process(spec);
    ASSERT_TRUE(child);
    ASSERT_EQ(write(child->stdin_fd, "hi\n", 3), 3);
    close(child->stdin_fd);
    char buf[64];
    ssize_t n = read(child->stdout_fd, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "got hi\n");
    // exec replaced the shell with sleep, so this pid is the sleeping process, and the wait status
    // returned for it decodes to SIGTERM.
    int status = end_process_group(child->pid, 2s);
    ProcessResult result;
    decode_wait_status(status, result);
    EXPECT_EQ(result.term_signal, SIGTERM);
    close(child->stdout_fd);
    close(child->stderr_fd);
}

TEST(BackgroundProcessFixture, EnvironmentLogAndStopByProcessGroup) {
    tarnwick::testing::TempDir dir;
    auto log = dir / "log";
    tarnwick::testing::BackgroundProcess child;
    // The child gets the listed environment strings and writes its output to log; stop is expected
    // to end its whole process group.
    ASSERT_TRUE(child.start({"sh", "-c", "echo \"$TARNWICK_TEST_VALUE\"; exec sleep 300"},
                            {"TARNWICK_TEST_VALUE=given", "HOME=/elsewhere"}, log));
    EXPECT_TRUE(tarnwick::testing::wait_until([&] { return tarnwick::testing::read_text(log) == "given\n"; }));
    EXPECT_TRUE(child.running());
    pid_t pid = child.pid();
    child.stop();
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(process_ended(pid));
}

// A descriptor the program holds without close-on-exec (as libssh's socket is) does not reach
// a child: only the streams the child was given are open in it.
TEST(RunProcess, ChildGetsNoOtherDescriptors) {
    // A fresh socket created without close-on-exec; being at descriptor 3 or above keeps it apart
    // from the standard streams.
    const int stray = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stray, 3);
    ProcessSpec spec = shell("for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done");
    auto listed = run_process(spec);
    ::close(stray);
    ASSERT_TRUE(listed);
    // A child given no stdin_bytes has /dev/null as its standard input.
    EXPECT_NE(listed->out.find("0 /dev/null"), std::string::npos) << listed->out;
    // (The shell's own pipe for each $(...) may show as well.)
    EXPECT_EQ(listed->out.find("socket:"), std::string::npos) << listed->out;
}
