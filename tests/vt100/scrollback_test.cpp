#include "screen_support.hpp"

#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick::vt100 {
namespace {

using testing::feed;

// Rows of every kind that can leave the screen.
std::vector<Row> sample_rows() {
    std::vector<Row> rows;
    rows.push_back(new_row(80));  // empty
    Row plain = new_row(80);
    for (uint16_t c = 0; c < 20; ++c) set_cell(plain.cells[c], U'a' + c % 26, Attrs{});
    plain.wrapped = true;
    rows.push_back(plain);

    Row styled = new_row(80);
    Attrs a;
    a.fg = Color::rgb(10, 20, 30);
    a.bg = Color::idx(200);
    a.mode = Attrs::bold | Attrs::strikethrough;
    a.extra = Attrs::protected_bit;
    for (uint16_t c = 5; c < 12; ++c) set_cell(styled.cells[c], U'x', a);
    styled.cells[70].attrs.bg = Color::idx(1);  // erased in colour past the text
    styled.line_attr = LineAttr::DoubleHeightBottom;
    rows.push_back(styled);

    Row wide = new_row(10);
    set_cell(wide.cells[0], U'\u4E2D', Attrs{});
    wide.cells[1].count = Cell::wide_continuation;
    set_cell(wide.cells[3], U'e', Attrs{});
    for (char32_t m : {U'\u0301', U'\u0302', U'\u0303', U'\u0304', U'\u0305'})
        append_code_point(wide.cells[3], m);
    set_cell(wide.cells[5], U'\U0001F600', Attrs{});
    wide.cells[6].count = Cell::wide_continuation;
    set_cell(wide.cells[9], U' ', Attrs{});
    rows.push_back(wide);

    // Halves without their partners (stored cell by cell, not as a pair), and a wide character
    // with combining marks.
    Row broken = new_row(10);
    set_cell(broken.cells[0], U'\u4E2D', Attrs{});
    broken.cells[0].count = 1 | Cell::wide;
    broken.cells[2].count = Cell::wide_continuation;
    set_cell(broken.cells[3], U'\u4E2D', Attrs{});
    broken.cells[3].count = 1 | Cell::wide;
    append_code_point(broken.cells[3], U'\u0301');
    broken.cells[4].count = Cell::wide_continuation;
    set_cell(broken.cells[8], U'\u4E2D', Attrs{});
    broken.cells[8].count = 1 | Cell::wide;
    set_cell(broken.cells[9], U'x', Attrs{});
    rows.push_back(broken);

    // Listed cells at both sides of sixteen-cell boundaries and after a gap of more than 127.
    Row scattered = new_row(300);
    for (uint16_t c = 0; c < 300; ++c) set_cell(scattered.cells[c], U'a' + c % 26, Attrs{});
    for (uint16_t c : {14, 30, 46, 63, 127, 160, 297}) {
        set_cell(scattered.cells[c], U'\u4E2D', Attrs{});
        scattered.cells[c + 1].count = Cell::wide_continuation;
    }
    scattered.cells[16].count = 0;
    set_cell(scattered.cells[299], U'\u0436', Attrs{});
    rows.push_back(scattered);

    Row pictured = new_row(200);
    pictured.images = {{1ull << 40, 3, 12, 7}, {5, 65535, 65535, 65535}};
    set_cell(pictured.cells[199], U'z', Attrs{});
    rows.push_back(pictured);
    return rows;
}

TEST(Scrollback, EveryKindOfRowDecodesEqual) {
    Scrollback sb;
    std::vector<Row> rows = sample_rows();
    for (const Row& r : rows) sb.push_back(r);
    ASSERT_EQ(sb.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sb.row(i), rows[i]);
        EXPECT_EQ(sb.width(i), rows[i].width());
        EXPECT_EQ(sb.wrapped(i), rows[i].wrapped);
    }
}

TEST(Scrollback, RowsLeavingTheScreenDecodeAsTheyLeft) {
    // Everything a host can draw, scrolled through a small screen with a small limit: each row
    // that leaves is remembered and must come back equal, oldest rows dropping in order.
    Screen s(4, 12, 40);
    std::deque<Row> left;
    auto step = [&](auto&& draw) {
        Row top = s.grid.row(0);
        size_t before = s.grid.scrollback_size();
        uint64_t dropped = s.grid.dropped_rows;
        draw();
        size_t entered = s.grid.scrollback_size() - before + (s.grid.dropped_rows - dropped);
        if (entered == 1) left.push_back(top);
        while (left.size() > s.grid.scrollback_size()) left.pop_front();
    };
    for (int i = 0; i < 200; ++i) {
        step([&] {
            s.attrs = Attrs{};
            if (i % 3 == 0) s.attrs.fg = Color::idx(static_cast<uint8_t>(i));
            if (i % 5 == 0) s.attrs.bg = Color::rgb(1, 2, static_cast<uint8_t>(i));
            if (i % 7 == 0) s.grid.set_line_attr(LineAttr::DoubleWidth);
            feed(s, i % 2 ? "\xE4\xB8\xAD" "e\xCC\x81\xCC\x82" : "plain\tx");
            if (i % 4 == 0) s.grid.erase_in_line(0, s.attrs);
            if (i % 11 == 0) s.grid.cursor_row().images.push_back({static_cast<uint64_t>(i), 1, 3, 2});
            if (i == 100) s.set_size(4, 7);  // later rows are narrower than the earlier ones
            s.execute('\r');
        });
        step([&] { s.execute('\n'); });
    }
    ASSERT_EQ(s.grid.scrollback_size(), 40u);
    ASSERT_EQ(left.size(), 40u);
    for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(s.grid.scrollback_row(i), left[i]) << i;
    EXPECT_SOUND(s);
}

TEST(Scrollback, PrintedPlainRowsStoreAsAnyOtherRow) {
    // Rows printed as plain ASCII are stored by copying their characters; each must store and
    // read back as the same row stored cell by cell, also after overwriting, erasing or colour
    // broke its plainness part of the way.
    Screen s(3, 10, 100);
    Scrollback cell_by_cell;
    const char* lines[] = {"abc", "abcdefghij", "", "xy\rz", "abcdef\r\x1b", "abc\bd", "ab\tc", "abcd"};
    for (int i = 0; i < 48; ++i) {
        s.attrs = Attrs{};
        feed(s, lines[i % 8]);
        if (i % 8 == 4) s.grid.erase_in_line(0, s.attrs);  // the cursor went back to column 0
        if (i % 6 == 5) {
            s.attrs.fg = Color::idx(3);
            s.grid.set_col(1);
            feed(s, "Q");
        }
        if (i % 9 == 8) s.grid.cursor_forward(2), feed(s, "gap");
        s.execute('\r');
        // Read through a const grid: a row taken for writing forgets what is known of it.
        Row top = std::as_const(s.grid).row(0);
        const size_t before = s.grid.scrollback_size();
        s.execute('\n');
        if (s.grid.scrollback_size() > before) cell_by_cell.push_back(top);
    }
    ASSERT_EQ(s.grid.scrollback_size(), cell_by_cell.size());
    for (size_t i = 0; i < cell_by_cell.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.grid.scrollback_row(i), cell_by_cell.row(i));
        auto a = s.grid.scrollback().plain_text(i), b = cell_by_cell.plain_text(i);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) EXPECT_EQ(a->text, b->text);
    }
    EXPECT_EQ(s.grid.scrollback().memory_bytes(), cell_by_cell.memory_bytes());
    EXPECT_SOUND(s);
}

TEST(Scrollback, WrappedPlainTextStoresAsPrintedOneByOne) {
    // Runs printed in one go wrap on their own and keep their rows plain; character by character
    // (`print`) the rows are stored cell by cell. Both must store the same rows, also where a
    // wide character or colour stood before and where a margin or double width cuts the line.
    const std::string_view steps[] = {"abcdefghijklmnopqrstuvwxyz0123456789", "\r\n", "exactly10!", "\r\n",
                                      "x", "\r\n", "0123456789abcdefghij", "more", "\r\n\n"};
    struct Stored {
        std::vector<Row> rows;
        std::vector<std::optional<std::string>> texts;
    };
    auto run = [&](bool one_by_one) {
        Screen s(3, 10, 100);
        for (int round = 0; round < 6; ++round) {
            if (round == 2) feed(s, "\xE4\xB8\xAD\xE4\xB8\xAD\r");  // wide characters to print over
            if (round == 3) s.grid.set_line_attr(LineAttr::DoubleWidth);
            if (round == 4) s.attrs.fg = Color::idx(2);
            for (std::string_view step : steps) {
                if (!one_by_one || step[0] == '\r') {
                    feed(s, step);
                    continue;
                }
                for (char c : step) s.print(static_cast<unsigned char>(c));
            }
            s.attrs = Attrs{};
            EXPECT_SOUND(s);
        }
        Stored out;
        const Scrollback& sb = s.grid.scrollback();
        for (size_t i = 0; i < sb.size(); ++i) {
            out.rows.push_back(sb.row(i));
            auto plain = sb.plain_text(i);
            out.texts.push_back(plain ? std::optional<std::string>(plain->text) : std::nullopt);
        }
        return out;
    };
    const Stored runs = run(false), chars = run(true);
    ASSERT_EQ(runs.rows.size(), chars.rows.size());
    for (size_t i = 0; i < runs.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs.rows[i], chars.rows[i]);
        EXPECT_EQ(runs.texts[i], chars.texts[i]);
    }
}

TEST(Scrollback, DroppingOldRowsGivesBackTheirStorage) {
    Scrollback sb;
    Row r = new_row(200);
    for (uint16_t c = 0; c < 80; ++c) set_cell(r.cells[c], U'a' + c % 26, Attrs{});
    for (int i = 0; i < 10000; ++i) sb.push_back(r);
    size_t full = sb.memory_bytes();
    // Full, a row in for each row out: the storage stays as it is, give or take a block.
    for (int i = 0; i < 30000; ++i) {
        sb.push_back(r);
        sb.pop_front();
        ASSERT_LE(sb.memory_bytes(), full + 64 * 1024) << i;
    }
    for (int i = 0; i < 9990; ++i) sb.pop_front();
    EXPECT_LT(sb.memory_bytes() * 10, full);
    EXPECT_EQ(sb.row(9), r);
    sb.clear();
    EXPECT_EQ(sb.memory_bytes(), 0u);
}

TEST(Scrollback, AMovedScrollbackGoesOnStoringRows) {
    // Rows go to the block last made, which moves with the scrollback.
    Row r = new_row(100);
    for (uint16_t c = 0; c < 100; ++c) set_cell(r.cells[c], U'a' + c % 26, Attrs{});
    Scrollback a;
    for (int i = 0; i < 1000; ++i) a.push_back(r);
    Scrollback b(std::move(a));
    for (int i = 0; i < 1000; ++i) b.push_back(r);
    Scrollback c;
    c.push_back(r);
    c = std::move(b);
    for (int i = 0; i < 1000; ++i) c.push_back(r);
    ASSERT_EQ(c.size(), 3000u);
    for (size_t i : {size_t{0}, size_t{999}, size_t{1999}, size_t{2999}}) EXPECT_EQ(c.row(i), r) << i;
}

}  // namespace
}  // namespace tarnwick::vt100

namespace tarnwick::vt100 {
namespace {

TEST(ScrollbackPlainText, OnlyRowsOfOneNarrowCharacterPerCell) {
    Scrollback sb;
    for (const Row& row : sample_rows()) sb.push_back(row);
    ASSERT_GE(sb.size(), 4u);
    auto empty = sb.plain_text(0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    EXPECT_EQ(empty->width, 80);
    auto plain = sb.plain_text(1);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text, "abcdefghijklmnopqrst");
    EXPECT_TRUE(plain->wrapped);
    // Empty cells before the last character, wide characters and combining marks need the cells.
    EXPECT_FALSE(sb.plain_text(2));
    EXPECT_FALSE(sb.plain_text(3));
}

}  // namespace
}  // namespace tarnwick::vt100
