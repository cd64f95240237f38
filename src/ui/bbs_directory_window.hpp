// The BBS directory window and its secondary windows (log-in choice, entry editor, lists editor,
// removal confirmation). The widgets only record what was asked for; `app` carries it out once
// the windows are drawn.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"

namespace tarnwick::ui {

// Once per frame of the main window, whether the window is open or not.
void show_bbs_directory(app::AppState& state, app::ToolkitContext& toolkit);

}  // namespace tarnwick::ui
