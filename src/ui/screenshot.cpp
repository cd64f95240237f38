/*
 * Validates an RGBA image and writes it as a PNG, and steps a screenshot run one frame at a time.
 * capture_step waits until kCaptureFrame counted frames have passed, requests a single screenshot,
 * and on later frames saves the first result that arrives or fails once the give-up frame is
 * passed. After a save it asks the toolkit to close on every frame, and each step requests a
 * repaint 16 ms ahead so frames keep coming without input.
 */
#include "ui/screenshot.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace tarnwick::ui {

std::expected<void, std::string> save_screenshot(const std::string& path, const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.pixels.empty())
        return std::unexpected(std::string("the renderer returned an empty image"));
    // 64-bit arithmetic keeps width × height from overflowing; the division check keeps × 4 from
    // overflowing. Example: 1920 × 1080 needs 8,294,400 bytes, and a larger buffer is accepted.
    std::uint64_t needed = std::uint64_t(image.width) * image.height;
    if (needed > std::numeric_limits<std::uint64_t>::max() / 4 || image.pixels.size() < needed * 4)
        return std::unexpected(std::string("invalid RGBA image dimensions"));
    std::filesystem::path file(path);
    std::filesystem::path folder = file.parent_path();
    // A bare file name has an empty parent, so no folder is created for it.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(fmt::format("cannot create {}: {} (os error {})", folder.string(), ec.message(), ec.value()));
    }
    if (auto written = write_png_rgba(file, image); !written)
        return std::unexpected(fmt::format("cannot save {}: {}", path, written.error()));
    return {};
}

CaptureStep capture_step(app::AppState& state, app::ToolkitContext& toolkit, std::optional<RgbaImage> result) {
    CaptureStep step;
    if (!state.screenshot_target) return step;
    // Held frames are subtracted, so frames spent holding do not count toward the capture.
    const std::uint64_t frame = state.frame_count - state.screenshot_held_frames;
    if (!state.screenshot_requested) {
        if (frame >= kCaptureFrame) {
            toolkit.request_screenshot();
            state.screenshot_requested = true;
        }
    } else if (!state.screenshot_saved) {
        if (result) {
            if (auto saved = save_screenshot(*state.screenshot_target, *result); !saved) {
                step.outcome = CaptureOutcome::Failed;
                step.line = fmt::format("Screenshot failed: {}\n", saved.error());
                return step;
            }
            state.screenshot_saved = true;
            step.outcome = CaptureOutcome::Saved;
            step.line = fmt::format("Screenshot saved to {}\n", *state.screenshot_target);
        } else if (frame > kCaptureGiveUpFrame) {
            step.outcome = CaptureOutcome::Failed;
            step.line = "screenshot: no result, exiting with failure\n";
            return step;
        }
    }
    // Repeated on every later frame once saved, so the close request is renewed until the loop
    // ends.
    if (state.screenshot_saved) toolkit.close();
    toolkit.request_repaint(std::chrono::milliseconds(16));
    return step;
}

}  // namespace tarnwick::ui
