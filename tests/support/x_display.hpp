// A private X display for tests that touch process-wide X state (the clipboard, focus, the
// pointer). ctest runs many tests at once under one xvfb-run display, and two tests owning
// CLIPBOARD at the same moment read each other's text; a display of their own avoids that.
#pragma once

#include "support/fixtures.hpp"

#include <expected>
#include <string>

namespace tarnwick::testing {

// Starts one Xvfb for this process (once; later calls return the same result) and points
// DISPLAY at it. It ends with the process, also when the process dies.
std::expected<std::string, std::string> use_private_x_display();

// An Xvfb of the caller's own, ended with the object (or with the process).
struct PrivateDisplay {
    BackgroundProcess server;
};

// Starts Xvfb on a free display number with the screen given as WxHxDEPTH; returns ":N".
std::expected<std::string, std::string> start_display(PrivateDisplay& display,
                                                      const std::string& screen = "1920x1200x24");

}  // namespace tarnwick::testing
