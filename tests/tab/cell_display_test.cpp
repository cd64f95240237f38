/*
 * Tests how terminal cells become drawing lists. cell_colours turns attributes and a palette into
 * text and background colours, then lets a keyword colour, find or selection override them;
 * selection_span and find_span give each row its column range. build_row_display splits a
 * TermFixture row into text, background, line and glyph runs, and RowDisplayCache rebuilds a row
 * only when something it reads changes, also when several threads fill it. row_image_quads cuts an
 * image into per-row quads, and cursor_style with cursor_display decide the cursor's shape, place
 * and visibility.
 */
#include "tab/cell_display.hpp"

#include "tab/keyword_highlight.hpp"
#include "tab/vga_font.hpp"
#include "term_fixture.hpp"
#include "vt100/emulator.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarnwick::tab {
namespace {

using vt100::Attrs;
using vt100::Color;

using Term = TermFixture;

Attrs attrs(Color fg, Color bg, uint8_t mode = 0) {
    Attrs a;
    a.fg = fg;
    a.bg = bg;
    a.mode = mode;
    return a;
}

TEST(CellColours, Table) {
    // Default text {1, 2, 3} and background {250, 251, 252} are easy to tell apart, so the inverse
    // and reverse cases show plainly whether they swap.
    const Palette plain{{1, 2, 3}, {250, 251, 252}};
    Palette bbs = plain;
    bbs.ansi_bbs = true;
    Palette ice = bbs;
    ice.ice_colours = true;
    Palette reverse = plain;
    reverse.reverse_video = true;
    const Color dflt{};
    struct Case {
        const char* what;
        Attrs a;
        Palette p;
        Colour text, back;
        // False unless a case sets it; only the ANSI-BBS blink case does, while iCE colours turn
        // the same blink bit into a bright background, index 1 becoming {255, 85, 85}.
        bool blinks = false;
    } cases[] = {
        {"defaults", attrs(dflt, dflt), plain, {1, 2, 3}, {250, 251, 252}},
        {"standard 1", attrs(Color::idx(1), Color::idx(4)), plain, {205, 49, 49}, {0, 86, 156}},
        {"ANSI-BBS 1", attrs(Color::idx(1), Color::idx(4)), bbs, {170, 0, 0}, {0, 0, 170}},
        {"bold index 3 draws index 11", attrs(Color::idx(3), dflt, Attrs::bold), plain, {245, 205, 22}, {250, 251, 252}},
        {"bold on default changes nothing", attrs(dflt, dflt, Attrs::bold), plain, {1, 2, 3}, {250, 251, 252}},
        {"bold on RGB changes nothing", attrs(Color::rgb(9, 8, 7), dflt, Attrs::bold), plain, {9, 8, 7}, {250, 251, 252}},
        {"cube 16 + 36·1 + 6·2 + 3", attrs(Color::idx(16 + 36 + 12 + 3), dflt), plain, {95, 135, 175}, {250, 251, 252}},
        {"grey 232 and 255", attrs(Color::idx(232), Color::idx(255)), plain, {8, 8, 8}, {238, 238, 238}},
        {"blink without iCE blinks", attrs(dflt, Color::idx(1), Attrs::blink), bbs, {1, 2, 3}, {170, 0, 0}, true},
        {"iCE brightens the background", attrs(dflt, Color::idx(1), Attrs::blink), ice, {1, 2, 3}, {255, 85, 85}},
        {"faint mixes toward the background", attrs(Color::rgb(200, 0, 100), Color::rgb(0, 200, 255), Attrs::dim),
         plain, {110, 90, 170}, {0, 200, 255}},
        {"faint and inverse: the mix becomes the background",
         attrs(Color::rgb(200, 0, 100), Color::rgb(0, 200, 255), Attrs::dim | Attrs::inverse), plain,
         {0, 200, 255}, {110, 90, 170}},
        {"inverse", attrs(dflt, dflt, Attrs::inverse), plain, {250, 251, 252}, {1, 2, 3}},
        {"reverse video", attrs(dflt, dflt), reverse, {250, 251, 252}, {1, 2, 3}},
        {"inverse on reverse video cancels", attrs(dflt, dflt, Attrs::inverse), reverse, {1, 2, 3}, {250, 251, 252}},
    };
    // Worked numbers from the table: index 67 is 16 + 36·1 + 6·2 + 3, and cube levels 1, 2, 3 give
    // 95, 135, 175; grey 232 is 8 and 255 is 8 + 23·10 = 238; faint takes 55% text plus 45%
    // background, e.g. 200·0.55 + 0·0.45 = 110 and 100·0.55 + 255·0.45 ≈ 170.
    for (const auto& c : cases) {
        CellColours got = cell_colours(c.a, c.p, std::nullopt, Highlight::None);
        EXPECT_EQ(got, (CellColours{c.text, c.back, c.blinks})) << c.what;
    }
    // Keyword colour, then find over selection.
    EXPECT_EQ(cell_colours({}, plain, Colour{9, 9, 9}, Highlight::None).text, (Colour{9, 9, 9}));
    // A keyword colour replaces only the text; Find replaces both colours even when a keyword
    // colour is given.
    EXPECT_EQ(cell_colours({}, plain, Colour{9, 9, 9}, Highlight::Find), (CellColours{kFindText, kFindBackground}));
    EXPECT_EQ(cell_colours({}, plain, std::nullopt, Highlight::Selection),
              (CellColours{kSelectionText, kSelectionBackground}));
}

TEST(CellColours, SpansOfSelectionAndFind) {
    // Spans are inclusive column pairs per row, UINT64_MAX meaning to the row's end: the earlier
    // point 10:3 starts the span, row 11 is whole and row 12 stops at column 7.
    std::optional<Selection> sel = Selection{12, 7, 10, 3};  // ends swapped
    EXPECT_EQ(selection_span(sel, 9), std::nullopt);
    EXPECT_EQ(selection_span(sel, 10), (std::pair<uint64_t, uint64_t>(3, UINT64_MAX)));
    EXPECT_EQ(selection_span(sel, 11), (std::pair<uint64_t, uint64_t>(0, UINT64_MAX)));
    EXPECT_EQ(selection_span(sel, 12), (std::pair<uint64_t, uint64_t>(0, 7)));
    // A match at row 5, column 2, length 3 covers columns 2 to 2 + 3 − 1 = 4 and no other row.
    EXPECT_EQ(find_span(FindMatch{5, 2, 3}, 5), (std::pair<uint64_t, uint64_t>(2, 4)));
    EXPECT_EQ(find_span(FindMatch{5, 2, 3}, 6), std::nullopt);
}

// Cells of 10 × 20 pixels, so a run's x is its column times 10.
RowInputs row_inputs(uint16_t cols, bool vga = false) {
    RowInputs in;
    in.palette = {{0, 0, 0}, {255, 255, 255}};
    in.cell_width = 10;
    in.cell_height = 20;
    in.columns = cols;
    in.vga_font = vga;
    return in;
}

TEST(RowDisplay, RunsHiddenContinuationAndBlink) {
    Term t(3, 20);
    // "ab" red, "cd" green on blue, a hidden "h", a CJK character, a blinking "z", underlined blank.
    t.feed("\x1b[31mab\x1b[32;44mcd\x1b[0m\x1b[8mh\x1b[0m\xe4\xb8\xad\x1b[5mz\x1b[0m\x1b[4m \x1b[9ms");
    RowDisplay d;
    build_row_display(t.row(0), row_inputs(20), {}, d);
    // Columns run a0 b1 c2 d3 h4, the wide character 5–6, z7, blank 8, s9; the hidden h and the
    // blank give no text, leaving five runs.
    ASSERT_EQ(d.texts.size(), 5u);
    EXPECT_EQ(d.texts[0], (TextRun{0, 2, {205, 49, 49}, "ab"}));
    EXPECT_EQ(d.texts[1], (TextRun{20, 2, {13, 148, 136}, "cd"}));
    EXPECT_EQ(d.texts[2], (TextRun{50, 2, {0, 0, 0}, "\xe4\xb8\xad"}));  // the wide cell, not its right half
    EXPECT_EQ(d.texts[3].text, "z");
    EXPECT_EQ(d.texts[4].text, "s");
    EXPECT_TRUE(d.has_blink);
    ASSERT_EQ(d.backgrounds.size(), 1u);
    // Only "cd" has a non-default background, so it is the one background run: x 20, two cells of
    // 10 wide.
    EXPECT_EQ(d.backgrounds[0], (BackgroundRun{20, 20, {0, 86, 156}}));
    // The underlined blank shows its underline; "s" has underline and strike-through.
    ASSERT_EQ(d.lines.size(), 3u);
    // The blank at column 8 gives an underline at x 80, one cell wide, at y 18; the last line, the
    // strike-through of "s", sits at 55% of the 20-pixel height.
    EXPECT_EQ(d.lines[0], (LineSegment{80, 10, 18, {0, 0, 0}}));
    EXPECT_EQ(d.lines[2].y, 0.55f * 20);

    RowInputs off = row_inputs(20);
    off.blink_on = false;
    build_row_display(t.row(0), off, {}, d);
    EXPECT_EQ(d.texts.size(), 4u);  // "z" hides

    // Keyword colours come from the caller's (column, colour) pairs.
    KeywordColour kw[] = {{1, {1, 1, 1}}};
    // Column 1 alone gets the keyword colour, so "ab" splits into "a" at x 0 and "b" at x 10.
    build_row_display(t.row(0), row_inputs(20), kw, d);
    EXPECT_EQ(d.texts[0].text, "a");
    EXPECT_EQ(d.texts[1], (TextRun{10, 1, {1, 1, 1}, "b"}));
}

TEST(RowDisplay, BitmapFontAndDoubleRows) {
    Term t(3, 20);
    // Row 0 holds "A", the character drawn by vga_glyph(0x2554), "e" with a combining mark and a
    // wide character; row 1 switches to double-height top and prints "AB".
    t.feed("A\xe2\x95\x94" "e\xcc\x81" "\xe4\xb8\xad\r\n\x1b#3AB");
    RowDisplay d;
    build_row_display(t.row(0), row_inputs(20, true), {}, d);
    // With the bitmap font on, the two single-cell characters become glyph quads while the
    // combined letter and the wide character stay text.
    ASSERT_EQ(d.glyphs.size(), 2u);
    EXPECT_EQ(d.glyphs[0], (GlyphQuad{0, 10, 33, {0, 0, 0}}));
    EXPECT_EQ(d.glyphs[1].glyph, *vga_glyph(0x2554));
    // A letter with a combining mark and a wide character are text.
    ASSERT_EQ(d.texts.size(), 2u);
    EXPECT_EQ(d.texts[0].text, "e\xcc\x81");
    EXPECT_EQ(d.texts[1].cells, 2);

    build_row_display(t.row(1), row_inputs(20), {}, d);
    EXPECT_EQ(d.line_attr, vt100::LineAttr::DoubleHeightTop);
    // A double row doubles the cell width from 10 to 20, so "B", in the second cell, starts at x
    // 20.
    EXPECT_EQ(d.cell_width, 20);
    // Double rows draw text cell by cell, at doubled positions.
    ASSERT_EQ(d.texts.size(), 2u);
    EXPECT_EQ(d.texts[1].x, 20);
}

TEST(RowDisplay, RowRebuiltOnlyWhenItChanges) {
    Term t(3, 20);
    t.feed("hello\r\nworld");
    RowDisplayCache cache;
    RowInputs in = row_inputs(20);
    cache.get(0, t.row(0), in, {});
    cache.get(1, t.row(1), in, {});
    // Each row is built once; the next two gets find them unchanged and rebuild nothing.
    EXPECT_EQ(cache.rebuilds(), 2u);
    cache.get(0, t.row(0), in, {});
    cache.get(1, t.row(1), in, {});
    EXPECT_EQ(cache.rebuilds(), 2u);
    t.feed("!");
    // Only row 1, where "!" lands, is rebuilt, making three.
    cache.get(0, t.row(0), in, {});
    EXPECT_EQ(cache.get(1, t.row(1), in, {}).texts[0].text, "world!");
    EXPECT_EQ(cache.rebuilds(), 3u);
    // A new selection span changes row 0's inputs, so it is rebuilt.
    in.selection = std::pair<uint64_t, uint64_t>(0, 1);
    cache.get(0, t.row(0), in, {});
    EXPECT_EQ(cache.rebuilds(), 4u);
    // The blink phase matters only to rows with blinking cells.
    in.blink_on = false;
    cache.get(0, t.row(0), in, {});
    EXPECT_EQ(cache.rebuilds(), 4u);
}

// The view builds the rows' lists on several threads at once, each thread its own rows, with
// keyword colours worked out on the way.
TEST(RowDisplay, RowsBuiltOnSeveralThreadsMatchRowsBuiltInTurn) {
    // Each row gets foreground r % 8, background (r + 3) % 8 for " ok", and holds "error" for the
    // keyword to colour.
    constexpr uint16_t kRows = 24, kCols = 30;
    Term t(kRows, kCols);
    for (int r = 0; r < kRows; ++r) {
        if (r > 0) t.feed("\r\n");
        t.feed("\x1b[3" + std::to_string(r % 8) + "mrow " + std::to_string(r) + " error\x1b[4" +
               std::to_string((r + 3) % 8) + "m ok");
    }
    config::SessionProfile profile;
    // Word and colour are separated by a tab, and one highlight results.
    profile.keywords = "error\tred";
    const std::vector<KeywordHighlight> highlights = collect_keyword_highlights(profile);
    ASSERT_EQ(highlights.size(), 1u);
    const RowInputs in = row_inputs(kCols);
    RowDisplayCache in_turn, shared;
    // Room for all 24 rows is made before the threads start; thread k builds rows k, k + 4, k + 8
    // and so on, so no row is built by two threads.
    shared.reserve(kRows);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::thread> threads;
        for (int k = 0; k < 4; ++k)
            threads.emplace_back([&, k] {
                for (size_t r = size_t(k); r < kRows; r += 4) shared.get(r, t.row(uint16_t(r)), in, highlights);
            });
        for (auto& th : threads) th.join();
        // Each row built in parallel must equal the same row built on one thread, in texts and
        // backgrounds.
        for (size_t r = 0; r < kRows; ++r) {
            const RowDisplay& a = in_turn.get(r, t.row(uint16_t(r)), in, highlights);
            const RowDisplay& b = shared.get(r, t.row(uint16_t(r)), in, highlights);
            EXPECT_EQ(a.texts, b.texts) << r;
            EXPECT_EQ(a.backgrounds, b.backgrounds) << r;
        }
        // The second pass finds every row unchanged.
        EXPECT_EQ(shared.rebuilds(), kRows);
        EXPECT_EQ(in_turn.rebuilds(), kRows);
    }
    // clear drops the cached rows but not the rebuild count.
    shared.clear();
    EXPECT_EQ(shared.rebuilds(), kRows);
}

TEST(RowDisplay, ImageBands) {
    Term t(10, 20);
    // Screen cells are 10 × 20 pixels for sizing the image, while the quads are asked for at 8 ×
    // 16.
    t.screen().cell_pixel_size = {10, 20};
    // A 30 × 50 pixel sixel: 3 cells wide, 3 bands (the last one 10 pixels high).
    std::string sixel = "\x1bPq\"1;1;30;50#0;2;100;0;0";
    for (int band = 0; band < 9; ++band) sixel += "#0!30~-";
    sixel += "\x1b\\";
    t.feed(sixel);
    const auto& images = t.screen().images;
    ASSERT_EQ(images.size(), 1u);
    const auto& img = *images.front().image;
    std::vector<ImageQuad> quads;
    for (uint16_t r = 0; r < 10; ++r) row_image_quads(t.row(r), images, 8, 16, quads);
    ASSERT_GE(quads.size(), 3u);
    const float h = float(img.height);
    // First quad: x 0, y 0, 3 cells × 8 = 24 wide and 16 high, showing the whole width and the top
    // 20 image rows, one 20-pixel cell row.
    EXPECT_EQ(quads[0], (ImageQuad{images.front().image_id, 0, 0, 24, 16, 0, 0, 1, 20 / h}));
    EXPECT_FLOAT_EQ(quads[1].v0, 20 / h);
    const auto& last = quads.back();
    EXPECT_FLOAT_EQ(last.v1, 1);
    // The last band holds what is left below the full 20-row bands, scaled by 16/20 to the drawn
    // cell height.
    EXPECT_FLOAT_EQ(last.height, (img.height - (quads.size() - 1) * 20.0f) * 16 / 20);
}

TEST(Cursor, StylesFromDecscusr) {
    using config::CursorShape;
    // Parameter 0 keeps the profile's shape and blink flag; 1 to 6 give block, underline and bar,
    // odd values blinking and even ones steady.
    EXPECT_EQ(cursor_style(0, CursorShape::Bar, false), (CursorStyle{CursorKind::Bar, false}));
    EXPECT_EQ(cursor_style(0, CursorShape::Underline, true), (CursorStyle{CursorKind::Underline, true}));
    EXPECT_EQ(cursor_style(1, CursorShape::Bar, false), (CursorStyle{CursorKind::Block, true}));
    EXPECT_EQ(cursor_style(2, CursorShape::Bar, true), (CursorStyle{CursorKind::Block, false}));
    EXPECT_EQ(cursor_style(3, CursorShape::Block, false), (CursorStyle{CursorKind::Underline, true}));
    EXPECT_EQ(cursor_style(4, CursorShape::Block, true), (CursorStyle{CursorKind::Underline, false}));
    EXPECT_EQ(cursor_style(5, CursorShape::Block, false), (CursorStyle{CursorKind::Bar, true}));
    EXPECT_EQ(cursor_style(6, CursorShape::Block, true), (CursorStyle{CursorKind::Bar, false}));
}

CursorInputs cursor_inputs(uint16_t cols, uint16_t rows) {
    CursorInputs in;
    in.connected = true;
    in.colour = {10, 20, 30};
    in.style = {CursorKind::Block, true};
    in.ms_since_data = 0;
    in.cell_width = 10;
    in.cell_height = 20;
    in.columns = cols;
    in.view_rows = rows;
    return in;
}

TEST(Cursor, PlacementBlinkAndWhenItHides) {
    Term t(4, 10);
    t.feed("ab\r\nc");
    CursorInputs in = cursor_inputs(10, 4);
    auto r = cursor_display(t.screen(), in);
    // After "ab\r\nc" the cursor is at column 1 of row 1, so it covers x 10, y 20 and one 10 × 20
    // cell.
    EXPECT_EQ(r.draw, (CursorDraw{CursorKind::Block, 10, 20, 10, 20, {10, 20, 30}}));
    EXPECT_TRUE(r.blinking);
    in.ms_since_data = 600;  // the off half of the blink
    EXPECT_FALSE(cursor_display(t.screen(), in).draw);
    in.ms_since_data = std::nullopt;  // elapsed time unknown: drawn
    EXPECT_TRUE(cursor_display(t.screen(), in).draw);
    in.style = {CursorKind::Underline, false};
    in.ms_since_data = 600;
    // A steady cursor ignores the blink phase; the underline is 20 / 8 = 2.5 high, at y 20 + 20 −
    // 2.5 = 37.5.
    EXPECT_EQ(cursor_display(t.screen(), in).draw, (CursorDraw{CursorKind::Underline, 10, 37.5f, 10, 2.5f, {10, 20, 30}}));
    in.style = {CursorKind::Bar, false};
    EXPECT_EQ(cursor_display(t.screen(), in).draw->width, 2);

    CursorInputs back = in;
    // Scrolled back one row, disconnected, or hidden by CSI ?25l, the cursor is not drawn.
    back.scroll_offset = 1;
    EXPECT_FALSE(cursor_display(t.screen(), back).draw);
    CursorInputs offline = in;
    offline.connected = false;
    EXPECT_FALSE(cursor_display(t.screen(), offline).draw);
    t.feed("\x1b[?25l");
    EXPECT_FALSE(cursor_display(t.screen(), in).draw);
}

TEST(Cursor, PendingWrapDrawsOnTheLastCell) {
    Term t(4, 10);
    t.feed("0123456789");  // column 10 of 10: wrap pending
    ASSERT_EQ(t.screen().grid.pos.col, 10);
    auto r = cursor_display(t.screen(), cursor_inputs(10, 4));
    ASSERT_TRUE(r.draw);
    // A pending wrap at column 10 draws on column 9, x = 9 × 10 = 90.
    EXPECT_EQ(r.draw->x, 90);
    // On a double-width row: h − 1 of h = 5 cells, each two cells wide.
    t.feed("\r\n\x1b#6" "abcde");
    r = cursor_display(t.screen(), cursor_inputs(10, 4));
    ASSERT_TRUE(r.draw);
    // "abcde" fills the five double cells and leaves the wrap pending, so the cursor draws on cell
    // 4, x = 4 × 20 = 80, and is 20 wide.
    EXPECT_EQ(r.draw->x, 80);
    EXPECT_EQ(r.draw->width, 20);
}

}  // namespace
}  // namespace tarnwick::tab
