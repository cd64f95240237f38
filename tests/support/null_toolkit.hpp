// A toolkit that does nothing and chooses nothing, for benchmarks and tests that draw frames
// without caring what the window is asked to do.
#pragma once

#include "app/toolkit.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

class NullToolkit final : public app::ToolkitContext {
public:
    void request_repaint(std::chrono::milliseconds) override {}
    void request_viewport_repaint(const std::string&, std::chrono::milliseconds) override {}
    void copy_text(const std::string&) override {}
    void set_title(const std::string&) override {}
    void minimize() override {}
    void close() override {}
    void request_screenshot() override {}
    void start_chooser(app::ChooserKind, const app::FileDialog&, std::uint64_t) override {}
    std::optional<app::ChooserAnswer> poll_chooser(std::uint64_t) override { return std::nullopt; }
};

}  // namespace tarnwick::testing
