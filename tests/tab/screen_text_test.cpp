#include "tab/screen_text.hpp"

#include "term_fixture.hpp"
#include "vt100/emulator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick::tab {
namespace {

struct Term : TermFixture {
    using TermFixture::TermFixture;
    Term& feed(std::string_view bytes) {
        TermFixture::feed(bytes);
        return *this;
    }
    std::string text(uint64_t sr, uint64_t sc, uint64_t er, uint64_t ec) const {
        return selection_text(emu.screen, sr, sc, er, ec);
    }
};

TEST(SelectionText, WrappedLineBlanksAndSwappedEnds) {
    Term t(6, 10, 0);
    // 25 characters wrap over three rows; trailing blanks of the last row go.
    t.feed("abcdefghijklmnopqrstuvwxy  \r\nx   y     \r\nlast");
    EXPECT_EQ(t.text(0, 0, 2, 9), "abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(t.text(0, 0, 3, 9), "abcdefghijklmnopqrstuvwxy\nx   y");
    EXPECT_EQ(t.text(3, 9, 0, 0), t.text(0, 0, 3, 9));
    EXPECT_EQ(t.text(2, 10 /* past the end */, 1, 3), t.text(1, 3, 2, 10));
    EXPECT_EQ(t.text(3, 0, 3, 9), "x   y");
    EXPECT_EQ(t.text(1, 3, 1, 5), "nop");
    // A selection that ends on a wrapped row still ends its text there.
    EXPECT_EQ(t.text(0, 8, 1, 1), "ijkl");
    // Rows past the buffer add nothing.
    EXPECT_EQ(t.text(40, 0, 400, 3), "");
}

TEST(SelectionText, WideCharactersAddOnlyTheirText) {
    Term t(3, 10);
    t.feed("\xe4\xb8\xad\xe6\x96\x87x \xc3\xa9");  // 中文x é
    EXPECT_EQ(t.text(0, 0, 0, 9), "\xe4\xb8\xad\xe6\x96\x87x \xc3\xa9");
    // A range that starts on a right half leaves that character out.
    EXPECT_EQ(t.text(0, 1, 0, 4), "\xe6\x96\x87x");
}

TEST(AllTerminalText, BlankScreensAndBottomRows) {
    Term blank(4, 10);
    EXPECT_EQ(all_terminal_text(blank.screen()), "");
    Term t(5, 10);
    t.feed("one\r\n\r\ntwo   \r\n");
    EXPECT_EQ(all_terminal_text(t.screen()), "one\n\ntwo");
    // The alternate screen is the buffer while it shows.
    t.feed("\x1b[?1049hALT");
    EXPECT_EQ(all_terminal_text(t.screen()), "ALT");
}

TEST(CurrentSelection, RowsThatLeftTheScrollbackAreNeverCopied) {
    Term t(5, 20, 10);
    for (int i = 0; i < 10; ++i) t.feed(fmt::format("line {}\r\n", i));
    // Buffer: 6 scrollback rows ("line 0".."line 5"), then the screen.
    const uint64_t dropped = t.screen().active_grid().dropped_rows;
    Selection sel{dropped + 1, 0, dropped + 2, 19};
    EXPECT_EQ(current_selection_text(t.screen(), sel), "line 1\nline 2");
    EXPECT_EQ(current_selection_text(t.screen(), std::nullopt), std::nullopt);
    for (int i = 10; i < 40; ++i) t.feed(fmt::format("line {}\r\n", i));
    ASSERT_GT(t.screen().active_grid().dropped_rows, dropped + 2);
    // Gone entirely: no text, never row 0's.
    EXPECT_EQ(current_selection_text(t.screen(), sel), std::nullopt);
    EXPECT_EQ(relative_selection(t.screen(), sel), std::nullopt);
    // Its start gone: the text from the first row that is left.
    const uint64_t now = t.screen().active_grid().dropped_rows;
    Selection partial{0, 5, now + 1, 19};
    auto rel = relative_selection(t.screen(), partial);
    ASSERT_TRUE(rel);
    EXPECT_EQ(*rel, (Selection{0, 0, 1, 19}));
    EXPECT_EQ(current_selection_text(t.screen(), partial),
              fmt::format("line {}\nline {}", now, now + 1));
    // Ends given the other way round.
    EXPECT_EQ(current_selection_text(t.screen(), Selection{now + 1, 19, 0, 5}),
              current_selection_text(t.screen(), partial));
}

TEST(Find, CaseRowsAndWrapAround) {
    Term t(6, 12, 0);
    t.feed("Hello World\r\nabcdefghijklmnop\r\naaaa \xc3\x89T\xc3\x89\r\n\xe4\xb8\xad\xe6\x96\x87x");
    const auto& s = t.screen();
    using M = SearchMatch;
    EXPECT_EQ(find_next(s, "WORLD", std::nullopt), (M{0, 6, 5}));
    EXPECT_EQ(find_next(s, "", std::nullopt), std::nullopt);
    // "lm" sits across the wrap: never found.
    EXPECT_EQ(find_next(s, "lm", std::nullopt), std::nullopt);
    EXPECT_EQ(find_next(s, "kl", std::nullopt), (M{1, 10, 2}));
    // One occurrence: found again from itself, both ways.
    EXPECT_EQ(find_next(s, "world", std::make_pair(0, 6)), (M{0, 6, 5}));
    EXPECT_EQ(find_previous(s, "world", std::make_pair(0, 6)), (M{0, 6, 5}));
    // Overlapping occurrences step one column at a time.
    EXPECT_EQ(find_next(s, "aa", std::make_pair(3, 0)), (M{3, 1, 2}));
    EXPECT_EQ(find_next(s, "aa", std::make_pair(3, 1)), (M{3, 2, 2}));
    EXPECT_EQ(find_next(s, "aa", std::make_pair(3, 2)), (M{3, 0, 2}));
    EXPECT_EQ(find_previous(s, "aa", std::nullopt), (M{3, 2, 2}));
    EXPECT_EQ(find_previous(s, "aa", std::make_pair(3, 2)), (M{3, 1, 2}));
    EXPECT_EQ(find_previous(s, "aa", std::make_pair(3, 0)), (M{3, 2, 2}));
    // Accented capitals against small letters, and the other way round.
    EXPECT_EQ(find_next(s, "\xc3\xa9t\xc3\xa9", std::nullopt), (M{3, 5, 3}));
    EXPECT_EQ(find_next(s, "\xc3\x89T\xc3\x89", std::nullopt), (M{3, 5, 3}));
    // A wide character inside the match counts both its columns.
    EXPECT_EQ(find_next(s, "\xe6\x96\x87x", std::nullopt), (M{4, 2, 3}));
    EXPECT_EQ(find_next(s, "\xe4\xb8\xad\xe6\x96\x87", std::nullopt), (M{4, 0, 3}));
    // Blank cells are spaces; a current row past the end is the last row.
    EXPECT_EQ(find_next(s, "a \xc3\xa9", std::make_pair(99, 0)), (M{3, 3, 3}));
    EXPECT_EQ(find_previous(s, "hello", std::make_pair(99, 0)), (M{0, 0, 5}));
}

TEST(Find, SearchesTheScrollback) {
    Term t(3, 20, 50);
    for (int i = 0; i < 30; ++i) t.feed(fmt::format("row {}\r\n", i));
    const auto& s = t.screen();
    auto first = find_next(s, "ROW 12", std::nullopt);
    ASSERT_TRUE(first);
    vt100::Row r = s.active_grid().buffer_row(first->row);
    std::string text;
    vt100::write_row_text(r, text, 0, 20, false);
    EXPECT_EQ(text, "row 12");
    EXPECT_EQ(find_previous(s, "row 2", std::nullopt)->row, find_next(s, "row 29", std::nullopt)->row);
}

TEST(Find, StoredRowsOfEveryKindMatchLikeScreenRows) {
    // The same lines searched on the screen and after they scrolled into the scrollback.
    const std::string lines = "\xc3\x9c" "ber ABC\r\nabc\r\nx\xe4\xb8\xad" "ABC\r\nplain Abc end\r\n"
                              "..@AZ[`az{ @AZ[`AZ{~\r\n";
    Term live(7, 20, 50), stored(2, 20, 50);
    live.feed(lines);
    stored.feed(lines + "\r\n\r\n\r\n");
    ASSERT_GE(stored.screen().active_grid().scrollback_size(), 5u);
    for (std::string_view needle : {"abc", "c ", "end   ", "@az[`", "z[`az{", "{~", "@@", "\xc3\xbc" "ber", "\xe4\xb8\xad" "a", "x"}) {
        std::optional<std::pair<uint64_t, uint64_t>> at;
        for (int i = 0; i < 5; ++i) {
            auto a = find_next(live.screen(), needle, at);
            auto b = find_next(stored.screen(), needle, at);
            ASSERT_EQ(a, b) << needle << " step " << i;
            EXPECT_EQ(find_previous(live.screen(), needle, at), find_previous(stored.screen(), needle, at)) << needle;
            if (!a) break;
            at = std::make_pair(a->row, a->start_col);
        }
    }
    EXPECT_EQ(find_next(stored.screen(), "end   ", std::nullopt), (SearchMatch{3, 10, 6}));
    EXPECT_EQ(find_next(stored.screen(), "@az[`", std::nullopt), (SearchMatch{4, 2, 5}));
    EXPECT_EQ(find_next(stored.screen(), "@AZ[`AZ{", std::make_pair(4, 2)), (SearchMatch{4, 11, 8}));
}

}  // namespace
}  // namespace tarnwick::tab
