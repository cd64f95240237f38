// The terminal's context menu: the items of the popup the terminal view opens on a secondary
// click; each appends one action for the frame to carry out after drawing.
#pragma once

#include "tab/terminal_action.hpp"

#include <vector>

namespace tarnwick::ui {

inline constexpr const char* kTerminalContextPopup = "terminal-context";

// Draws the popup "terminal-context" while it is open, in the ID scope where the view opened
// it.
void draw_terminal_context_menu(std::vector<tab::TerminalAction>& actions);

}  // namespace tarnwick::ui
