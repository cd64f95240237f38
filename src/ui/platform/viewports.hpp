// The further native windows beside the main window, by viewport id. A window stays open while
// each main frame asks for it and closes in the first main frame that does not.
#pragma once

#include "ui/platform/window.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::ui {

struct ViewportWanted {
    std::string id;
    WindowSpec spec;  // used when the window opens; the title also later
};

class ViewportHost {
public:
    using Opener = std::function<std::expected<std::unique_ptr<NativeWindow>, std::string>(const WindowSpec&)>;
    // `opener` makes each new native window; tests pass one that fails.
    explicit ViewportHost(Opener opener = &NativeWindow::open) : opener_(std::move(opener)) {}
    void set_opener(Opener opener) { opener_ = std::move(opener); }

    // UI thread, outside any window's frame: opens the new ones, retitles, closes the rest.
    // The error names a window that could not open (the others are kept).
    // `on_open` runs once for each window that opened (the style is copied there).
    std::vector<std::string> sync(const std::vector<ViewportWanted>& wanted,
                                  const std::function<void(NativeWindow&)>& on_open = {});
    // UI thread.
    NativeWindow* find(const std::string& id);
    std::vector<std::pair<std::string, NativeWindow*>> windows();
    std::vector<NativeWindow*> natives();
    // Any thread: false when no window has that id.
    bool request_repaint(const std::string& id, std::chrono::milliseconds delay, std::chrono::milliseconds slack = {});
    void close_all();

private:
    Opener opener_;
    std::mutex mutex_;  // the map, for repaint requests from other threads
    std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
    std::map<std::string, std::string> titles_;
};

}  // namespace tarnwick::ui
