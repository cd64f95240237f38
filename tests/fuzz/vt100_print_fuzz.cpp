// Text printed in runs (`print_chars`, `print_run`), which may be held back from the cells, against
// the same text printed one character at a time, between any screen operations: both screens
// must end with equal rows, cursor and scrollback, stored byte for byte alike. Nothing reads the
// rows until the end, so held-back text meets every operation.
#include "vt100/screen.hpp"
#include "vt100_fuzz_input.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace tarnwick::vt100;

using fuzz::Input;

// Prints the name of the first mismatch or broken invariant, then aborts.
void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

// Indexed by a byte % 16; holds ASCII, a combining accent, a wide character, emoji with a
// variation selector and a skin-tone modifier, a fullwidth letter and a C1 control.
const char32_t sample_chars[] = {U'a', U' ', U'#', U'q', U'\u00E9', U'\u0301', U'\u4E2D', U'\U0001F600',
                                 U'\uFE0F', U'\uFFFD', 0x85, U'\u0436', U'\U0001F3FD', U'\uFF21', U'x', U'~'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, data + size};
    // Both screens get the same size, from 1 to 8 rows by 1 to 24 columns, and 0 to 7 scrollback
    // rows.
    const auto rows = static_cast<uint16_t>(1 + in.byte() % 8), cols = static_cast<uint16_t>(1 + in.byte() % 24);
    const size_t kept = in.byte() % 8;
    Screen runs(rows, cols, kept), single(rows, cols, kept);
    // Every argument is read from the input before both runs, so the two screens get identical
    // values; reading inside act would make the second screen consume different bytes.
    auto both = [&](auto&& act) {
        act(runs);
        act(single);
    };
    while (in.p < in.e) {
        // Ops 0 to 3 all print decoded text, so about a sixth of steps print runs.
        const int op = in.byte() % 24;
        switch (op) {
        case 0:
        case 1:
        case 2:
        case 3: {  // decoded text, mostly
            std::u32string text;
            // 1 to 24 characters, each costing one more input byte; runs takes them as one
            // print_chars call, single takes them one at a time.
            for (int n = 1 + in.byte() % 24; n > 0; --n) text += sample_chars[in.byte() % 16];
            runs.print_chars(text);
            for (char32_t ch : text) single.print(ch);
            break;
        }
        case 4: {
            // A prefix of 1 to 36 ASCII characters through the byte-run path, compared with single
            // printing each byte as its own character.
            const std::string_view text = std::string_view("0123456789abcdefghijklmnopqrstuvwxyz").substr(0, 1 + in.byte() % 36);
            runs.print_run(text);
            // The cast to unsigned char keeps each byte non-negative before it widens to a
            // character.
            for (char ch : text) single.print(static_cast<unsigned char>(ch));
            break;
        }
        case 5: {
            const uint8_t c = in.byte() % 0x20;
            both([&](Screen& s) { s.execute(c); });
            break;
        }
        case 6: {
            const uint16_t r = in.small(), c = in.small();
            both([&](Screen& s) { s.active_grid().set_pos(r, c); });
            break;
        }
        case 7: {
            const uint16_t m = in.byte() % 4;
            both([&](Screen& s) { s.active_grid().erase_in_line(m, s.attrs); });
            break;
        }
        case 8: {
            const uint16_t m = in.byte() % 5;
            both([&](Screen& s) { s.active_grid().erase_in_display(m, s.attrs); });
            break;
        }
        case 9: {
            const uint32_t n = in.count();
            both([&](Screen& s) { s.active_grid().insert_chars(n); });
            break;
        }
        case 10: {
            const uint32_t n = in.count();
            both([&](Screen& s) { s.active_grid().delete_chars(n); });
            break;
        }
        case 11: {
            const uint32_t n = in.count();
            both([&](Screen& s) { s.active_grid().insert_lines(n); });
            break;
        }
        case 12: {
            const uint32_t n = in.count();
            both([&](Screen& s) { s.active_grid().scroll_up(n); });
            break;
        }
        case 13: {
            const uint32_t n = in.count();
            both([&](Screen& s) { s.active_grid().reverse_index(n); });
            break;
        }
        case 14: {
            const uint16_t t = in.small(), b = in.small();
            both([&](Screen& s) { s.active_grid().set_scroll_region(t, b); });
            break;
        }
        case 15: {
            const uint16_t l = in.small(), r = in.small();
            both([&](Screen& s) { s.active_grid().set_margins(l, r); });
            break;
        }
        case 16: {
            const auto a = static_cast<LineAttr>(in.byte() % 4);
            both([&](Screen& s) { s.active_grid().set_line_attr(a); });
            break;
        }
        case 17: {
            const uint16_t r = static_cast<uint16_t>(1 + in.byte() % 8), c = static_cast<uint16_t>(1 + in.byte() % 24);
            // Resizing is kept within the starting ranges so both screens stay small.
            both([&](Screen& s) { s.set_size(r, c); });
            break;
        }
        case 18: {
            const bool on = in.byte() & 1;
            // Switches both screens between the main and alternate grid, so held-back text can
            // meet a grid switch.
            both([&](Screen& s) { on ? s.enter_alternate_screen() : s.set_mode(alternate_screen, false); });
            break;
        }
        case 19: {
            const uint8_t fg = in.byte();
            // An odd byte sets an indexed foreground colour and an even byte resets it, so pending
            // text may carry attributes that change mid-run.
            both([&](Screen& s) { s.attrs.fg = fg & 1 ? Color::idx(fg) : Color{}; });
            break;
        }
        case 20: {
            const uint32_t n = in.count();
            both([&](Screen& s) { s.repeat_last_char(n); });
            break;
        }
        case 21: {
            const uint32_t n = in.count();
            both([&](Screen& s) { s.tab_forward(n); });
            break;
        }
        case 22: {
            const bool on = in.byte() & 1;
            both([&](Screen& s) { s.autowrap = on; });
            break;
        }
        case 23: {
            const uint32_t n = in.count();
            both([&](Screen& s) { s.active_grid().cursor_back(n); });
            break;
        }
        }
    }
    // Cursor position and the last printed character must match, since repeat_last_char and later
    // prints depend on both.
    if (runs.active_grid().pos != single.active_grid().pos) fail("cursor");
    if (runs.last_char != single.last_char) fail("last character");
    // Main and alternate grids are each compared row by row, since text may have been held back on
    // either.
    for (auto grids : {std::pair{&runs.grid, &single.grid}, std::pair{&runs.alternate_grid, &single.alternate_grid}}) {
        const Grid& a = *grids.first;
        const Grid& b = *grids.second;
        if (a.row_count() != b.row_count()) fail("row count");
        for (uint16_t i = 0; i < a.row_count(); ++i)
            if (!(a.row(i) == b.row(i))) fail("row " + std::to_string(i));
    }
    // Scrollback is compared by count, then each row, then total storage size.
    if (runs.grid.scrollback_size() != single.grid.scrollback_size()) fail("scrollback size");
    for (size_t i = 0; i < runs.grid.scrollback_size(); ++i)
        if (!(runs.grid.scrollback_row(i) == single.grid.scrollback_row(i))) fail("scrollback row " + std::to_string(i));
    if (runs.grid.scrollback().memory_bytes() != single.grid.scrollback().memory_bytes()) fail("scrollback bytes");
    // Both screens must also pass the same invariant checks the operations fuzzer uses.
    for (Screen* s : {&runs, &single})
        if (std::string broken = check_invariants(*s); !broken.empty()) fail(broken);
    return 0;
}
