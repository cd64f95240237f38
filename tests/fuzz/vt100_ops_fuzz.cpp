// Every screen operation in any order with any arguments: each byte picks an operation and the
// next bytes its arguments. The screen must stay sound after each one, and every row stored in
// the scrollback must decode.
#include "vt100/screen.hpp"
#include "vt100_fuzz_input.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace tarnwick::vt100;

using fuzz::Input;

// The op number says which operation broke an invariant; -1 marks the checks after the loop.
void fail(const std::string& why, int op) {
    std::fprintf(stderr, "after op %d: %s\n", op, why.c_str());
    std::abort();
}

// Indexed by a byte % 16. Besides plain, wide, combining and emoji characters, it holds 0x85 (a C1
// control), 0x110000 (above the Unicode range) and 0xD800 (a surrogate), none of them valid
// printable scalars.
const char32_t sample_chars[] = {U'a', U' ', U'#', U'q', U'\u00E9', U'\u0301', U'\u4E2D', U'\U0001F600',
                                 U'\uFE0F', U'\uFFFD', 0x85, 0x110000, 0xD800, U'\uFF21', U'x', U'~'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, data + size};
    // Rows 1 to 12, columns 1 to 30, scrollback 0 to 5 rows; Input::byte returns 0 once the data
    // runs out.
    Screen s(static_cast<uint16_t>(1 + in.byte() % 12), static_cast<uint16_t>(1 + in.byte() % 30), in.byte() % 6);
    while (in.p < in.e) {
        int op = in.byte() % 48;
        // The grid is fetched again on every step because ops 38, 39 and 41 can change which grid
        // is active.
        Grid& g = s.active_grid();
        switch (op) {
        case 0: s.print(sample_chars[in.byte() % 16]); break;
        case 1: s.print_run("hello, world"); break;
        case 2: s.execute(in.byte() % 0x20); break;
        case 3: g.cursor_up(in.count()); break;
        case 4: g.cursor_down(in.count()); break;
        case 5: g.cursor_forward(in.count()); break;
        case 6: g.cursor_back(in.count()); break;
        case 7: g.set_pos(in.small(), in.small()); break;
        case 8: g.set_col(in.small()); break;
        case 9: g.set_row(in.small()); break;
        case 10: g.set_scroll_region(in.small(), in.small()); break;
        case 11: g.set_margins(in.small(), in.small()); break;
        case 12: g.set_origin_mode(in.byte() & 1); break;
        case 13: g.index(in.count()); break;
        case 14: g.reverse_index(in.count()); break;
        case 15: g.scroll_up(in.count()); break;
        case 16: g.scroll_down(in.count()); break;
        case 17: g.insert_lines(in.count()); break;
        case 18: g.delete_lines(in.count()); break;
        case 19: g.insert_chars(in.count()); break;
        case 20: g.delete_chars(in.count()); break;
        case 21: g.erase_chars(in.count(), s.attrs); break;
        case 22: g.erase_in_display(in.byte() % 5, s.attrs); break;
        case 23: g.erase_in_line(in.byte() % 4, s.attrs); break;
        case 24: g.selective_erase_in_display(in.byte() % 4); break;
        case 25: g.selective_erase_in_line(in.byte() % 4); break;
        case 26: g.set_line_attr(static_cast<LineAttr>(in.byte() % 4)); break;
        case 27: g.fill_with_e(); break;
        case 28: g.save_cursor(); break;
        case 29: g.restore_cursor(); break;
        case 30: s.set_size(in.small(), in.small()); break;
        // Only 80 or 132 columns, much wider than the starting sizes of at most 30.
        case 31: s.set_columns(in.byte() & 1 ? 132 : 80); break;
        case 32: s.tab_forward(in.count()); break;
        case 33: s.tab_back(in.count()); break;
        case 34: s.clear_tab_stops(in.byte() % 6); break;
        case 35: s.repeat_last_char(in.count()); break;
        case 36: s.full_save(); break;
        case 37: s.full_restore(); break;
        case 38: s.enter_alternate_screen(); break;
        // The comma joins two assignments in one case, so this op reads two bytes.
        case 39: s.set_mode(alternate_screen, false); break;
        case 40: s.soft_reset(); break;
        case 41: s.full_reset(); break;
        case 42: s.autowrap = in.byte() & 1; break;
        case 43: s.insert_mode = in.byte() & 1; break;
        case 44: s.attrs.bg = Color::idx(in.byte()), s.attrs.extra = in.byte() & 1; break;
        case 45: s.graphic_sets.g[in.byte() % 4] = static_cast<GraphicSet>(in.byte() % 3); break;
        case 46: {
            s.sixel_hook(in.byte() % 2);
            // A sixel picture whose repeat count comes from the input, from 0 to 255.
            std::string pic = "#1!" + std::to_string(in.byte()) + "~-~~";
            s.sixel_put(pic);
            s.sixel_unhook();
            break;
        }
        // The offset is clamped to the scrollback size, so it never points past the stored rows.
        case 47: g.scrollback_offset = std::min<size_t>(in.byte(), g.scrollback_size()); break;
        }
        // check_invariants returns an empty string when the screen is sound; it runs after every
        // op, so a failure names the op that caused it.
        std::string broken = check_invariants(s);
        if (!broken.empty()) fail(broken, op);
    }
    // Every stored row decodes, and visible texts can be read.
    for (size_t i = 0; i < s.grid.scrollback_size(); ++i) {
        Row r = s.grid.scrollback_row(i);
        if (r.cells.size() != s.grid.scrollback().width(i)) fail("scrollback width", -1);
    }
    // Reads every visible text over the whole row range 0 to 65535 and drains it, only to prove
    // nothing crashes.
    VisibleRowTexts texts = visible_row_texts(s, 0, 65535);
    while (texts.next()) {
    }
    return 0;
}
