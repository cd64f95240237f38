// SIGTERM, SIGHUP (the desktop session logs out) and SIGINT end the program as closing its window
// does: the settings are written, what runs at exit runs, and the status is 0.
#include "base/process.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

namespace tarnwick::ui {
namespace {

// For each signal, the test starts the real program with an empty config folder and waits for its
// window. It then sends the signal, reaps the child, and checks for exit status 0 and a
// settings.json that records the width 900.
TEST(GuiQuitSignals, EachEndsTheRunLikeAClose) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display: run under xvfb-run (xvfb)";
    // Without xdotool there is no way to see the window, so the test ends with no checks.
    if (testing::require_program("xdotool", "xdotool").empty()) return;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        testing::TempDir config;
        base::ProcessSpec spec;
        // The 900 in this window argument is the width the saved settings are checked for at the
        // end.
        spec.argv = {TARNWICK_BINARY, "--window", "-,-,900,600"};
        spec.env["TARNWICK_CONFIG"] = config.path().string();
        spec.env["TARNWICK_NO_UPDATE_CHECK"] = "1";
        spec.capture_stdout = spec.capture_stderr = false;
        auto child = base::spawn_process(spec);
        ASSERT_TRUE(child) << child.error();
        // KillOnExit ends the child if an assertion leaves the loop early. It is released only
        // after waitpid has reaped the child, so a possibly reused pid is not signalled.
        testing::KillOnExit end_child(child->pid);
        // Polls xdotool for a visible window of this pid titled exactly "Tarnwick Terminal". A
        // match means exit code 0 and at least one window id printed.
        ASSERT_TRUE(testing::wait_until([&] {
            base::ProcessSpec search;
            search.argv = {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(child->pid), "--name",
                           "^Tarnwick Terminal$"};
            auto found = base::run_process(search);
            return found && found->exit_code == 0 && !found->out.empty();
        })) << "no window for signal " << signal;
        kill(child->pid, signal);
        int status = 0;
        // With WNOHANG each poll returns at once. It returns the pid, and fills status, only after
        // the child has ended.
        ASSERT_TRUE(testing::wait_until([&] { return waitpid(child->pid, &status, WNOHANG) == child->pid; }))
            << "signal " << signal << " did not end the program";
        end_child.release();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signal << ", status " << status;
        std::string saved = testing::read_text(config / "settings.json");
        EXPECT_NE(saved.find("\"width\": 900"), std::string::npos) << "signal " << signal << ": " << saved;
    }
}

}  // namespace
}  // namespace tarnwick::ui
