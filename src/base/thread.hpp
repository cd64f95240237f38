// Named threads: the name shows in ps, top and gdb (at most 15 bytes survive).
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace tarnwick::base {

// Starts `body` on a detached thread called `name`.
void spawn_detached(const std::string& name, std::function<void()> body);

// Starts `body` on a joinable thread called `name`.
std::thread spawn_named(const std::string& name, std::function<void()> body);

// Names the calling thread.
void set_current_thread_name(const std::string& name);

}  // namespace tarnwick::base
