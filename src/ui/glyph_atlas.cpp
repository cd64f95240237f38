/*
 * Rasterises glyphs with FreeType into one 2048×2048 RGBA pixel buffer, packed on shelves, and
 * mirrors that buffer into a GL texture. use_fonts loads each family's faces from the font
 * definitions once per generation, with a packaged monospace file as fallback. glyph looks up or
 * renders a (family, size, code point) entry and records the rows it changed. texture then uploads
 * only those rows. When the buffer fills up, every cached glyph is dropped and packing starts
 * again from the top.
 */
#include "ui/glyph_atlas.hpp"

#include "ui/gl_texture.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace tarnwick::ui {

namespace {

constexpr const char* kFallbackFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// Leaves one blank pixel to the right of and below each glyph, so linear sampling does not pick up
// a neighbour's texels.
constexpr uint32_t kPad = 1;

FT_Library lib(void* p) { return static_cast<FT_Library>(p); }

}  // namespace

struct GlyphAtlas::Face {
    std::string bytes;  // FreeType reads the font from memory kept here
    FT_Face face = nullptr;
    bool bitmap_only = false;  // colour emoji: fixed strikes, scaled when drawn
    // Holds the last size set, in 1/64 pixels, so FreeType is only called again when the size
    // changes. 0 marks the selected fixed strike, and -1 means nothing has been set yet.
    int64_t size_set = -1;
    ~Face() {
        if (face) FT_Done_Face(face);
    }
    // Sets the size; gives the factor from the face's pixels to the requested ones.
    float set_size(float pixel_size) {
        // Sizes are rounded to 1/64 pixel and never go below one pixel. A size of 14 gives 896,
        // which is 14 points at 72 dpi, that is 14 pixels.
        const int64_t size64 = std::max<int64_t>(64, std::llround(pixel_size * 64));
        if (bitmap_only) {
            // Bitmap-only faces always use their first strike. The returned factor then scales it
            // to the requested size, so a 128-pixel strike asked for at 14 gives 14/128 ≈ 0.109.
            if (size_set != 0 && face->num_fixed_sizes > 0) {
                FT_Select_Size(face, 0);
                size_set = 0;
            }
            const float strike = face->size ? float(face->size->metrics.y_ppem) : pixel_size;
            return strike > 0 ? pixel_size / strike : 1.0f;
        }
        if (size_set != size64) {
            FT_Set_Char_Size(face, 0, FT_F26Dot6(size64), 72, 72);
            size_set = size64;
        }
        return 1.0f;
    }
};

// The FreeType library is left null if initialisation fails. In that case use_fonts loads nothing
// and every glyph stays empty.
GlyphAtlas::GlyphAtlas() : pixels_(size_t(kSize) * kSize * 4, 0) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0) library_ = library;
    clear_glyphs();
}

GlyphAtlas::~GlyphAtlas() {
    // All faces are freed before the library, because FT_Done_Face needs the library that created
    // it.
    families_.clear();
    faces_.clear();
    if (library_) FT_Done_FreeType(lib(library_));
    delete_texture(texture_);
}

void GlyphAtlas::clear_glyphs() {
    glyphs_.clear();
    std::fill(pixels_.begin(), pixels_.end(), 0);
    // The white texel in the corner serves every solid shape.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) std::fill_n(&pixels_[(size_t(y) * kSize + x) * 4], 4, uint8_t(255));
    // Packing starts to the right of the white block. A first shelf height of 4 keeps the next
    // shelf below it.
    shelf_x_ = 4;
    shelf_y_ = 0;
    shelf_h_ = 4;
    dirty_top_ = 0;
    // The whole buffer is marked dirty, so the next texture() call uploads the cleared state.
    dirty_bottom_ = kSize;
}

void GlyphAtlas::use_fonts(const app::FontDefinitions& fonts) {
    // A generation match skips reloading only if some face is loaded, so a load that produced no
    // faces is tried again on the next call.
    if (fonts.generation == fonts_generation_ && !faces_.empty()) return;
    fonts_generation_ = fonts.generation;
    families_.clear();
    family_ids_.clear();
    faces_.clear();
    clear_glyphs();
    if (!library_) return;
    std::unordered_map<std::string, Face*> by_name;
    auto load = [&](const std::string& data_name, const std::string& bytes, uint32_t index) -> Face* {
        // Each data name is opened once even if several families list it. A failed load is
        // remembered as null and is not retried within this call.
        if (auto it = by_name.find(data_name); it != by_name.end()) return it->second;
        auto face = std::make_unique<Face>();
        // FreeType reads the font straight from this buffer, so the bytes are copied into the Face
        // that lives as long as the FT_Face.
        face->bytes = bytes;
        if (FT_New_Memory_Face(lib(library_), reinterpret_cast<const FT_Byte*>(face->bytes.data()),
                               FT_Long(face->bytes.size()), FT_Long(index), &face->face) != 0) {
            face->face = nullptr;
            return by_name[data_name] = nullptr;
        }
        // A face without outlines but with fixed strikes is treated as a bitmap font and is sized
        // by scaling.
        face->bitmap_only = !FT_IS_SCALABLE(face->face) && FT_HAS_FIXED_SIZES(face->face);
        faces_.push_back(std::move(face));
        return by_name[data_name] = faces_.back().get();
    };
    for (const auto& [name, list] : fonts.families) {
        Family fam;
        for (const auto& data_name : list) {
            auto d = fonts.data.find(data_name);
            if (d == fonts.data.end()) continue;
            if (Face* f = load(data_name, d->second.bytes, d->second.face_index)) fam.faces.push_back(f);
        }
        families_[name] = std::move(fam);
    }
    // Without fontconfig's answer the grid still draws with the packaged monospace file.
    Family& mono = families_[std::string(app::kMonospaceFamily)];
    if (mono.faces.empty()) {
        FT_Face probe = nullptr;
        if (FT_New_Face(lib(library_), kFallbackFile, 0, &probe) == 0) {
            auto face = std::make_unique<Face>();
            face->face = probe;
            faces_.push_back(std::move(face));
            mono.faces.push_back(faces_.back().get());
        }
    }
}

GlyphAtlas::Family& GlyphAtlas::family(const std::string& name) {
    auto it = families_.find(name);
    // A family that is unknown or whose faces all failed to load falls back to monospace.
    if (it != families_.end() && !it->second.faces.empty()) return it->second;
    return families_[std::string(app::kMonospaceFamily)];
}

bool GlyphAtlas::place(uint32_t w, uint32_t h, uint32_t& x, uint32_t& y) {
    if (w + kPad > kSize || h + kPad > kSize) return false;
    // A glyph that does not fit in the rest of the shelf starts a new shelf below the tallest
    // glyph placed so far. For example, with shelf_x_ 2040 a glyph 10 wide needs 2051 > 2048, so
    // it starts a new shelf.
    if (shelf_x_ + w + kPad > kSize) {
        shelf_y_ += shelf_h_;
        shelf_x_ = 0;
        shelf_h_ = 0;
    }
    // Returns false when the buffer has no height left; the caller then clears the atlas.
    if (shelf_y_ + h + kPad > kSize) return false;
    x = shelf_x_;
    y = shelf_y_;
    shelf_x_ += w + kPad;
    shelf_h_ = std::max(shelf_h_, h + kPad);
    return true;
}

FaceMetrics GlyphAtlas::metrics(const std::string& name, float pixel_size) {
    Family& fam = family(name);
    // Without any face, the ascender and descender are estimated as 80 % and 20 % of the size.
    if (fam.faces.empty()) return {pixel_size * 0.8f, pixel_size * 0.2f};
    Face* f = fam.faces.front();
    const float scale = f->set_size(pixel_size);
    // FreeType metrics are 26.6 fixed point and its descender is negative, hence the division by
    // 64 and the negation.
    return {float(f->face->size->metrics.ascender) / 64 * scale, -float(f->face->size->metrics.descender) / 64 * scale};
}

AtlasGlyph GlyphAtlas::glyph(const std::string& name, float pixel_size, char32_t ch) {
    uint32_t fid;
    if (auto it = family_ids_.find(name); it != family_ids_.end()) {
        fid = it->second;
    } else {
        // Family ids are handed out in order of first use and cleared together with the glyph
        // cache, so a key never outlives its font set.
        fid = uint32_t(family_ids_.size());
        family_ids_.emplace(name, fid);
    }
    // The key packs the code point into bits 0–20, the size in 1/64 pixel (clamped to 19 bits)
    // into bits 21–39, and the family id from bit 40. A size of 14 for 'A' in family 0 gives (896
    // << 21) | 0x41.
    const uint64_t size64 = uint64_t(std::clamp<int64_t>(std::llround(pixel_size * 64), 64, (1 << 19) - 1));
    const uint64_t key = (uint64_t(fid) << 40) | (size64 << 21) | (uint64_t(ch) & 0x1FFFFF);
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;

    AtlasGlyph g;
    Family& fam = family(name);
    Face* face = nullptr;
    FT_UInt index = 0;
    for (Face* f : fam.faces) {
        index = FT_Get_Char_Index(f->face, FT_ULong(ch));
        if (index != 0) {
            face = f;
            break;
        }
    }
    // With index 0 FreeType draws the face's missing-glyph box. A family with no faces, or a
    // failed load, leaves the glyph empty, and that empty result is cached like any other.
    if (!face && !fam.faces.empty()) face = fam.faces.front();  // its missing-glyph box
    if (face) {
        const float scale = face->set_size(pixel_size);
        FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT;
        // Colour fonts need FT_LOAD_COLOR to produce BGRA bitmaps instead of grey coverage.
        if (FT_HAS_COLOR(face->face)) flags |= FT_LOAD_COLOR;
        if (FT_Load_Glyph(face->face, index, flags) == 0) {
            FT_GlyphSlot slot = face->face->glyph;
            g.advance = float(slot->advance.x) / 64 * scale;
            const FT_Bitmap& bm = slot->bitmap;
            uint32_t x = 0, y = 0;
            if (bm.width > 0 && bm.rows > 0 && !place(bm.width, bm.rows, x, y)) {
                // Full: start over; glyphs of this frame are made again as they are asked for.
                clear_glyphs();
                ++resets_;
                place(bm.width, bm.rows, x, y);
            }
            if (bm.width > 0 && bm.rows > 0) {
                for (uint32_t r = 0; r < bm.rows; ++r) {
                    const uint8_t* src = bm.buffer + ptrdiff_t(r) * bm.pitch;
                    uint8_t* dst = &pixels_[(size_t(y + r) * kSize + x) * 4];
                    for (uint32_t c = 0; c < bm.width; ++c, dst += 4) {
                        if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
                            // Premultiplied BGRA to straight RGBA, as the renderer blends.
                            const uint8_t a = src[c * 4 + 3];
                            // Dividing by alpha undoes the premultiplication. For example, 64 at
                            // alpha 128 becomes 127, and the result is capped at 255.
                            auto un = [a](uint8_t v) { return a ? uint8_t(std::min(255, v * 255 / a)) : uint8_t(0); };
                            dst[0] = un(src[c * 4 + 2]);
                            dst[1] = un(src[c * 4 + 1]);
                            dst[2] = un(src[c * 4]);
                            dst[3] = a;
                        } else {
                            // Monochrome bitmaps hold 8 pixels per byte, most significant bit
                            // first. Grey bitmaps hold one coverage byte per pixel.
                            uint8_t a = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((src[c / 8] >> (7 - c % 8)) & 1) * 255
                                                                             : src[c];
                            // Outline glyphs are stored as white with coverage as alpha, so the
                            // renderer can tint them with any colour.
                            dst[0] = dst[1] = dst[2] = 255;
                            dst[3] = a;
                        }
                    }
                }
                g.colour = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
                g.empty = false;
                g.x0 = float(slot->bitmap_left) * scale;
                // FreeType's bitmap_top counts upwards from the baseline, while y here grows
                // downwards, hence the minus sign.
                g.y0 = -float(slot->bitmap_top) * scale;
                g.x1 = g.x0 + float(bm.width) * scale;
                g.y1 = g.y0 + float(bm.rows) * scale;
                g.tx = x;
                g.ty = y;
                g.tw = bm.width;
                g.th = bm.rows;
                g.u0 = float(x) / kSize;
                g.v0 = float(y) / kSize;
                g.u1 = float(x + bm.width) / kSize;
                g.v1 = float(y + bm.rows) / kSize;
                dirty_top_ = std::min(dirty_top_, y);
                // Widens the range of rows waiting for upload to include this glyph.
                dirty_bottom_ = std::max(dirty_bottom_, y + bm.rows);
                ++rasterised_;
            }
        }
    }
    return glyphs_.emplace(key, g).first->second;
}

uint32_t GlyphAtlas::texture() {
    if (texture_ == 0) {
        // The first call uploads the whole buffer, whatever rows are marked. Afterwards the dirty
        // range is set empty (top kSize, bottom 0) so that min/max in glyph() can grow it again.
        texture_ = make_rgba_texture(pixels_, kSize, kSize, Sampling::Linear);
        dirty_top_ = kSize;
        dirty_bottom_ = 0;
    } else if (dirty_bottom_ > dirty_top_) {
        update_rgba_rows(texture_, pixels_, kSize, dirty_top_, dirty_bottom_ - dirty_top_);
        dirty_top_ = kSize;
        dirty_bottom_ = 0;
    }
    return texture_;
}

}  // namespace tarnwick::ui
