// The end of a window's terminal renderer, for the window code, which keeps the application's
// headers out.
#pragma once

#include "ui/platform/frame_history.hpp"

#include <vector>

struct ImGuiContext;

namespace tarnwick::ui {

// Drops a closing window's renderer and its textures; its GL context must be current.
void release_terminal_renderer(ImGuiContext* context);
// The window pixels this frame's draw data covers with copies of terminal grids: every one of
// them is written by the copy, so the window need not clear them first.
void grid_copy_areas(const ImDrawData& data, std::vector<PixelRect>& out);

}  // namespace tarnwick::ui
