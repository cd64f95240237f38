// The end of a window's terminal renderer, for the window code, which keeps the application's
// headers out.
#pragma once

struct ImGuiContext;

namespace tarnwick::ui {

// Drops a closing window's renderer and its textures; its GL context must be current.
void release_terminal_renderer(ImGuiContext* context);

}  // namespace tarnwick::ui
