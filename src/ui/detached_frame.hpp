// One frame of a detached tab's native window: its close box and dock button send the tab back
// to the main window; the tab is active while the window's frame runs.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "ui/main_frame.hpp"

#include <cstdint>

namespace tarnwick::ui {

inline constexpr float kDetachedBarHeight = 30.0f;

// Inside the window's ImGui frame, with the state locked.
void update_detached_frame(app::AppState& state, app::ToolkitContext& toolkit, std::uint64_t tab_id, FrameInput& input);

}  // namespace tarnwick::ui
