/*
 * Starts the platform, settles the window geometry, opens the main window and draws frames until
 * the window asks to close, then finishes the window, destroys it and shuts the platform down in
 * that order. In screenshot runs the geometry keeps its defaults and neither restart arguments nor
 * saved state are read. Each frame's capture result is either printed to standard output or ends
 * the process at once with status 2. A quit-signal thread posts an empty event so a blocked wait
 * wakes and the loop can notice the close.
 */
#include "ui/run_gui.hpp"

#include "base/quit_signals.hpp"
#include "keys/agent.hpp"
#include "rdp/rdp_session.hpp"
#include "records/settings_store.hpp"
#include "ui/main_window.hpp"
#include "ui/platform/window.hpp"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <unistd.h>

namespace tarnwick::ui {

namespace {

// A failed capture ends the run at once: nothing else runs and nothing is saved.
[[noreturn]] void fail_now(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    // _exit skips stdio's own flushing, so both streams are flushed by hand before it; otherwise
    // lines printed earlier could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    // Status 2 keeps a failed capture apart from the status 1 returned when the window cannot
    // open.
    _exit(2);
}

}  // namespace

int run_gui(const std::vector<std::string>& args, const app::StartChoice& choice) {
    if (auto started = init_platform(); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    app::MainWindowSettings geometry;
    if (!choice.screenshot_target) {
        auto restart = app::parse_window_restart_args(args);
        std::optional<config::WindowState> saved;
        // Restart arguments win: the saved window state is read only when there are none.
        if (!restart) saved = records::read_saved_window_state();
        geometry = app::settle_main_window(restart, saved, monitor_work_areas());
    }
    // The signals main blocked end the loop below as a close request does; the empty event wakes it.
    base::start_quit_signal_thread([] { glfwPostEmptyEvent(); });
    MainWindowStart start;
    start.geometry = geometry;
    start.start.agent_stop = [] { keys::agent_stop(); };
    start.start.screenshot_target = choice.screenshot_target;
    start.start.args = args;
    start.start.open_demo_rdp = [](bool certificate_question) -> std::unique_ptr<tab::RdpLink> {
        return rdp::open_demo_rdp_session(certificate_question);
    };
    std::tie(start.start.settings, start.start.load_message) = records::load_settings();
    auto opened = MainWindow::open(std::move(start));
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        // The platform was started above, so this early return must still shut it down.
        shutdown_platform();
        return 1;
    }
    std::unique_ptr<MainWindow> main = std::move(*opened);
    while (wait_for_frames(main->window(), main->viewports().natives())) {
        // `frame.close` is checked only after the capture output is handled, so a saved line is
        // printed even on the closing frame.
        MainWindow::FrameResult frame = main->frame(true);
        if (frame.capture.outcome == CaptureOutcome::Failed) fail_now(frame.capture.line);
        if (frame.capture.outcome == CaptureOutcome::Saved) std::fputs(frame.capture.line.c_str(), stdout);
        if (frame.close) break;
    }
    // finish runs while the window still exists; the window is destroyed before the platform it
    // depends on is shut down.
    main->finish();
    main.reset();
    shutdown_platform();
    return 0;
}

}  // namespace tarnwick::ui
