/*
 * Tests the cell and row helpers of the terminal buffer: copying a row out as text, erasing and
 * inserting cells, removing image fragments, stacking combining marks in one cell, and
 * per-character display width. `row_of` and `put_wide` build rows by hand, and a wide character is
 * a cell followed by a cell whose count is `Cell::wide_continuation`. The erase tests use this to
 * check that touching either half clears both. Each test builds a fresh row, so no state is shared
 * between them.
 */
#include "vt100/cell.hpp"

#include <gtest/gtest.h>

namespace tarnwick::vt100 {
namespace {

// A '.' leaves its cell empty, and characters past `width` are dropped.
Row row_of(std::u32string_view text, uint16_t width) {
    Row r = new_row(width);
    for (size_t i = 0; i < text.size() && i < width; ++i)
        if (text[i] != U'.') set_cell(r.cells[i], text[i], Attrs{});
    return r;
}

// A wide character at column `col` with its right half.
void put_wide(Row& r, uint16_t col, char32_t ch, Attrs a = {}) {
    // Needs `col + 1` to be inside the row, because the next cell becomes the right half.
    set_cell(r.cells[col], ch, a);
    r.cells[col + 1] = Cell{};
    r.cells[col + 1].count = Cell::wide_continuation;
}

TEST(RowText, WritesGapsAsSpacesAndDropsTrailingEmptyCells) {
    Row wide = row_of(U"ab.", 8);
    put_wide(wide, 3, U'\u4E2D');
    set_cell(wide.cells[5], U'z', Attrs{});
    struct Case {
        const char* name;
        const Row& row;
        uint16_t start, width;
        bool wrapping;
        std::string want;
    };
    Row gap = row_of(U"ab...c", 10);
    Row empty = new_row(10);
    // Cases for row "ab...c": from column 4 with width 100, the range is clipped to columns 4 and
    // 5, giving " c". The wide row holds a, b, an empty cell, the wide character, its right half,
    // then z. Starting on the right half therefore yields only "z".
    const Case cases[] = {
        {"gap between cells", gap, 0, 10, false, "ab   c"},
        {"no trailing spaces", row_of(U"ab", 10), 0, 10, false, "ab"},
        {"wide character once", wide, 0, 8, false, "ab \u4E2Dz"},
        {"from its right half", wide, 4, 4, false, "z"},
        {"empty wrapped row", empty, 0, 10, true, "\n"},
        {"empty row", empty, 0, 10, false, ""},
        {"zero width wrapped", gap, 0, 0, true, "\n"},
        {"range past the row's end", gap, 4, 100, false, " c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        write_row_text(c.row, out, c.start, c.width, c.wrapping);
        EXPECT_EQ(out, c.want);
    }
}

TEST(RowEdit, ErasingEitherHalfEmptiesBothAndKeepsColours) {
    Attrs red;
    red.bg = Color::idx(1);
    red.extra = Attrs::protected_bit;
    Attrs blue;
    blue.bg = Color::idx(4);
    // Runs once erasing the left half (column 4) and once erasing the right half (column 5).
    for (uint16_t half : {uint16_t{4}, uint16_t{5}}) {
        SCOPED_TRACE(half);
        Row r = new_row(10);
        put_wide(r, 4, U'\u4E2D', red);
        r.cells[5].attrs = red;
        erase_cell(r, half, blue);
        uint16_t other = half == 4 ? 5 : 4;
        EXPECT_EQ(r.cells[half].count, 0);
        EXPECT_EQ(r.cells[half].attrs, blue);
        EXPECT_EQ(r.cells[other].count, 0);
        // The untouched half keeps its red background but loses the protected bit.
        EXPECT_EQ(r.cells[other].attrs.bg, red.bg);
        EXPECT_EQ(r.cells[other].attrs.extra & Attrs::protected_bit, 0);
    }
}

TEST(RowEdit, ErasingTheLastCellClearsWrapped) {
    Row r = row_of(U"abc", 4);
    r.wrapped = true;
    erase_cell(r, 1, Attrs{});
    // Erasing an inner cell leaves `wrapped` set; only erasing the last cell clears it.
    EXPECT_TRUE(r.wrapped);
    erase_cell(r, 3, Attrs{});
    EXPECT_FALSE(r.wrapped);
    r.wrapped = true;
    put_wide(r, 2, U'\u4E2D');
    erase_cell(r, 2, Attrs{});  // the wide character and its right half were the last two cells
    EXPECT_FALSE(r.wrapped);
}

TEST(RowEdit, InsertDropsFragmentsReachingPastTheColumn) {
    Row r = new_row(10);
    r.images = {{1, 2, 6, 0}, {2, 0, 5, 0}};
    insert_cell(r, 5, Cell{});
    ASSERT_EQ(r.images.size(), 1u);
    // Of the two fragments, only image 2's survives the insertion at column 5.
    EXPECT_EQ(r.images[0].image_id, 2u);
    // The insertion grows the row from 10 cells to 11.
    EXPECT_EQ(r.cells.size(), 11u);
}

TEST(RowEdit, FragmentEndStopsAt65535) {
    Row r = new_row(4);
    r.images = {{1, 65530, 100, 0}};
    // A removal range ending at 65530 keeps the fragment. A range at 65534 to 65535 removes it, so
    // the fragment's extent reaches the top of the 16-bit column range.
    remove_fragments(r, 0, 65530);
    EXPECT_EQ(r.images.size(), 1u);
    remove_fragments(r, 65534, 65535);
    EXPECT_TRUE(r.images.empty());
}

TEST(CellContents, KeepsExactlySixCodePoints) {
    Cell c;
    set_cell(c, U'e', Attrs{});
    for (char32_t mark : {U'\u0301', U'\u0302', U'\u0303', U'\u0304', U'\u0305'}) EXPECT_TRUE(append_code_point(c, mark));
    // A base character plus five marks fills the cell, so the sixth mark is refused.
    EXPECT_FALSE(append_code_point(c, U'\u0306'));
    EXPECT_EQ(c.len(), 6);
    EXPECT_EQ(cell_contents(c), "e\u0301\u0302\u0303\u0304\u0305");
}

TEST(DisplayWidth, FollowsEastAsianWidth) {
    EXPECT_EQ(display_width(U'a'), 1);
    EXPECT_EQ(display_width(U'\u4E2D'), 2);
    EXPECT_EQ(display_width(U'\uFF21'), 2);  // fullwidth A
    EXPECT_EQ(display_width(U'\u0301'), 0);
    EXPECT_EQ(display_width(U'\uFE0F'), 0);
    // A C1 control takes no width, just as the combining mark and the variation selector above do.
    EXPECT_EQ(display_width(U'\u0085'), 0);
    EXPECT_EQ(display_width(U'\u00E9'), 1);
}

}  // namespace
}  // namespace tarnwick::vt100
