// The message box: the front dialog a script asked for through the API (a message, a yes/no
// question, a text or password prompt), shown over the other windows until it is answered.
#pragma once

#include "app/api_dispatch.hpp"
#include "app/app_state.hpp"

#include <optional>

namespace tarnwick::ui {

inline constexpr float kMessageBoxWidth = 420, kMessageBoxFieldWidth = 390;

// The content for `dialog`: its message and, for the prompts, the answer field (Enter answers
// as OK does). The button chosen, if any.
std::optional<app::ScriptDialogButton> draw_message_box(script::PendingDialog& dialog);
// Its button row, left to right by kind.
std::optional<app::ScriptDialogButton> draw_message_box_buttons(const script::PendingDialog& dialog);
// Shows the oldest waiting dialog, if any, and sends its answer once it is given; the next one
// shows from the next frame.
void show_message_box(app::AppState& state);

}  // namespace tarnwick::ui
