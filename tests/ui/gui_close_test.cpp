// Closing the main window the way a window manager does: WM_DELETE_WINDOW ends the program
// with status 0 after the settings are written.
#include "base/process.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

// Last: Xlib's macros (None, Status, True...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tarnwick::ui {
namespace {

// Builds and sends the close request a window manager sends, over a display connection of its own.
// A failed ASSERT_NE here returns from this helper only, not from the test.
void send_delete_window(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 makes data.l carry the WM_DELETE_WINDOW atom and the timestamp as 32-bit items,
    // the layout WM_PROTOCOLS client messages use.
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, Xlib delivers a sent event to the client that created the
    // destination window, which is the program under test.
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
    XCloseDisplay(d);
}

TEST(GuiClose, DeleteWindowSavesTheSettingsAndExitsWithZero) {
    // A missing display is a failure rather than a skip, so a run without Xvfb cannot pass
    // quietly.
    if (!std::getenv("DISPLAY")) FAIL() << "needs a display: run under xvfb-run (package xvfb), as make test does";
    if (testing::require_program("xdotool", "xdotool").empty()) return;
    testing::TempDir config;
    base::ProcessSpec spec;
    // The 900 width given here is what the written settings.json must contain at the end.
    spec.argv = {TARNWICK_BINARY, "--window", "-,-,900,600"};
    // The config directory is a fresh temporary one, so the settings.json read at the end can only
    // be the file this child wrote.
    spec.env["TARNWICK_CONFIG"] = config.path().string();
    spec.capture_stdout = spec.capture_stderr = false;
    auto child = base::spawn_process(spec);
    ASSERT_TRUE(child) << child.error();
    // Kills the child if an assertion leaves the test early. It is released once waitpid has
    // reaped the child.
    testing::KillOnExit end_child(child->pid);

    std::string id;
    ASSERT_TRUE(testing::wait_until([&] {
        base::ProcessSpec search;
        // Searches only visible windows of this pid with exactly this title. The output lists one
        // id per line, and the first line is taken.
        search.argv = {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(child->pid), "--name",
                       "^Tarnwick Terminal$"};
        auto found = base::run_process(search);
        if (!found || found->exit_code != 0 || found->out.empty()) return false;
        id = found->out.substr(0, found->out.find('\n'));
        return true;
    }));
    send_delete_window(std::stoul(id));

    int status = 0;
    pid_t done = 0;
    ASSERT_TRUE(testing::wait_until([&] {
        // WNOHANG makes waitpid return 0 at once while the child runs, so wait_until can keep
        // polling and time out instead of blocking.
        done = waitpid(child->pid, &status, WNOHANG);
        return done == child->pid;
    }));
    end_child.release();
    // WIFEXITED is false when a signal ended the child, and WEXITSTATUS means something only when
    // it is true.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string saved = testing::read_text(config / "settings.json");
    EXPECT_NE(saved.find("\"width\": 900"), std::string::npos) << saved;
}

}  // namespace
}  // namespace tarnwick::ui
