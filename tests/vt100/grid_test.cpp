/*
 * Exercises Grid's cursor, scrolling, scrollback, resize and margin rules through a Screen. Each
 * test builds a fresh Screen, places the cursor by assigning pos directly, writes text with feed,
 * and then checks positions, row text and the scrollback counters. Table-driven tests loop over
 * their cases under SCOPED_TRACE so that a failure names its case, and most cases finish with the
 * EXPECT_SOUND check. Region and margin setters run before the cursor is placed, because some of
 * them move the cursor themselves.
 */
#include "screen_support.hpp"

#include <functional>

namespace tarnwick::vt100 {
namespace {

using testing::feed;
using testing::row_text;
using testing::screen_lines;

// Cursor moves on a 24 x 80 grid, with an optional region, margins and origin mode.
struct MoveCase {
    // Passed to SCOPED_TRACE, so it should tell the cases apart.
    const char* name;
    Pos start;
    // Runs before start is assigned, so any homing done by a setter here is overwritten by start.
    std::function<void(Grid&)> setup;
    // The call under test. Cases that check homing by set_origin_mode or set_scroll_region put
    // that call here rather than in setup.
    std::function<void(Grid&)> move;
    Pos want;
};

TEST(GridCursor, MovesWithRegionsMarginsAndOriginMode) {
    // Both helpers return closures that capture their bounds by value, so each case carries its
    // own setup. Bounds are inclusive: with region(5, 10), "down inside region stops at bottom"
    // ends on row 10.
    auto region = [](uint16_t t, uint16_t b) { return [=](Grid& g) { g.set_scroll_region(t, b); }; };
    auto margins = [](uint16_t l, uint16_t r) { return [=](Grid& g) { g.set_margins(l, r); }; };
    auto none = [](Grid&) {};
    // Column 80 is one past the last index 79 on this 80-column grid. Back and forward both bring
    // it to 79, while save and restore keep it at 80.
    const MoveCase cases[] = {
        {"forward stops at last column", {0, 78}, none, [](Grid& g) { g.cursor_forward(5); }, {0, 79}},
        {"back from after-last column", {0, 80}, none, [](Grid& g) { g.cursor_back(1); }, {0, 79}},
        {"forward from after-last column", {0, 80}, none, [](Grid& g) { g.cursor_forward(1); }, {0, 79}},
        {"up inside region stops at top", {7, 0}, region(5, 10), [](Grid& g) { g.cursor_up(10); }, {5, 0}},
        {"up above region stops at 0", {2, 0}, region(5, 10), [](Grid& g) { g.cursor_up(10); }, {0, 0}},
        {"up from below region passes it", {15, 0}, region(5, 10), [](Grid& g) { g.cursor_up(12); }, {3, 0}},
        {"down inside region stops at bottom", {7, 0}, region(5, 10), [](Grid& g) { g.cursor_down(50); }, {10, 0}},
        {"down above region passes it", {2, 0}, region(5, 10), [](Grid& g) { g.cursor_down(50); }, {23, 0}},
        {"forward inside margins", {0, 12}, margins(10, 19), [](Grid& g) { g.cursor_forward(50); }, {0, 19}},
        {"forward right of margins", {0, 30}, margins(10, 19), [](Grid& g) { g.cursor_forward(100); }, {0, 79}},
        {"back inside margins", {0, 15}, margins(10, 19), [](Grid& g) { g.cursor_back(50); }, {0, 10}},
        {"back left of margins", {0, 5}, margins(10, 19), [](Grid& g) { g.cursor_back(50); }, {0, 0}},
        {"set_pos with origin mode", {0, 0},
         [](Grid& g) {
             // Origin mode makes set_pos relative to region top 5 and left margin 10 and clamps it
             // to the region bottom and right margin, so (100, 100) lands on {10, 19}.
             g.set_scroll_region(5, 10);
             g.set_margins(10, 19);
             g.set_origin_mode(true);
         },
         [](Grid& g) { g.set_pos(100, 100); }, {10, 19}},
        {"set_col with origin mode", {0, 0},
         [](Grid& g) {
             // With origin mode and left margin 10, set_col(3) gives column 10 + 3 = 13.
             g.set_margins(10, 19);
             g.set_origin_mode(true);
         },
         [](Grid& g) { g.set_col(3); }, {0, 13}},
        {"set_row with origin mode", {0, 0},
         [](Grid& g) {
             // With origin mode and region top 5, set_row(2) gives row 5 + 2 = 7.
             g.set_scroll_region(5, 10);
             g.set_origin_mode(true);
         },
         [](Grid& g) { g.set_row(2); }, {7, 0}},
        {"origin mode homes to region", {12, 40}, [](Grid& g) { g.set_scroll_region(5, 10); },
         [](Grid& g) { g.set_origin_mode(true); }, {5, 0}},
        {"region 3,2 resets to whole screen", {12, 40}, none, [](Grid& g) { g.set_scroll_region(3, 2); }, {0, 0}},
        {"region 2,10 homes to its top", {12, 40}, none, [](Grid& g) { g.set_scroll_region(2, 10); }, {2, 0}},
        {"carriage return left of margin", {3, 5}, margins(10, 19), [](Grid& g) { g.col_to_left_margin(); }, {3, 0}},
        {"carriage return inside margins", {3, 15}, margins(10, 19), [](Grid& g) { g.col_to_left_margin(); }, {3, 10}},
        {"double width clamps forward", {0, 10}, [](Grid& g) { g.set_line_attr(LineAttr::DoubleWidth); },
         [](Grid& g) { g.cursor_forward(60); }, {0, 39}},
        {"restore keeps after-last column", {0, 80}, none,
         [](Grid& g) {
             // The restore must return to {0, 80} exactly, so the saved column is not clamped to
             // 79.
             g.save_cursor();
             g.set_pos(5, 5);
             g.restore_cursor();
         },
         {0, 80}},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new 24 x 80 screen with no scrollback per case, so no case sees another's region,
        // margins or mode.
        Screen s(24, 80, 0);
        Grid& g = s.grid;
        c.setup(g);
        // Assigned after setup on purpose, so the start position is the one the move sees.
        g.pos = c.start;
        c.move(g);
        EXPECT_EQ(g.pos, c.want);
        EXPECT_SOUND(s);
    }
}

// Line feeds against the scroll region and the scrollback limit.
TEST(GridScroll, LineFeedsFillScrollbackAndCountDroppedRows) {
    struct Case {
        const char* name;
        size_t scrollback_len;
        uint16_t top, bottom;
        uint16_t row;
        int feeds;
        size_t want_scrollback;
        uint64_t want_dropped;
        std::vector<std::string> want_top_rows;  // rows 0.. after the feeds
    };
    // Trace of "scrollback full drops oldest": three feeds on row 23 push rows 0, 1 and 2 out,
    // only two fit, so one is dropped and rows 0 and 1 read "3" and "4". In "partial region", a
    // feed on row 20 of region 2..20 loses row 2 without touching scrollback, leaving "0", "1",
    // "3".
    const Case cases[] = {
        {"full screen into scrollback", 1000, 0, 23, 23, 1, 1, 0, {"1", "2"}},
        {"scrollback full drops oldest", 2, 0, 23, 23, 3, 2, 1, {"3", "4"}},
        {"no scrollback counts dropped rows", 0, 0, 23, 23, 2, 0, 2, {"2", "3"}},
        {"partial region keeps scrollback empty", 1000, 2, 20, 20, 1, 0, 0, {"0", "1", "3"}},
        {"below region does not scroll", 1000, 2, 20, 23, 1, 0, 0, {"0", "1", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(24, 10, c.scrollback_len);
        // Each row gets its own number in column 0, so the row texts show which original row each
        // now holds.
        for (int i = 0; i < 24; ++i) {
            s.grid.pos = {static_cast<uint16_t>(i), 0};
            feed(s, std::to_string(i));
        }
        // Set after the writing; the cursor is placed afterwards because setting a region can home
        // it.
        s.grid.set_scroll_region(c.top, c.bottom);
        s.grid.pos = {c.row, 0};
        for (int i = 0; i < c.feeds; ++i) s.execute('\n');
        EXPECT_EQ(s.grid.scrollback_size(), c.want_scrollback);
        EXPECT_EQ(s.grid.dropped_rows, c.want_dropped);
        for (size_t i = 0; i < c.want_top_rows.size(); ++i) EXPECT_EQ(row_text(s, static_cast<uint16_t>(i)), c.want_top_rows[i]);
        EXPECT_SOUND(s);
    }
}

// Reverse index above the region top (row 0 with region 5..10) neither scrolls nor moves. At the
// region top it scrolls the region down, so row 5 becomes blank and "five" moves to row 6.
TEST(GridScroll, ReverseIndexScrollsOnlyAtRegionTop) {
    Screen s(24, 10, 100);
    s.grid.pos = {5, 0};
    feed(s, "five");
    s.grid.set_scroll_region(5, 10);
    s.grid.pos = {0, 0};
    s.grid.reverse_index(1);
    EXPECT_EQ(s.grid.pos.row, 0);
    EXPECT_EQ(row_text(s, 5), "five");
    s.grid.pos = {5, 0};
    s.grid.reverse_index(1);
    EXPECT_EQ(row_text(s, 5), "");
    EXPECT_EQ(row_text(s, 6), "five");
    EXPECT_SOUND(s);
}

// Four lines on a two-row screen leave "0", "1" and "2" in a three-row scrollback, so offset 2
// shows index 1, "1". The next line drops "0", and offset 3 keeps "1" on top. Row 2 lies outside
// the two-row view.
TEST(GridScroll, ScrollbackOffsetFollowsTheRowsShown) {
    Screen s(2, 10, 3);
    for (int i = 0; i < 4; ++i) feed(s, std::to_string(i) + "\r\n");
    ASSERT_EQ(s.grid.scrollback_size(), 3u);
    s.grid.scrollback_offset = 2;
    EXPECT_EQ(cell_contents(s.grid.visible_row(0)->cells[0]), "1");
    feed(s, "x\r\n");  // the view keeps showing the same rows, and cannot go beyond the oldest
    EXPECT_EQ(s.grid.scrollback_offset, 3u);
    EXPECT_FALSE(s.grid.visible_row(2).has_value());
    EXPECT_SOUND(s);
}

// Five buffer rows: three in scrollback ("0" to "2") and two on screen ("3" and the blank row the
// cursor ends on), in that order.
TEST(GridRows, BufferRowsRunFromTheOldestScrollbackRowToTheLastScreenRow) {
    Screen s(2, 10, 100);
    for (int i = 0; i < 4; ++i) feed(s, std::to_string(i) + "\r\n");
    ASSERT_EQ(s.grid.buffer_size(), 5u);
    std::vector<std::string> texts;
    for (size_t i = 0; i < s.grid.buffer_size(); ++i) {
        std::string t;
        write_row_text(s.grid.buffer_row(i), t, 0, 10, false);
        texts.push_back(t);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "1", "2", "3", ""}));
}

// Resizing: rows below the cursor go first; then rows leave at the top so the cursor row stays.
TEST(GridResize, ShrinkKeepsTheCursorRow) {
    struct Case {
        const char* name;
        bool alternate;
        uint16_t cursor_row;
        uint16_t new_rows;
        std::vector<std::string> want_lines;
        uint16_t want_cursor_row;
        uint16_t want_saved_row;
        size_t want_scrollback;
    };
    // For "cursor in the middle", rows 4 and 5 below the cursor go first; then rows 0 and 1 leave
    // at the top, giving "2" and "3" with the cursor on row 1. The saved row 1, shifted up by two,
    // is held at 0.
    const Case cases[] = {
        {"cursor above new bottom", false, 1, 3, {"0", "1", "2"}, 1, 1, 0},
        {"cursor on last row", false, 5, 3, {"3", "4", "5"}, 2, 0, 3},
        {"cursor in the middle", false, 3, 2, {"2", "3"}, 1, 0, 2},
        {"alternate discards top rows", true, 5, 3, {"3", "4", "5"}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(6, 10, 100);
        if (c.alternate) s.enter_alternate_screen();
        Grid& g = s.active_grid();
        for (uint16_t i = 0; i < 6; ++i) {
            g.pos = {i, 0};
            feed(s, std::to_string(i));
        }
        // The cursor is saved on row 1 so the tests can check that the saved row shifts with rows
        // leaving at the top.
        g.pos = {1, 0};
        g.save_cursor();
        g.pos = {c.cursor_row, 1};
        s.set_size(c.new_rows, 10);
        EXPECT_EQ(screen_lines(s), c.want_lines);
        EXPECT_EQ(g.pos.row, c.want_cursor_row);
        EXPECT_EQ(g.saved_pos.row, c.want_saved_row);
        // This reads s.grid even in the alternate case, showing that top rows of the alternate
        // grid do not reach the main scrollback.
        EXPECT_EQ(s.grid.scrollback_size(), c.want_scrollback);
        EXPECT_EQ(s.grid.dropped_rows, 0u);
        EXPECT_SOUND(s);
    }
}

// Eight lines on six rows scroll out "0", "1" and "2". Only "1" and "2" fit in the scrollback of
// 2, so one row is dropped.
TEST(GridResize, RowsLeavingAtTheTopCountLikeAScroll) {
    Screen s(6, 10, 2);
    for (int i = 0; i < 8; ++i) feed(s, std::to_string(i) + "\r\n");  // 1 and 2 in the scrollback
    ASSERT_EQ(s.grid.dropped_rows, 1u);
    s.grid.scrollback_offset = 1;
    // Rows "3", "4" and "5" enter the scrollback, which keeps only "4" and "5". The dropped count
    // is 1 + 3 = 4, and the offset of 1 plus the three added rows is held to the scrollback size
    // of 2.
    s.set_size(3, 10);  // the cursor is on the last row: rows 3, 4 and 5 leave at the top
    EXPECT_EQ(screen_lines(s), (std::vector<std::string>{"6", "7", ""}));
    EXPECT_EQ(s.grid.scrollback_size(), 2u);
    EXPECT_EQ(cell_contents(s.grid.scrollback_row(1).cells[0]), "5");
    EXPECT_EQ(s.grid.dropped_rows, 4u);
    EXPECT_EQ(s.grid.scrollback_offset, 2u);
    EXPECT_SOUND(s);

    // With no scrollback, both rows leaving at the top count as dropped.
    Screen none(4, 10, 0);
    feed(none, "a\r\nb\r\nc\r\nd");
    none.set_size(2, 10);
    EXPECT_EQ(screen_lines(none), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(none.grid.dropped_rows, 2u);
}

TEST(GridResize, GrowingAddsEmptyRowsAndNarrowingBlanksCutWideCharacters) {
    Screen s(24, 80, 100);
    s.grid.pos = {23, 0};
    feed(s, "bottom");
    s.grid.pos = {0, 0};
    // With the cursor on row 0, rows 20 to 23 are below it and are cut, so "bottom" is gone when
    // the screen grows back.
    s.set_size(20, 80);
    EXPECT_EQ(s.grid.row_count(), 20);
    EXPECT_EQ(s.grid.scrollback_size(), 0u);  // rows below the cursor are simply cut
    s.set_size(24, 80);
    EXPECT_EQ(row_text(s, 23), "");

    s.grid.pos = {0, 8};
    feed(s, "\xE4\xB8\xAD");  // a wide character in columns 8 and 9
    // Nine columns cut the wide character's right half at column 9, so its left half at column 8
    // is blanked. The tab stops are resized to the new width.
    s.set_size(24, 9);
    EXPECT_TRUE(s.grid.row(0).cells[8].is_empty());
    EXPECT_EQ(s.tab_stops.size(), 9u);
    EXPECT_SOUND(s);
}

// The row written at width 10 stays 10 wide in scrollback after narrowing, while rows scrolled out
// later are 4 wide.
TEST(GridResize, ScrollbackRowsKeepTheirWidth) {
    Screen s(2, 10, 100);
    feed(s, "0123456789\r\nb\r\n");
    s.set_size(2, 4);
    feed(s, "c\r\nd\r\n");
    EXPECT_EQ(s.grid.scrollback_row(0).width(), 10);
    EXPECT_EQ(s.grid.scrollback_row(s.grid.scrollback_size() - 1).width(), 4);
    EXPECT_SOUND(s);
}

// A wide character standing across a margin is blanked on both halves when the cells between
// the margins move, so no half is left to be drawn over its neighbour.
TEST(GridMargins, MovesNeverSplitAWideCharacter) {
    struct Case {
        const char* name;
        uint16_t wide_col;  // a wide character is written here on row 1
        std::function<void(Grid&)> op;
    };
    // Margins are 10..19. Wide characters at 9 and 19 straddle a margin; at 18 the pair sits on
    // the right margin and insert pushes it past it. At 11 the cursor on column 12 is the right
    // half.
    const Case cases[] = {
        {"scroll up, pair across left margin", 9, [](Grid& g) { g.rect_scroll_up(0, 3, 1); }},
        {"scroll down, pair across right margin", 19, [](Grid& g) { g.rect_scroll_down(0, 3, 1); }},
        {"insert chars, pair on right margin", 18,
         [](Grid& g) {
             g.pos = {1, 12};
             g.insert_chars(1);
         }},
        {"insert chars, pair across right margin", 19,
         [](Grid& g) {
             g.pos = {1, 12};
             g.insert_chars(1);
         }},
        {"delete chars, cursor on right half", 11,
         [](Grid& g) {
             g.pos = {1, 12};
             g.delete_chars(1);
         }},
        {"delete chars, pair across right margin", 19,
         [](Grid& g) {
             g.pos = {1, 12};
             g.delete_chars(2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(4, 40, 0);
        s.grid.pos = {1, c.wide_col};
        // An x follows the wide character so the row is not blank after it.
        feed(s, "\xE4\xB8\xAD" "x");
        s.grid.set_margins(10, 19);
        c.op(s.grid);
        EXPECT_SOUND(s);
        std::string text = row_text(s, 1);
        // The wide character's bytes must not appear anywhere in row 1, so both halves were
        // blanked.
        EXPECT_EQ(text.find("\xE4\xB8\xAD"), std::string::npos) << text;
    }
}

// With margins 2..5, scrolling rows 0..2 up moves only columns 2 to 5: row 0 takes "CDEF" from row
// 1 and row 2's columns 2 to 5 turn blank, while nothing enters scrollback.
TEST(GridMargins, ScrollMovesOnlyTheCellsBetweenMargins) {
    Screen s(3, 10, 100);
    feed(s, "abcdefghij\r\nABCDEFGHIJ\r\n0123456789");
    s.grid.set_margins(2, 5);
    s.grid.rect_scroll_up(0, 2, 1);
    EXPECT_EQ(testing::screen_lines(s), (std::vector<std::string>{"abCDEFghij", "AB2345GHIJ", "01    6789"}));
    EXPECT_EQ(s.grid.scrollback_size(), 0u);
    EXPECT_SOUND(s);
}

}  // namespace
}  // namespace tarnwick::vt100
