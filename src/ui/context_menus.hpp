// The terminal's context menu: the items of the popup the terminal view opens on a secondary
// click; each appends one action for the frame to carry out after drawing.
#pragma once

#include "tab/terminal_action.hpp"

#include <vector>

namespace tarnwick::ui {

// The items of the popup "terminal-context", drawn by the terminal view while it is open.
void draw_terminal_context_menu(std::vector<tab::TerminalAction>& actions);

}  // namespace tarnwick::ui
