// The tab strip: one 200 × 23 button per tab with its close button, middle click to close,
// dragging down to move a tab to a window of its own, and the tab context menu.
#pragma once

#include "app/app_state.hpp"
#include "app/menu_entries.hpp"
#include "ui/panel_layout.hpp"

namespace tarnwick::ui {

inline constexpr float kTabWidth = 200, kTabHeight = 23, kTabGap = 3;

// Draws the strip inside `r`; what was clicked, dragged or released.
app::TabStripResult draw_tab_strip(const app::AppState& state, const Rect& r);

// After the strip's result was handled: the dock outline and the drag hint on top of
// everything.
void draw_tab_strip_overlays(const app::AppState& state);

}  // namespace tarnwick::ui
