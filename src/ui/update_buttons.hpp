// The buttons of the update window: the offer of a newer release and the restart after an
// update was installed. They only set what the window's frame acts on after drawing.
#pragma once

#include "config/release.hpp"

#include <optional>

namespace tarnwick::ui {

// "Update Now" makes `install` a whole copy of the offered release (replacing one already
// asked for); "Not Now" sets `close`.
void draw_update_offer_buttons(const config::Release& offered, std::optional<config::Release>& install, bool& close);

// "Restart Now" sets `restart`; "Later" sets `close`.
void draw_restart_buttons(bool& restart, bool& close);

}  // namespace tarnwick::ui
