// The main window's frame: the panels from the outside in, then the end-of-frame work (start
// minimized, window title, the next frame, the screenshot).
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "ui/panel_layout.hpp"
#include "ui/screenshot.hpp"

#include <optional>

namespace tarnwick::ui {

inline constexpr std::chrono::milliseconds kBusyRepaint{20};
inline constexpr std::chrono::milliseconds kIdleRepaint{500};

struct FrameInput {
    Rect window;                             // the inner rectangle in points
    std::optional<RgbaImage> screenshot;     // the last screenshot that arrived
};

PanelSwitches panel_switches(const app::AppState& state);

// The frame's work that draws nothing; the drawing part calls it last.
CaptureStep finish_main_frame(app::AppState& state, app::ToolkitContext& toolkit, std::optional<RgbaImage> screenshot);

// The whole frame, inside an ImGui frame of the main window's context.
CaptureStep update_main_frame(app::AppState& state, app::ToolkitContext& toolkit, FrameInput input);

}  // namespace tarnwick::ui
