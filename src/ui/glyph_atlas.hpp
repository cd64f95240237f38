// The terminal grid's own glyph atlas: FreeType renders (family, pixel size, code point) on
// demand, astral code points and colour emoji included, into one RGBA texture that also holds a
// white texel, so backgrounds, text, lines and the cursor share one texture.
#pragma once

#include "app/font_lookup.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick::ui {

struct AtlasGlyph {
    // Relative to the pen on the baseline, in pixels at the requested size.
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float advance = 0;
    uint32_t tx = 0, ty = 0, tw = 0, th = 0;  // its pixels in the atlas
    bool colour = false;  // a colour bitmap: drawn untinted
    bool empty = true;    // nothing to draw (a space, or no font has the character)
};

struct FaceMetrics {
    float ascender = 0;   // pixels above the baseline
    float descender = 0;  // pixels below it (positive)
};

class GlyphAtlas {
public:
    static constexpr int kSize = 2048;

    GlyphAtlas();
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // Loads the faces again when the definitions changed.
    void use_fonts(const app::FontDefinitions& fonts);
    // The glyph of a character in a family (unknown families draw with the monospace one); the
    // first face of the family's list that has the character draws it.
    AtlasGlyph glyph(const std::string& family, float pixel_size, char32_t ch);
    FaceMetrics metrics(const std::string& family, float pixel_size);
    // The pixels as kept in memory (RGBA, kSize × kSize): a glyph's stay valid until the atlas
    // starts over, which only a later call of `glyph` can do.
    const uint8_t* pixels() const { return pixels_.data(); }
    // Changes when other fonts are loaded, so glyphs drawn before look different now.
    uint64_t fonts_generation() const { return fonts_generation_; }
    // The texture with every glyph asked for so far uploaded.
    uint32_t texture();
    float white_u() const { return 0.5f / kSize; }
    float white_v() const { return 0.5f / kSize; }
    uint64_t rasterised() const { return rasterised_; }
    // Times the atlas ran full and started over: glyphs placed before then are gone.
    uint64_t resets() const { return resets_; }

private:
    struct Face;
    struct Family {
        std::vector<Face*> faces;
    };
    Family& family(const std::string& name);
    bool place(uint32_t w, uint32_t h, uint32_t& x, uint32_t& y);
    void clear_glyphs();

    void* library_ = nullptr;
    std::vector<std::unique_ptr<Face>> faces_;
    std::unordered_map<std::string, Family> families_;
    std::unordered_map<std::string, uint32_t> family_ids_;
    std::unordered_map<uint64_t, AtlasGlyph> glyphs_;
    uint64_t fonts_generation_ = UINT64_MAX;
    std::vector<uint8_t> pixels_;
    uint32_t texture_ = 0;
    uint32_t dirty_top_ = 0, dirty_bottom_ = 0;  // rows to upload
    uint32_t shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;
    uint64_t rasterised_ = 0;
    uint64_t resets_ = 0;
};

}  // namespace tarnwick::ui
