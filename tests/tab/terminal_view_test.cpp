/*
 * Checks the view geometry. compute_view_metrics turns a window size, resize mode, font choice,
 * profile grid and 132-column flag into a font size, cell size and grid. The tests also cover
 * clamp_font_size's bounds, apply_view_size pushing a grid into the emulator and remembering the
 * size sent, and first_drawn_row picking the first row to draw from scrollback. measure stands for
 * a font whose cell width is 0.6 of its size, so every expected number can be worked by hand.
 */
#include "tab/terminal_view.hpp"

#include "tab/tab.hpp"
#include "vt100/emulator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick::tab {
namespace {

using config::ResizeMode;

// A monospace font whose cell is 0.6 of its size, as DejaVu Sans Mono's is.
float measure(float size) { return 0.6f * size; }

// Defaults to a 14-point font, an 80 × 24 profile grid and 132-column mode off.
ViewSizeInputs inputs(float w, float h, ResizeMode mode, bool vga, float font_size = 14, uint16_t cols = 80,
                      uint16_t rows = 24, bool c132 = false) {
    return {w, h, cols, rows, mode, vga, font_size, c132};
}

TEST(ViewMetrics, GridSizes) {
    struct Case {
        const char* what;
        ViewSizeInputs in;
        uint16_t cols, rows;
    } cases[] = {
        {"synchronize fills the area", inputs(814, 370, ResizeMode::SynchronizeGrid, false), 95, 20},
        {"a window narrower than 54 points keeps 20 columns", inputs(30, 5, ResizeMode::SynchronizeGrid, false), 20, 2},
        {"with the bitmap font 10 columns", inputs(30, 5, ResizeMode::SynchronizeGrid, true), 10, 2},
        {"bitmap font cells are size/2 by size", inputs(814, 320, ResizeMode::SynchronizeGrid, true, 16), 100, 20},
        {"retain keeps the profile grid", inputs(3000, 3000, ResizeMode::RetainGrid, false), 80, 24},
        {"retain lifts a tiny profile to 10 x 2", inputs(300, 300, ResizeMode::RetainGrid, false, 14, 3, 1), 10, 2},
        {"retain caps a huge stored grid", inputs(300, 300, ResizeMode::RetainGrid, false, 14, 65535, 65535), 2048,
         1024},
        {"scale font caps a huge stored grid", inputs(300, 300, ResizeMode::ScaleFont, true, 14, 65535, 65535), 2048,
         1024},
        {"a font size of 0 cannot make 65535 columns", inputs(5014, 5000, ResizeMode::SynchronizeGrid, false, 0), 1388,
         641},
        {"132-column mode", inputs(1070, 400, ResizeMode::SynchronizeGrid, false, 14, 80, 24, true), 132, 21},
    };
    for (const auto& c : cases) {
        ViewMetrics m = compute_view_metrics(c.in, measure);
        EXPECT_EQ(m.columns, c.cols) << c.what;
        EXPECT_EQ(m.rows, c.rows) << c.what;
    }
}

TEST(ViewMetrics, FontSizeClampedAndCellsFollowIt) {
    // Sizes are kept within 6 to 48, values that are not finite fall back to 14, and a size in
    // range is returned unchanged.
    EXPECT_EQ(clamp_font_size(0), 6);
    EXPECT_EQ(clamp_font_size(1e-30f), 6);
    EXPECT_EQ(clamp_font_size(-3), 6);
    EXPECT_EQ(clamp_font_size(500), 48);
    EXPECT_EQ(clamp_font_size(std::numeric_limits<float>::quiet_NaN()), 14);
    EXPECT_EQ(clamp_font_size(std::numeric_limits<float>::infinity()), 14);
    EXPECT_EQ(clamp_font_size(11.5f), 11.5f);

    ViewMetrics m = compute_view_metrics(inputs(800, 400, ResizeMode::SynchronizeGrid, false, 20), measure);
    EXPECT_FLOAT_EQ(m.font_size, 20);
    EXPECT_FLOAT_EQ(m.cell_width, 12);
    // A 20-point font gives cells of 0.6 · 20 = 12 by 26.
    EXPECT_FLOAT_EQ(m.cell_height, 26);
    m = compute_view_metrics(inputs(800, 400, ResizeMode::SynchronizeGrid, true, -5), measure);
    EXPECT_FLOAT_EQ(m.cell_height, 6);
    EXPECT_FLOAT_EQ(m.cell_width, 3);
    // The bitmap font with size −5 is clamped to 6, giving 3 × 6 cells and a reported size of 0.8
    // · 6 = 4.8.
    EXPECT_FLOAT_EQ(m.font_size, 0.8f * 6);
    // A measure that reports nothing usable still gives a finite grid.
    m = compute_view_metrics(inputs(800, 400, ResizeMode::SynchronizeGrid, false), [](float) { return 0.0f; });
    EXPECT_GT(m.cell_width, 0);
    EXPECT_LE(m.columns, kMaxViewColumns);
}

TEST(ViewMetrics, ScaleFontBounds) {
    // The largest quarter-point size that fits 80 × 24: width 800 − 14 = 786, 786/(0.6·80) = 16.375.
    ViewMetrics m = compute_view_metrics(inputs(800, 1000, ResizeMode::ScaleFont, false), measure);
    // The comment's 16.375 is rounded down to the quarter point 16.25, which still fits 80
    // columns.
    EXPECT_FLOAT_EQ(m.font_size, 16.25f);
    EXPECT_EQ(m.columns, 80);
    EXPECT_EQ(m.rows, 24);
    // Scale-font mode keeps the font between 4 and 96 points however small or large the window is.
    EXPECT_FLOAT_EQ(compute_view_metrics(inputs(10, 10, ResizeMode::ScaleFont, false), measure).font_size, 4);
    EXPECT_FLOAT_EQ(compute_view_metrics(inputs(1e6f, 1e6f, ResizeMode::ScaleFont, false), measure).font_size, 96);
    // The bitmap scale is floored at 0.25 for a tiny window.
    EXPECT_FLOAT_EQ(compute_view_metrics(inputs(10, 10, ResizeMode::ScaleFont, true), measure).vga_scale, 0.25f);
    // (654 − 14) / 80 = 8 and 384 / 24 = 16, exactly the bitmap cell, so the scale is 1.
    m = compute_view_metrics(inputs(654, 384, ResizeMode::ScaleFont, true), measure);
    EXPECT_FLOAT_EQ(m.vga_scale, 1);
    EXPECT_FLOAT_EQ(m.cell_width, 8);
    EXPECT_FLOAT_EQ(m.cell_height, 16);
}

TEST(ViewMetrics, Columns132ShrinkNeverGrow) {
    // Room for 132 cells at full size: the size stays.
    ViewMetrics wide = compute_view_metrics(inputs(2000, 400, ResizeMode::SynchronizeGrid, false, 14, 80, 24, true), measure);
    EXPECT_FLOAT_EQ(wide.font_size, 14);
    EXPECT_EQ(wide.columns, 132);
    // Too narrow: quarter-point steps down until 132 cells fit.
    ViewMetrics narrow =
        compute_view_metrics(inputs(814, 400, ResizeMode::SynchronizeGrid, false, 14, 80, 24, true), measure);
    EXPECT_EQ(narrow.columns, 132);
    EXPECT_LE(132 * narrow.cell_width, 800);
    EXPECT_EQ(std::fmod(narrow.font_size * 4, 1.0f), 0);
    // One quarter point more would overflow 800, which proves the step-down stopped at the first
    // fit.
    EXPECT_GT(132 * 0.6f * (narrow.font_size + 0.25f), 800);
    // The bitmap font: the scale shrinks to 1056 points of width, never grows.
    ViewMetrics vga = compute_view_metrics(inputs(542, 400, ResizeMode::SynchronizeGrid, true, 16, 80, 24, true), measure);
    EXPECT_EQ(vga.columns, 132);
    EXPECT_FLOAT_EQ(vga.vga_scale, 0.5f);
    vga = compute_view_metrics(inputs(5000, 400, ResizeMode::SynchronizeGrid, true, 16, 80, 24, true), measure);
    // A wide window keeps the scale at 1 rather than enlarging the bitmap font.
    EXPECT_FLOAT_EQ(vga.vga_scale, 1);
}

TEST(ViewSize, ResizesGridsOnceAndRemembersTheSentSize) {
    Tab tab;
    tab.emulator = std::make_unique<vt100::Emulator>(24, 80, 100);
    std::optional<SentSize> sent;
    // Cell 9 × 18 with a pixel ratio of 2.0 gives the 18 × 36 cell pixel size checked below, and
    // the grid is 100 columns by 30 rows.
    ViewMetrics m{9, 18, 14, 0, 100, 30};
    EXPECT_TRUE(apply_view_size(tab, m, 2.0f, sent));
    // Grid sizes are stored rows first, so 30 rows by 100 columns.
    EXPECT_EQ(tab.emulator->screen.grid.size, (vt100::GridSize{30, 100}));
    // Tab stops are resized to one per column.
    EXPECT_EQ(tab.emulator->screen.tab_stops.size(), 100u);
    EXPECT_EQ(sent, (SentSize{100, 30}));
    EXPECT_EQ(tab.emulator->screen.cell_pixel_size.width, 18);
    EXPECT_EQ(tab.emulator->screen.cell_pixel_size.height, 36);
    // Same grid on the next frame (a window resize that keeps the grid): nothing to do.
    EXPECT_FALSE(apply_view_size(tab, m, 2.0f, sent));
}

TEST(ViewSize, FirstDrawnRow) {
    vt100::Emulator emu(5, 10, 100);
    for (int i = 0; i < 12; ++i) vt100::feed_screen(emu, "x\r\n");
    const auto& grid = emu.screen.grid;
    // Twelve line feeds on a 5-row screen leave 13 lines in use, 8 of them pushed into scrollback.
    ASSERT_EQ(grid.scrollback_size(), 8u);
    // With no scroll offset drawing starts at the live screen, just after the 8 scrollback rows;
    // an offset of 3 starts 3 rows earlier, at 5. An offset beyond the scrollback is clamped to
    // its first row, 0.
    EXPECT_EQ(first_drawn_row(grid, 0, 5), 8u);
    EXPECT_EQ(first_drawn_row(grid, 3, 5), 5u);
    EXPECT_EQ(first_drawn_row(grid, 100, 5), 0u);
}

}  // namespace
}  // namespace tarnwick::tab
