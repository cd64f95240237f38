// Any terminal output into a small screen, then the display list of every row, the image bands
// and the cursor: nothing may crash and every shape must lie inside the view's area. Layout:
// rows, columns, a flag byte (bit 0 bitmap font, bit 1 selection, bit 2 find), then the output.
#include "tab/cell_display.hpp"
#include "vt100/emulator.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarnwick;

namespace {

void inside(float x, float width, float limit) {
    if (!(x >= -0.001f) || !(width >= 0) || !(x + width <= limit + 0.001f)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const auto rows = static_cast<uint16_t>(1 + data[0] % 16);
    const auto cols = static_cast<uint16_t>(1 + data[1] % 48);
    const uint8_t flags = data[2];
    std::string_view output(reinterpret_cast<const char*>(data + 3), size - 3);

    vt100::Emulator emu(rows, cols, 16);
    emu.screen.cell_pixel_size = {8, 16};
    vt100::feed_screen(emu, output);
    const vt100::Screen& screen = emu.screen;
    const vt100::Grid& grid = screen.active_grid();

    constexpr float cw = 8, ch = 16;
    const float width = cols * cw;
    tab::RowInputs in;
    in.cell_width = cw;
    in.cell_height = ch;
    in.columns = cols;
    in.vga_font = flags & 1;
    in.blink_on = flags & 8;
    if (flags & 2) in.selection = std::pair<uint64_t, uint64_t>(flags % 5, 3 + flags % 40);
    if (flags & 4) in.find = std::pair<uint64_t, uint64_t>(flags % 7, 2 + flags % 9);
    tab::RowDisplay display;
    std::vector<tab::ImageQuad> images;
    for (size_t r = 0; r < grid.buffer_size(); ++r) {
        const vt100::Row row = grid.buffer_row(r);
        tab::build_row_display(row, in, {}, display);
        for (const auto& b : display.backgrounds) inside(b.x, b.width, std::max(width, display.cell_width));
        for (const auto& g : display.glyphs) inside(g.x, g.width, std::max(width, display.cell_width));
        for (const auto& l : display.lines) {
            inside(l.x, l.width, std::max(width, display.cell_width * 2));
            inside(l.y, 1, ch);
        }
        // A double row of one column still draws its one doubled cell; the view clips it.
        const float limit = std::max(width, display.cell_width * 2);
        for (const auto& t : display.texts) inside(t.x, display.cell_width * t.cells, limit);
        images.clear();
        tab::row_image_quads(row, screen.images, cw, ch, images);
        for (const auto& q : images) {
            inside(q.y, q.height, ch);
            if (q.u0 < 0 || q.u1 > 1 || q.v0 < 0 || q.v1 > 1 || q.v0 > q.v1) std::abort();
        }
    }
    tab::CursorInputs cin;
    cin.connected = true;
    cin.cell_width = cw;
    cin.cell_height = ch;
    cin.columns = cols;
    cin.view_rows = rows;
    cin.first_row = grid.scrollback_size();
    if (auto cursor = tab::cursor_display(screen, cin).draw) {
        inside(cursor->x, cursor->width, std::max(width, 2 * cw));
        inside(cursor->y, cursor->height, rows * ch);
    }
    return 0;
}
