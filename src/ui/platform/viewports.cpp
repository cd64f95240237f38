/*
 * Keeps the extra native windows, keyed by viewport id, matching the list asked for in each main
 * frame. sync opens the missing ones through the opener, retitles those whose title changed, and
 * destroys the rest. The mutex guards the window map so that request_repaint can look windows up
 * from other threads while the UI thread changes the map.
 */
#include "ui/platform/viewports.hpp"

#include "base/log.hpp"

#include <set>

namespace tarnwick::ui {

std::vector<std::string> ViewportHost::sync(const std::vector<ViewportWanted>& wanted,
                                            const std::function<void(NativeWindow&)>& on_open) {
    std::vector<std::string> failed;
    std::set<std::string> keep;
    for (const ViewportWanted& w : wanted) {
        keep.insert(w.id);
        // find takes the mutex itself, so it is called here before any lock is held; std::mutex is
        // not recursive.
        NativeWindow* window = find(w.id);
        if (!window) {
            auto opened = opener_(w.spec);
            if (!opened) {
                base::logger("ui")->warn("window {} did not open: {}", w.id, opened.error());
                failed.push_back(w.id);
                continue;
            }
            window = opened->get();
            // on_open runs before the window is put in the map, so a find by its id returns null
            // until sync stores it.
            if (on_open) on_open(*window);
            std::lock_guard lock(mutex_);
            windows_[w.id] = std::move(*opened);
            titles_[w.id] = w.spec.title;
        } else if (titles_[w.id] != w.spec.title) {
            window->set_title(w.spec.title);
            titles_[w.id] = w.spec.title;
        }
    }
    // Windows missing from `wanted` are moved out of both maps while the lock is held, then
    // destroyed after it is released.
    std::vector<std::unique_ptr<NativeWindow>> closing;
    {
        std::lock_guard lock(mutex_);
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (keep.contains(it->first)) {
                ++it;
                continue;
            }
            titles_.erase(it->first);
            closing.push_back(std::move(it->second));
            it = windows_.erase(it);
        }
    }
    // Destroyed outside the lock: a repaint request may be waiting for it.
    closing.clear();
    return failed;
}

NativeWindow* ViewportHost::find(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::pair<std::string, NativeWindow*>> ViewportHost::windows() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, NativeWindow*>> out;
    for (auto& [id, w] : windows_) out.emplace_back(id, w.get());
    return out;
}

std::vector<NativeWindow*> ViewportHost::natives() {
    std::vector<NativeWindow*> out;
    // Built on windows(), so the lock is held only while the list is copied.
    for (auto& [id, w] : windows()) out.push_back(w);
    return out;
}

bool ViewportHost::request_repaint(const std::string& id, std::chrono::milliseconds delay, std::chrono::milliseconds slack) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return false;
    // The window's request_repaint runs under the lock, so sync cannot destroy the window during
    // the call.
    it->second->request_repaint(delay, slack);
    return true;
}

// An empty wanted list keeps nothing, so every window closes.
void ViewportHost::close_all() { sync({}); }

}  // namespace tarnwick::ui
