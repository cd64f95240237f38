// The end of a window's terminal renderer, for the window code, which keeps the application's
// headers out.
#pragma once

#include "ui/platform/frame_history.hpp"
#include "ui/platform/glx_present.hpp"

#include <vector>

struct ImGuiContext;

namespace tarnwick::ui {

// Drops a closing window's renderer and its textures; its GL context must be current.
void release_terminal_renderer(ImGuiContext* context);
// Whether the window of `context` can show grids as shared images (its frames then compose
// grids into memory shared with the display server).
void set_grid_puts(ImGuiContext* context, bool possible);
// The window pixels this frame's draw data covers with copies of terminal grids: every one of
// them is written by the copy, so the window need not clear them first.
void grid_copy_areas(const ImDrawData& data, std::vector<PixelRect>& out);

// How this frame's grid copies reach the window, decided before it is rendered. With `puts`
// allowed, a grid in shared memory that later draw commands cover for at most a quarter goes to
// the screen as a shared image (in `out`), and only its pixels under those commands are copied
// into the back buffer (the rectangles in `over`, which must reach the screen after the images);
// every other grid is copied into the back buffer whole.
struct GridPlan {
    std::vector<ImagePut> puts;
    std::vector<PixelRect> over;
    void clear() {
        puts.clear();
        over.clear();
    }
};
void plan_grid_copies(ImDrawData& data, bool puts, GridPlan& out);
// Copies into the back buffer the pixels of planned images beneath later draws; first thing in
// the frame's drawing.
void copy_grids_beneath(const ImDrawData& data);

// The parts of `area` that `later` (rectangles drawn after it) cover: one rectangle per later one
// that meets it.
std::vector<PixelRect> covered_parts(const PixelRect& area, const std::vector<PixelRect>& later);
// What a draw command can touch, in window pixels, appended to `out`: its triangles' bounds
// inside its clip, those touching the one before merged (a cursor's quads, a rounded
// scrollbar), others kept apart.
void drawn_parts(const ImDrawList& list, const ImDrawCmd& cmd, const ImDrawData& data, std::vector<PixelRect>& out);
// Leaves `holes` (window pixels) out of every command drawn before command `end` of list
// `end_list`: each command whose clip rectangle meets a hole becomes commands clipped to the
// pieces around the holes.
void leave_out_before(ImDrawData& data, int end_list, int end, const std::vector<PixelRect>& holes);

}  // namespace tarnwick::ui
