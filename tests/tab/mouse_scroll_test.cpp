/*
 * Tests the helpers behind scrolling and mouse handling in the terminal view: keeping the scroll
 * offset as output arrives, wheel deltas, mapping pointer points to cells, word selection, one
 * frame of mouse input at a time through handle_mouse, and scrollbar thumb geometry. Each helper
 * takes its state by reference or returns it, so the tests call them directly against a vt100
 * emulator's grid with no tab. geometry() puts the cell area at (100, 50) with 10 by 20 point
 * cells and 14 extra points of width, where the scrollbar track lies.
 */
#include "tab/mouse_scroll.hpp"

#include "config/session_profile.hpp"
#include "vt100/emulator.hpp"

#include <gtest/gtest.h>

namespace tarnwick::tab {
namespace {

using config::MousePaste;

// follow_output adds the rows produced since seen to the offset unless it is following and already
// at the bottom, caps it at the scrollback, and sets seen to produced in each case: 13 minus 10
// adds 3.
TEST(FollowOutput, OffsetCases) {
    struct Case {
        const char* what;
        uint64_t offset, seen, produced;
        bool follow;
        uint64_t scrollback, want;
    } cases[] = {
        {"at the bottom, following", 0, 10, 13, true, 100, 0},
        {"at the bottom, not following", 0, 10, 13, false, 100, 3},
        {"5 back plus 3 rows gives 8", 5, 10, 13, true, 100, 8},
        {"never past the scrollback", 5, 10, 13, true, 6, 6},
        {"no scrollback keeps 0", 0, 10, 13, false, 0, 0},
        {"nothing new", 4, 13, 13, true, 100, 4},
    };
    for (const auto& c : cases) {
        uint64_t offset = c.offset, seen = c.seen;
        follow_output(offset, seen, c.produced, c.follow, c.scrollback);
        EXPECT_EQ(offset, c.want) << c.what;
        EXPECT_EQ(seen, c.produced) << c.what;
    }
}

TEST(Wheel, QuarterRowsAddUpAndStayInRange) {
    uint64_t offset = 0;
    float remainder = 0;
    std::vector<uint64_t> seen;
    for (int frame = 0; frame < 8; ++frame) {
        // Each call adds 5 points to the remainder and moves one row per 20 points, so the fourth
        // and eighth frames step the offset.
        apply_wheel(offset, remainder, 5, 20, 100);  // a quarter of a 20-point row
        seen.push_back(offset);
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 0, 0, 1, 1, 1, 1, 2}));
    // Large deltas clamp to 0 and to the last argument as the maximum; a NaN delta leaves the
    // offset where it was.
    apply_wheel(offset, remainder, -1000, 20, 100);
    EXPECT_EQ(offset, 0u);
    apply_wheel(offset, remainder, 1000, 20, 7);
    EXPECT_EQ(offset, 7u);
    apply_wheel(offset, remainder, std::numeric_limits<float>::quiet_NaN(), 20, 7);
    EXPECT_EQ(offset, 7u);
}

ViewGeometry geometry(uint16_t cols, uint16_t rows, uint64_t first_row = 0) {
    // In order: origin x and y, width with 14 points beyond the columns, height, cell width and
    // height, columns, rows and first row.
    return {100, 50, cols * 10.0f + 14, rows * 20.0f, 10, 20, cols, rows, first_row};
}

TEST(Pointer, CellUnderPointerClampsAndDoublesOnWideRows) {
    vt100::Emulator emu(4, 10, 100);
    vt100::feed_screen(emu, "a\r\n\x1b#6wide");
    const auto& grid = emu.screen.grid;
    ViewGeometry view = geometry(10, 4);
    // CellPos is row then column: (135, 69) lies 35 points right and 19 down, so row 0, column 3;
    // on the double-width row 1 the same x halves to column 1, and points outside the area clamp
    // to the first or last cell.
    EXPECT_EQ(cell_under_pointer(grid, view, 100, 50), (CellPos{0, 0}));
    EXPECT_EQ(cell_under_pointer(grid, view, 0, 0), (CellPos{0, 0}));
    EXPECT_EQ(cell_under_pointer(grid, view, 135, 69), (CellPos{0, 3}));
    EXPECT_EQ(cell_under_pointer(grid, view, 135, 75), (CellPos{1, 1}));  // double width
    EXPECT_EQ(cell_under_pointer(grid, view, 5000, 5000), (CellPos{3, 9}));
}

TEST(Pointer, WordSelection) {
    vt100::Emulator emu(3, 40, 100);
    vt100::feed_screen(emu, "see host.example.org now");
    const auto& grid = emu.screen.grid;
    const std::string delimiters(config::kDefaultWordDelimiters);
    // The word grows both ways from the column up to a delimiter: with the default set
    // "host.example.org" spans 4 to 19, with only "." it stops at "host", and a space or blank
    // cell selects just itself.
    EXPECT_EQ(word_selection(grid, 0, 6, 40, delimiters), (Selection{0, 4, 0, 19}));
    EXPECT_EQ(word_selection(grid, 0, 3, 40, delimiters), (Selection{0, 3, 0, 3}));  // a space: that cell
    EXPECT_EQ(word_selection(grid, 0, 30, 40, delimiters), (Selection{0, 30, 0, 30}));
    EXPECT_EQ(word_selection(grid, 0, 6, 40, "."), (Selection{0, 4, 0, 7}));
    EXPECT_EQ(word_selection(grid, 0, 22, 40, delimiters), (Selection{0, 21, 0, 23}));
}

struct MouseCase : ::testing::Test {
    vt100::Emulator emu{4, 20, 100};
    std::optional<Selection> selection;
    std::vector<TerminalAction> actions;
    ViewGeometry view = geometry(20, 4);
    MouseSettings settings{false, MousePaste::Middle, " "};
    // The selection and action list live in the fixture, so they carry over between frames as the
    // view's state would.
    MouseResult run(const MouseFrame& f) { return handle_mouse(f, emu.screen, view, settings, selection, actions); }
    // The centre point of the cell at col and row in this geometry.
    static std::pair<float, float> at(int col, int row) { return {100 + col * 10 + 5, 50 + row * 20 + 5}; }
};

TEST_F(MouseCase, DragMultiClickAndCopyOnSelect) {
    vt100::feed_screen(emu, "alpha beta\r\ngamma");
    settings.copy_on_select = true;
    MouseFrame f;
    f.drag_started = true;
    f.drag_origin = at(1, 0);
    f.pointer = at(2, 0);
    // Starting a drag selects from the origin cell to the pointer cell and asks for focus.
    EXPECT_TRUE(run(f).take_focus);
    EXPECT_EQ(selection, (Selection{0, 1, 0, 2}));
    f = {};
    f.dragging = true;
    f.pointer = at(2, 1);
    run(f);
    EXPECT_EQ(selection, (Selection{0, 1, 1, 2}));
    f = {};
    f.drag_released = true;
    run(f);
    ASSERT_EQ(actions.size(), 1u);
    // Release copies the selection: row 0 from column 1 without its trailing blanks, a newline,
    // then row 1 up to column 2.
    EXPECT_EQ(actions[0], TerminalAction(CopyText{"lpha beta\ngam"}));

    actions.clear();
    f = {};
    f.primary_clicks = 2;
    f.pointer = at(7, 0);
    // A double click selects and copies the word; a triple click takes the whole row and a single
    // click clears the selection.
    run(f);
    EXPECT_EQ(selection, (Selection{0, 6, 0, 9}));
    EXPECT_EQ(actions.back(), TerminalAction(CopyText{"beta"}));
    f.primary_clicks = 3;
    run(f);
    EXPECT_EQ(selection, (Selection{0, 0, 0, 19}));
    f.primary_clicks = 1;
    run(f);
    EXPECT_EQ(selection, std::nullopt);

    // A drag over blank cells copies nothing.
    actions.clear();
    f = {};
    f.drag_started = true;
    f.pointer = at(15, 3);
    run(f);
    f = {};
    f.drag_released = true;
    run(f);
    // With every cell in the drag blank, release adds no CopyText.
    EXPECT_TRUE(actions.empty());
}

TEST_F(MouseCase, PasteClicksAndContextMenu) {
    struct Case {
        MousePaste mode;
        bool middle, secondary;
        bool paste, menu;
    } cases[] = {
        {MousePaste::Middle, true, false, true, false},  {MousePaste::Middle, false, true, false, true},
        {MousePaste::Right, false, true, true, false},   {MousePaste::Right, true, false, false, false},
        {MousePaste::None, true, false, false, false},   {MousePaste::None, false, true, false, true},
    };
    // The paste mode decides which button pastes; the secondary button opens the context menu only
    // when it does not paste, and each click takes focus.
    for (const auto& c : cases) {
        actions.clear();
        settings.mouse_paste = c.mode;
        MouseFrame f;
        f.pointer = at(0, 0);
        f.middle_clicked = c.middle;
        f.secondary_clicked = c.secondary;
        MouseResult r = run(f);
        EXPECT_EQ(actions.size(), c.paste ? 1u : 0u);
        if (c.paste) EXPECT_EQ(actions[0], TerminalAction(Paste{}));
        EXPECT_EQ(r.open_context_menu, c.menu);
        EXPECT_TRUE(r.take_focus);
    }
}

TEST(Scrollbar, ThumbGeometry) {
    ViewGeometry view = geometry(20, 10);  // area 214 × 200 at (100, 50)
    // After the view come shown rows, scrollback rows and offset; the thumb is shown rows over all
    // rows of the 200-point height, and offset 0 puts it at the bottom: 10 of 20 rows gives 100
    // points, 150 to 250.
    auto g = scrollbar_geometry(view, 10, 0, 0);
    EXPECT_EQ(g.track, (RectF{307, 50, 311, 250}));
    EXPECT_EQ(g.thumb, (RectF{307, 50, 311, 250}));  // no scrollback: full height, at the bottom
    g = scrollbar_geometry(view, 10, 10, 0);
    EXPECT_EQ(g.thumb, (RectF{307, 150, 311, 250}));
    g = scrollbar_geometry(view, 10, 10, 10);
    EXPECT_EQ(g.thumb, (RectF{307, 50, 311, 150}));
    g = scrollbar_geometry(view, 10, 100000, 50000);
    // With 100000 rows of scrollback the thumb is held at kMinThumb, and offset 50000 of 100000
    // centres it in the remaining travel.
    EXPECT_FLOAT_EQ(g.thumb.y1 - g.thumb.y0, kMinThumb);
    EXPECT_FLOAT_EQ(g.thumb.y0, 50 + (200 - kMinThumb) * 0.5f);
}

}  // namespace
}  // namespace tarnwick::tab
