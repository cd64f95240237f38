/*
 * Tests that sixel data decodes to RGBA images and that finished images are placed on a Screen.
 * Decoder cases call new_sixel_parser, sixel_parse and sixel_finish directly. Placement cases go
 * through show, which calls sixel_hook, sixel_put and sixel_unhook in that order, and then check
 * the screen's image list, the image fragments on grid rows, the cursor and the scrollback. The
 * last test runs img2sixel, when it is installed, and decodes its output.
 */
#include "screen_support.hpp"
#include "support/fixtures.hpp"

#include "base/process.hpp"

#include <array>
#include <fstream>

namespace tarnwick::vt100 {
namespace {

using Rgba = std::array<uint8_t, 4>;

// Pixels are stored row-major with four bytes each, so (x, y) starts at byte (y * width + x) * 4.
// In a 25-pixel-wide image, (3, 2) starts at byte 212. Callers must keep x below width and y below
// height.
Rgba pixel(const SixelImage& img, uint32_t x, uint32_t y) {
    const uint8_t* p = img.pixels.data() + (size_t{y} * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Runs a fresh parser over all of data in one call; nullopt means no image came out.
std::optional<SixelImage> decode(uint16_t background_select, std::string_view data) {
    SixelParser p = new_sixel_parser(background_select);
    sixel_parse(p, data);
    return sixel_finish(p);
}

// Each case must yield an image exactly when it gives a size, and every image must hold width *
// height * 4 bytes. Traced sizes: "!3~~" is three columns plus one, so 4 wide; aspect 2 stretches
// a six-pixel sixel to 12 rows; aspect 50 is capped at 10, giving 60 rows.
TEST(Sixel, DecoderTable) {
    struct Probe {
        uint32_t x, y;
        Rgba rgba;
    };
    struct Case {
        const char* name;
        uint16_t background_select;
        std::string data;
        std::optional<std::pair<uint32_t, uint32_t>> size;  // none: no image
        std::vector<Probe> probes;
    };
    const Rgba blue{51, 51, 204, 255};  // register 1 of the default map: 20%, 20%, 80%
    const Rgba red{255, 0, 0, 255};
    // Cases with background_select 1 leave unpainted pixels at this value, while 0 fills them with
    // register 0.
    const Rgba clear{0, 0, 0, 0};
    // In "painting below 4096 fails", aspect 10 makes each band 60 pixels high, and 69 graphics
    // new lines put the next band at row 4140, past the 4096 limit.
    const Case cases[] = {
        {"one column in register 1", 0, "#1~", {{1, 6}}, {{0, 0, blue}, {0, 5, blue}}},
        {"only an advance has no height", 1, "?", std::nullopt, {}},
        {"raster size alone is transparent", 1, "\"1;1;20;20?", {{20, 20}}, {{0, 0, clear}, {19, 19, clear}}},
        {"opaque background takes register 0", 0, "\"1;1;4;8#1~", {{4, 8}}, {{0, 0, blue}, {3, 7, {0, 0, 0, 255}}}},
        {"aspect 2 paints twelve rows", 0, "\"2;1#1~", {{1, 12}}, {{0, 11, blue}}},
        {"aspect 1;2 rounds to 1", 0, "\"1;2~", {{1, 6}}, {}},
        {"aspect 50;1 stops at 10", 0, "\"50;1~", {{1, 60}}, {}},
        {"aspect with zero is 1", 0, "\"0;5~", {{1, 6}}, {}},
        {"repeat 5", 0, "!5~", {{5, 6}}, {}},
        {"repeat 0 is one column", 0, "!0~", {{1, 6}}, {}},
        {"repeat applies to one byte", 0, "!3~~", {{4, 6}}, {}},
        {"RGB register 300", 0, "#300;2;100;0;0~", {{1, 6}}, {{0, 0, red}}},
        {"register above 1023 ignored", 0, "#1#1200;2;0;0;0~", {{1, 6}}, {{0, 0, blue}}},
        {"HLS red", 0, "#2;1;120;50;100~", {{1, 6}}, {{0, 0, red}}},
        {"HLS grey without saturation", 0, "#2;1;0;50;0~", {{1, 6}}, {{0, 0, {128, 128, 128, 255}}}},
        {"bits pick pixel rows", 1, "#1A", {{1, 2}}, {{0, 0, clear}, {0, 1, blue}}},
        {"graphics new line", 0, "~-~", {{1, 12}}, {}},
        {"carriage return overpaints", 1, "#1~$#300;2;100;0;0@", {{1, 6}}, {{0, 0, red}, {0, 1, blue}}},
        {"run to 4096 fits", 0, "!4096~", {{4096, 6}}, {}},
        {"run to 4097 fails", 0, "!4096~~", std::nullopt, {}},
        {"raster above 4096 fails", 0, "\"1;1;4097;1~", std::nullopt, {}},
        {"painting below 4096 fails", 0, "\"10;1" + std::string(69, '-') + "~", std::nullopt, {}},
        {"huge parameters stop", 0, "!99999999999~#99999999999;2;1;1;1", std::nullopt, {}},
        {"ninth parameter ignored", 0, "#7;2;100;0;0;1;1;1;1;1~", {{1, 6}}, {{0, 0, red}}},
        {"unfinished raster applied at the end", 0, "~\"1;1;3;9", {{3, 9}}, {}},
        {"noise ignored", 0, "\r\n #1 ~ \x1b", {{1, 6}}, {{0, 0, blue}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SixelImage> img = decode(c.background_select, c.data);
        ASSERT_EQ(img.has_value(), c.size.has_value());
        if (!img) continue;
        EXPECT_EQ(img->width, c.size->first);
        EXPECT_EQ(img->height, c.size->second);
        EXPECT_EQ(img->pixels.size(), size_t{img->width} * img->height * 4);
        for (const Probe& p : c.probes) EXPECT_EQ(pixel(*img, p.x, p.y), p.rgba) << p.x << "," << p.y;
    }
}

// The expected widths trace the growth: one column gives a 64 by 64 canvas. Needing 101 columns
// doubles it to 128. Needing 3101, more than double, takes exactly 3101. Needing 4091, where
// double would be 6202, stops at 4096.
TEST(Sixel, CanvasGrowsGeometrically) {
    SixelParser p = new_sixel_parser(0);
    sixel_parse(p, "~");
    EXPECT_EQ(p.canvas_width, 64u);
    EXPECT_EQ(p.canvas_height, 64u);
    sixel_parse(p, "!100~");
    EXPECT_EQ(p.canvas_width, 128u);
    sixel_parse(p, "!3000~");
    EXPECT_EQ(p.canvas_width, 3101u);
    sixel_parse(p, "!990~");
    EXPECT_EQ(p.canvas_width, 4096u);
}

// Background_select defaults to 0, so the background is opaque unless a caller asks otherwise.
void show(Screen& s, std::string_view data, uint16_t background_select = 0) {
    s.sixel_hook(background_select);
    s.sixel_put(data);
    s.sixel_unhook();
}

// A picture 100 pixels high: five rows of 20-pixel cells.
const std::string five_rows = "\"1;1;25;100#1!25~";

// The asserts expect cells of 10 by 20 pixels, so the 25-pixel picture covers 3 columns and five
// rows. At the bottom with scrolling, the screen scrolls four times: the fragments land on rows 5
// to 9, and four rows enter scrollback. Without scrolling, it is drawn from the top-left and the
// cursor stays put. A cursor at column 20 is placed at 19, and a picture at the last column is cut
// to one cell.
TEST(SixelPlacement, PlacementTable) {
    struct Case {
        const char* name;
        bool scrolling;
        Pos cursor;
        std::string data;
        Pos want_cursor;
        std::vector<std::pair<uint16_t, ImageFragment>> want_fragments;  // row, fragment (id 0 = the image's)
        size_t want_scrollback;
    };
    const Case cases[] = {
        {"one cell at the cursor", true, {2, 3}, "#1~", {2, 3}, {{2, {0, 3, 1, 0}}}, 0},
        {"five rows scroll at the bottom", true, {9, 4}, five_rows, {9, 4},
         {{5, {0, 4, 3, 0}}, {6, {0, 4, 3, 1}}, {9, {0, 4, 3, 4}}}, 4},
        {"five rows without scrolling", false, {9, 4}, five_rows, {9, 4},
         {{0, {0, 0, 3, 0}}, {4, {0, 0, 3, 4}}}, 0},
        {"cut at the right edge", true, {0, 19}, "!45~", {0, 19}, {{0, {0, 19, 1, 0}}}, 0},
        {"pending wrap column", true, {0, 20}, "#1~", {0, 19}, {{0, {0, 19, 1, 0}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(10, 20, 100);
        s.sixel_scrolling = c.scrolling;
        s.grid.pos = c.cursor;
        show(s, c.data);
        ASSERT_EQ(s.images.size(), 1u);
        uint64_t id = s.images.back().image_id;
        EXPECT_EQ(s.images.back().image->cell_width, 10);
        EXPECT_EQ(s.images.back().image->cell_height, 20);
        EXPECT_EQ(s.grid.pos, c.want_cursor);
        // Frag is a copy made on each pass, so the real image id can be filled in before
        // comparing.
        for (auto [row, frag] : c.want_fragments) {
            frag.image_id = id;
            EXPECT_EQ(s.grid.row(row).images, std::vector<ImageFragment>{frag}) << "row " << row;
        }
        EXPECT_EQ(s.grid.scrollback_size(), c.want_scrollback);
        EXPECT_SOUND(s);
    }
}

// A second screen gets a larger id, so numbering runs across screens. After 256 more images, the
// count stays at 256 and the first is gone.
TEST(SixelPlacement, ImagesAreNumberedOnceAndTheOldestDropped) {
    Screen s(10, 20, 0);
    Screen other(10, 20, 0);
    show(s, "~");
    show(other, "~");
    EXPECT_GT(other.images.back().image_id, s.images.back().image_id);
    uint64_t first = s.images.front().image_id;
    for (int i = 0; i < 256; ++i) show(s, "~");
    EXPECT_EQ(s.images.size(), 256u);
    EXPECT_NE(s.images.front().image_id, first);
    // The pixel budget keeps at least the newest image, however large.
    show(s, "\"1;1;4096;2500~");
    show(s, "\"1;1;4096;2500~");
    EXPECT_EQ(s.images.size(), 1u);
    EXPECT_SOUND(s);
}

// The 25-pixel picture covers columns 0 to 2, so printing at column 2 removes its fragment from
// row 0.
TEST(SixelPlacement, TextOverAPictureRemovesItsFragment) {
    Screen s(4, 20, 0);
    show(s, "!25~");
    ASSERT_EQ(s.grid.row(0).images.size(), 1u);
    s.grid.pos = {0, 2};
    testing::feed(s, "x");
    EXPECT_TRUE(s.grid.row(0).images.empty());
}

// A second hook before unhook drops the first string's data, so unhook makes no image. Full_reset
// clears the pending parser, so a later unhook also adds nothing.
TEST(SixelPlacement, NewStringDiscardsTheUnfinishedOne) {
    Screen s(4, 20, 0);
    s.sixel_hook(0);
    s.sixel_put("#1~");
    s.sixel_hook(0);
    s.sixel_unhook();
    EXPECT_TRUE(s.images.empty());
    s.sixel_hook(0);
    s.sixel_put("~");
    s.full_reset();
    EXPECT_EQ(s.sixel, nullptr);
    s.sixel_unhook();
    EXPECT_TRUE(s.images.empty());
}

// The real encoder: img2sixel turns a generated picture into a sixel string that must decode
// to the picture's size with its colours close to the originals.
TEST(PeerImg2sixel, DecodesToTheRasterSize) {
    // An empty path means the program is not available, and the test then returns without checking
    // anything.
    std::string img2sixel = tarnwick::testing::require_program("img2sixel", "libsixel-bin");
    if (img2sixel.empty()) return;
    tarnwick::testing::TempDir dir;
    const uint32_t w = 37, h = 23;
    // This is a binary PPM: a text header, then three bytes per pixel. Red is 255 for x < 18 and
    // green is 255 for y < 11, so the corners are yellow, green, red and black.
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) ppm += {char(x < w / 2 ? 255 : 0), char(y < h / 2 ? 255 : 0), char(0)};
    auto file = dir.write("picture.ppm", ppm);
    base::ProcessSpec spec;
    spec.argv = {img2sixel, file.string()};
    spec.time_limit = std::chrono::seconds(30);
    auto run = base::run_process(spec);
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_TRUE(run->success()) << run->err;
    std::string_view out = run->out;
    // The output is a DCS string; the sixel data lies between the 'q' and the closing ESC
    // backslash.
    size_t q = out.find('q');
    ASSERT_TRUE(out.starts_with("\x1bP") && q != std::string_view::npos);
    size_t end = out.rfind("\x1b\\");
    ASSERT_NE(end, std::string_view::npos);

    Screen s(24, 80, 0);
    show(s, out.substr(q + 1, end - q - 1));
    ASSERT_EQ(s.images.size(), 1u);
    const SixelImage& img = *s.images.back().image;
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    // Each channel may differ from the expected colour by at most 8.
    auto near = [](Rgba a, Rgba b) {
        for (int i = 0; i < 4; ++i)
            if (std::abs(a[i] - b[i]) > 8) return false;
        return true;
    };
    EXPECT_TRUE(near(pixel(img, 0, 0), {255, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(img, w - 1, 0), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(img, 0, h - 1), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(img, w - 1, h - 1), {0, 0, 0, 255}));
    // The 23-pixel height spills into row 1, and the 37 pixels round up to 4 columns of 10.
    EXPECT_EQ(s.grid.row(1).images.size(), 1u);
    EXPECT_EQ(s.grid.row(1).images[0].width, 4);
    EXPECT_SOUND(s);
}

}  // namespace
}  // namespace tarnwick::vt100
