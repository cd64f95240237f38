// The main window of a GUI run: its native window, the toolkit the application core talks to,
// and the application itself, stepped one frame at a time. The program's event loop drives it;
// the GUI tests drive the same object in process.
#pragma once

#include "app/application.hpp"
#include "ui/main_frame.hpp"
#include "ui/platform/viewports.hpp"
#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::ui {

struct MainWindowStart {
    app::StartOptions start;
    app::MainWindowSettings geometry;
};

class GuiToolkit;

class MainWindow {
public:
    // After `init_platform`. The error says why no window opened.
    static std::expected<std::unique_ptr<MainWindow>, std::string> open(MainWindowStart start);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    struct FrameResult {
        CaptureStep capture;
        bool close = false;                       // the window manager asked the window to close
        std::vector<tab::InputEvent> unused_input;  // what no part of the frame took
    };
    // One frame of the main window and of every detached tab window; with `only_due`, just of
    // those whose frame is due or that have input waiting.
    FrameResult frame(bool only_due = false);

    // Where the last `frame` spent its time, in milliseconds (the flood benchmark reads it).
    struct FramePhases {
        bool main_ran = false;
        double lock_wait = 0;  // for the state's lock, held by a background pass
        double poll = 0;       // the main frame's poll of the tabs
        double build = 0;      // the rest of the main frame's ImGui build, under the lock
        NativeWindow::EndFrameTimes end;
        double detached = 0;   // the detached windows' frames, all of them
    };
    const FramePhases& last_phases() const { return phases_; }

    NativeWindow& window() { return *window_; }
    ViewportHost& viewports() { return viewports_; }
    app::Application& application() { return *application_; }
    app::ToolkitContext& toolkit();

    // While on, each frame records the widgets it draws; `trace` is the last frame's.
    void keep_trace(bool on) { tracing_ = on; }
    const std::vector<TraceItem>& trace() const { return trace_; }
    // The last frame's trace of a detached window, by viewport id (empty when none).
    const std::vector<TraceItem>& viewport_trace(const std::string& id) { return viewport_traces_[id]; }

    // Once, as the window closes: saves what must outlive the run and stops the threads.
    void finish();

private:
    MainWindow() = default;
    void detached_frames(bool only_due);
    std::unique_ptr<NativeWindow> window_;
    ViewportHost viewports_;
    // Cleared for the rest of the run once a detached window fails to open.
    bool multi_window_ = true;
    std::unique_ptr<GuiToolkit> toolkit_;
    std::unique_ptr<app::Application> application_;
    RgbaImage icon_;  // decoded once, for every window
    bool tracing_ = false;
    std::vector<TraceItem> trace_;
    std::map<std::string, std::vector<TraceItem>> viewport_traces_;
    FramePhases phases_;
};

}  // namespace tarnwick::ui
