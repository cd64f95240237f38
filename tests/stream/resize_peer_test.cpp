// xterm's resize asks the terminal for its size: device attributes, then a cursor report after
// moving to row and column 9999. With the filter's answers it must print the screen's size,
// and the screen must show nothing but what it printed.
#include "base/process.hpp"
#include "filter_fixture.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace tarnwick::stream {
namespace {

using testing::RecordingTerminal;

struct ResizeRun {
    std::string received;  // everything resize sent
    std::vector<std::string> screen;
    bool ended = false;
};

// Runs resize on a pseudo-terminal that socat makes; its output goes through the filter onto a
// screen of the given size, and the filter's replies go back.
ResizeRun run_resize(uint16_t rows, uint16_t cols) {
    ResizeRun run;
    base::ProcessSpec spec;
    spec.argv = {"socat", "-", "EXEC:resize,pty,setsid,ctty"};
    spec.stdin_bytes = "";
    auto child = base::spawn_process(spec);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) return run;
    StreamSettings settings;
    settings.terminal_type = "xterm-256color";
    StreamFilter filter(settings);
    RecordingTerminal terminal(rows, cols);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{child->stdout_fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        ssize_t n = read(child->stdout_fd, buf, sizeof buf);
        if (n <= 0) {
            run.ended = true;
            break;
        }
        run.received.append(buf, n);
        FilterOutput out;
        feed_host_bytes(filter, std::string_view(buf, n), terminal, out);
        if (!out.replies.empty()) {
            EXPECT_EQ(write(child->stdin_fd, out.replies.data(), out.replies.size()), ssize_t(out.replies.size()));
        }
    }
    close(child->stdin_fd);
    close(child->stdout_fd);
    if (child->stderr_fd >= 0) close(child->stderr_fd);
    base::end_process_group(child->pid);
    run.screen = terminal.screen_lines();
    return run;
}

TEST(PeerResize, PrintsTheScreenSize) {
    if (tarnwick::testing::require_program("socat", "socat").empty()) return;
    if (tarnwick::testing::require_program("resize", "xterm").empty()) return;
    struct Case {
        uint16_t rows, cols;
    };
    for (Case c : {Case{24, 80}, Case{50, 200}}) {
        ResizeRun run = run_resize(c.rows, c.cols);
        ASSERT_TRUE(run.ended) << "resize did not finish; it sent: " << run.received;
        EXPECT_NE(run.received.find("\x1b[c"), std::string::npos);
        EXPECT_NE(run.received.find("\x1b" "7\x1b[r\x1b[9999;9999H\x1b[6n\x1b" "8"), std::string::npos);
        std::vector<std::string> expected(c.rows);
        expected[0] = "COLUMNS=" + std::to_string(c.cols) + ";";
        expected[1] = "LINES=" + std::to_string(c.rows) + ";";
        expected[2] = "export COLUMNS LINES;";
        EXPECT_EQ(run.screen, expected) << c.cols << "x" << c.rows;
    }
}

}  // namespace
}  // namespace tarnwick::stream
