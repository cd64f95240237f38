// One native window: a GLFW window on X11 with an OpenGL 3.3 core context and an ImGui
// context of its own over the fonts every window shares. Repaints are due times that any
// thread may bring forward; the event loop sleeps until the earliest one.
#pragma once

#include "app/command_line.hpp"
#include "ui/platform/png.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct GLFWwindow;
struct ImGuiContext;
struct ImFontAtlas;

namespace tarnwick::ui {

struct WindowSpec {
    std::string title;
    std::string class_name;
    app::MainWindowSettings geometry;
    RgbaImage icon;
};

// Starts GLFW once for the process; the error names what failed.
std::expected<void, std::string> init_platform();
void shutdown_platform();
// The work areas of the monitors, in screen points.
std::vector<app::Rect> monitor_work_areas();

class NativeWindow {
public:
    static std::expected<std::unique_ptr<NativeWindow>, std::string> open(const WindowSpec& spec);
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    // Any thread.
    void request_repaint(std::chrono::milliseconds delay);
    std::chrono::steady_clock::time_point due() const;

    bool close_requested() const;
    void request_close();
    void set_title(const std::string& title);
    void minimize();
    struct Facts {
        app::Rect inner;
        app::Rect outer;
        bool maximized = false;
        bool minimized = false;
        bool fullscreen = false;
    };
    Facts facts() const;
    // The X11 window id, for telling our own clipboard from others.
    unsigned long x11_window() const;

    // One frame: makes the context current, starts ImGui's frame; `end_frame` renders it and,
    // when asked, reads the pixels back before showing them.
    void begin_frame();
    void end_frame();
    void request_capture() { capture_requested_ = true; }
    std::optional<RgbaImage> take_capture();

    ImGuiContext* imgui() const { return imgui_; }
    GLFWwindow* handle() const { return window_; }

private:
    NativeWindow() = default;
    GLFWwindow* window_ = nullptr;
    ImGuiContext* imgui_ = nullptr;
    std::atomic<std::int64_t> due_ns_{0};
    bool capture_requested_ = false;
    std::optional<RgbaImage> capture_;
};

// Sleeps until the window's next frame is due or an event arrives; false once it should close.
bool wait_for_frame(NativeWindow& window);

// The font atlas every window's ImGui context shares: DejaVu Sans through FreeType.
ImFontAtlas* shared_font_atlas();

}  // namespace tarnwick::ui
