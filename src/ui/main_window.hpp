// The main window of a GUI run: its native window, the toolkit the application core talks to,
// and the application itself, stepped one frame at a time. The program's event loop drives it;
// the GUI tests drive the same object in process.
#pragma once

#include "app/application.hpp"
#include "ui/main_frame.hpp"
#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

#include <expected>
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
    // One frame of the main window, now.
    FrameResult frame();

    NativeWindow& window() { return *window_; }
    app::Application& application() { return *application_; }
    app::ToolkitContext& toolkit();

    // While on, each frame records the widgets it draws; `trace` is the last frame's.
    void keep_trace(bool on) { tracing_ = on; }
    const std::vector<TraceItem>& trace() const { return trace_; }

    // Once, as the window closes: saves what must outlive the run and stops the threads.
    void finish();

private:
    MainWindow() = default;
    std::unique_ptr<NativeWindow> window_;
    std::unique_ptr<GuiToolkit> toolkit_;
    std::unique_ptr<app::Application> application_;
    bool tracing_ = false;
    std::vector<TraceItem> trace_;
};

}  // namespace tarnwick::ui
