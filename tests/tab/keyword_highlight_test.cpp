#include "tab/keyword_highlight.hpp"

#include "config/keyword_pattern.hpp"
#include "vt100/emulator.hpp"

#include <gtest/gtest.h>

namespace tarnwick::tab {
namespace {

using config::Colour;

const Colour kRed = *config::parse_colour("red");
constexpr Colour kBlue{0, 0, 255};

// What the view paints: per column the first pair's colour, "." for none.
struct Painter {
    config::SessionProfile profile;
    std::vector<KeywordHighlight> highlights;

    explicit Painter(std::string keywords, bool whole = false, bool case_sensitive = false) {
        profile.keywords = std::move(keywords);
        profile.keyword_whole = whole;
        profile.keyword_case = case_sensitive;
        highlights = collect_keyword_highlights(profile);
    }

    // The marks of screen row `r` after feeding `bytes`: r for red, b for blue.
    std::string paint(std::string_view bytes, uint16_t r = 0, uint16_t cols = 20) const {
        vt100::Emulator emu(4, cols, 0);
        vt100::feed_screen(emu, bytes);
        KeywordRowScratch scratch;
        std::vector<KeywordColour> pairs;
        keyword_row_colours(highlights, emu.screen.active_grid().row(r), cols, scratch, pairs);
        std::string marks(cols, '.');
        std::vector<bool> set(cols, false);
        for (const KeywordColour& p : pairs) {
            EXPECT_LT(p.col, cols);
            if (p.col >= cols || set[p.col]) continue;
            set[p.col] = true;
            marks[p.col] = p.colour == kRed ? 'r' : p.colour == kBlue ? 'b' : '?';
        }
        return marks;
    }
};

TEST(CompileKeyword, LinesThatGiveNoEntryAreSkipped) {
    Painter p("error\tred\n"
              "nocolour\n"
              "bad\tnot-a-colour\n"
              "(unclosed\tred\t1\n"
              "   \n"
              "warn\t#00f\t0\n");
    ASSERT_EQ(p.highlights.size(), 2u);
    EXPECT_EQ(p.highlights[0].colour, kRed);
    EXPECT_EQ(p.highlights[1].colour, kBlue);
    auto error = config::compile_keyword_regex("(unclosed", false);
    ASSERT_FALSE(error);
    EXPECT_FALSE(error.error().empty());
}

TEST(KeywordColours, CaseWholeWordsAndEscapes) {
    EXPECT_EQ(Painter("error\tred").paint("ERROR Errors"), "rrrrr.rrrrr.........");
    EXPECT_EQ(Painter("error\tred", false, true).paint("ERROR error"), "......rrrrr.........");
    EXPECT_EQ(Painter("error\tred", true).paint("error errors"), "rrrrr...............");
    // A plain full stop is only a full stop; as an expression it is any character.
    EXPECT_EQ(Painter("a.b\tred").paint("axb a.b"), "....rrr.............");
    EXPECT_EQ(Painter("a.b\tred\t1").paint("axb a.b"), "rrr.rrr.............");
    // Leading blanks are part of the pattern.
    EXPECT_EQ(Painter(" ok\tred").paint("ok ok"), "..rrr...............");
}

TEST(KeywordColours, EarlierLineWinsAndRowsStayApart) {
    EXPECT_EQ(Painter("disk\tred\nfull\t#00f\ndisk full\t#00f").paint("disk full"), "rrrrbbbbb...........");
    // A match never continues onto the next row, wrapped or not.
    Painter wrap("abcd\tred");
    EXPECT_EQ(wrap.paint("xxxxxxxxxxxxxxxxxxab" "cd", 0), "....................");
    EXPECT_EQ(wrap.paint("xxxxxxxxxxxxxxxxxxab" "cd", 1), "....................");
}

TEST(KeywordColours, WideCharactersAndDoubleWidthRows) {
    // 日本語 takes six columns; the match colours both halves of its last character.
    EXPECT_EQ(Painter("\xe6\x9c\xac\xe8\xaa\x9e\tred").paint("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e!"),
              "..rrrr..............");
    EXPECT_EQ(Painter("\xe8\xaa\x9e!\tred").paint("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e!"),
              "....rrr.............");
    // A double-width row shows half the columns: text beyond them is never searched.
    Painter p("end\tred");
    EXPECT_EQ(p.paint("\x1b#6" "end of the line, end"), "rrr.................");
}

TEST(KeywordColours, EmptyMatchesAndBacktrackingPatternsEnd) {
    EXPECT_EQ(Painter("x*\tred\t1").paint("axxb x"), ".rr..r..............");
    EXPECT_EQ(Painter("^\tred\t1").paint("abc"), "....................");
    Painter p("(a|aa)+$\tred\t1");
    std::string row(200, 'a');
    EXPECT_EQ(p.paint(row, 0, 200), std::string(200, 'r'));
    EXPECT_EQ(p.paint(row + "b", 1, 200), std::string(200, '.'));
}

}  // namespace
}  // namespace tarnwick::tab
