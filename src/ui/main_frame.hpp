// The main window's frame: the panels from the outside in, then the end-of-frame work (start
// minimized, window title, the next frame, the screenshot).
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "ui/panel_layout.hpp"
#include "ui/platform/window_events.hpp"
#include "ui/screenshot.hpp"
#include "tab/input_event.hpp"

#include <optional>

namespace tarnwick::ui {

inline constexpr std::chrono::milliseconds kBusyRepaint{20};
inline constexpr std::chrono::milliseconds kIdleRepaint{500};
// How much later than the idle repaint a frame already asked for may come instead of it (the
// cursor blinks every 530 ms).
inline constexpr std::chrono::milliseconds kIdleSlack{50};

// What the window system reports of the main window this frame.
struct WindowFacts {
    std::optional<Rect> inner;  // points
    std::optional<Rect> outer;  // points; its corner is the position kept
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
};

struct FrameInput {
    Rect window;                             // the inner rectangle in points
    std::optional<RgbaImage> screenshot;     // the last screenshot that arrived
    WindowFacts facts;
    // This frame's input in order; whoever acts on an event removes it.
    std::vector<tab::InputEvent> input;
    tab::KeyModifiers modifiers;  // held now
    bool close = false;           // the window system asked the window to close
    std::optional<FileDrop> drop;  // files dropped on the window this frame
};

PanelSwitches panel_switches(const app::AppState& state);

// The frame's work that draws nothing; the drawing part calls it last.
CaptureStep finish_main_frame(app::AppState& state, app::ToolkitContext& toolkit, std::optional<RgbaImage> screenshot,
                              const WindowFacts& facts = {});

// Keeps the window's geometry in the settings (written when the program closes). Size and
// position only of a plain window; the three states always.
void record_window_state(config::WindowState& window, const WindowFacts& facts);

// The whole frame, inside an ImGui frame of the main window's context.
CaptureStep update_main_frame(app::AppState& state, app::ToolkitContext& toolkit, FrameInput& input);
// How long the last main frame's poll of the tabs took, in milliseconds (UI thread).
double last_frame_poll_ms();

}  // namespace tarnwick::ui
