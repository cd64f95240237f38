#include "ui/terminal_view_compose.hpp"

#include "base/utf8.hpp"
#include "tab/vga_font.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick::ui {

static_assert(std::endian::native == std::endian::little, "pixels are packed as R, G, B, A bytes");

namespace {

using config::Colour;
using vt100::LineAttr;

// The first pixel whose centre lies at or right of `edge`.
int covered_from(float edge) { return int(std::ceil(edge - 0.5f)); }

struct Span {
    int begin = 0, end = 0;
    bool empty() const { return end <= begin; }
};
Span cover(float from, float to, int lo, int hi) {
    return {std::max(covered_from(from), lo), std::min(covered_from(to), hi)};
}

// `src` over `dst` with coverage a, each channel (src · a + dst · (255 − a)) / 255 rounded. Red
// and blue share one multiplication: each lane stays below 2^16, so neither spills into the
// other, and the rounding (v + 128 + ((v + 128) >> 8)) >> 8 is done on both lanes at once.
inline uint32_t blend_packed(uint32_t dst, uint32_t src, uint32_t a) {
    const uint32_t na = 255 - a;
    uint32_t rb = (src & 0x00FF00FFu) * a + (dst & 0x00FF00FFu) * na + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t g = (src & 0x0000FF00u) * a + (dst & 0x0000FF00u) * na + 0x00008000u;
    g = ((g + ((g >> 8) & 0x0000FF00u)) >> 8) & 0x0000FF00u;
    return rb | g | 0xFF000000u;
}

inline uint32_t blend(uint32_t dst, Colour c, uint32_t a) {
    if (a == 0) return dst;
    if (a >= 255) return pack_pixel(c);
    return blend_packed(dst, pack_pixel(c), a);
}

// Bilinear sampling of an atlas rectangle as a GPU samples with linear filtering; texels
// outside the rectangle are transparent, as the atlas's padding is.
struct Sampler {
    const uint8_t* atlas;
    uint32_t tx, ty, tw, th;
    void texel(int x, int y, float out[4]) const {
        if (x < 0 || y < 0 || x >= int(tw) || y >= int(th)) {
            out[0] = out[1] = out[2] = out[3] = 0;
            return;
        }
        const uint8_t* p = atlas + ((size_t(ty) + y) * GlyphAtlas::kSize + tx + x) * 4;
        for (int c = 0; c < 4; ++c) out[c] = p[c];
    }
    void sample(float u, float v, float out[4]) const {
        const float fu = u - 0.5f, fv = v - 0.5f;
        const int x = int(std::floor(fu)), y = int(std::floor(fv));
        const float ax = fu - float(x), ay = fv - float(y);
        float t[4][4];
        texel(x, y, t[0]);
        texel(x + 1, y, t[1]);
        texel(x, y + 1, t[2]);
        texel(x + 1, y + 1, t[3]);
        for (int c = 0; c < 4; ++c)
            out[c] = (t[0][c] * (1 - ax) + t[1][c] * ax) * (1 - ay) + (t[2][c] * (1 - ax) + t[3][c] * ax) * ay;
    }
};

// A glyph stretched or shrunk into a rectangle of pixels: tinted with `colour`, or (a colour
// glyph) with its own colours.
void draw_scaled(GridPixels& px, Band band, const Sampler& s, float x0, float y0, float x1, float y1, Colour colour,
                 bool own_colours) {
    const Span xs = cover(x0, x1, 0, int(px.width));
    const Span ys = cover(y0, y1, int(band.top), int(band.bottom));
    if (xs.empty() || ys.empty()) return;
    const float su = float(s.tw) / (x1 - x0), sv = float(s.th) / (y1 - y0);
    float t[4];
    for (int y = ys.begin; y < ys.end; ++y) {
        uint32_t* row = &px.data()[size_t(y) * px.width];
        const float v = (float(y) + 0.5f - y0) * sv;
        for (int x = xs.begin; x < xs.end; ++x) {
            s.sample((float(x) + 0.5f - x0) * su, v, t);
            const uint32_t a = uint32_t(std::lround(t[3]));
            if (own_colours) {
                row[x] = blend(row[x], {uint8_t(std::lround(t[0])), uint8_t(std::lround(t[1])), uint8_t(std::lround(t[2]))},
                               a);
            } else {
                row[x] = blend(row[x], colour, a);
            }
        }
    }
}

#if defined(__SSE2__)
#define TARNWICK_COMPOSE_SIMD 1
// Four pixels at once, as `blend_packed` does them one by one (the same rounding, so the same
// results): `four` holds the four coverages, one byte each; coverage 0 leaves a pixel as it was.
inline __m128i blend4(__m128i dst, int32_t four, __m128i solid_lo, __m128i solid_hi) {
    const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
    // Each coverage spread over its pixel's four channels.
    const __m128i a8 = _mm_cvtsi32_si128(four);
    const __m128i a16 = _mm_unpacklo_epi8(a8, zero);           // a0 a1 a2 a3 as 16-bit lanes
    const __m128i a32 = _mm_unpacklo_epi16(a16, a16);          // a0 a0 a1 a1 a2 a2 a3 a3
    const __m128i a_lo = _mm_unpacklo_epi32(a32, a32), a_hi = _mm_unpackhi_epi32(a32, a32);
    auto half = [&](__m128i d, __m128i s, __m128i a) {
        __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, _mm_sub_epi16(c255, a))), c128);
        return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(dst, zero), solid_lo, a_lo);
    const __m128i hi = half(_mm_unpackhi_epi8(dst, zero), solid_hi, a_hi);
    return _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(int(0xFF000000u)));
}

// A glyph row's pixels from x on, four at a time while a group ends at or before `end`, from
// `cover` (the coverage of pixel x first); returns where it stopped. Groups of coverage 0 are
// blended too (they come out as they were): a test to skip them is taken or not as the
// glyph's shape falls, and its mispredictions cost more than the blend.
int blend_row4(uint32_t* row, const uint8_t* cover, int x, int end, uint32_t solid) {
    const __m128i solid4 = _mm_set1_epi32(int(solid));
    const __m128i solid_lo = _mm_unpacklo_epi8(solid4, _mm_setzero_si128());
    const __m128i solid_hi = _mm_unpackhi_epi8(solid4, _mm_setzero_si128());
    for (; x + 4 <= end; x += 4, cover += 4) {
        int32_t four;
        std::memcpy(&four, cover, 4);
        auto* out = reinterpret_cast<__m128i*>(row + x);
        _mm_storeu_si128(out, blend4(_mm_loadu_si128(out), four, solid_lo, solid_hi));
    }
    return x;
}

constexpr unsigned kWidestBlend = 4;
#else
constexpr unsigned kWidestBlend = 1;
#endif

std::atomic<unsigned> blend_limit{kWidestBlend};

// A glyph at its own size on whole pixels: its coverage tints the pixels under it.
void draw_unscaled(GridPixels& px, Band band, const ComposeFont& font, const ComposeGlyph& cg, int x0, int y0,
                   Colour colour) {
    const AtlasGlyph& g = cg.atlas;
    const int xb = std::max(x0, 0), xe = std::min(x0 + int(g.tw), int(px.width));
    const int yb = std::max(y0, int(band.top)), ye = std::min(y0 + int(g.th), int(band.bottom));
    if (xb >= xe) return;
    const uint32_t solid = pack_pixel(colour);
    // A group of four may reach past the glyph's last pixel (the zeros padding its coverage row
    // leave those pixels as they were), but neither past that row nor past the grid's.
    [[maybe_unused]] const int group_end = std::min(x0 + int(cg.stride), int(px.width));
    [[maybe_unused]] const unsigned width = std::min(kWidestBlend, blend_limit.load(std::memory_order_relaxed));
    for (int y = yb; y < ye; ++y) {
        uint32_t* row = &px.data()[size_t(y) * px.width];
        const uint8_t* cover = font.coverage(cg) + size_t(y - y0) * cg.stride;  // of pixel x0
        int x = xb;
#if defined(TARNWICK_COMPOSE_SIMD)
        if (width >= 4) x = blend_row4(row, cover + (x - x0), x, std::min(group_end, x + ((xe - x + 3) & ~3)), solid);
#endif
        for (; x < xe; ++x) {
            const uint32_t a = cover[x - x0];
            if (a == 255) {
                row[x] = solid;
            } else if (a != 0) {
                row[x] = blend_packed(row[x], solid, a);
            }
        }
    }
}

// A rectangle of one colour: its first pixel row filled, the others copied from it (the
// library's copy is far quicker than a loop of stores).
void fill_rect(GridPixels& px, int x0, int x1, int y0, int y1, uint32_t value) {
    if (x1 <= x0 || y1 <= y0) return;
    uint32_t* first = &px.data()[size_t(y0) * px.width + size_t(x0)];
    std::fill(first, first + (x1 - x0), value);
    for (int y = y0 + 1; y < y1; ++y)
        std::memcpy(&px.data()[size_t(y) * px.width + size_t(x0)], first, size_t(x1 - x0) * sizeof(uint32_t));
}

void fill(GridPixels& px, Band band, float x0, float y0, float x1, float y1, Colour colour) {
    const Span xs = cover(x0, x1, 0, int(px.width));
    const Span ys = cover(y0, y1, int(band.top), int(band.bottom));
    if (xs.empty() || ys.empty()) return;
    fill_rect(px, xs.begin, xs.end, ys.begin, ys.end, pack_pixel(colour));
}

void text_run(GridPixels& px, Band band, float row_top, const tab::TextRun& run, const tab::RowDisplay& row,
              const ComposeFont& font) {
    const GlyphAtlas& atlas = font.atlas;
    const float ppp = font.ppp, ch = font.cell_height * ppp;
    const FaceMetrics& m = font.metrics;
    const LineAttr attr = row.line_attr;
    const bool stretched = attr != LineAttr::Single;
    const float sx = stretched ? 2.0f : 1.0f;
    const float sy = (attr == LineAttr::DoubleHeightTop || attr == LineAttr::DoubleHeightBottom) ? 2.0f : 1.0f;
    const float shift = attr == LineAttr::DoubleHeightBottom ? ch : 0.0f;
    const float baseline = std::round((ch - (m.ascender + m.descender)) / 2 + m.ascender);
    const float x = run.x * ppp;
    float pen = std::round(x);
    base::for_each_code_point(run.text, [&](char32_t c) {
        const ComposeGlyph& cg = font.glyph(c);
        const AtlasGlyph& g = cg.atlas;
        if (!g.empty) {
            const Sampler s{atlas.pixels(), g.tx, g.ty, g.tw, g.th};
            if (g.colour) {
                // Colour emoji fill the cells the character covers, kept in proportion.
                const float w = run.cells * row.cell_width * ppp, gw = g.x1 - g.x0, gh = g.y1 - g.y0;
                const float scale = gw > 0 ? std::min(w / gw, ch / gh) : 1.0f;
                const float top = row_top + (ch - gh * scale) / 2;
                draw_scaled(px, band, s, x, top, x + gw * scale, top + gh * scale, {}, true);
            } else if (!stretched) {
                // Whole pixels throughout: the pen, the bearing and the baseline from the
                // band's first pixel row.
                draw_unscaled(px, band, font, cg, int(pen + g.x0), int(float(band.top) + baseline + g.y0), run.colour);
            } else {
                const float gy0 = row_top + (baseline + g.y0) * sy - shift;
                draw_scaled(px, band, s, pen + g.x0 * sx, gy0, pen + g.x1 * sx, gy0 + (g.y1 - g.y0) * sy, run.colour,
                            false);
            }
        }
        pen += g.advance * sx;
    });
}

// A bitmap-font glyph over its cell, sampled nearest; the halves of double-height rows take
// half of it each.
void vga_glyph(GridPixels& px, Band band, float row_top, float ch, const tab::GlyphQuad& q, LineAttr attr,
               float ppp) {
    const float x0 = q.x * ppp, x1 = (q.x + q.width) * ppp;
    const Span xs = cover(x0, x1, 0, int(px.width));
    if (xs.empty() || band.bottom <= band.top) return;
    const auto& bits = tab::vga_glyphs()[q.glyph % tab::kVgaGlyphCount];
    const int first = attr == LineAttr::DoubleHeightBottom ? 8 : 0;
    const int rows = (attr == LineAttr::DoubleHeightTop || attr == LineAttr::DoubleHeightBottom) ? 8 : 16;
    const uint32_t value = pack_pixel(q.colour);
    for (uint32_t y = band.top; y < band.bottom; ++y) {
        const int sy = std::clamp(int(std::floor((float(y) + 0.5f - row_top) * float(rows) / ch)), 0, rows - 1);
        const uint8_t line = bits[size_t(first + sy)];
        if (line == 0) continue;
        uint32_t* row = &px.data()[size_t(y) * px.width];
        for (int x = xs.begin; x < xs.end; ++x) {
            const int sx = std::clamp(int(std::floor((float(x) + 0.5f - x0) * 8 / (x1 - x0))), 0, 7);
            if (line & (0x80 >> sx)) row[x] = value;
        }
    }
}

}  // namespace

ComposeFont::ComposeFont(GlyphAtlas& atlas, std::string family, float font_px, float ppp, float cell_height)
    : atlas(atlas), family(std::move(family)), font_px(font_px), ppp(ppp), cell_height(cell_height),
      metrics(atlas.metrics(family, font_px)), resets_(atlas.resets()) {}

void ComposeFont::look_up(std::string_view text) {
    base::for_each_code_point(text, [&](char32_t c) {
        if (c < 128 ? known_[c] : others_.contains(c)) return;
        const ComposeGlyph g = keep(atlas.glyph(family, font_px, c));
        if (c < 128) {
            ascii_[c] = g;
            known_[c] = true;
        } else {
            others_[c] = g;
        }
    });
}

void ComposeFont::sync() {
    // Glyphs looked up before the atlas started over are no longer where they were.
    if (atlas.resets() == resets_) return;
    known_.reset();
    others_.clear();
    coverage_.clear();
    resets_ = atlas.resets();
}

bool ComposeFont::covers(const tab::RowDisplay& row) const {
    for (const auto& run : row.texts) {
        const std::string_view text = run.text;
        for (size_t pos = 0; pos < text.size();) {
            const auto byte = static_cast<unsigned char>(text[pos]);
            if (byte < 128) {
                if (!known_[byte]) return false;
                ++pos;
            } else if (!others_.contains(base::next_code_point(text, pos))) {
                return false;
            }
        }
    }
    return true;
}

void ComposeFont::prepare(std::span<const tab::RowDisplay* const> rows) {
    overflowed_ = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        sync();
        for (const tab::RowDisplay* row : rows)
            for (const auto& run : row->texts) look_up(run.text);
        if (atlas.resets() == resets_) return;
    }
    overflowed_ = true;
}

ComposeGlyph ComposeFont::keep(const AtlasGlyph& g) {
    ComposeGlyph out{g, uint32_t(coverage_.size()), (g.tw + 3) / 4 * 4};
    if (g.empty || g.colour) return out;
    coverage_.resize(coverage_.size() + size_t(out.stride) * g.th);
    uint8_t* to = coverage_.data() + out.coverage;
    for (uint32_t y = 0; y < g.th; ++y)
        for (uint32_t x = 0; x < g.tw; ++x)
            to[size_t(y) * out.stride + x] = atlas.pixels()[((size_t(g.ty) + y) * GlyphAtlas::kSize + g.tx + x) * 4 + 3];
    return out;
}

const ComposeGlyph& ComposeFont::glyph(char32_t ch) const {
    static const ComposeGlyph none;
    if (ch < 128) return known_[ch] ? ascii_[ch] : none;
    auto it = others_.find(ch);
    return it == others_.end() ? none : it->second;
}

uint32_t pack_pixel(Colour c) { return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 | 0xFF000000u; }

Band row_band(size_t row, float cell_height_px, uint32_t height) {
    auto edge = [&](size_t r) {
        return uint32_t(std::clamp<int64_t>(covered_from(float(r) * cell_height_px), 0, height));
    };
    return {edge(row), edge(row + 1)};
}

void limit_blend_width(unsigned pixels) { blend_limit.store(pixels, std::memory_order_relaxed); }

void fill_band(GridPixels& pixels, Band band, Colour colour) {
    fill_rect(pixels, 0, int(pixels.width), int(band.top), int(band.bottom), pack_pixel(colour));
}

void compose_row(GridPixels& pixels, Band band, float row_top, const tab::RowDisplay& row, Colour background,
                 const ComposeFont& font) {
    fill_band(pixels, band, background);
    if (band.bottom <= band.top) return;
    const float ppp = font.ppp, ch = font.cell_height * ppp, y1 = row_top + ch;
    for (const auto& bg : row.backgrounds)
        fill(pixels, band, bg.x * ppp, row_top, (bg.x + bg.width) * ppp, y1, bg.colour);
    for (const auto& run : row.texts) text_run(pixels, band, row_top, run, row, font);
    for (const auto& line : row.lines) {
        const float y = row_top + line.y * ppp;
        fill(pixels, band, line.x * ppp, y, (line.x + line.width) * ppp, y + ppp, line.colour);
    }
    for (const auto& g : row.glyphs) vga_glyph(pixels, band, row_top, ch, g, row.line_attr, ppp);
}

}  // namespace tarnwick::ui
