// The built-in 8×16 bitmap font in the style of the VGA text mode: its glyphs, the map from
// code points to glyphs and the pixels of its texture.
#pragma once

#include "vt100/cell.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::tab {

inline constexpr size_t kVgaGlyphCount = 586;
inline constexpr size_t kVgaMapSize = 841;
inline constexpr int kVgaTextureWidth = 256, kVgaTextureHeight = 304;

struct VgaMapEntry {
    uint16_t code_point;
    uint16_t glyph;
};

// Sixteen rows of eight pixels each glyph, the most significant bit leftmost; glyph 0 the space.
std::span<const std::array<uint8_t, 16>, kVgaGlyphCount> vga_glyphs();
// Sorted by code point; glyphs numbered by the lowest code point that uses them.
std::span<const VgaMapEntry, kVgaMapSize> vga_map();

// The glyph of one character, found by binary search; none above U+FFFF or outside the map.
std::optional<uint16_t> vga_glyph(char32_t ch);
// The glyph of a cell that holds exactly one character and is not a wide character.
std::optional<uint16_t> vga_cell_glyph(const vt100::Cell& cell);

struct GlyphUv {
    float left, top, right, bottom;
    bool operator==(const GlyphUv&) const = default;
};
// Texture coordinates of a glyph; the halves of double-height rows take half of it.
GlyphUv vga_glyph_uv(uint16_t glyph, vt100::LineAttr line_attr);

// The 256 × 304 RGBA texture: inked pixels opaque white, the rest transparent.
std::vector<uint8_t> vga_texture_pixels();

}  // namespace tarnwick::tab
