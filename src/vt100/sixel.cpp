/*
 * Decodes sixel picture data into a canvas of packed 0xRRGGBBAA pixels, turns the canvas into an
 * RGBA image and attaches that image to screen rows. A SixelParser holds all decoding state: the
 * pending command and its parameters, the drawing position, the current colour, the palette, the
 * painted extent and a failed flag. The buffer form of sixel_parse alternates between fast_run,
 * which paints data bytes and repeats in a tight loop, and the single-byte sixel_parse for
 * everything else. sixel_finish applies any pending command, sizes and converts the image, and
 * place_image stores it on the screen. Canvas buffers are recycled through one spare buffer per
 * thread.
 */
#include "vt100/sixel.hpp"

#include "vt100/screen.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tarnwick::vt100 {

namespace {

// Parameters saturate here, so v * 10 + 9 stays far below the uint32_t limit (10,000,009).
constexpr uint32_t max_param = 1'000'000;

// The low byte is alpha 0xFF, which marks a pixel as painted: a zeroed canvas pixel has alpha 0,
// and to_rgba shows the background there.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) { return r << 24 | g << 16 | b << 8 | 0xFF; }
// Rounds to the nearest byte after clamping to 100%: 80 gives (20400 + 50) / 100 = 204, and 20
// gives 51.
constexpr uint32_t percent(uint32_t p) { return (std::min<uint32_t>(p, 100) * 255 + 50) / 100; }
constexpr uint32_t rgb_percent(uint32_t r, uint32_t g, uint32_t b) { return rgba(percent(r), percent(g), percent(b)); }

// The VT340's default colour map, in percent.
constexpr uint8_t vt340_colors[16][3] = {
    {0, 0, 0},    {20, 20, 80}, {80, 13, 13}, {20, 80, 20}, {80, 20, 80}, {20, 80, 80}, {80, 80, 20}, {53, 53, 53},
    {26, 26, 26}, {33, 33, 60}, {60, 26, 26}, {33, 60, 33}, {60, 33, 60}, {33, 60, 60}, {60, 60, 33}, {80, 80, 80},
};

// Standard HSL to RGB conversion after rotating the hue. Sixel hue 120, lightness 50, saturation
// 100 gives h = 0, q = 1, p = 0, so r = channel(1/3) = 1, g = channel(0) = 0, b = channel(2/3) =
// 0: pure red.
uint32_t hls_color(uint32_t hue, uint32_t lightness, uint32_t saturation) {
    // Sixel hues put blue at 0 and red at 120; the usual wheel has red at 0.
    double h = ((hue % 360) + 240) % 360 / 360.0;
    double l = std::min<uint32_t>(lightness, 100) / 100.0;
    double s = std::min<uint32_t>(saturation, 100) / 100.0;
    double r = l, g = l, b = l;
    // With zero saturation the colour stays the grey of the lightness.
    if (s > 0) {
        double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        double p = 2 * l - q;
        auto channel = [&](double t) {
            if (t < 0) t += 1;
            if (t > 1) t -= 1;
            if (t < 1.0 / 6) return p + (q - p) * 6 * t;
            if (t < 0.5) return q;
            if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
            return p;
        };
        r = channel(h + 1.0 / 3);
        g = channel(h);
        b = channel(h - 1.0 / 3);
    }
    // Rounds to the nearest byte and clamps any overshoot to 0..255.
    auto byte = [](double v) { return static_cast<uint32_t>(std::clamp<long>(std::lround(v * 255), 0, 255)); };
    return rgba(byte(r), byte(g), byte(b));
}

// Each side that must grow at least doubles and is at least 64, capped at sixel_max_side. A 0x0
// canvas needing 10x6 becomes 64x64; a 64-wide one needing 70 becomes 128 wide. Old rows are
// copied into the top left of a zeroed canvas, so unpainted pixels stay transparent.
void grow_canvas(SixelParser& p, uint32_t w, uint32_t h) {
    auto grown = [](uint32_t need, uint32_t have) {
        if (need <= have) return have;
        return std::min(std::max({need, have * 2, 64u}), sixel_max_side);
    };
    uint32_t nw = grown(w, p.canvas_width);
    uint32_t nh = grown(h, p.canvas_height);
    // Nothing to copy when neither side needs to grow.
    if (nw == p.canvas_width && nh == p.canvas_height) return;
    SixelCanvas canvas;
    canvas.resize_zeroed(size_t{nw} * nh);
    for (uint32_t y = 0; y < p.canvas_height; ++y)
        std::copy_n(p.canvas.data() + size_t{y} * p.canvas_width, p.canvas_width, canvas.data() + size_t{y} * nw);
    p.canvas = std::move(canvas);
    p.canvas_width = nw;
    p.canvas_height = nh;
}

// Parameters that were not given read as 0.
uint32_t param(const SixelParser& p, int i) { return i < p.param_count ? p.params[i] : 0; }

// The command is cleared before it is applied, so it takes effect exactly once.
void apply_command(SixelParser& p) {
    SixelCommand command = p.command;
    p.command = SixelCommand::None;
    switch (command) {
    case SixelCommand::None: break;
    case SixelCommand::Raster: {
        // A raster command with no second parameter resets the aspect and the declared size.
        if (p.param_count < 2) {
            p.pixel_aspect = 1;
            p.raster_width = p.raster_height = 0;
            break;
        }
        uint32_t pan = param(p, 0), pad = param(p, 1);
        // Aspect is Pan / Pad rounded and clamped to 1..10: 2;1 gives 2, 5;2 gives (5 + 1) / 2 =
        // 3, 1;2 gives 1.
        p.pixel_aspect = pan == 0 || pad == 0 ? 1 : std::clamp<uint32_t>((pan + pad / 2) / pad, 1, 10);
        uint32_t ph = param(p, 2), pv = param(p, 3);
        // A declared size beyond the maximum fails the whole picture.
        if (ph > sixel_max_side || pv > sixel_max_side) {
            p.failed = true;
            break;
        }
        p.raster_width = ph;
        p.raster_height = pv;
        // The canvas is grown to the declared size at once, so painting inside it needs no further
        // growth.
        if (ph > 0 && pv > 0) grow_canvas(p, ph, pv);
        break;
    }
    case SixelCommand::Color: {
        uint32_t pc = param(p, 0);
        // An out-of-range register is ignored and the current colour is left alone.
        if (pc >= p.palette.size()) break;
        // Pu 2 defines the register in RGB percent and Pu 1 in HLS; other Pu values, or fewer
        // parameters, just select the register.
        if (p.param_count >= 5) {
            uint32_t pu = param(p, 1);
            if (pu == 2) p.palette[pc] = rgb_percent(param(p, 2), param(p, 3), param(p, 4));
            else if (pu == 1) p.palette[pc] = hls_color(param(p, 2), param(p, 3), param(p, 4));
        }
        p.current_color = p.palette[pc];
        break;
    }
    // A count of 0 repeats once.
    case SixelCommand::Repeat: p.repeat = param(p, 0) == 0 ? 1 : param(p, 0); break;
    }
}

// Paints the set bits of one data byte over columns x to end - 1 of the current band.
void paint(SixelParser& p, uint32_t bits, uint32_t end) {
    // Each bit covers `aspect` pixel rows, so the band is 6 * aspect pixels tall.
    const uint32_t aspect = p.pixel_aspect;
    const uint32_t band = 6 * aspect;
    if (p.y + band > sixel_max_side) {
        p.failed = true;
        return;
    }
    if (end > p.canvas_width || p.y + band > p.canvas_height) grow_canvas(p, end, p.y + band);
    const size_t stride = p.canvas_width;
    uint32_t* top = p.canvas.data() + size_t{p.y} * stride;
    const uint32_t color = p.current_color;
    // Callers never pass zero bits ('?' is skipped), so clz is defined. Bits 0b000101 give highest
    // = 2, and with aspect 2 max_y becomes at least y + 6.
    const uint32_t highest = 31 - static_cast<uint32_t>(__builtin_clz(bits));
    p.max_y = std::max(p.max_y, p.y + (highest + 1) * aspect);
    if (aspect == 1 && end == p.x + 1) {
        // The common case: one column, one pixel row per bit.
        for (; bits; bits &= bits - 1) top[size_t(__builtin_ctz(bits)) * stride + p.x] = color;
        return;
    }
    // Otherwise bit i fills pixel rows i * aspect through i * aspect + aspect - 1 across columns x
    // to end - 1.
    for (; bits; bits &= bits - 1) {
        uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
        for (uint32_t k = 0; k < aspect; ++k) {
            uint32_t* line = top + size_t(i * aspect + k) * stride;
            std::fill(line + p.x, line + end, color);
        }
    }
}

// A data byte: six pixels high, `repeat` columns wide.
inline void data_byte(SixelParser& p, uint8_t byte) {
    uint32_t end = p.x + p.repeat;  // x <= 4096 and repeat <= 1,000,000
    // A repeat count applies to the next data byte only.
    p.repeat = 1;
    if (end > sixel_max_side) {
        p.failed = true;
        return;
    }
    // '?' carries no bits and only moves the position.
    if (byte != '?') {
        paint(p, byte - 0x3Fu, end);
        if (p.failed) return;
    }
    p.x = end;
    p.max_x = std::max(p.max_x, end);
}

}  // namespace

namespace {

// The spare buffer of a thread, freed when that thread ends.
struct SpareCanvas {
    uint32_t* pixels = nullptr;
    size_t capacity = 0;
    ~SpareCanvas() { std::free(pixels); }
};
thread_local SpareCanvas spare_canvas;

}  // namespace

// A thread keeps at most one spare canvas, and none above 16 MB.
constexpr size_t max_spare_pixels = 4 * 1024 * 1024;

SixelCanvas::~SixelCanvas() {
    if (!pixels_) return;
    // The buffer becomes the spare only if it is larger than the current spare and within the size
    // cap; the smaller spare is freed.
    if (capacity_ > spare_canvas.capacity && capacity_ <= max_spare_pixels) {
        std::free(spare_canvas.pixels);
        spare_canvas.pixels = pixels_;
        spare_canvas.capacity = capacity_;
    } else {
        std::free(pixels_);
    }
}

// The spare is taken before the old buffer is released, so the old buffer, dropped when `fresh` is
// destroyed after the swap, can become the next spare. The contents are not kept: all `count`
// pixels are zeroed.
void SixelCanvas::resize_zeroed(size_t count) {
    SixelCanvas fresh;
    if (spare_canvas.pixels && spare_canvas.capacity >= count) {
        fresh.pixels_ = std::exchange(spare_canvas.pixels, nullptr);
        fresh.capacity_ = std::exchange(spare_canvas.capacity, 0);
        std::memset(fresh.pixels_, 0, count * sizeof(uint32_t));
    } else {
        // At least one pixel is allocated, so a zero count still gives a non-null buffer.
        fresh.pixels_ = static_cast<uint32_t*>(std::calloc(count ? count : 1, sizeof(uint32_t)));
        if (!fresh.pixels_) throw std::bad_alloc();
        fresh.capacity_ = count;
    }
    fresh.size_ = count;
    swap(fresh);
}

uint64_t next_image_id() {
    static std::atomic<uint64_t> counter{1};
    // Ids start at 1 and are unique across threads; only the increment needs to be atomic.
    return counter.fetch_add(1, std::memory_order_relaxed);
}

SixelParser new_sixel_parser(uint16_t background_select) {
    SixelParser p;
    for (size_t i = 0; i < p.palette.size(); ++i)
        p.palette[i] = i < 16 ? rgb_percent(vt340_colors[i][0], vt340_colors[i][1], vt340_colors[i][2]) : rgba(0, 0, 0);
    p.current_color = p.palette[0];
    // Background select 1 leaves unpainted pixels transparent in the finished image.
    p.transparent_background = background_select == 1;
    return p;
}

void sixel_parse(SixelParser& p, uint8_t byte) {
    // After a failure every byte is ignored; sixel_finish then returns no image.
    if (p.failed) return;
    // While a command is pending, digits and ';' build its parameters. Any other byte applies the
    // command first and is then handled as usual below.
    if (p.command != SixelCommand::None) {
        if (byte >= '0' && byte <= '9') {
            if (p.param_count > 0) {
                uint32_t& v = p.params[p.param_count - 1];
                v = std::min(v * 10 + (byte - '0'), max_param);
            }
            return;
        }
        if (byte == ';') {
            if (p.param_count < p.params.size()) p.params[p.param_count++] = 0;
            return;
        }
        apply_command(p);
        if (p.failed) return;
    }
    auto start = [&](SixelCommand c) {
        p.command = c;
        // A command always starts with one parameter of 0, so digits have a slot to go into.
        p.params[0] = 0;
        p.param_count = 1;
    };
    switch (byte) {
    case '!': start(SixelCommand::Repeat); return;
    case '"': start(SixelCommand::Raster); return;
    case '#': start(SixelCommand::Color); return;
    case '$': p.x = 0; return;
    // A graphics new line moves down one band, 6 * aspect pixels, and back to column 0.
    case '-':
        p.x = 0;
        // Far past the largest picture already; stopping here keeps the sum from overflowing.
        p.y = std::min(p.y + 6 * p.pixel_aspect, 2 * sixel_max_side);
        return;
    default: break;
    }
    // Bytes outside the data range, such as line breaks, are ignored.
    if (byte >= 0x3F && byte <= 0x7E) data_byte(p, byte);
}

namespace {

// The hot loops below are written for the compiler to vectorise (clang does so at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#define TARNWICK_VECTORISE __attribute__((optimize("tree-vectorize")))
#else
#define TARNWICK_VECTORISE
#endif

// Red in the highest byte becomes red first in memory; pixels never painted show the background.
TARNWICK_VECTORISE void to_rgba(const uint32_t* __restrict in, uint8_t* __restrict out, uint32_t w, uint32_t background) {
    // bswap turns 0xRRGGBBAA into 0xAABBGGRR, which a little-endian store writes as R, G, B, A.
    for (uint32_t x = 0; x < w; ++x) {
        uint32_t v = in[x];
        v = (v & 0xFF) ? v : background;
        v = __builtin_bswap32(v);
        std::memcpy(out + 4 * x, &v, 4);
    }
}

TARNWICK_VECTORISE void fill_run(uint32_t* __restrict at, size_t len, uint32_t color) {
    for (size_t k = 0; k < len; ++k) at[k] = color;
}

TARNWICK_VECTORISE void paint_rows(uint32_t* __restrict at, size_t stride, const uint8_t* __restrict bytes, size_t len, uint32_t color) {
    for (uint32_t i = 0; i < 6; ++i, at += stride) {
        for (size_t k = 0; k < len; ++k) {
            // A set bit gives keep = 0 and takes the colour; a clear bit gives keep = all ones and
            // keeps the old pixel, so there is no branch.
            uint32_t keep = ((bytes[k] - 0x3Fu) >> i & 1) - 1;  // all ones where the bit is clear
            at[k] = (color & ~keep) | (at[k] & keep);
        }
    }
}

// Data bytes and repeats are nearly all of a picture. While they paint single pixel rows inside
// the canvas, they run here with the decoder's state in locals; anything else (commands, growth,
// a taller pixel aspect, a repeat split between two calls) takes the byte-by-byte path.
const uint8_t* fast_run(SixelParser& p, const uint8_t* s, const uint8_t* e) {
    // Returning `s` unchanged sends the byte to the byte-by-byte path.
    if (p.command != SixelCommand::None || p.failed || p.pixel_aspect != 1 || p.y + 6 > p.canvas_height) return s;
    const size_t stride = p.canvas_width;
    uint32_t* const top = p.canvas.data() + size_t{p.y} * stride;
    const uint32_t color = p.current_color;
    const uint32_t width = p.canvas_width;
    // `rows` is the painted height measured from the band top, starting from what is already
    // painted.
    uint32_t x = p.x, rows = p.max_y > p.y ? p.max_y - p.y : 0;
    while (s < e) {
        uint32_t b = *s;
        uint32_t run = 1;
        const uint8_t* next = s + 1;
        if (b == '!') {
            // A repeat whose count and data byte are both here.
            const uint8_t* d = next;
            uint32_t n = 0;
            while (d < e && *d >= '0' && *d <= '9' && n < 100000) n = n * 10 + (*d++ - '0');
            // A repeat that is cut off by the end of the buffer or not followed by a data byte
            // goes back to the slow path, starting at '!'.
            if (d >= e || *d < 0x3F || *d > 0x7E) break;
            run = n == 0 ? 1 : n;
            b = *d;
            next = d + 1;
        } else if (b < 0x3F || b > 0x7E) {
            break;
        } else {
            // A stretch of single data bytes is painted row by row: each pixel row takes its bit
            // from every byte without a branch, which suits the random bits of a picture.
            const uint8_t* d = s;
            // The stretch stops at the canvas's right edge, so paint_rows writes only inside the
            // row.
            const uint8_t* limit = s + std::min<size_t>(size_t(e - s), width - x);
            uint32_t any = 0;
            while (d < limit && *d >= 0x3F && *d <= 0x7E) any |= *d++ - 0x3Fu;
            const size_t len = size_t(d - s);
            // A stretch of one byte goes on to the single-byte code below with run = 1; a stretch
            // of zero bytes, at the right edge, breaks there.
            if (len > 1) {
                if (any) rows = std::max(rows, 32 - static_cast<uint32_t>(__builtin_clz(any)));
                paint_rows(top + x, stride, s, len, color);
                x += static_cast<uint32_t>(len);
                s = d;
                continue;
            }
        }
        // A run that would cross the right edge is left to the slow path, which grows the canvas.
        if (x + run > width) break;
        if (b != '?') {
            uint32_t bits = b - 0x3F;
            rows = std::max(rows, 32 - static_cast<uint32_t>(__builtin_clz(bits)));
            if (run == 1) {
                for (; bits; bits &= bits - 1) top[size_t(__builtin_ctz(bits)) * stride + x] = color;
            } else {
                for (; bits; bits &= bits - 1) fill_run(top + size_t(__builtin_ctz(bits)) * stride + x, run, color);
            }
        }
        x += run;
        s = next;
    }
    // The locals are written back so that the slow path continues from the same state.
    p.x = x;
    p.max_x = std::max(p.max_x, x);
    p.max_y = std::max(p.max_y, p.y + rows);
    return s;
}

}  // namespace

void sixel_parse(SixelParser& p, std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* e = s + bytes.size();
    while (s < e) {
        // fast_run may consume nothing; then exactly one byte goes through the slow path, so the
        // loop always advances.
        s = fast_run(p, s, e);
        if (s < e) sixel_parse(p, *s++);
    }
}

std::optional<SixelImage> sixel_finish(SixelParser& p) {
    // A command still open at the end, such as a trailing raster, takes effect here.
    if (p.command != SixelCommand::None) apply_command(p);
    if (p.failed) return std::nullopt;
    // Size is the larger of the declared and the painted extent: raster 100x50 with painting to
    // 120x36 gives 120x50.
    uint32_t w = std::min(std::max(p.raster_width, p.max_x), sixel_max_side);
    uint32_t h = std::min(std::max(p.max_y, p.raster_height), sixel_max_side);
    if (w == 0 || h == 0) return std::nullopt;
    // Ensures the canvas covers w by h, so every row read below is inside it.
    grow_canvas(p, w, h);
    // A transparent background becomes all-zero bytes, alpha 0 included.
    const uint32_t background = p.transparent_background ? 0 : p.palette[0];
    SixelImage image;
    image.width = w;
    image.height = h;
    image.pixels.resize(size_t{w} * h * 4);
    uint8_t* out = image.pixels.data();
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t* line = p.canvas.data() + size_t{y} * p.canvas_width;
        to_rgba(line, out, w, background);
        out += size_t{w} * 4;
    }
    return image;
}

void place_image(Screen& screen, SixelImage image) {
    Grid& g = screen.active_grid();
    // A cell size of at least 1 keeps the divisions below from dividing by zero.
    const uint16_t cw = std::max<uint16_t>(screen.cell_pixel_size.width, 1);
    const uint16_t ch = std::max<uint16_t>(screen.cell_pixel_size.height, 1);
    // Cells covered, rounded up: 25 pixels in 10-pixel cells take 3 columns.
    const uint32_t c = (image.width + cw - 1) / cw;
    const uint32_t r = (image.height + ch - 1) / ch;
    image.cell_width = cw;
    image.cell_height = ch;

    const uint64_t id = next_image_id();
    screen.images.push_back({id, std::make_shared<const SixelImage>(std::move(image))});
    auto total_pixels = [&] {
        uint64_t sum = 0;
        for (const PlacedImage& p : screen.images) sum += uint64_t{p.image->width} * p.image->height;
        return sum;
    };
    // Oldest images are dropped until both the count and total-pixel limits hold, but the newest
    // image is always kept. The total is recomputed on each pass.
    while (screen.images.size() > 1 && (screen.images.size() > max_images || total_pixels() > max_image_pixels))
        screen.images.pop_front();

    // With no rows the image stays stored but is attached to none.
    if (g.row_count() == 0) return;
    auto attach = [&](Row& row, uint16_t left, uint16_t width, uint16_t band) {
        // Fragments already in those columns are cleared first, so the new image replaces them.
        // `band` is the image's cell row shown in this row.
        remove_fragments(row, left, add16(left, width));
        row.images.push_back({id, left, width, band});
    };
    const uint16_t cols = g.size.cols;
    if (screen.sixel_scrolling) {
        uint16_t left = std::min<uint16_t>(g.pos.col, cols - 1);
        // Width is clipped to the columns right of `left` but kept at least 1.
        uint16_t width = static_cast<uint16_t>(std::max<uint32_t>(std::min<uint32_t>(cols - left, c), 1));
        attach(g.cursor_row(), left, width, 0);
        // Each further band is attached to the cursor row reached after another index(1) call.
        for (uint32_t i = 1; i < r; ++i) {
            g.index(1);
            attach(g.cursor_row(), left, width, static_cast<uint16_t>(i));
        }
        g.pos.col = std::min<uint16_t>(left, cols - 1);
        g.double_width_clamp();
    } else {
        // Without sixel scrolling, the image is placed from the grid's top left and clipped to its
        // rows and columns.
        uint16_t width = static_cast<uint16_t>(std::max<uint32_t>(std::min<uint32_t>(cols, c), 1));
        uint32_t rows = std::min<uint32_t>(g.row_count(), r);
        for (uint32_t i = 0; i < rows; ++i) attach(g.row(static_cast<uint16_t>(i)), 0, width, static_cast<uint16_t>(i));
    }
}

}  // namespace tarnwick::vt100
