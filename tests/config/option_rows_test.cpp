/*
 * Tests the row views behind the option pages. Highlight text becomes pattern, colour and flag
 * rows, and key mapping text becomes chord, action and value rows. Both are written back through
 * collect_keyword_lines or collect_keymap_lines and join_option_lines. Cell text is flattened so
 * that a written row stays on one line with the expected tabs. The file also covers list edits on
 * rows and the limits placed on keyword regexes.
 */
#include "config/keyword_pattern.hpp"
#include "config/option_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::config {
namespace {

TEST(HighlightRows, ReadAndWrite) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<HighlightRow> rows;
        std::string written;
    };
    // The flag is on only for a field that trims to exactly 1, and every written row gets an
    // explicit 0 or 1, so a missing flag becomes 0. The pattern keeps its leading spaces, and a CR
    // before a line end is dropped wherever it falls.
    const Case cases[] = {
        {"two lines, the second gains its flag", "error\tred\t0\nwarn\tyellow",
         {{"error", "red", false}, {"warn", "yellow", false}}, "error\tred\t0\nwarn\tyellow\t0"},
        {"pattern alone", "error", {{"error", "", false}}, "error\t\t0"},
        {"flag with spaces counts", "a\tred\t 1 ", {{"a", "red", true}}, "a\tred\t1"},
        {"1x, yes, true do not", "a\tred\t1x\nb\tred\tyes\nc\tred\ttrue",
         {{"a", "red", false}, {"b", "red", false}, {"c", "red", false}}, "a\tred\t0\nb\tred\t0\nc\tred\t0"},
        {"leading spaces kept", "  ls\tblue\t0", {{"  ls", "blue", false}}, "  ls\tblue\t0"},
        {"blank lines skipped", "\n \t \na\tred\t1\n\n", {{"a", "red", true}}, "a\tred\t1"},
        {"fields after the third ignored", "a\tred\t1\tmore", {{"a", "red", true}}, "a\tred\t1"},
        // Text saved on another system ends its lines in CR LF: the CR is no part of the row.
        {"CR LF", "ls\tred\t0\r\nwarn\tyellow\t1\r\n", {{"ls", "red", false}, {"warn", "yellow", true}},
         "ls\tred\t0\nwarn\tyellow\t1"},
        {"CR LF after the colour", "ls\tred\r\n", {{"ls", "red", false}}, "ls\tred\t0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collect_highlight_rows(c.text), c.rows) << c.name;
        EXPECT_EQ(join_option_lines(collect_keyword_lines(c.rows)), c.written) << c.name;
    }
}

TEST(HighlightRows, WrittenCellsStayOneEntry) {
    // Tabs, CRs and LFs in a cell each become one space, so "a\tb\r\nc" turns into "a b  c" with
    // two spaces. A pattern that is empty or only whitespace after this is not written, which
    // drops the second and third rows; the colour is flattened too.
    const std::vector<HighlightRow> rows = {
        {"a\tb\r\nc", "#ff0000", true}, {" \t ", "red", false}, {"", "red", false}, {"x", "re\nd", false}};
    EXPECT_EQ(join_option_lines(collect_keyword_lines(rows)), "a b  c\t#ff0000\t1\nx\tre d\t0");
    // No rows give an empty text, not a lone newline.
    EXPECT_EQ(join_option_lines(collect_keyword_lines({})), "");
}

TEST(KeyMappingRows, ReadAndWrite) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<KeyMappingRow> rows;
        std::string written;
    };
    // Chord and action are trimmed and the value is not. An empty value is written without its
    // tab, but a row holding only a chord keeps the tab after it.
    const Case cases[] = {
        {"unchanged", "Ctrl+Shift+K\tsend\tls\\r\nF5\tcopy", {{"Ctrl+Shift+K", "send", "ls\\r"}, {"F5", "copy", ""}},
         "Ctrl+Shift+K\tsend\tls\\r\nF5\tcopy"},
        {"empty value loses its tab", "F5\tsend\t", {{"F5", "send", ""}}, "F5\tsend"},
        {"chord and action trimmed, value not", " F5 \t send \t x ", {{"F5", "send", " x "}}, "F5\tsend\t x "},
        {"chord alone", "F5", {{"F5", "", ""}}, "F5\t"},
        {"fourth field ignored", "F5\tsend\tx\ty", {{"F5", "send", "x"}}, "F5\tsend\tx"},
        {"blank lines skipped", " \n\nF5\tcopy\n", {{"F5", "copy", ""}}, "F5\tcopy"},
        // The CR of CR LF would otherwise end the value and be written back as a space.
        {"CR LF", "F5\tsendline\tls\r\nF6\tcopy\r\n", {{"F5", "sendline", "ls"}, {"F6", "copy", ""}},
         "F5\tsendline\tls\nF6\tcopy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collect_key_mapping_rows(c.text), c.rows) << c.name;
        EXPECT_EQ(join_option_lines(collect_keymap_lines(c.rows)), c.written) << c.name;
    }
}

// An empty or blank chord drops the row, while the value is flattened so that it cannot split the
// line.
TEST(KeyMappingRows, BlankChordNotWrittenAndCellsFlattened) {
    const std::vector<KeyMappingRow> rows = {{"", "sendline", ""}, {"F5", "send", "a\tb\nc"}, {" ", "copy", "x"}};
    EXPECT_EQ(join_option_lines(collect_keymap_lines(rows)), "F5\tsend\ta b c");
}

TEST(OptionRows, FlattenCellText) {
    // Only tab, CR and LF are replaced; the bytes of a UTF-8 letter pass through untouched.
    EXPECT_EQ(flatten_cell_text("a\tb\r\nc"), "a b  c");
    EXPECT_EQ(flatten_cell_text("\xC3\xA9 x"), "\xC3\xA9 x");
}

// A move past either end, or any index at or past the end, leaves the rows as they are and returns
// false. Otherwise the row swaps with its neighbour or is removed, and true is returned.
TEST(OptionRows, ApplyListEdit) {
    using K = ListEditKind;
    struct Case {
        ListEditAction action;
        std::vector<int> after;
        bool changed;
    };
    const Case cases[] = {
        {{0, K::MoveUp}, {1, 2, 3}, false},   {{1, K::MoveUp}, {2, 1, 3}, true},
        {{2, K::MoveDown}, {1, 2, 3}, false}, {{1, K::MoveDown}, {1, 3, 2}, true},
        {{0, K::Remove}, {2, 3}, true},       {{2, K::Remove}, {1, 2}, true},
        // An action left over from a longer list changes nothing.
        {{3, K::Remove}, {1, 2, 3}, false},   {{7, K::MoveUp}, {1, 2, 3}, false},
        {{3, K::MoveDown}, {1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        std::vector<int> rows = {1, 2, 3};
        EXPECT_EQ(apply_list_edit(rows, c.action), c.changed) << c.action.index;
        EXPECT_EQ(rows, c.after) << c.action.index;
    }
}

// Builds depth nested groups around one letter; for example, nested(2) is "((a))".
std::string nested(std::size_t depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); }

// 250 levels compile, and 251 are refused with a message that names the limit.
TEST(KeywordRegexLimits, NestingAndSize) {
    EXPECT_TRUE(compile_keyword_regex(nested(250), true));
    const auto deep = compile_keyword_regex(nested(251), true);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "Groups are nested deeper than 250 levels.");
    // The tab's whole-word wrapping adds a level that the user's 250 do not count.
    EXPECT_TRUE(compile_keyword_regex(keyword_pattern(nested(250) + "\tred\t1", true)->pattern, true,
                                      keyword_pattern(nested(250) + "\tred\t1", true)->added_groups));

    // A thousand copies of a class of every letter: over ten megabytes of program.
    const std::string too_large = "\\pL{1000}";
    // The repetition multiplies the size of a large character class, so the compiled program
    // exceeds the 10485760-byte limit and compilation fails with the size message.
    const auto large = compile_keyword_regex(too_large, true);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error(), "Compiled regex exceeds size limit of 10485760 bytes.");
}

TEST(KeywordRegexLimits, DepthCountsOnlyGroups) {
    // Only unescaped parentheses outside character classes and outside \Q..\E quoting count, so
    // "[(]((a))" counts just its two real groups. A ] right after [ or [^ is literal, so the class
    // runs on. Non-capturing and inline-flag groups count like any other, and a stray ) does not
    // lower the depth, which is why "a)(b" gives 1.
    const std::pair<std::string, std::size_t> cases[] = {
        {"a", 0},           {"(a)(b)", 1},     {"((a))", 2},        {"\\(\\(a", 0},
        {"[(]((a))", 2},    {"[]()]", 0},      {"[^](]", 0},        {"\\Q((\\E(a)", 1},
        {"\\Q((((", 0},     {"(?:(?i)a)", 2},  {"a)(b", 1},
    };
    for (const auto& [pattern, depth] : cases) EXPECT_EQ(group_nesting_depth(pattern), depth) << pattern;
}

}  // namespace
}  // namespace tarnwick::config
