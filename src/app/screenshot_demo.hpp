// What a screenshot run shows: a demonstration tab with a little output, and the window or
// dialog the command line chose.
#pragma once

#include "app/app_state.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace tarnwick::app {

inline constexpr std::chrono::seconds kDemoConnectWait{5};

// The command typed into the demonstration tab (without its carriage return).
std::string demo_command(bool bbs);

// Sets up the demonstration screen for the screenshot file `target`; `args` is the whole
// command line (the variant options are looked up in it).
void set_up_screenshot_demo(AppState& state, const std::string& target, const std::vector<std::string>& args);

}  // namespace tarnwick::app
