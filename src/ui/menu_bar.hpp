// The menu bar row: the nine menus, their entries as the application works them out, and the
// commands run at once when an entry is clicked.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "ui/panel_layout.hpp"

namespace tarnwick::ui {

// Draws the row inside `r` (the top panel) and runs the clicked entry's command.
void draw_menu_bar_row(app::AppState& state, app::ToolkitContext& toolkit, const Rect& r);

}  // namespace tarnwick::ui
