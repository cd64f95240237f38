/*
 * Tests local shell sessions that run on a pseudo-terminal. start_shell passes a profile to
 * testing::start_and_connect from a thread that blocks every signal. The tests then type into the
 * handle with write_connection_text and search the session's events for marker text. They cover
 * the terminal type, size and resize, the environment, the working folder and arguments, exit
 * status through child_exit_status, Ctrl-C, SIGPIPE handling in the child, close, and the
 * hang-up-then-kill order of a spawned child's kill. Every test except the missing-program one
 * returns early when bash is not found.
 */
#include "connection/connection_thread.hpp"
#include "connection/pty_process.hpp"

#include "loopback.hpp"
#include "started.hpp"
#include "support/fixtures.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

using testing::bytes_of;
using testing::collect_until;

// The shell writes the file some time after the command is typed, so the file is polled until it
// parses as a number. pid stays 0 if it never does, and callers check that with ASSERT_GT.
pid_t read_pid(const std::filesystem::path& file) {
    pid_t pid = 0;
    testing::wait_until([&] {
        std::ifstream in(file);
        return static_cast<bool>(in >> pid);
    });
    return pid;
}

using Shell = testing::StartedSession;

config::SessionProfile bash_profile(std::string args) {
    config::SessionProfile profile = config::default_profile();
    profile.protocol = config::Protocol::LocalShell;
    profile.shell = "/bin/bash";
    profile.shell_args = std::move(args);
    // "PS1=$ " gives the interactive shells a short, known prompt.
    profile.environment = "PS1=$ ";
    profile.working_directory = "/";
    return profile;
}

// Starts the session from a thread that blocks every signal, as the program's threads may.
Shell start_shell(config::SessionProfile profile, std::uint16_t columns = 100, std::uint16_t rows = 30) {
    ConnectRequest request;
    request.profile = std::move(profile);
    request.columns = columns;
    request.rows = rows;
    Shell shell;
    // The thread is joined before returning, so shell is filled in by then. Signal masks carry
    // over across fork and exec, so the Ctrl-C and SIGPIPE tests only pass if the session start
    // gives the child an unblocked mask.
    std::thread([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        shell = testing::start_and_connect(std::move(request));
    }).join();
    return shell;
}

void type(Shell& shell, std::string_view text) { write_connection_text(shell.handle, bytes_of(text)); }

TEST(PeerLocalShell, TerminalTypeSizeAndResize) {
    if (testing::require_program("bash", "bash").empty()) return;
    // COLUMNS and LINES are set here only to show they do not reach the shell. printenv exits 1
    // when a variable is missing, hence "mark-1", and TERM defaults to xterm-256color.
    setenv("COLUMNS", "99", 1);
    setenv("LINES", "77", 1);
    Shell shell = start_shell(bash_profile("--norc --noprofile -i"));
    unsetenv("COLUMNS");
    unsetenv("LINES");
    EXPECT_TRUE(std::holds_alternative<ConnectionKind::Pty>(shell.handle.kind.value));
    type(shell, "printenv COLUMNS LINES; echo mark-$?-$TERM\r");
    EXPECT_NE(collect_until(shell.events, "mark-1-xterm-256color").find("mark-1-xterm-256color"), std::string::npos);
    type(shell, "echo S:$(stty size):E\r");
    // stty size prints rows before columns, so the 100-by-30 request reads "30 100".
    EXPECT_NE(collect_until(shell.events, "S:30 100:E").find("S:30 100:E"), std::string::npos);
    // resize_connection takes columns then rows, as the following "20 60" output shows.
    resize_connection(shell.handle, 60, 20);
    type(shell, "echo S:$(stty size):E\r");
    EXPECT_NE(collect_until(shell.events, "S:20 60:E").find("S:20 60:E"), std::string::npos);
}

TEST(PeerLocalShell, EnvironmentFolderArgumentsAndExitStatus) {
    if (testing::require_program("bash", "bash").empty()) return;
    testing::TempDir dir;
    config::SessionProfile profile = bash_profile("--norc -c 'echo \"V=$A|$PWD|$TERM\"; exit 3'");
    // The environment text holds one assignment per line. The space before '=' is dropped from the
    // name, but the value keeps its leading space, which gives "V= hello there". A TERM line
    // overrides the default terminal type.
    profile.environment = "A = hello there\nTERM=vt100";
    profile.working_directory = dir.path().string();
    Shell shell = start_shell(profile);
    std::string expected = "V= hello there|" + dir.path().string() + "|vt100";
    EXPECT_NE(collect_until(shell.events, expected).find(expected), std::string::npos);
    std::optional<std::string> status;
    // The status only exists once bash has run "exit 3", so it is polled until it appears.
    EXPECT_TRUE(testing::wait_until([&] { return (status = child_exit_status(shell.handle)).has_value(); }));
    EXPECT_EQ(status, "exit status 3");
    // Asked again, the kept status answers: the child is reaped once only.
    EXPECT_EQ(child_exit_status(shell.handle), "exit status 3");

    Shell clean = start_shell(bash_profile("--norc -c 'echo done-$((40+2))'"));
    EXPECT_NE(collect_until(clean.events, "done-42").find("done-42"), std::string::npos);
    auto* pty = std::get_if<ConnectionKind::Pty>(&clean.handle.kind.value);
    ASSERT_TRUE(pty && pty->child);
    // The test reaps this child itself through try_wait. After that clean exit, child_exit_status
    // has no text to give.
    EXPECT_TRUE(testing::wait_until([&] {
        auto ended = pty->child->try_wait();
        return ended && ended->has_value();
    }));
    EXPECT_EQ(child_exit_status(clean.handle), std::nullopt);

    // A death by signal N reports 128 + N.
    Shell killed = start_shell(bash_profile("--norc -c 'kill -TERM $$'"));
    EXPECT_TRUE(testing::wait_until([&] { return child_exit_status(killed.handle).has_value(); }));
    // 143 is 128 plus SIGTERM's number, 15.
    EXPECT_EQ(child_exit_status(killed.handle), "exit status 143");
}

TEST(PeerLocalShell, InterruptStopsTheForegroundCommand) {
    if (testing::require_program("bash", "bash").empty()) return;
    testing::TempDir dir;
    Shell shell = start_shell(bash_profile("--norc --noprofile -i"));
    const auto pid_file = dir / "sleep.pid";
    // sh writes its own pid and then execs sleep, so the pid in the file belongs to the sleeping
    // foreground process.
    type(shell, "sh -c 'echo $$ > " + pid_file.string() + "; exec sleep 30'\r");
    pid_t sleeper = read_pid(pid_file);
    ASSERT_GT(sleeper, 0);
    // 0x03 is Ctrl-C. The terminal turns it into SIGINT for the foreground job, so sleep dies and
    // bash reports 130, which is 128 plus SIGINT's 2.
    write_connection(shell.handle, Bytes{0x03});
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(sleeper); }));
    type(shell, "echo rc=$?\r");
    EXPECT_NE(collect_until(shell.events, "rc=130").find("rc=130"), std::string::npos);
}

TEST(PeerLocalShell, ChildGetsDefaultSignalHandling) {
    if (testing::require_program("bash", "bash").empty()) return;
    // The program ignores SIGPIPE; its children must not inherit that.
    auto* before = std::signal(SIGPIPE, SIG_IGN);
    Shell shell = start_shell(bash_profile("--norc -c 'yes | head -c1 >/dev/null; echo pipe-${PIPESTATUS[0]}'"));
    std::signal(SIGPIPE, before);
    // yes dies of SIGPIPE (13) when it writes into the pipe head has closed, which gives
    // PIPESTATUS 141. If the child had inherited the ignore, it would not report 141.
    EXPECT_NE(collect_until(shell.events, "pipe-141").find("pipe-141"), std::string::npos);
}

TEST(PeerLocalShell, CloseEndsTheShellAndItsBackgroundJob) {
    if (testing::require_program("bash", "bash").empty()) return;
    testing::TempDir dir;
    Shell shell = start_shell(bash_profile("--norc --noprofile -i"));
    type(shell, "echo $$ > " + (dir / "shell.pid").string() + "; sleep 300 & echo $! > " +
                    (dir / "job.pid").string() + "\r");
    pid_t shell_pid = read_pid(dir / "shell.pid");
    pid_t job_pid = read_pid(dir / "job.pid");
    ASSERT_GT(shell_pid, 0);
    ASSERT_GT(job_pid, 0);
    close_connection(shell.handle);
    // close_connection must accept a handle it has already closed.
    close_connection(shell.handle);  // a second close does nothing
    // Ending the shell is not enough: the background sleep it started must end too.
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(shell_pid) && testing::process_ended(job_pid); },
                                    std::chrono::seconds(10)));
}

TEST(PeerPtyProcess, HangupFirstThenKill) {
    // One child leaves on the hangup; one ignores it and is killed 2 s later.
    ChildCommand polite{"/bin/sh", {"-c", "echo ready; sleep 30"}, {}, "/"};
    ChildCommand stubborn{"/bin/sh", {"-c", "trap '' HUP; echo ready; sleep 30"}, {}, "/"};
    // The expected statuses use the 128 + signal form: 129 when SIGHUP ends the child, and 137
    // when SIGKILL does.
    for (auto [command, status] : {std::pair{polite, 128 + SIGHUP}, std::pair{stubborn, 128 + SIGKILL}}) {
        // A pair of its own: the end of an earlier session leader hangs up its terminal.
        auto pair = open_pty_pair(80, 24);
        ASSERT_TRUE(pair) << pair.error();
        auto child = spawn_pty_child(command, pair->slave_path);
        ASSERT_TRUE(child) << child.error();
        // Its "ready" says the trap is in place.
        std::string seen;
        // Each poll waits at most 10 s, so a silent child fails the test rather than hanging it.
        while (seen.find("ready") == std::string::npos) {
            pollfd in{pair->master.get(), POLLIN, 0};
            ASSERT_GT(poll(&in, 1, 10000), 0);
            char buffer[256];
            ssize_t n = ::read(pair->master.get(), buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        auto running = (*child)->try_wait();
        ASSERT_TRUE(running);
        EXPECT_EQ(*running, std::nullopt);
        (*child)->kill();
        (*child)->wait();
        auto ended = (*child)->try_wait();
        ASSERT_TRUE(ended);
        EXPECT_EQ(*ended, std::optional<int>{status});
        // Reaped: a second kill signals nobody.
        (*child)->kill();
    }
}

TEST(PeerLocalShell, MissingProgramFailsToStart) {
    config::SessionProfile profile = bash_profile("");
    profile.shell = "/nonexistent/shell";
    auto [tab, events] = base::channel<ConnectionEvent>();
    ConnectRequest request;
    request.profile = profile;
    // A program that cannot start produces a Failed event instead of Connected, carrying the
    // system's error text after a fixed prefix.
    start_connection(std::move(request), std::move(tab));
    auto failed = testing::next_event(events);
    ASSERT_TRUE(failed && std::holds_alternative<Failed>(*failed));
    EXPECT_EQ(std::get<Failed>(*failed).text, "Could not start the connection: No such file or directory");
}

}  // namespace
}  // namespace tarnwick::connection
