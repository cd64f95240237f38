/*
 * Turns a view's pixel size, font and resize mode into grid metrics and applies them to a tab.
 * compute_view_metrics sizes VGA cells as 8x16 units times a scale, and measured fonts from a
 * width callback and a fixed line height. apply_view_size resizes the screen and sends a resize
 * only when the size differs from last_sent. first_drawn_row maps a scroll offset to the top row
 * drawn.
 */
#include "tab/terminal_view.hpp"

#include "tab/tab.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick::tab {

namespace {

using config::ResizeMode;

// Cell height as a multiple of the font size for measured fonts.
constexpr float kLineHeight = 1.3f;
// Bounds for any font size this file derives by scaling.
constexpr float kMinScaledFont = 4.0f, kMaxScaledFont = 96.0f;
// The smallest scale a VGA cell is drawn at.
constexpr float kMinVgaScale = 0.25f;

// A whole count of cells that fit, between `low` and `high`; the division may be huge or not a
// number when a measure is off, so the clamp comes before the conversion.
uint16_t fit_count(double space, double cell, uint16_t low, uint16_t high) {
    // For example, 800 px over 8.4 px cells gives floor(95.2) = 95. A non-positive cell gives
    // high, and NaN fails the comparison and gives low.
    double n = cell > 0 ? std::floor(space / cell) : double(high);
    if (!(n >= low)) return low;
    return n > high ? high : static_cast<uint16_t>(n);
}

// Rounds down to a quarter point, so 13.37 becomes 13.25.
float quarter_floor(double v) { return static_cast<float>(std::floor(v * 4) / 4); }

float clamp_scaled(float f) {
    if (!std::isfinite(f)) return kMinScaledFont;
    return std::clamp(f, kMinScaledFont, kMaxScaledFont);
}

// A measure that is zero, negative or not a number falls back to a typical monospace advance,
// so the grid stays finite whatever the font reports.
float cell_width_at(const MeasureCellWidth& measure, float size) {
    float w = measure ? measure(size) : 0.0f;
    if (!std::isfinite(w) || w <= 0) w = 0.6f * size;
    return w;
}

}  // namespace

float clamp_font_size(float size) {
    if (!std::isfinite(size)) return kFallbackFontSize;
    return std::clamp(size, kMinFontSize, kMaxFontSize);
}

// Non-finite sizes count as 0. The width loses the scrollbar but stays at least 40, and the height
// stays at least 20. The base grid is clamped before anything is derived from it.
ViewMetrics compute_view_metrics(const ViewSizeInputs& in, const MeasureCellWidth& measure) {
    const double width = std::isfinite(in.width) ? in.width : 0.0;
    const double height = std::isfinite(in.height) ? in.height : 0.0;
    const double w = std::max(width - kScrollbarSpace, 40.0);
    const double h = std::max(height, 20.0);
    const uint16_t c0 = std::clamp<uint16_t>(in.columns, 10, kMaxViewColumns);
    const uint16_t r0 = std::clamp<uint16_t>(in.rows, 2, kMaxViewRows);
    const float size = clamp_font_size(in.font_size);
    ViewMetrics m;
    if (in.vga_font) {
        double s;
        if (in.resize_mode == ResizeMode::ScaleFont) {
            // The scale fits the whole grid: 800x600 with 80x25 cells gives min(800/640, 600/400)
            // = 1.25.
            s = std::max(std::min(w / (c0 * 8.0), h / (r0 * 16.0)), double(kMinVgaScale));
            m.columns = c0;
            m.rows = r0;
        } else {
            s = size / 16.0;
            if (in.resize_mode == ResizeMode::SynchronizeGrid) {
                m.columns = fit_count(w, s * 8, 10, kMaxViewColumns);
                m.rows = fit_count(h, s * 16, 2, kMaxViewRows);
            } else {
                m.columns = c0;
                m.rows = r0;
            }
        }
        if (in.columns_132) {
            // 1056 is 132 cells of 8 units, so the scale shrinks until 132 columns fit the width,
            // but not below 0.25.
            s = std::max(std::min({h / (m.rows * 16.0), w / 1056.0, s}), double(kMinVgaScale));
            m.columns = 132;
        }
        m.vga_scale = static_cast<float>(s);
        m.cell_width = static_cast<float>(8 * s);
        m.cell_height = static_cast<float>(16 * s);
        m.font_size = 0.8f * m.cell_height;
        return m;
    }
    float fs = size;
    if (in.resize_mode == ResizeMode::ScaleFont) {
        double w1 = cell_width_at(measure, size);
        // w1 / size is the width per point. With 12 pt at 7.2 px, 80 columns and 800x600, the
        // width allows 16.67 and the height 600/32.5 = 18.46, so the size is 16.5.
        fs = clamp_scaled(quarter_floor(std::min(w / (w1 / size * c0), h / (r0 * double(kLineHeight)))));
    }
    float cw = cell_width_at(measure, fs);
    if (in.resize_mode == ResizeMode::SynchronizeGrid) {
        // Measured fonts fit at least 20 columns, where VGA fits 10.
        m.columns = fit_count(w, cw, 20, kMaxViewColumns);
        m.rows = fit_count(h, fs * kLineHeight, 2, kMaxViewRows);
    } else {
        m.columns = c0;
        m.rows = r0;
    }
    if (in.columns_132) {
        float f = clamp_scaled(
            quarter_floor(std::min({double(fs), w / (cw / fs * 132.0), h / (m.rows * double(kLineHeight))})));
        while (f > kMinScaledFont && 132.0 * cell_width_at(measure, f) > w) f -= 0.25f;
        fs = f;
        cw = cell_width_at(measure, f);
        m.columns = 132;
    }
    m.font_size = fs;
    m.cell_width = cw;
    m.cell_height = kLineHeight * fs;
    return m;
}

// Returns true when the screen size or the size sent to the connection changed. The cell size in
// device pixels is rounded and kept between 1 and 65535.
bool apply_view_size(Tab& tab, const ViewMetrics& metrics, float pixels_per_point,
                     std::optional<SentSize>& last_sent) {
    if (!tab.emulator || metrics.columns == 0 || metrics.rows == 0) return false;
    vt100::Screen& screen = tab.emulator->screen;
    bool repaint = false;
    const vt100::GridSize want{metrics.rows, metrics.columns};
    if (screen.active_grid().size != want) {
        screen.set_size(metrics.rows, metrics.columns);
        repaint = true;
    }
    const SentSize sent{metrics.columns, metrics.rows};
    if (last_sent != sent) {
        if (tab.connection) connection::resize_connection(*tab.connection, sent.columns, sent.rows);
        last_sent = sent;
        repaint = true;
    }
    auto device = [&](float points) {
        double px = std::round(double(points) * (std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f));
        return static_cast<uint16_t>(std::clamp(std::isfinite(px) ? px : 1.0, 1.0, 65535.0));
    };
    screen.cell_pixel_size = {device(metrics.cell_width), device(metrics.cell_height)};
    return repaint;
}

// For example, 1000 buffered rows, offset 0 and 24 view rows start at 976; an offset past the top
// gives 0.
uint64_t first_drawn_row(const vt100::Grid& grid, uint64_t scroll_offset, uint16_t view_rows) {
    const uint64_t total = grid.buffer_size();
    const uint64_t back = scroll_offset + view_rows;
    return total > back ? total - back : 0;
}

}  // namespace tarnwick::tab
