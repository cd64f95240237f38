// The toolbar (icon buttons by group, the connection indicator at its right end) and the status
// bar (the active tab's items, the status message at its right end).
#pragma once

#include "app/app_state.hpp"
#include "ui/panel_layout.hpp"

#include <optional>
#include <string_view>

namespace tarnwick::ui {

// Draws the toolbar inside `r`; the action id of the clicked button, if any.
std::optional<std::string_view> draw_toolbar(const app::AppState& state, const Rect& r);

void draw_status_bar(const app::AppState& state, const Rect& r);

}  // namespace tarnwick::ui
