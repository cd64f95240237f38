// Which button bar the main window shows for the active tab's session.
#pragma once

#include "config/settings.hpp"

namespace tarnwick::app {

// The session's `button_bar`: "none" shows no bar, empty means the global bar, anything else
// names a bar by id (exact match, first one wins). None without a match or without buttons.
const config::ButtonBar* choose_button_bar(const config::Settings& settings, const config::SessionProfile& session);

}  // namespace tarnwick::app
