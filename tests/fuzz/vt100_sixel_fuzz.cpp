// Sixel strings of any bytes: the decoder must stay within its 4096-pixel bounds, and placing
// what it finished must leave a sound screen. The first bytes choose the screen's set-up.
#include "vt100/screen.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::vt100;
    if (size < 4) return 0;
    Screen screen(static_cast<uint16_t>(1 + data[0] % 12), static_cast<uint16_t>(1 + data[1] % 30), data[2] % 8);
    screen.sixel_scrolling = data[3] & 1;
    screen.cell_pixel_size = {static_cast<uint16_t>(data[3] >> 4), static_cast<uint16_t>((data[3] >> 1) & 7)};
    screen.grid.pos = {static_cast<uint16_t>(data[0] / 12 % screen.grid.size.rows),
                       static_cast<uint16_t>(data[1] / 30 % (screen.grid.size.cols + 1))};
    data += 4;
    size -= 4;

    SixelParser parser = new_sixel_parser(size ? data[0] % 3 : 0);
    for (size_t i = 0; i < size; ++i) {
        sixel_parse(parser, data[i]);
        if (parser.canvas_width > sixel_max_side || parser.canvas_height > sixel_max_side) fail("canvas too large");
        if (parser.canvas.size() != size_t{parser.canvas_width} * parser.canvas_height) fail("canvas size");
        if (parser.pixel_aspect < 1 || parser.pixel_aspect > 10) fail("pixel aspect");
        if (parser.x > sixel_max_side || parser.max_x > sixel_max_side || parser.max_y > sixel_max_side) fail("position");
    }
    std::optional<SixelImage> image = sixel_finish(parser);
    if (image) {
        if (image->width == 0 || image->height == 0 || image->width > sixel_max_side || image->height > sixel_max_side)
            fail("image size");
        if (image->pixels.size() != size_t{image->width} * image->height * 4) fail("pixel count");
        place_image(screen, std::move(*image));
        place_image(screen, SixelImage{{0, 0, 0, 0}, 1, 1, 0, 0});
    }
    std::string broken = check_invariants(screen);
    if (!broken.empty()) fail(broken.c_str());
    return 0;
}
