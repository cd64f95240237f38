// A stand-in for the window system that records what the application asks of it, so the
// application core and the frame logic run without a display.
#pragma once

#include "app/toolkit.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

class RecordingToolkit final : public app::ToolkitContext {
public:
    void request_repaint(std::chrono::milliseconds delay) override {
        std::lock_guard lock(mutex);
        repaints.push_back(delay);
    }
    void request_viewport_repaint(const std::string& id, std::chrono::milliseconds) override {
        std::lock_guard lock(mutex);
        viewport_repaints.push_back(id);
    }
    void copy_text(const std::string& text) override { copies.push_back(text); }
    void set_title(const std::string& title) override { titles.push_back(title); }
    void minimize() override { ++minimizes; }
    void close() override { ++closes; }
    void request_screenshot() override { ++screenshots; }
    // The chooser answers at the first poll with what the test set (`chooser_answer` for several
    // files, `dialog_answer` for one path, `chooser_missing` for no chooser at all), unless
    // `hold_chooser` keeps it open.
    void start_chooser(app::ChooserKind kind, const app::FileDialog& d, std::uint64_t token) override {
        if (kind == app::ChooserKind::OpenFiles) chooser_calls.push_back({d.title, d.start_dir});
        else dialogs.emplace_back(kind == app::ChooserKind::Save   ? "save"
                                  : kind == app::ChooserKind::Open ? "open"
                                                                   : "folder",
                                  d);
        open_choosers.push_back({token, kind});
    }
    std::optional<app::ChooserAnswer> poll_chooser(std::uint64_t token) override {
        if (hold_chooser) return std::nullopt;
        auto it = std::find_if(open_choosers.begin(), open_choosers.end(),
                               [&](const auto& c) { return c.first == token; });
        if (it == open_choosers.end()) return std::nullopt;
        const app::ChooserKind kind = it->second;
        open_choosers.erase(it);
        app::ChooserAnswer answer;
        if (chooser_missing) answer.problem = chooser_missing;
        else if (kind == app::ChooserKind::OpenFiles) answer.paths = chooser_answer.value_or(std::vector<std::string>{});
        else if (dialog_answer) answer.paths = {*dialog_answer};
        return answer;
    }

    void set_inner_size(float width, float height) override { inner_sizes.push_back({width, height}); }
    void focus_window(const std::string& id) override { focused.push_back(id); }
    void toggle_full_screen(const std::string& id) override { full_screens.push_back(id); }

    std::size_t repaint_count() {
        std::lock_guard lock(mutex);
        return repaints.size();
    }

    std::mutex mutex;
    std::vector<std::chrono::milliseconds> repaints;
    std::vector<std::string> viewport_repaints;
    std::vector<std::string> copies;
    std::vector<std::string> titles;
    int minimizes = 0;
    int closes = 0;
    int screenshots = 0;
    struct ChooserCall {
        std::string title;
        std::optional<std::string> start_dir;
    };
    std::vector<ChooserCall> chooser_calls;
    std::optional<std::vector<std::string>> chooser_answer;
    std::optional<std::string> chooser_missing;  // set: there is no chooser, and this is why
    std::vector<std::pair<float, float>> inner_sizes;
    std::vector<std::string> focused;  // viewport ids brought to the front; empty: the main window
    std::vector<std::string> full_screens;  // viewport ids switched; empty: the main window
    // The single-path dialogs: their kind ("open", "save", "folder") and what they showed.
    std::vector<std::pair<std::string, app::FileDialog>> dialogs;
    std::optional<std::string> dialog_answer;
    // The save dialogs shown, in order.
    std::vector<app::FileDialog> saves() const {
        std::vector<app::FileDialog> out;
        for (const auto& [kind, d] : dialogs)
            if (kind == "save") out.push_back(d);
        return out;
    }

    bool hold_chooser = false;
    std::vector<std::pair<std::uint64_t, app::ChooserKind>> open_choosers;
};

}  // namespace tarnwick::testing
