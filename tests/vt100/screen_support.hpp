// Helpers for driving a screen in tests without the escape-sequence parser.
#pragma once

#include "base/utf8.hpp"
#include "vt100/screen.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::vt100::testing {

// Feeds UTF-8 text: controls below 0x20 go to `execute`, runs of printable ASCII to
// `print_run`, everything else to `print`.
inline void feed(Screen& s, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            s.execute(b);
            ++i;
        } else if (b < 0x80) {
            size_t j = i;
            while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 && static_cast<unsigned char>(text[j]) < 0x7F) ++j;
            s.print_run(text.substr(i, j - i));
            i = j;
        } else {
            s.print(base::next_code_point(text, i));
        }
    }
}

// The text of live row `i` of the grid in use, trailing empty cells left out.
inline std::string row_text(const Screen& s, uint16_t i) {
    std::string out;
    write_row_text(s.active_grid().row(i), out, 0, s.active_grid().size.cols, false);
    return out;
}

inline std::vector<std::string> screen_lines(const Screen& s) {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < s.active_grid().row_count(); ++i) out.push_back(row_text(s, i));
    return out;
}

#define EXPECT_SOUND(screen) EXPECT_EQ(::tarnwick::vt100::check_invariants(screen), "")

}  // namespace tarnwick::vt100::testing
