/*
 * Checks the bitmap font's code-point map, the lookup from a code point or a cell to a glyph, the
 * glyph's texture coordinates and the texture bytes themselves. The map is sorted by code point
 * and numbers glyphs in the order of their lowest code point, so lookalike characters share one
 * glyph index. The texture is 256 × 304 RGBA, with 8 × 16 glyph cells laid out 32 to a row.
 */
#include "tab/vga_font.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tarnwick::tab {
namespace {

TEST(VgaFont, MapLayout) {
    auto map = vga_map();
    ASSERT_EQ(map.size(), 841u);
    EXPECT_TRUE(std::is_sorted(map.begin(), map.end(),
                               [](const VgaMapEntry& a, const VgaMapEntry& b) { return a.code_point < b.code_point; }));
    std::set<uint16_t> seen;
    uint16_t next = 0;
    for (const auto& e : map) {
        // Each entry must reuse an earlier glyph number or take exactly the next one, so glyphs
        // are numbered without gaps.
        ASSERT_LE(e.glyph, next) << std::hex << e.code_point;  // numbered by the lowest code point
        if (e.glyph == next) ++next;
        seen.insert(e.code_point);
    }
    EXPECT_EQ(seen.size(), 841u);
    // The count of distinct glyph numbers found must equal the declared glyph count.
    EXPECT_EQ(next, kVgaGlyphCount);
    EXPECT_EQ(vga_glyph(U' '), 0);
    EXPECT_EQ(vga_glyph(U'!'), 1);
    EXPECT_EQ(vga_glyph(U'A'), 33);
    EXPECT_EQ(vga_glyph(0xFFFD), vga_glyph(0x2666));
    EXPECT_EQ(vga_glyph(0x25C8), vga_glyph(0x2666));
    EXPECT_EQ(vga_glyph(0x2501), vga_glyph(0x2500));  // heavy uses light
    EXPECT_EQ(vga_glyph(0x0391), vga_glyph(U'A'));    // Greek Alpha looks like A
    EXPECT_EQ(vga_glyph(0x24B6), vga_glyph(U'A'));    // circled A
    EXPECT_NE(vga_glyph(0x2554), vga_glyph(0x250C));  // double lines are their own
    EXPECT_EQ(vga_glyph(0x7F), std::nullopt);
    EXPECT_EQ(vga_glyph(0x1F600), std::nullopt);
    // 0x10041 must not be taken for 'A' (0x41), so lookups compare the full code point.
    EXPECT_EQ(vga_glyph(0x10000 + 'A'), std::nullopt);  // never truncated to 16 bits
    // Every code-page-437 character from 0x20 has a glyph (a sample of the upper half).
    for (char32_t ch : {0x00C7, 0x00E9, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x256C, 0x2588, 0x2584,
                        0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
                        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265,
                        0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
                        0x25A0, 0x00A0, 0x263A, 0x2665, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC,
                        0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x2302})
        EXPECT_TRUE(vga_glyph(ch)) << std::hex << uint32_t(ch);
}

TEST(VgaFont, CellLookupAndUv) {
    vt100::Cell cell;
    vt100::set_cell(cell, U'A', {});
    EXPECT_EQ(vga_cell_glyph(cell), 33);
    vt100::append_code_point(cell, 0x0301);  // a combining mark: two characters
    // A cell holding a base character plus a combining mark has no single glyph, so the lookup
    // gives nothing.
    EXPECT_EQ(vga_cell_glyph(cell), std::nullopt);

    const GlyphUv a = vga_glyph_uv(33, vt100::LineAttr::Single);
    // Glyph 33 sits in column 1 of texture row 1, so it spans x 8–16 of 256 and y 16–32 of 304.
    EXPECT_EQ(a, (GlyphUv{8 / 256.0f, 16 / 304.0f, 16 / 256.0f, 32 / 304.0f}));
    // Double-width lines stretch the same cell, so the coordinates are unchanged.
    EXPECT_EQ(vga_glyph_uv(33, vt100::LineAttr::DoubleWidth), a);
    // Double-height lines draw one half of the glyph each: the top half ends at y 24 and the
    // bottom half starts there.
    EXPECT_EQ(vga_glyph_uv(33, vt100::LineAttr::DoubleHeightTop).bottom, 24 / 304.0f);
    EXPECT_EQ(vga_glyph_uv(33, vt100::LineAttr::DoubleHeightBottom).top, 24 / 304.0f);
}

TEST(VgaFont, TexturePixels) {
    auto pixels = vga_texture_pixels();
    ASSERT_EQ(pixels.size(), 256u * 304 * 4);
    // Four bytes per pixel, rows of 256 pixels; byte 3 is the alpha.
    auto alpha = [&](int x, int y) { return pixels[(size_t(y) * 256 + x) * 4 + 3]; };
    // █ (full block) is inked everywhere; the space nowhere; the blocks after the last glyph
    // hold nothing.
    const int block = *vga_glyph(0x2588);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(alpha((block % 32) * 8 + x, (block / 32) * 16 + y), 255);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(alpha(x, y), 0);
    // Row 18 of glyph cells begins at y 288, and 586 = 18 · 32 + 10 starts at column 10, x 80;
    // from there to the texture's end everything is clear.
    for (int y = 288; y < 304; ++y)
        for (int x = (586 % 32) * 8; x < 256; ++x) EXPECT_EQ(alpha(x, y), 0);
    // The colour byte of an inked pixel is 255 too, not only its alpha.
    EXPECT_EQ(pixels[(size_t((block / 32) * 16) * 256 + (block % 32) * 8) * 4], 255);
}

}  // namespace
}  // namespace tarnwick::tab
