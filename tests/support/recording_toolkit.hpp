// A stand-in for the window system that records what the application asks of it, so the
// application core and the frame logic run without a display.
#pragma once

#include "app/toolkit.hpp"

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
    std::optional<std::vector<std::string>> choose_files(const std::string& title,
                                                         const std::optional<std::string>& start_dir) override {
        chooser_calls.push_back({title, start_dir});
        return chooser_answer;
    }
    std::optional<std::string> chooser_problem() const override { return chooser_missing; }

    std::optional<std::string> choose_save_file(const app::SaveFileRequest& request) override {
        save_requests.push_back(request);
        return save_answer;
    }
    void set_inner_size(float width, float height) override { inner_sizes.push_back({width, height}); }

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
    std::vector<app::SaveFileRequest> save_requests;
    std::optional<std::string> save_answer;
    std::vector<std::pair<float, float>> inner_sizes;
    std::optional<std::string> chooser_missing;  // set: there is no chooser, and this is why
};

}  // namespace tarnwick::testing
