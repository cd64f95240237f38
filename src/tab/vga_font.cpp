/*
 * Looks up glyphs of the built-in bitmap font and builds its texture. A code point goes through
 * the sorted map to a glyph number. That number places the glyph in an atlas 32 cells wide of 8×16
 * pixels each, and the texture builder and the texture-coordinate function both compute that place
 * the same way.
 */
#include "tab/vga_font.hpp"

#include <algorithm>

namespace tarnwick::tab {

std::optional<uint16_t> vga_glyph(char32_t ch) {
    // Map entries hold 16-bit code points, so nothing above U+FFFF can match.
    if (ch > 0xFFFF) return std::nullopt;
    auto map = vga_map();
    auto it = std::lower_bound(map.begin(), map.end(), ch,
                               [](const VgaMapEntry& e, char32_t c) { return e.code_point < c; });
    // lower_bound returns the first entry not below ch; only an exact match names a glyph.
    if (it == map.end() || it->code_point != ch) return std::nullopt;
    return it->glyph;
}

std::optional<uint16_t> vga_cell_glyph(const vt100::Cell& cell) {
    if (cell.len() != 1 || cell.is_wide() || cell.is_continuation()) return std::nullopt;
    return vga_glyph(cell.contents[0]);
}

GlyphUv vga_glyph_uv(uint16_t glyph, vt100::LineAttr line_attr) {
    // Glyph 33, for example, sits at atlas column 1, row 1: x = 8, y = 16, so u runs from 8/256 to
    // 16/256.
    const float x = float(glyph % 32) * 8, y = float(glyph / 32) * 16;
    GlyphUv uv{x / kVgaTextureWidth, y / kVgaTextureHeight, (x + 8) / kVgaTextureWidth,
               (y + 16) / kVgaTextureHeight};
    const float middle = (uv.top + uv.bottom) / 2;
    // The top half of a double-height row shows the glyph's upper half stretched; the bottom half
    // shows its lower half.
    if (line_attr == vt100::LineAttr::DoubleHeightTop) uv.bottom = middle;
    if (line_attr == vt100::LineAttr::DoubleHeightBottom) uv.top = middle;
    return uv;
}

std::vector<uint8_t> vga_texture_pixels() {
    std::vector<uint8_t> pixels(size_t(kVgaTextureWidth) * kVgaTextureHeight * 4, 0);
    auto glyphs = vga_glyphs();
    for (size_t g = 0; g < glyphs.size(); ++g) {
        const size_t x0 = (g % 32) * 8, y0 = (g / 32) * 16;
        for (size_t row = 0; row < 16; ++row) {
            for (size_t bit = 0; bit < 8; ++bit) {
                // Mask 0x80 >> bit makes bit 0 the leftmost pixel of the row.
                if (!(glyphs[g][row] & (0x80 >> bit))) continue;
                uint8_t* p = &pixels[((y0 + row) * kVgaTextureWidth + x0 + bit) * 4];
                p[0] = p[1] = p[2] = p[3] = 255;
            }
        }
    }
    return pixels;
}

}  // namespace tarnwick::tab
