// The SFTP browser windows: floating windows inside the main window, one per open browser.
#pragma once

#include "app/action_services.hpp"
#include "app/toolkit.hpp"
#include "ui/platform/window_events.hpp"

#include <optional>

namespace tarnwick::ui {

// Takes in the worker's events, draws the window, stores its open state in `window.open` and
// asks for the next frame while a command runs. `drop` is a drop of files this frame; only an
// idle browser under the pointer takes it. `screen_width` places a window shown the first time.
void show_sftp_browser(app::SideWindow& window, app::ToolkitContext& toolkit, const std::optional<FileDrop>& drop,
                       float screen_width);

}  // namespace tarnwick::ui
