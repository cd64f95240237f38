// Process-wide hooks that worker threads call after posting news: a repaint request for the
// windows, and a non-blocking wake-up of the "background" thread. Neither ever blocks nor takes
// the application lock; both do nothing until installed.
#pragma once

#include <functional>

namespace tarnwick::base {

void set_repaint_hook(std::function<void()> hook);
void clear_repaint_hook();
bool has_repaint_hook();
void request_repaint();

void set_wake_background(std::function<void()> hook);
void wake_background();

}  // namespace tarnwick::base
