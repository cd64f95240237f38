/*
 * Calls the grid's line, character and display editing operations directly on Screen objects,
 * without the escape parser, and checks lines, cursor and screen invariants after each. A table
 * applies one edit per case to a freshly filled four-row screen. Separate tests cover an insert on
 * a wide character, protected cells under plain and selective erase, line sizes, and erasing the
 * scrollback.
 */
#include "screen_support.hpp"

#include <functional>

namespace tarnwick::vt100 {
namespace {

using testing::feed;
using testing::row_text;
using testing::screen_lines;

// A rendition with only background index 1, unlike the default, so the tests can see which
// rendition erased cells receive.
Attrs red_bg() {
    Attrs a;
    a.bg = Color::idx(1);
    return a;
}

// Each case starts from a 4 x 10 screen holding "abcdefghij", "klmnopqrst", "uvwxyzABCD",
// "EFGHIJKLMN" and checks the lines and the cursor after the edit.
struct EditCase {
    const char* name;
    std::function<void(Screen&)> edit;
    std::vector<std::string> want;
    Pos want_pos;
};

TEST(GridEdit, InsertDeleteAndEraseTable) {
    const EditCase cases[] = {
        {"insert lines limited by region",
         [](Screen& s) {
             // Region rows 0 to 2: from row 1, only two rows fit above the region's bottom, so
             // asking for three blanks rows 1 and 2. Row 3, outside the region, is untouched, and
             // the cursor goes to column 0.
             s.grid.set_scroll_region(0, 2);
             s.grid.pos = Pos{1, 4};
             s.grid.insert_lines(3);
         },
         {"abcdefghij", "", "", "EFGHIJKLMN"}, Pos{1, 0}},
        {"insert lines outside region",
         [](Screen& s) {
             s.grid.set_scroll_region(0, 1);
             s.grid.pos = Pos{3, 4};
             s.grid.insert_lines(1);
         },
         {"abcdefghij", "klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN"}, Pos{3, 4}},
        {"delete lines at top",
         [](Screen& s) {
             s.grid.pos = Pos{0, 0};
             s.grid.delete_lines(1);
         },
         {"klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN", ""}, Pos{0, 0}},
        {"insert chars with margins",
         [](Screen& s) {
             // Margins are columns 2 to 6 inclusive. Two blanks enter at column 4, "e" moves to
             // column 6, and "f" and "g" are pushed past the right margin and lost. "hij", outside
             // the margins, stays.
             s.grid.set_margins(2, 6);
             s.grid.pos = Pos{0, 4};
             s.grid.insert_chars(2);
         },
         {"abcd  ehij", "klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN"}, Pos{0, 4}},
        {"insert chars left of margins does nothing",
         [](Screen& s) {
             s.grid.set_margins(2, 6);
             s.grid.pos = Pos{0, 1};
             s.grid.insert_chars(2);
         },
         {"abcdefghij", "klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN"}, Pos{0, 1}},
        {"delete chars",
         [](Screen& s) {
             s.grid.pos = Pos{1, 2};
             s.grid.delete_chars(3);
         },
         {"abcdefghij", "klpqrst", "uvwxyzABCD", "EFGHIJKLMN"}, Pos{1, 2}},
        {"delete chars with margins",
         [](Screen& s) {
             s.grid.set_margins(2, 6);
             // Within columns 2 to 6, "n" and "o" go, "p" and "q" shift to columns 3 and 4, and
             // columns 5 and 6 turn blank, while "rst" stays.
             s.grid.pos = Pos{1, 3};
             s.grid.delete_chars(2);
         },
         {"abcdefghij", "klmpq  rst", "uvwxyzABCD", "EFGHIJKLMN"}, Pos{1, 3}},
        {"erase chars",
         [](Screen& s) {
             s.grid.pos = Pos{2, 8};
             // From column 8 only columns 8 and 9 exist, so the count of 5 stops at the row's end.
             s.grid.erase_chars(5, red_bg());
         },
         {"abcdefghij", "klmnopqrst", "uvwxyzAB", "EFGHIJKLMN"}, Pos{2, 8}},
        {"erase display below",
         [](Screen& s) {
             s.grid.pos = Pos{1, 5};
             s.grid.erase_in_display(0, Attrs{});
         },
         {"abcdefghij", "klmno", "", ""}, Pos{1, 5}},
        {"erase display above",
         [](Screen& s) {
             s.grid.pos = Pos{1, 5};
             // Mode 1 clears through the cursor cell itself, so "p" at column 5 goes too, leaving
             // six blanks.
             s.grid.erase_in_display(1, Attrs{});
         },
         {"", "      qrst", "uvwxyzABCD", "EFGHIJKLMN"}, Pos{1, 5}},
        {"erase display all keeps cursor",
         [](Screen& s) {
             s.grid.pos = Pos{2, 3};
             s.grid.erase_in_display(2, Attrs{});
         },
         {"", "", "", ""}, Pos{2, 3}},
        {"erase display unknown mode",
         [](Screen& s) {
             s.grid.pos = Pos{2, 3};
             s.grid.erase_in_display(7, Attrs{});
         },
         {"abcdefghij", "klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN"}, Pos{2, 3}},
        {"erase line to end after last column",
         [](Screen& s) {
             // Column 10 equals the width, one past the last cell, so erasing to the end from
             // there touches nothing.
             s.grid.pos = Pos{0, 10};
             s.grid.erase_in_line(0, Attrs{});
         },
         {"abcdefghij", "klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN"}, Pos{0, 10}},
        {"erase line to cursor",
         [](Screen& s) {
             s.grid.pos = Pos{3, 2};
             s.grid.erase_in_line(1, Attrs{});
         },
         {"abcdefghij", "klmnopqrst", "uvwxyzABCD", "   HIJKLMN"}, Pos{3, 2}},
        {"alignment pattern",
         [](Screen& s) {
             // The region and cursor set here do not limit it: every cell becomes E and the cursor
             // goes home.
             s.grid.set_scroll_region(1, 2);
             s.grid.pos = Pos{2, 3};
             s.grid.fill_with_e();
         },
         {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, Pos{0, 0}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(4, 10, 100);
        // Forty characters exactly fill four rows of ten through autowrap with no scroll, so the
        // scrollback starts empty and the check below catches any edit that scrolls.
        feed(s, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN");
        c.edit(s);
        EXPECT_EQ(screen_lines(s), c.want);
        EXPECT_EQ(s.grid.pos, c.want_pos);
        EXPECT_EQ(s.grid.scrollback_size(), 0u);
        EXPECT_SOUND(s);
    }
}

TEST(GridEdit, InsertOnTheRightHalfOfAWideCharacterKeepsItWhole) {
    Screen s(2, 10, 0);
    s.grid.pos = {0, 4};
    feed(s, "\xE4\xB8\xAD" "ab");
    s.grid.pos = {0, 5};
    // Inserting at cell 5, the wide character's right half, puts the blank at cell 6 after the
    // character, which stays in cells 4 and 5. "ab" moves to cells 7 and 8.
    s.grid.insert_chars(1);
    EXPECT_EQ(row_text(s, 0), "    \xE4\xB8\xAD ab");
    EXPECT_TRUE(s.grid.row(0).cells[4].is_wide());
    EXPECT_SOUND(s);
}

TEST(GridEdit, EraseCharsUsesTheRenditionAndIgnoresProtection) {
    Screen s(2, 10, 0);
    // The text is written with the protected bit, yet erase_chars clears it and fills the cells
    // with the rendition passed in, not the screen's.
    s.attrs.extra = Attrs::protected_bit;
    feed(s, "abcdef");
    s.grid.pos = {0, 1};
    s.grid.erase_chars(3, red_bg());
    for (uint16_t c = 1; c < 4; ++c) {
        EXPECT_TRUE(s.grid.row(0).cells[c].is_empty());
        EXPECT_EQ(s.grid.row(0).cells[c].attrs, red_bg());
    }
    EXPECT_SOUND(s);
}

TEST(GridEdit, SelectiveEraseSparesProtectedCellsAndKeepsColours) {
    Screen s(2, 10, 0);
    s.attrs.extra = Attrs::protected_bit;
    feed(s, "AB");
    s.attrs = red_bg();
    feed(s, "cd");
    s.grid.pos = {0, 0};
    s.grid.selective_erase_in_display(0);
    // Only the unprotected "cd" is cleared, and cell 2 keeps its red background while losing its
    // character.
    EXPECT_EQ(row_text(s, 0), "AB");
    EXPECT_EQ(s.grid.row(0).cells[2].attrs, red_bg());
    EXPECT_TRUE(s.grid.row(0).cells[3].is_empty());
    EXPECT_SOUND(s);
}

TEST(GridEdit, LineSizesAndWholeScreenErase) {
    Screen s(3, 80, 0);
    feed(s, std::string(80, 'x'));
    s.grid.pos = {0, 70};
    // Double width halves the 80 columns to 40, so the row shows its first 40 characters and the
    // cursor at column 70 is clamped to 39.
    s.grid.set_line_attr(LineAttr::DoubleWidth);
    EXPECT_EQ(row_text(s, 0), std::string(40, 'x'));
    EXPECT_EQ(s.grid.pos.col, 39);
    // Erasing the line keeps its double width, while erasing the display resets it to single width
    // and leaves the cursor at column 39.
    s.grid.erase_in_line(2, Attrs{});
    EXPECT_EQ(s.grid.row(0).line_attr, LineAttr::DoubleWidth);
    s.grid.erase_in_display(2, Attrs{});
    EXPECT_EQ(s.grid.row(0).line_attr, LineAttr::Single);
    EXPECT_EQ(s.grid.pos, (Pos{0, 39}));
    EXPECT_SOUND(s);
}

TEST(GridEdit, EraseScrollbackCountsItsRowsAsDropped) {
    Screen s(4, 10, 1000);
    // The 503 written rows plus the empty row the cursor ends on make 504. Four of them stay on
    // screen and 500 go to the scrollback.
    for (int i = 0; i < 503; ++i) feed(s, "r\r\n");
    ASSERT_EQ(s.grid.scrollback_size(), 500u);
    auto before = screen_lines(s);
    s.grid.scrollback_offset = 20;
    // Mode 3 erases only the scrollback: its 500 rows count as dropped, the viewing offset of 20
    // falls back to 0, and the visible lines are unchanged.
    s.grid.erase_in_display(3, Attrs{});
    EXPECT_EQ(s.grid.dropped_rows, 500u);
    EXPECT_EQ(s.grid.scrollback_size(), 0u);
    EXPECT_EQ(s.grid.scrollback_offset, 0u);
    EXPECT_EQ(screen_lines(s), before);
    EXPECT_SOUND(s);
}

}  // namespace
}  // namespace tarnwick::vt100
