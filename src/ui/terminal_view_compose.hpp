// The terminal grid drawn on the CPU: each changed row's display list is composed into the
// grid's pixels (backgrounds, text from the glyph atlas's own pixels, underlines,
// strike-throughs, bitmap-font glyphs), and the GPU shows the whole grid as one textured quad.
// A software GL driver pays for every triangle it sets up and fills: a full screen of glyph
// quads cost it tens of milliseconds, a changed row composed here a few microseconds.
#pragma once

#include "config/colour.hpp"
#include "tab/cell_display.hpp"
#include "ui/glyph_atlas.hpp"

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <string>
#include <vector>

namespace tarnwick::ui {

// The grid's pixels in device pixels, row by row from the top, each pixel the bytes B, G, R, A:
// the order of the window's own pixels, so the texture keeps it, uploads copy without
// converting and a software driver copies the texture to the window with plain memory copies.
struct GridPixels {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> bgra;  // the pixels, unless `shared` holds them
    // Pixels in memory owned elsewhere (shared with the display server), rows `width` apart.
    uint32_t* shared = nullptr;
    uint32_t* data() { return shared ? shared : bgra.data(); }
    const uint32_t* data() const { return shared ? shared : bgra.data(); }
    uint32_t at(uint32_t x, uint32_t y) const { return data()[size_t(y) * width + x]; }
};

// The pixel rows [top, bottom) a grid row covers: those whose centres lie inside it, as a
// rasteriser would fill the row's rectangle, so neighbouring rows share no pixel.
struct Band {
    uint32_t top = 0, bottom = 0;
};
Band row_band(size_t row, float cell_height_px, uint32_t height);

uint32_t pack_pixel(config::Colour c);

// A glyph looked up for composing, with a copy of its coverage (the atlas's alpha) in rows of
// `stride` bytes, a multiple of four with zeros past the glyph's width: the rows of a glyph lie
// together, where in the atlas they lie a whole atlas row apart and evict one another from the
// processor's caches.
struct ComposeGlyph {
    AtlasGlyph atlas;
    uint32_t coverage = 0;  // offset of the first row in the font's coverage bytes
    uint32_t stride = 0;
};

// What text is drawn with, and the glyphs of the rows to compose. The glyph atlas is not shared
// between threads: `prepare` looks up (and rasterises) every glyph of the rows on the drawing
// thread first, then any number of threads compose them, reading only what was looked up. The
// glyphs stay prepared from frame to frame (until the atlas starts over), so a row whose
// characters were all seen before (`covers`) needs no stop on the drawing thread.
class ComposeFont {
public:
    ComposeFont(GlyphAtlas& atlas, std::string family, float font_px, float ppp, float cell_height);
    // Forgets the glyphs looked up before the atlas started over; on the drawing thread, before
    // rows are handed out.
    void sync();
    // Every character of the row's text is prepared.
    bool covers(const tab::RowDisplay& row) const;
    // Looks up the glyphs of the rows' text; when the atlas ran full and started over on the
    // way (moving glyphs looked up before), it looks them all up once more.
    void prepare(std::span<const tab::RowDisplay* const> rows);
    void prepare(const tab::RowDisplay& row) {
        const tab::RowDisplay* one = &row;
        prepare({&one, 1});
    }
    // A prepared glyph (an empty one for a character not prepared).
    const ComposeGlyph& glyph(char32_t ch) const;
    const uint8_t* coverage(const ComposeGlyph& g) const { return coverage_.data() + g.coverage; }
    // The atlas started over while the rows were prepared, even the second time: some glyphs
    // look wrong until the next frame.
    bool overflowed() const { return overflowed_; }
    GlyphAtlas& atlas;
    const std::string family;
    const float font_px;      // the text size in pixels
    const float ppp;          // pixels per point
    const float cell_height;  // points
    const FaceMetrics metrics;

private:
    void look_up(std::string_view text);
    ComposeGlyph keep(const AtlasGlyph& g);
    std::array<ComposeGlyph, 128> ascii_;
    std::bitset<128> known_;
    std::unordered_map<char32_t, ComposeGlyph> others_;
    std::vector<uint8_t> coverage_;
    uint64_t resets_ = 0;
    bool overflowed_ = false;
};

void fill_band(GridPixels& pixels, Band band, config::Colour colour);

// Text is blended four pixels at a time where the processor allows; tests lower the limit to
// one to check that both ways give the same pixels.
void limit_blend_width(unsigned pixels);

// Paints a row's band with `background` and then its display list; `row_top` is the row's top
// edge in pixels (i · ch · ppp). Nothing reaches outside the band; the row's glyphs must have
// been prepared. Rows of other bands may be composed at the same time on other threads.
void compose_row(GridPixels& pixels, Band band, float row_top, const tab::RowDisplay& row, config::Colour background,
                 const ComposeFont& font);

}  // namespace tarnwick::ui
