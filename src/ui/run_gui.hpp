// The GUI run of the program: opens the main window and draws it until it closes.
#pragma once

#include "app/command_line.hpp"

#include <string>
#include <vector>

namespace tarnwick::ui {

// The process's exit status: 0 after a normal close, 1 when no window could be opened.
int run_gui(const std::vector<std::string>& args, const app::StartChoice& choice);

}  // namespace tarnwick::ui
