/*
 * Starts threads that set their own name from inside the new thread before running their body. An
 * empty name leaves the thread's name unchanged.
 */
#include "base/thread.hpp"

#include <pthread.h>

namespace tarnwick::base {

void set_current_thread_name(const std::string& name) {
    if (name.empty()) return;
    // Linux keeps 15 bytes and the terminating NUL.
    std::string shortened = name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortened.c_str());
}

std::thread spawn_named(const std::string& name, std::function<void()> body) {
    // The name is captured by copy and the body is moved in, so the caller's arguments need not
    // outlive the call.
    return std::thread([name, body = std::move(body)] {
        set_current_thread_name(name);
        body();
    });
}

void spawn_detached(const std::string& name, std::function<void()> body) {
    spawn_named(name, std::move(body)).detach();
}

}  // namespace tarnwick::base
