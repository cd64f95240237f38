// Rows of the terminal grid composed on the CPU: bands that tile the grid, exact backgrounds,
// lines and bitmap-font glyphs, text ink in its colour, and nothing painted outside a row.
#include "ui/terminal_view_compose.hpp"
#include "ui/terminal_view_compose_pool.hpp"

#include "base/utf8.hpp"
#include "tab/vga_font.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace tarnwick::ui {
namespace {

using config::Colour;

constexpr Colour kWhite{255, 255, 255}, kRed{200, 0, 0}, kBlue{0, 0, 200};

// Builds a grid of `w` by `h` pixels, all set to the packed colour `c`. The size is taken as
// `size_t` before multiplying, so the product is not computed in 32 bits.
GridPixels blank(uint32_t w, uint32_t h, Colour c) {
    GridPixels p;
    p.width = w;
    p.height = h;
    p.bgra.assign(size_t(w) * h, pack_pixel(c));
    return p;
}

// The window's own byte order, which the grid's texture keeps.
TEST(TerminalCompose, PixelsAreStoredBlueGreenRedAlpha) {
    // Copies the packed value to bytes in memory order. The expected order is blue, green, red,
    // then an opaque alpha of 255, so the red channel 10 ends up in byte 2.
    const uint32_t p = pack_pixel({10, 20, 30});
    uint8_t bytes[4];
    std::memcpy(bytes, &p, 4);
    EXPECT_EQ(bytes[0], 30);
    EXPECT_EQ(bytes[1], 20);
    EXPECT_EQ(bytes[2], 10);
    EXPECT_EQ(bytes[3], 255);
}

// For whole and fractional cell heights, each band starts where the previous one ended and never
// passes the grid's bottom. Every band except a clipped last one is within one pixel of `ch`, so
// 7.8 allows heights of 7 or 8.
TEST(TerminalCompose, BandsTileTheGridWithoutOverlap) {
    for (float ch : {7.8f, 13.0f, 16.0f, 20.8f, 33.6f}) {
        const uint32_t height = 200;
        uint32_t next = 0;
        // The loop stops once a band reaches the grid's bottom. The `break` is needed because the
        // final band may be shorter than a cell.
        for (size_t r = 0; next < height; ++r) {
            const Band b = row_band(r, ch, height);
            EXPECT_EQ(b.top, next) << ch << " row " << r;
            EXPECT_LE(b.bottom, height);
            if (b.bottom < height) EXPECT_NEAR(float(b.bottom - b.top), ch, 1.0f);
            next = b.bottom;
            if (b.bottom == height) break;
        }
    }
}

TEST(TerminalCompose, BackgroundsLinesAndBitmapGlyphsAreExact) {
    GlyphAtlas atlas;
    const std::string family = "monospace";
    // The last argument, 16, matches the 16-pixel row the band is cut from.
    ComposeFont font{atlas, family, 12.8f, 1.0f, 16};
    GridPixels px = blank(80, 48, kBlue);
    tab::RowDisplay row;
    row.cell_width = 8;
    // The first two fields are the x position and width in pixels. With `cell_width` 8, x 8 to 23
    // is columns 1 and 2.
    row.backgrounds.push_back({8, 16, kRed});               // columns 1 and 2
    // The third field is an offset from the band's top, so this line should land on y 16 + 14 =
    // 30.
    row.lines.push_back({32, 8, 14, kWhite});               // an underline in column 4
    const uint16_t glyph = *tab::vga_glyph(U'A');
    row.glyphs.push_back({48, 8, glyph, kWhite});           // "A" in column 6
    // Row 1 of 16-pixel rows in a 48-pixel grid. The checks below expect it to cover y 16 to 31,
    // leaving y 15 and y 32 alone.
    const Band band = row_band(1, 16, px.height);
    // The third argument is the row's top in pixels; the pool test passes `r * 18` for the same
    // role. Black is the default background, which fills every cell that no background entry
    // covers.
    compose_row(px, band, 16, row, {0, 0, 0}, font);

    // Rows 0 and 2 untouched.
    for (uint32_t y : {0u, 15u, 32u, 47u})
        for (uint32_t x = 0; x < px.width; ++x) ASSERT_EQ(px.at(x, y), pack_pixel(kBlue)) << x << "," << y;
    // Checks the edges of the red run: x 7 is just left of it, x 8 is its first pixel, x 23 its
    // last (on the band's last line, y 31), and x 24 is past it.
    EXPECT_EQ(px.at(7, 20), pack_pixel({0, 0, 0}));
    EXPECT_EQ(px.at(8, 16), pack_pixel(kRed));
    EXPECT_EQ(px.at(23, 31), pack_pixel(kRed));
    EXPECT_EQ(px.at(24, 20), pack_pixel({0, 0, 0}));
    for (uint32_t x = 32; x < 40; ++x) {
        EXPECT_EQ(px.at(x, 30), pack_pixel(kWhite));
        EXPECT_EQ(px.at(x, 29), pack_pixel({0, 0, 0}));
    }
    // Each glyph row is an 8-bit mask with the leftmost pixel in the top bit, so `0x80 >> x` picks
    // column x. The cell is 8 by 16, so the glyph is expected at one pixel per bit.
    const auto& bits = tab::vga_glyphs()[glyph];
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(px.at(48 + x, 16 + y), pack_pixel((bits[y] & (0x80 >> x)) ? kWhite : Colour{0, 0, 0}))
                << x << "," << y;
}

// A 16-wide cell doubles each bit horizontally, and each half-row doubles 8 glyph rows vertically.
// Pixel (x, y) therefore reads bit x/2 of glyph row `first + y/2`. For example, y 5 of the bottom
// half reads glyph row 8 + 2 = 10.
TEST(TerminalCompose, DoubleHeightHalvesStretchTheirHalfOfTheGlyph) {
    GlyphAtlas atlas;
    const std::string family = "monospace";
    ComposeFont font{atlas, family, 12.8f, 1.0f, 16};
    // This glyph is chosen so that pixels (31, 0) and (31, 15) are inked whichever half is drawn.
    // That shows the second cell is stretched too, not just the first.
    const uint16_t glyph = *tab::vga_glyph(U'\u2590');  // ▐: the right half inked on every row
    const uint16_t a = *tab::vga_glyph(U'A');
    const auto& bits = tab::vga_glyphs()[a];
    for (auto attr : {vt100::LineAttr::DoubleHeightTop, vt100::LineAttr::DoubleHeightBottom}) {
        GridPixels px = blank(32, 16, kBlue);
        tab::RowDisplay row;
        row.line_attr = attr;
        row.cell_width = 16;
        row.glyphs.push_back({0, 16, a, kWhite});
        row.glyphs.push_back({16, 16, glyph, kWhite});
        compose_row(px, row_band(0, 16, 16), 0, row, {0, 0, 0}, font);
        const int first = attr == vt100::LineAttr::DoubleHeightTop ? 0 : 8;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                EXPECT_EQ(px.at(x, y), pack_pixel((bits[first + y / 2] & (0x80 >> (x / 2))) ? kWhite : Colour{0, 0, 0}));
        EXPECT_EQ(px.at(31, 0), pack_pixel(kWhite));
        EXPECT_EQ(px.at(31, 15), pack_pixel(kWhite));
    }
}

TEST(TerminalCompose, TextInksItsCellsInItsColourAndStaysInItsRow) {
    GlyphAtlas atlas;
    app::FontDefinitions none;
    atlas.use_fonts(none);  // the packaged monospace file
    const std::string family = "monospace";
    ComposeFont font{atlas, family, 20, 1.0f, 26};
    // The cell width is the advance of "M" at size 20. The grid is eight cells wide and 78 pixels
    // tall, which is three 26-pixel rows; row 1 runs from y 26 to y 51.
    const float cw = atlas.glyph(family, 20, U'M').advance;
    ASSERT_GT(cw, 0);
    GridPixels px = blank(uint32_t(cw * 8), 78, kBlue);
    tab::RowDisplay row;
    row.cell_width = cw;
    // Three cells of red text start at x 0, and one cell starts at column 4. Column 3 is left
    // without ink, so the test can require it to hold no red at all.
    row.texts.push_back({0, 3, kRed, "WMW"});
    row.texts.push_back({4 * cw, 1, kRed, "g"});  // a descender
    const Band band = row_band(1, 26, px.height);
    // Prepared before composing, because a glyph that was not prepared draws nothing.
    font.prepare(row);
    compose_row(px, band, 26, row, kWhite, font);
    // Counts pixels in the band between x0 and x1 that exactly equal `c`. Only fully covered
    // pixels match, since partly covered ones are blended with the white background.
    auto count = [&](uint32_t x0, uint32_t x1, Colour c) {
        int n = 0;
        for (uint32_t y = band.top; y < band.bottom; ++y)
            for (uint32_t x = x0; x < x1; ++x) n += px.at(x, y) == pack_pixel(c);
        return n;
    };
    for (int cell = 0; cell < 3; ++cell) EXPECT_GT(count(uint32_t(cell * cw), uint32_t((cell + 1) * cw), kRed), 10);
    EXPECT_GT(count(uint32_t(4 * cw), uint32_t(5 * cw), kRed), 5);
    EXPECT_EQ(count(uint32_t(3 * cw), uint32_t(4 * cw), kRed), 0);
    // Lines just outside row 1, and at the grid's top and bottom, must stay blue. This shows that
    // the descender of "g" is cut at the band.
    for (uint32_t y : {0u, 25u, 52u, 77u})
        for (uint32_t x = 0; x < px.width; ++x) ASSERT_EQ(px.at(x, y), pack_pixel(kBlue)) << x << "," << y;
}


// Glyphs stay prepared from frame to frame; a row with a character not seen before waits for
// the drawing thread to look it up.
TEST(TerminalCompose, RowsAreCoveredOnceTheirGlyphsArePrepared) {
    GlyphAtlas atlas;
    app::FontDefinitions none;
    atlas.use_fonts(none);
    ComposeFont font{atlas, "monospace", 16, 1.0f, 20};
    // A row with no text needs no glyphs, so it counts as covered before anything is prepared.
    tab::RowDisplay seen, unseen, blank;
    seen.texts.push_back({0, 4, kRed, "ab\u00e9c"});
    unseen.texts.push_back({0, 2, kRed, "a\u6f22"});
    EXPECT_TRUE(font.covers(blank));
    EXPECT_FALSE(font.covers(seen));
    // The first check after preparing follows a `sync`; the check after the second `prepare`
    // relies on `prepare` alone.
    font.prepare(seen);
    font.sync();
    EXPECT_TRUE(font.covers(seen));
    EXPECT_FALSE(font.covers(unseen));
    font.prepare(unseen);
    EXPECT_TRUE(font.covers(unseen));
    // Preparing a second row does not drop the glyphs of the first.
    EXPECT_TRUE(font.covers(seen));
}

TEST(TerminalCompose, PoolRunsEachJobOnceAndReturnsWhenAllAreDone) {
    // Pools of zero, one and three workers are each tried on zero, one, two, 70 and 1000 jobs.
    // `done` is read straight after `run`, so `run` must have finished every job before it
    // returns, even with zero workers.
    for (unsigned workers : {0u, 1u, 3u}) {
        ComposePool pool(workers);
        for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(70), size_t(1000)}) {
            // Each counter starts at zero, so a count of exactly 1 means the job ran once.
            std::vector<std::atomic<int>> runs(count);
            std::atomic<int> done{0};
            pool.run(count, [&](size_t i) {
                runs[i].fetch_add(1);
                done.fetch_add(1);
            });
            EXPECT_EQ(done.load(), int(count)) << workers << " workers";
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
        }
    }
}

// Finished jobs come back in order, each once, in runs of at least the batch (but the last),
// and only after they returned.
TEST(TerminalCompose, PoolHandsFinishedJobsBackInOrder) {
    ComposePool pool(3);
    for (size_t batch : {size_t(1), size_t(4), size_t(70)}) {
        // Each job marks its index, and the callback checks that every index in a range it
        // receives is already marked.
        std::vector<std::atomic<bool>> finished(70);
        std::vector<std::pair<size_t, size_t>> runs;
        bool all_finished = true;
        pool.run_ordered(
            70, [&](size_t i) { finished[i].store(true); }, batch,
            [&](size_t first, size_t end) {
                runs.emplace_back(first, end);
                for (size_t i = first; i < end; ++i) all_finished = all_finished && finished[i].load();
            });
        EXPECT_TRUE(all_finished);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front().first, 0u);
        EXPECT_EQ(runs.back().second, 70u);
        for (size_t r = 0; r < runs.size(); ++r) {
            if (r > 0) EXPECT_EQ(runs[r].first, runs[r - 1].second);
            // With 70 jobs and a batch of 70, any run before the last would need all 70 jobs. So
            // the pool must hand back the single range [0, 70).
            if (r + 1 < runs.size()) EXPECT_GE(runs[r].second - runs[r].first, batch);
        }
    }
}

// Rows composed side by side on the pool give the pixels they give one after another; a glyph
// that was not prepared draws nothing rather than touching the atlas from another thread.
TEST(TerminalCompose, RowsComposedOnThePoolMatchRowsComposedInTurn) {
    GlyphAtlas atlas;
    app::FontDefinitions none;
    atlas.use_fonts(none);
    const std::string family = "monospace";
    ComposeFont font{atlas, family, 14, 1.0f, 18};
    const float cw = atlas.glyph(family, 14, U'M').advance;
    std::vector<tab::RowDisplay> rows(24);
    for (size_t r = 0; r < rows.size(); ++r) {
        rows[r].cell_width = cw;
        // Each row's red background starts `r % 5` cells in and spans three cells. Each row's text
        // colour has a red channel of r * 10, so every row inks a different colour.
        rows[r].backgrounds.push_back({float(r % 5) * cw, 3 * cw, kRed});
        rows[r].texts.push_back({0, 10, Colour{uint8_t(r * 10), 40, 90}, "row " + std::to_string(r) + " \u00e9\u4e2d!"});
        rows[r].lines.push_back({cw, cw * 4, 16, kWhite});
    }
    std::vector<const tab::RowDisplay*> all;
    for (const auto& r : rows) all.push_back(&r);
    // Twelve cells wide and 24 rows of 18 pixels, which makes the grid 432 pixels tall.
    const uint32_t w = uint32_t(cw * 12), h = uint32_t(18 * rows.size());

    GridPixels unprepared = blank(w, h, kBlue);
    // Composed before any `prepare`. Row 0's text colour must not appear anywhere in the band.
    compose_row(unprepared, row_band(0, 18, h), 0, rows[0], kWhite, font);
    for (uint32_t y = 0; y < 18; ++y)
        for (uint32_t x = 0; x < w; ++x) ASSERT_NE(unprepared.at(x, y), pack_pixel(rows[0].texts[0].colour));

    // Prepares every row in one call. The test requires `overflowed()` to be false before
    // comparing results.
    font.prepare(all);
    EXPECT_FALSE(font.overflowed());
    GridPixels in_turn = blank(w, h, kBlue), pooled = blank(w, h, kBlue);
    for (size_t r = 0; r < rows.size(); ++r) compose_row(in_turn, row_band(r, 18, h), float(r) * 18, rows[r], kWhite, font);
    ComposePool pool(3);
    pool.run(rows.size(), [&](size_t r) { compose_row(pooled, row_band(r, 18, h), float(r) * 18, rows[r], kWhite, font); });
    // Byte-for-byte equal images. This holds because each row writes only inside its own band, and
    // the 24 bands do not overlap.
    EXPECT_EQ(pooled.bgra, in_turn.bgra);
    size_t inked = 0;
    // Row 3's ink must appear, so the equal images are not simply two grids with no text.
    for (uint32_t v : in_turn.bgra) inked += v == pack_pixel(rows[3].texts[0].colour);
    EXPECT_GT(inked, 5u);
}

// Each inked pixel is the text colour over the background by the glyph's coverage, rounded to
// the nearest value, whichever way (four pixels at once or one by one) it was blended,
// and wherever the glyph sits (against the grid's right edge, partly outside it).
TEST(TerminalCompose, TextCoverageBlendsExactly) {
    GlyphAtlas atlas;
    app::FontDefinitions none;
    atlas.use_fonts(none);
    const std::string family = "monospace";
    const Colour ink{250, 120, 3}, paper{10, 70, 240};
    // Restores the blend width to 4 when the test leaves, including when a failed `ASSERT` returns
    // early.
    struct Reset {
        ~Reset() { limit_blend_width(4); }
    } reset;
    for (unsigned width : {4u, 1u})
    for (float at : {3.0f, 49.0f, 57.0f})
    for (char32_t ch : {U'@', U'W', U'g', U'%'}) {
        SCOPED_TRACE(testing::Message() << "width " << width << " at " << at);
        limit_blend_width(width);
        ComposeFont font{atlas, family, 24, 1.0f, 30};
        tab::RowDisplay row;
        const AtlasGlyph g = atlas.glyph(family, 24, ch);
        // The cell is as wide as the glyph's advance, so the one-cell text holds the whole glyph.
        row.cell_width = g.advance;
        std::string text;
        base::append_utf8(text, ch);
        row.texts.push_back({at, 1, ink, text});
        font.prepare(row);
        GridPixels px = blank(64, 30, kBlue);
        compose_row(px, row_band(0, 30, 30), 0, row, paper, font);
        const FaceMetrics& m = font.metrics;
        // Centres the ascender plus descender in the 30-pixel row, then moves down by the
        // ascender. For example, an ascender of 20 and descender of 4 give round(3 + 20) = 23.
        const int baseline = int(std::round((30 - (m.ascender + m.descender)) / 2 + m.ascender));
        // The glyph bitmap's top-left corner, offset from the pen position and the baseline by the
        // glyph's `x0` and `y0`.
        const int gx = int(at) + int(g.x0), gy = baseline + int(g.y0);
        int partial = 0;
        for (uint32_t y = 0; y < g.th; ++y)
            for (uint32_t x = 0; x < g.tw; ++x) {
                // Skips bitmap pixels that fall outside the grid; a glyph placed at x 57 can pass
                // x 63.
                if (gx + int(x) >= 64 || gy + int(y) >= 30 || gy + int(y) < 0) continue;
                // The atlas is RGBA and `kSize` pixels wide. The index is (row × `kSize` + column)
                // × 4, and + 3 selects the alpha byte, which is the coverage.
                const uint32_t a = atlas.pixels()[((size_t(g.ty) + y) * GlyphAtlas::kSize + g.tx + x) * 4 + 3];
                // Counts pixels with partial coverage, so the test proves real blending rather
                // than only 0 and 255.
                partial += a > 0 && a < 255;
                // Blends each channel as round((s × a + d × (255 − a)) / 255). For red with a =
                // 128, this is (32000 + 1270) / 255 ≈ 130.47, which rounds to 130.
                auto mix = [&](uint8_t s, uint8_t d) { return uint8_t(std::lround((s * a + d * (255.0 - a)) / 255.0)); };
                ASSERT_EQ(px.at(uint32_t(gx) + x, uint32_t(gy) + y),
                          pack_pixel({mix(ink.r, paper.r), mix(ink.g, paper.g), mix(ink.b, paper.b)}))
                    << char(ch) << " " << x << "," << y << " coverage " << a;
            }
        EXPECT_GT(partial, 0);
        // Everything outside the glyph's box must be exactly the row's background, so nothing
        // spills past the bitmap.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 64; ++x)
                if (x < gx || x >= gx + int(g.tw) || y < gy || y >= gy + int(g.th))
                    ASSERT_EQ(px.at(uint32_t(x), uint32_t(y)), pack_pixel(paper)) << char(ch) << " " << x << "," << y;
    }
}

}  // namespace
}  // namespace tarnwick::ui
