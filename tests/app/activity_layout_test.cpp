#include "app/activity_layout.hpp"

#include "script/script_host.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::app {
namespace {

struct Shown {
    std::string text;
    bool error;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) { return out << (s.error ? "E:" : "P:") << '"' << s.text << '"'; }

std::vector<Shown> shown(const ActivityLog& log, const ActivityLayout& layout) {
    std::vector<Shown> out;
    for (const ActivityRow& row : layout.rows()) out.push_back({std::string(layout.row_text(log, row)), row.error});
    return out;
}

ActivityLog log_of(std::initializer_list<std::pair<bool, std::string>> entries) {
    ActivityLog log;
    for (const auto& [error, text] : entries) log.push_back({error, text});
    return log;
}

TEST(ActivityLayout, WrapsAtLineEndsSpacesAndColumnsNeverInsideACharacter) {
    struct Case {
        std::string text;
        std::size_t columns;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"", 10, {""}},
        {"abc", 10, {"abc"}},
        {"abcdef", 3, {"abc", "def"}},
        {"abcdefg", 3, {"abc", "def", "g"}},
        {"ab cd ef", 5, {"ab ", "cd ef"}},
        {" abcdef", 3, {" ab", "cde", "f"}},  // a space only at the start is no place to break
        {"a\nb", 10, {"a", "b"}},
        {"a\r\nb\n", 10, {"a", "b", ""}},
        {"a\rb", 10, {"a\rb"}},  // a CR alone is text
        {"\n\n", 10, {"", "", ""}},
        {"h\xc3\xa9llo", 2, {"h\xc3\xa9", "ll", "o"}},
        {"\xe2\x80\xa6\xe2\x80\xa6", 1, {"\xe2\x80\xa6", "\xe2\x80\xa6"}},
        {"\xff\xc3", 1, {"\xff", "\xc3"}},   // stray bytes count one column each
        {"\xe2\x80x", 1, {"\xe2", "\x80", "x"}},  // a cut-off sequence too
        {"abc", 0, {"a", "b", "c"}},         // no width still makes progress
    };
    for (const Case& c : cases) {
        std::deque<ActivityRow> rows;
        wrap_activity_entry(7, false, c.text, c.columns, rows);
        std::vector<std::string> got;
        for (const ActivityRow& row : rows) {
            EXPECT_EQ(row.entry, 7u);
            got.push_back(c.text.substr(row.begin, row.end - row.begin));
        }
        EXPECT_EQ(got, c.rows) << '"' << c.text << "\" at " << c.columns;
        EXPECT_TRUE(rows.back().last_of_entry);
    }
}

// Every row takes the flag of the entry it came from: an error entry of two lines is red on
// both, and the plain entry after it stays plain (colouring by line number would shift the red
// one line down into it).
TEST(ActivityLayout, EveryRowTakesItsOwnEntrysErrorFlag) {
    const ActivityLog log = log_of({{true, "Traceback:\n  line 3"}, {false, "plain"}, {true, "boom"}, {false, "a long plain line"}});
    ActivityLayout layout;
    layout.sync(log, log.size(), 8);
    EXPECT_EQ(shown(log, layout), (std::vector<Shown>{{"Tracebac", true},
                                                      {"k:", true},
                                                      {"  line 3", true},
                                                      {"plain", false},
                                                      {"boom", true},
                                                      {"a long ", false},
                                                      {"plain ", false},
                                                      {"line", false}}));
}

// The rows kept between frames always equal a layout made from scratch: as the log grows past
// its limit (the oldest entries go), after Clear, and when the width changes.
TEST(ActivityLayout, KeptRowsEqualAFreshLayoutAsTheLogChanges) {
    script::ScriptHost host;
    ActivityLayout kept;
    std::mt19937 random(5);
    auto check = [&](std::size_t columns, const char* when) {
        kept.sync(host.output, host.output_count, columns);
        ActivityLayout fresh;
        fresh.sync(host.output, host.output_count, columns);
        ASSERT_EQ(shown(host.output, kept), shown(host.output, fresh)) << when;
        EXPECT_EQ(kept.first_entry(), host.output_count - host.output.size());
    };
    for (int i = 0; i < 2300; ++i) {
        std::string text = "entry " + std::to_string(i);
        if (random() % 5 == 0) text += "\nsecond line of " + std::to_string(i);
        script::push_output_line(host, random() % 3 == 0, text);
        if (i % 97 == 0 || i > 1990) check(20, "growing");
    }
    EXPECT_EQ(host.output.size(), script::kOutputLogLimit);
    check(7, "narrower");
    host.output.clear();  // Clear
    check(7, "cleared");
    EXPECT_TRUE(kept.rows().empty());
    script::push_output_line(host, false, "after");
    check(7, "after clearing");
    EXPECT_EQ(shown(host.output, kept), (std::vector<Shown>{{"after", false}}));
}

TEST(ActivityLayout, SelectedTextRunsAcrossEntriesInEitherOrder) {
    const ActivityLog log = log_of({{false, "alpha"}, {true, "beta\ngamma"}, {false, "delta"}});
    constexpr std::uint64_t first = 10;  // the log's first entry is number 10
    struct Case {
        ActivityPoint a, b;
        std::string text;
    };
    const Case cases[] = {
        {{10, 1}, {10, 4}, "lph"},
        {{10, 4}, {10, 1}, "lph"},
        {{10, 3}, {11, 2}, "ha\nbe"},
        {{12, 2}, {10, 3}, "ha\nbeta\ngamma\nde"},
        {{11, 3}, {11, 7}, "a\nga"},
        {{5, 0}, {10, 2}, "al"},          // a start whose entry is gone begins at the first entry
        {{12, 1}, {99, 0}, "elta"},       // an end past the log stops at its end
        {{3, 0}, {4, 0}, ""},
        {{10, 99}, {10, 120}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(activity_selection_text(log, first, c.a, c.b), c.text) << c.a.entry << ':' << c.a.offset;
}

TEST(ActivityLayout, PointsAndSelectedSpansFollowTheRows) {
    const ActivityLog log = log_of({{false, "abcdef"}, {false, "h\xc3\xa9!"}});
    ActivityLayout layout;
    layout.sync(log, log.size(), 4);  // rows: "abcd", "ef", "hé!"
    ASSERT_EQ(layout.rows().size(), 3u);
    EXPECT_EQ(layout.point_at(log, 0, 2), (ActivityPoint{0, 2}));
    EXPECT_EQ(layout.point_at(log, 1, 1), (ActivityPoint{0, 5}));
    EXPECT_EQ(layout.point_at(log, 1, 9), (ActivityPoint{0, 6}));   // past a row's end: its end
    EXPECT_EQ(layout.point_at(log, 2, 2), (ActivityPoint{1, 3}));   // after the two-byte é
    EXPECT_EQ(layout.point_at(log, 9, 0), (ActivityPoint{1, 4}));   // below the rows: the end

    // From "c" in the first row to after "é" in the last.
    const ActivityPoint a{0, 2}, b{1, 3};
    auto span = [&](std::size_t row) {
        const auto s = layout.selected_in_row(log, row, b, a);
        return std::tuple(s.first, s.last, s.newline);
    };
    EXPECT_EQ(span(0), std::tuple(2u, 4u, false));  // a wrapped row has no line end to select
    EXPECT_EQ(span(1), std::tuple(0u, 2u, true));   // the line end between the entries is selected
    EXPECT_EQ(span(2), std::tuple(0u, 2u, false));
    EXPECT_TRUE(layout.selected_in_row(log, 2, a, a).empty());
}

}  // namespace
}  // namespace tarnwick::app
