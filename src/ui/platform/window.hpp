// One native window: a GLFW window on X11 with an OpenGL 3.3 core context and an ImGui
// context of its own over the fonts every window shares. Repaints are due times that any
// thread may bring forward; the event loop sleeps until the earliest one.
#pragma once

#include "app/command_line.hpp"
#include "app/clipboard.hpp"
#include "ui/platform/frame_history.hpp"
#include "ui/platform/png.hpp"
#include "ui/platform/window_events.hpp"

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct GLFWwindow;
struct ImGuiContext;
struct ImFontAtlas;

namespace tarnwick::ui {

class Presenter;
struct GridPlan;

struct WindowSpec {
    std::string title;
    std::string class_name;
    app::MainWindowSettings geometry;
    RgbaImage icon;
    float min_width = app::kMinWidth;
    float min_height = app::kMinHeight;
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
    // A frame after `delay`; with a slack, none is added when one is due by `delay + slack`.
    void request_repaint(std::chrono::milliseconds delay, std::chrono::milliseconds slack = {});
    std::chrono::steady_clock::time_point due() const;

    bool close_requested() const;
    void request_close();
    void set_title(const std::string& title);
    void minimize();
    // Places the window's outer top-left corner (the frame the window manager adds included).
    void move_outer(float x, float y);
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

    // UI thread. Appends to the window's queue (the callbacks do; tests may) and asks for a frame.
    void push_event(WindowEvent event);
    bool has_events() const { return !queue_.empty() || !imgui_carry_.empty(); }
    // Puts text on the desktop clipboard and remembers it, so our own paste never waits on the
    // X server for it.
    void copy_text(const std::string& text);
    // The clipboard's text for a paste: our own copy without asking the X server, else the
    // desktop's sources within their time limits.
    std::string paste_text() { return read_paste_text(); }
    // The same through the window's own X11 connection only.
    std::string read_native_clipboard();

    // One frame: makes the context current, hands ImGui this frame's share of the input and
    // starts its frame; returns the events since the last frame. `end_frame` renders the frame
    // unless its draw data equals the last one's, and, when asked, reads the pixels back before
    // showing them; they arrive as the next frame's screenshot.
    FrameEvents begin_frame();
    void end_frame();
    void request_capture() { capture_requested_ = true; }
    // Takes a screenshot that is waiting in the queue, for callers outside the frame (tests).
    std::optional<RgbaImage> take_pending_screenshot();
    // Frames rendered and frames skipped as equal to the one before.
    std::uint64_t rendered_frames() const { return rendered_frames_; }
    std::uint64_t skipped_frames() const { return skipped_frames_; }
    // Where the last `end_frame` spent its time, in milliseconds (the flood benchmark reads it).
    struct EndFrameTimes {
        double imgui_render = 0;  // ImGui::Render and the comparison with the last frame
        double draw = 0;          // the OpenGL commands (and a capture's read-back)
        double swap = 0;          // glfwSwapBuffers
        bool rendered = false;
        bool part = false;  // only the part that changed was drawn
        bool images = false;  // a terminal grid went to the display as a shared image
    };
    const EndFrameTimes& last_end_frame() const { return end_frame_times_; }
    // Waits for the OpenGL commands before the swap, so that `draw` holds the rasterising
    // rather than the swap (for measuring only: it stalls the pipeline).
    void finish_before_swap(bool on) { finish_before_swap_ = on; }
    // After an expose or a resize the last image may be gone: the next frame is rendered.
    void force_render() { force_render_ = true; }
    // Called by the callbacks.
    void set_pointer(float x, float y);
    // Queued like the keys: a chord's key and the release of its Ctrl, both before one frame,
    // leave Ctrl up, not held until the next key.
    void set_modifiers(const tab::KeyModifiers& modifiers) { push_event(ModifiersHeld{modifiers}); }
    // While set, key and text events go only to the frame's input, as they came: ImGui sees none
    // (Tab would move its focus) and Ctrl(+Shift)+C/X/V stay keys instead of edit requests, so a
    // page recording a chord gets exactly what was pressed.
    void set_key_capture(bool on) { key_capture_ = on; }
    // What the frames so far have seen held.
    const tab::KeyModifiers& modifiers() const { return modifiers_; }

    ImGuiContext* imgui() const { return imgui_; }
    GLFWwindow* handle() const { return window_; }

private:
    NativeWindow() = default;
    GLFWwindow* window_ = nullptr;
    ImGuiContext* imgui_ = nullptr;
    std::atomic<std::int64_t> due_ns_{0};
    bool capture_requested_ = false;
    bool force_render_ = true;
    std::uint64_t rendered_frames_ = 0;
    std::uint64_t skipped_frames_ = 0;
    EndFrameTimes end_frame_times_;
    bool finish_before_swap_ = false;
    bool key_capture_ = false;
    FrameHistory history_;
    std::unique_ptr<Presenter> presenter_;
    std::vector<PixelRect> grid_areas_;
    // How this frame's terminal grids reach the screen, and whether one went as a shared image
    // since the last frame drawn whole (the back buffer then lacks it).
    std::unique_ptr<GridPlan> grid_plan_;
    bool images_shown_ = false;

    // The queue and what ImGui has been told of it.
    void feed_imgui(std::vector<tab::InputEvent>& events);
    std::string read_paste_text();
    std::deque<WindowEvent> queue_;
    std::vector<tab::InputEvent> imgui_carry_;  // input ImGui sees next frame
    tab::KeyModifiers modifiers_;
    std::array<bool, 5> mouse_down_{};
    float pointer_x_ = -1e30f, pointer_y_ = -1e30f;
    std::optional<app::OwnClipboard> own_clipboard_;
    std::string imgui_paste_;  // what ImGui's paste read last (it keeps a pointer to it)
    // This window's copy of the shared font atlas, made in its own OpenGL context.
    unsigned long long font_texture_ = 0;
};

// Sleeps until the window's next frame is due or an event arrives; false once it should close.
bool wait_for_frame(NativeWindow& window);
// The same over the main window and further windows: sleeps until one of them is due.
bool wait_for_frames(NativeWindow& main, const std::vector<NativeWindow*>& others);
bool frame_due(const NativeWindow& window);

// The font atlas every window's ImGui context shares: DejaVu Sans through FreeType.
ImFontAtlas* shared_font_atlas();

// The faces in that atlas. The first four are at the body size (other sizes by
// `SetWindowFontScale`); `Body` is the default font of every window. `Mono12` (the Activity
// pane's text) and `Oblique13` (the Command Window's hint, DejaVu Sans Oblique) are built at
// their own sizes, so the small text the bottom panels show stays crisp.
enum class UiFont { Body, Bold, Oblique, Mono, Mono12, Oblique13 };
ImFont* ui_font(UiFont face);

}  // namespace tarnwick::ui
