// The Command Window: a bottom panel with a one-line command entry whose text goes, with a
// carriage return, to the active tab or to every open tab.
#pragma once

#include "app/app_state.hpp"

namespace tarnwick::ui {

inline constexpr float kCommandSendWidth = 65, kCommandSendHeight = 30, kCommandFieldHeight = 43;

// The first row: the title, "Send to all tabs", "Clear" and "History".
void draw_command_window_controls(app::AppState& state);
// The second row: the text field `field_width` points wide and "Send". True when the line is to
// be sent (Enter in the field or the button).
bool draw_command_window_line(app::AppState& state, float field_width);
// The panel's content inside `panel`; sends the line when asked.
void show_command_window(app::AppState& state, const app::Rect& panel);

}  // namespace tarnwick::ui
