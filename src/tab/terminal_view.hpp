// The terminal view's sizes: the grid a tab's area holds under its resize mode, the cell and
// font sizes, and the resize that follows. Toolkit-free: the caller measures fonts.
#pragma once

#include "config/enums.hpp"
#include "vt100/screen.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace tarnwick::tab {

struct Tab;

// The largest grid the view makes and the font sizes it accepts. Stored and synced profiles can
// name any size, so these bound the screen's memory and keep every cell drawable.
inline constexpr uint16_t kMaxViewColumns = 2048;
inline constexpr uint16_t kMaxViewRows = 1024;
inline constexpr float kMinFontSize = 6.0f;
inline constexpr float kMaxFontSize = 48.0f;
inline constexpr float kFallbackFontSize = 14.0f;
// Points kept free at the right for the scrollbar.
inline constexpr float kScrollbarSpace = 14.0f;

// A profile's font size as the view uses it: 6 to 48, 14 when it is not a number.
float clamp_font_size(float size);

// The outline font's cell width at a font size, in points.
using MeasureCellWidth = std::function<float(float font_size)>;

struct ViewSizeInputs {
    float width = 0;   // points available to the view
    float height = 0;
    uint16_t columns = 80;  // the profile's grid
    uint16_t rows = 24;
    config::ResizeMode resize_mode = config::ResizeMode::SynchronizeGrid;
    bool vga_font = false;
    float font_size = 14;  // the profile's, clamped here
    bool columns_132 = false;
};

struct ViewMetrics {
    float cell_width = 0;   // cw, points
    float cell_height = 0;  // ch
    float font_size = 0;    // fs: the text size (0.8·ch for text the bitmap font lacks)
    float vga_scale = 0;    // s, with the bitmap font; 0 otherwise
    uint16_t columns = 0;   // C
    uint16_t rows = 0;      // R
    bool operator==(const ViewMetrics&) const = default;
};

ViewMetrics compute_view_metrics(const ViewSizeInputs& in, const MeasureCellWidth& measure);

// Resizes both grids when the active one differs from `metrics`, tells the connection the size
// when it differs from `last_sent` (which then holds it) and writes the cell size in device
// pixels. True when the tab must be drawn again.
struct SentSize {
    uint16_t columns = 0;
    uint16_t rows = 0;
    bool operator==(const SentSize&) const = default;
};
bool apply_view_size(Tab& tab, const ViewMetrics& metrics, float pixels_per_point, std::optional<SentSize>& last_sent);

// The first buffer row drawn: rows + scrollback − offset − R, at least 0.
uint64_t first_drawn_row(const vt100::Grid& grid, uint64_t scroll_offset, uint16_t view_rows);

}  // namespace tarnwick::tab
