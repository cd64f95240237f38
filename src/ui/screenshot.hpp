// Screenshot runs: after the screen has settled the rendered main window is read back and
// written as a PNG file; the run then ends.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "ui/platform/png.hpp"

#include <expected>
#include <optional>
#include <string>

namespace tarnwick::ui {

inline constexpr std::uint64_t kCaptureFrame = 120;
inline constexpr std::uint64_t kCaptureGiveUpFrame = 135;

// Checks the pixels, creates missing folders and writes the file. The error is the text that
// follows "Screenshot failed: ".
std::expected<void, std::string> save_screenshot(const std::string& path, const RgbaImage& image);

enum class CaptureOutcome { Waiting, Saved, Failed };

struct CaptureStep {
    CaptureOutcome outcome = CaptureOutcome::Waiting;
    std::string line;  // what to print: on standard output when saved, on standard error when failed
};

// The capture's part of one frame in screenshot mode; `result` is the last screenshot that
// arrived with this frame's input.
CaptureStep capture_step(app::AppState& state, app::ToolkitContext& toolkit, std::optional<RgbaImage> result);

}  // namespace tarnwick::ui
