/*
 * Keeps the repaint and wake hooks in shared slots guarded by one mutex. Setters replace a slot
 * under the lock. Callers copy the shared pointer under the lock and then run the hook outside it,
 * so a hook that sets or clears hooks itself does not deadlock.
 */
#include "base/hooks.hpp"

#include <memory>
#include <mutex>

namespace tarnwick::base {

namespace {
// Hooks are copied out under a short lock and called outside it.
std::mutex hook_mutex;
std::shared_ptr<std::function<void()>> repaint_hook;
std::shared_ptr<std::function<void()>> wake_hook;

void call(const std::shared_ptr<std::function<void()>>& slot) {
    std::shared_ptr<std::function<void()>> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = slot;
    }
    // The copied pointer keeps the old function alive even if another thread replaces or clears
    // the slot in the meantime; an empty slot or an empty function is skipped.
    if (hook && *hook) (*hook)();
}
}  // namespace

void set_repaint_hook(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex);
    repaint_hook = std::make_shared<std::function<void()>>(std::move(hook));
}

void clear_repaint_hook() {
    std::lock_guard lock(hook_mutex);
    repaint_hook.reset();
}

bool has_repaint_hook() {
    std::lock_guard lock(hook_mutex);
    return repaint_hook != nullptr;
}

void request_repaint() { call(repaint_hook); }

void set_wake_background(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex);
    wake_hook = std::make_shared<std::function<void()>>(std::move(hook));
}

void wake_background() { call(wake_hook); }

}  // namespace tarnwick::base
