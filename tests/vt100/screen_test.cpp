#include "screen_support.hpp"

#include <functional>
#include <utility>

namespace tarnwick::vt100 {
namespace {

using testing::feed;
using testing::row_text;
using testing::screen_lines;

const char* const wide = "\xE4\xB8\xAD";  // U+4E2D, two columns
const char* const acute = "\xCC\x81";    // U+0301, combining

// Wide and combining characters on a 3 x 10 screen.
struct PrintCase {
    const char* name;
    std::function<void(Screen&)> act;
    std::vector<std::string> want;
    Pos want_pos;
    bool want_row0_wrapped = false;
};

TEST(ScreenPrint, WideAndCombiningCharacters) {
    auto text = [](std::string t) { return [t](Screen& s) { feed(s, t); }; };
    auto at = [](uint16_t r, uint16_t c, std::string t) {
        return [=](Screen& s) {
            s.grid.pos = {r, c};
            feed(s, t);
        };
    };
    const PrintCase cases[] = {
        {"wide in last column wraps, empty last cell", at(0, 9, wide), {"", wide, ""}, {1, 2}, false},
        {"wide in last column wraps, filled last cell",
         [](Screen& s) {
             feed(s, "abcdefghi");
             feed(s, wide);
         },
         {"abcdefghi", wide, ""}, {1, 2}, false},
        {"wide after a full row marks it wrapped", text(std::string("abcdefghij") + wide), {"abcdefghij", wide, ""},
         {1, 2}, true},
        {"overwrite left half", [](Screen& s) {
             feed(s, std::string(wide) + "b");
             s.grid.pos = {0, 0};
             feed(s, "x");
         },
         {"x b", "", ""}, {0, 1}},
        {"overwrite right half", [](Screen& s) {
             feed(s, std::string(wide) + "b");
             s.grid.pos = {0, 1};
             feed(s, "x");
         },
         {" xb", "", ""}, {0, 2}},
        {"wide over wide shifted by one", [](Screen& s) {
             feed(s, std::string(wide) + wide);
             s.grid.pos = {0, 1};
             feed(s, wide);
         },
         {std::string(" ") + wide, "", ""}, {0, 3}},
        {"accent joins previous cell", text(std::string("e") + acute), {std::string("e") + acute, "", ""}, {0, 1}},
        {"accent after wide joins the wide cell", text(std::string(wide) + acute),
         {std::string(wide) + acute, "", ""}, {0, 2}},
        {"accent continues wrapped row", text(std::string("abcdefghijk") + "\r" + acute),
         {std::string("abcdefghij") + acute, "k", ""}, {1, 0}, true},
        {"accent at column 0 of unwrapped row dropped", at(1, 0, acute), {"", "", ""}, {1, 0}},
        {"accent on empty cell gets a space base", [](Screen& s) {
             s.grid.pos = {0, 3};
             feed(s, acute);
         },
         {std::string("  ") + " " + acute, "", ""}, {0, 3}},
        {"accent on empty cell of a row that scrolled in", [](Screen& s) {
             feed(s, "\n\n\n");
             s.grid.pos = {2, 3};
             feed(s, acute);
         },
         {"", "", std::string("  ") + " " + acute}, {2, 3}},
    };
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(3, 10, 10);
        c.act(s);
        EXPECT_EQ(screen_lines(s), c.want);
        EXPECT_EQ(s.grid.pos, c.want_pos);
        EXPECT_EQ(s.grid.row(0).wrapped, c.want_row0_wrapped);
        EXPECT_SOUND(s);
    }
}

TEST(ScreenPrint, AutowrapOffOverwritesTheLastCell) {
    Screen s(2, 80, 0);
    s.autowrap = false;
    feed(s, std::string(84, 'a') + "Z");
    EXPECT_EQ(row_text(s, 0), std::string(79, 'a') + "Z");
    EXPECT_EQ(s.grid.pos, (Pos{0, 79}));
    feed(s, wide);
    EXPECT_EQ(row_text(s, 0), std::string(78, 'a') + wide);
    EXPECT_SOUND(s);
}

TEST(ScreenPrint, PrintRunMatchesPrintPerCharacter) {
    // Wrapping, margins, wide cells and images on the way must give the same screen either way.
    auto prepare = [](Screen& s) {
        feed(s, std::string("\r\n") + wide + wide + "\r\n");
        s.grid.row(0).images.push_back({7, 0, 3, 0});
        s.grid.pos = {0, 0};
    };
    std::string run;
    for (int i = 0; i < 300; ++i) run += static_cast<char>(0x20 + i % 95);
    // Without margins, inside them, and left of them (the text enters them and wraps at the
    // right one).
    for (int margins : {0, 1, 2}) {
        SCOPED_TRACE(margins);
        Screen a(6, 17, 50), b(6, 17, 50);
        for (Screen* s : {&a, &b}) {
            prepare(*s);
            s->attrs.fg = Color::idx(3);
            if (margins) {
                s->grid.set_margins(3, 12);
                s->grid.pos = {1, static_cast<uint16_t>(margins == 1 ? 4 : 1)};
            }
        }
        a.print_run(run);
        for (char ch : run) b.print(static_cast<unsigned char>(ch));
        EXPECT_EQ(screen_lines(a), screen_lines(b));
        EXPECT_EQ(a.grid.pos, b.grid.pos);
        for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(a.grid.row(i), b.grid.row(i)) << i;
        ASSERT_EQ(a.grid.scrollback_size(), b.grid.scrollback_size());
        for (size_t i = 0; i < a.grid.scrollback_size(); ++i) EXPECT_EQ(a.grid.scrollback_row(i), b.grid.scrollback_row(i));
        EXPECT_EQ(a.last_char, b.last_char);
        EXPECT_SOUND(a);
    }
}

TEST(ScreenPrint, PrintCharsMatchesPrintPerCharacter) {
    // Narrow and wide characters over blank rows, over rows holding wide characters (whose
    // halves must be mended), and through combining marks, controls and wrapping.
    const std::u32string pieces[] = {U"a", U"\u4E2D", U"\u00E9", U"\u0301", U"\U0001F600", U"\u0436",
                                     U"\uFFFD", U"\u0085", U" ", U"\uAC00", U"z"};
    std::u32string run;
    for (int i = 0; i < 400; ++i) run += pieces[(i * 7 + i / 5) % std::size(pieces)];
    for (int variant = 0; variant < 4; ++variant) {
        // Over blank or filled rows, coloured or in the default rendition (held back from the
        // cells on blank rows).
        const bool filled = variant & 1, coloured = variant & 2;
        SCOPED_TRACE(variant);
        Screen a(6, 17, 50), b(6, 17, 50);
        for (Screen* s : {&a, &b}) {
            if (filled) {
                for (int line = 0; line < 6; ++line) feed(*s, std::string("x") + wide + wide + "yy" + wide + "\r\n");
                s->grid.pos = {0, 0};
            }
            if (coloured) s->attrs.fg = Color::idx(3);
        }
        for (size_t at = 0; at < run.size(); at += 37) {
            const std::u32string_view part = std::u32string_view(run).substr(at, 37);
            a.print_chars(part);
            for (char32_t ch : part) b.print(ch);
            if (filled && at % 3 == 0)
                for (Screen* s : {&a, &b}) s->grid.set_col(static_cast<uint16_t>(at % 11));
        }
        EXPECT_EQ(screen_lines(a), screen_lines(b));
        EXPECT_EQ(a.grid.pos, b.grid.pos);
        for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(std::as_const(a).grid.row(i), std::as_const(b).grid.row(i)) << i;
        ASSERT_EQ(a.grid.scrollback_size(), b.grid.scrollback_size());
        for (size_t i = 0; i < a.grid.scrollback_size(); ++i) EXPECT_EQ(a.grid.scrollback_row(i), b.grid.scrollback_row(i));
        EXPECT_EQ(a.grid.scrollback().memory_bytes(), b.grid.scrollback().memory_bytes());
        EXPECT_EQ(a.last_char, b.last_char);
        EXPECT_SOUND(a);
    }
}

// Text printed in runs on blank rows reaches the cells only when something reads or changes the
// row; each operation below meets such rows first and must leave the same screen and scrollback
// as text printed one character at a time. `texts` are printed by `print_run` when ASCII, else
// by `print_chars`; the short texts printed over them are ASCII.
void check_text_held_back(const std::string_view (&texts)[4]) {
    const std::function<void(Screen&)> operations[] = {
        [](Screen& s) { s.grid.erase_in_line(0, Attrs{}); },
        [](Screen& s) { s.grid.set_col(2), s.print(U'\u4E2D'); },
        [](Screen& s) { s.grid.set_col(3), s.grid.delete_chars(2); },
        [](Screen& s) { s.grid.cursor_up(2), s.grid.insert_lines(1); },
        [](Screen& s) { s.grid.reverse_index(1), s.grid.set_scroll_region(1, 3); },
        [](Screen& s) { s.set_size(5, 9); },
        [](Screen& s) { s.set_size(6, 14); },
        [](Screen& s) { s.grid.set_line_attr(LineAttr::DoubleWidth); },
        [](Screen& s) { s.grid.set_margins(2, 8), s.grid.set_pos(0, 0); },
        [](Screen& s) { s.grid.set_margins(0, 65535), s.grid.erase_in_display(0, Attrs{}); },
        [](Screen& s) { s.execute('\b'), s.print_run("xyz"); },
        [](Screen& s) { s.enter_alternate_screen(); },
        [](Screen& s) { s.set_mode(alternate_screen, false), s.grid.scroll_down(1); },
    };
    // Coloured text is held back too, with its renditions as runs: printed in pieces of
    // renditions that differ, repeat (the runs join) or are the default between others.
    Attrs bold_red;
    bold_red.mode = Attrs::bold;
    bold_red.fg = Color::idx(1);
    Attrs on_rgb;
    on_rgb.bg = Color::rgb(1, 200, 3);
    Attrs protected_default;
    protected_default.extra = Attrs::protected_bit;
    const Attrs renditions[] = {bold_red, Attrs{}, bold_red, on_rgb, on_rgb, protected_default};
    for (bool coloured : {false, true}) {
    SCOPED_TRACE(coloured);
    Screen a(6, 12, 30), b(6, 12, 30);
    auto print_in_one = [&](std::string_view text) {
        std::u32string chars;
        for (size_t k = 0; k < text.size();) chars += base::next_code_point(text, k);
        if (chars.size() == text.size()) a.print_run(text);
        else a.print_chars(chars);
        for (char32_t ch : chars) b.print(ch);
    };
    int round = 0;
    for (const auto& operation : operations) {
        SCOPED_TRACE(round);
        for (int line = 0; line < 3; ++line) {
            // In pieces of three characters when coloured, each piece in its rendition.
            const std::string_view text = texts[(round + line) % 4];
            size_t at = 0, piece_number = 0;
            while (at < text.size()) {
                size_t next = at;
                for (int k = 0; k < (coloured ? 3 : 1 << 30) && next < text.size(); ++k) base::next_code_point(text, next);
                for (Screen* s : {&a, &b})
                    s->attrs = coloured ? renditions[(piece_number + line) % std::size(renditions)] : Attrs{};
                print_in_one(text.substr(at, next - at));
                at = next;
                ++piece_number;
            }
            for (Screen* s : {&a, &b}) s->attrs = Attrs{}, s->execute('\r'), s->execute('\n');
        }
        a.print_run("tail");
        for (char ch : std::string_view("tail")) b.print(static_cast<unsigned char>(ch));
        // Cursor jumps into rows already printed: past their end (the columns between stay
        // empty), over their text, onto their first empty column, with erases to the end.
        const uint16_t row = a.active_grid().pos.row;
        for (Screen* s : {&a, &b}) {
            auto print = [&](std::string_view text) {
                if (s == &a) return s->print_run(text);
                for (char ch : text) s->print(static_cast<unsigned char>(ch));
            };
            Grid& g = s->active_grid();
            g.set_pos(row, 7), print("gap");
            g.erase_in_line(0, Attrs{});
            g.set_pos(row, 1), print("ov");
            g.set_pos(row, 4), print("X");
            g.set_pos(row, 9), g.erase_in_line(0, Attrs{});
            g.set_pos(sub16(row, 1), static_cast<uint16_t>(round % 12)), print("jump");
            g.erase_in_line(0, Attrs{});
            g.set_pos(sub16(row, 1), static_cast<uint16_t>(round % 5)), print("in");
            if (round % 3 == 0) s->attrs.mode = Attrs::bold, print("B"), s->attrs = Attrs{};
            if (coloured) s->attrs = on_rgb, g.set_pos(row, 10), print("c"), s->attrs = Attrs{};
            g.set_pos(row, 4);
        }
        operation(a);
        operation(b);
        ++round;
        ASSERT_EQ(a.active_grid().row_count(), b.active_grid().row_count());
        for (uint16_t i = 0; i < a.active_grid().row_count(); ++i)
            EXPECT_EQ(std::as_const(a).active_grid().row(i), std::as_const(b).active_grid().row(i)) << i;
        EXPECT_EQ(a.active_grid().pos, b.active_grid().pos);
        ASSERT_EQ(a.grid.scrollback_size(), b.grid.scrollback_size());
        for (size_t i = 0; i < a.grid.scrollback_size(); ++i) EXPECT_EQ(a.grid.scrollback_row(i), b.grid.scrollback_row(i)) << i;
        // Stored alike byte for byte, not just decoded alike.
        EXPECT_EQ(a.grid.scrollback().memory_bytes(), b.grid.scrollback().memory_bytes());
        EXPECT_SOUND(a);
    }
    }
}

TEST(ScreenPrint, ColouredRowsGoToTheScrollbackAsPrintedCellByCell) {
    // Rows of many short pieces in changing renditions, as coloured logs are: more pieces than a
    // row keeps runs for, renditions that repeat side by side, a piece printed back over an
    // earlier one, an erase inside a piece, and a gap of empty cells; each row then scrolls off.
    Screen a(3, 90, 100), b(3, 90, 100);
    for (int line = 0; line < 12; ++line) {
        SCOPED_TRACE(line);
        const int pieces = line % 3 == 0 ? 40 : 9;
        for (int k = 0; k < pieces; ++k) {
            Attrs r;
            if ((k + line) % 4 != 0) r.fg = Color::idx(static_cast<uint8_t>((k / 2) % 5));
            if (k % 5 == 1) r.bg = Color::rgb(static_cast<uint8_t>(k), 2, 3);
            const std::string piece = std::string(1 + (k + line) % 2, static_cast<char>('a' + k % 26));
            for (Screen* s : {&a, &b}) s->attrs = r;
            a.print_run(piece);
            for (char ch : piece) b.print(static_cast<unsigned char>(ch));
        }
        for (Screen* s : {&a, &b}) {
            auto print = [&](std::string_view text) {
                if (s == &a) return s->print_run(text);
                for (char ch : text) s->print(static_cast<unsigned char>(ch));
            };
            Grid& g = s->grid;
            if (line % 4 == 1) g.set_col(3), print("back");
            if (line % 4 == 2) g.set_col(5), g.erase_in_line(0, Attrs{}), s->attrs = Attrs{}, print("after");
            if (line % 4 == 3) g.set_col(static_cast<uint16_t>(g.pos.col + 2)), print("gap");
            s->attrs = Attrs{};
        }
        for (Screen* s : {&a, &b}) s->execute('\r'), s->execute('\n');
    }
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(std::as_const(a).grid.row(i), std::as_const(b).grid.row(i)) << i;
    ASSERT_EQ(a.grid.scrollback_size(), b.grid.scrollback_size());
    for (size_t i = 0; i < a.grid.scrollback_size(); ++i) EXPECT_EQ(a.grid.scrollback_row(i), b.grid.scrollback_row(i)) << i;
    EXPECT_SOUND(a);
}

TEST(ScreenPrint, TextPrintedAheadOfItsCellsActsAsPrintedCellByCell) {
    const std::string_view ascii[] = {"the quick brown fox", "jumps", "over the lazy dog!", "0123456789ab"};
    check_text_held_back(ascii);
}

TEST(ScreenPrint, DecodedTextPrintedAheadOfItsCellsActsAsPrintedCellByCell) {
    // Wide characters (also across the line's end), combining marks (on a wide character, six
    // code points to a cell and more), emoji with a modifier, and a character that takes
    // `print` (U+FFFD) in the middle of held-back text.
    const std::string_view decoded[] = {
        "th\u00E9 \u4E2D\u4E2Dck \u0436rown fox", "ju\u0301\u0302mps\U0001F44D\U0001F3FD",
        "\u4E2D\u0301r the l\uFFFDzy\u2764\uFE0F dog", "e\u0301\u0302\u0303\u0304\u0305\u0306\u0307x0123456789\u4E2D"};
    check_text_held_back(decoded);
}

TEST(ScreenPrint, DecodedRunsFromEveryColumnMatchPrintPerCharacter) {
    // Held-back decoded text is printed without a test of the line's limit as long as even wide
    // characters would fit: runs start at every column, inside margins or not, and each holds
    // what must stop that stretch (marks, U+FFFD, a C1 control, a value past U+10FFFF, characters
    // met for the first time, a wide character at the limit).
    const std::u32string texts[] = {
        U"\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D",
        U"a\u0436\u4E2Db\u0301\u4E2D\u0302cd\u00E9\u4E2D",
        U"\uA4D0\U0001F9A9\U0002F800\u0489x\uA4D1\U0001F9A9",
        U"ab\uFFFDc\u0085\u4E2D" + std::u32string{char32_t{0x110000}} + U"d\u4E2Dee" + std::u32string{char32_t{0xD800}},
        U"\u0301\u4E2D\u4E2D\u4E2D\u4E2Dz\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D",
    };
    for (int margins = 0; margins < 2; ++margins) {
        for (const std::u32string& text : texts) {
            for (uint16_t col = 0; col < 12; ++col) {
                SCOPED_TRACE(::testing::Message() << margins << " " << col << " " << (&text - texts));
                Screen a(4, 12, 20), b(4, 12, 20);
                for (Screen* s : {&a, &b}) {
                    // Rows that scrolled in are known blank, and hold text back.
                    for (int k = 0; k < 8; ++k) s->execute('\n');
                    if (margins) {
                        s->left_right_margin_mode = true;
                        s->grid.set_margins(1, 9);
                    }
                    s->grid.set_pos(0, col);
                }
                a.print_chars(text);
                for (char32_t ch : text) b.print(ch);
                // Rows scrolled away unread are stored from the held-back text.
                for (Screen* s : {&a, &b})
                    for (int k = 0; k < 2; ++k) s->execute('\n');
                EXPECT_EQ(a.grid.pos, b.grid.pos);
                EXPECT_EQ(a.last_char, b.last_char);
                ASSERT_EQ(a.grid.scrollback_size(), b.grid.scrollback_size());
                for (size_t i = 0; i < a.grid.scrollback_size(); ++i)
                    EXPECT_EQ(a.grid.scrollback_row(i), b.grid.scrollback_row(i));
                for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(std::as_const(a).grid.row(i), std::as_const(b).grid.row(i)) << i;
                EXPECT_SOUND(a);
            }
        }
    }
}

TEST(ScreenPrint, RepeatAndCharacterSets) {
    struct Case {
        const char* name;
        std::function<void(Screen&)> act;
        std::string want;
    };
    const Case cases[] = {
        {"repeat last char",
         [](Screen& s) {
             feed(s, "ab");
             s.repeat_last_char(3);
         },
         "abbbb"},
        {"repeat before anything printed", [](Screen& s) { s.repeat_last_char(5); }, ""},
        {"repeat ignores controls and combining",
         [](Screen& s) {
             feed(s, std::string("a") + acute + "\x07");
             s.repeat_last_char(2);
         },
         std::string("a") + acute + "aa"},
        {"G0 special graphics",
         [](Screen& s) {
             s.graphic_sets.g[0] = GraphicSet::DecSpecialGraphics;
             feed(s, "lqk");
         },
         "\u250C\u2500\u2510"},
        {"SO and SI switch to G1 and back",
         [](Screen& s) {
             s.graphic_sets.g[1] = GraphicSet::DecSpecialGraphics;
             feed(s, "\x0Eq\x0Fq");
         },
         "\u2500q"},
        {"single shift applies once",
         [](Screen& s) {
             s.graphic_sets.g[2] = GraphicSet::DecSpecialGraphics;
             s.single_shift = 2;
             feed(s, "qq");
         },
         "\u2500q"},
        {"UK set pound sign",
         [](Screen& s) {
             s.graphic_sets.g[0] = GraphicSet::Uk;
             feed(s, "#1");
         },
         "\u00A31"},
        {"repeat uses the replaced character",
         [](Screen& s) {
             s.graphic_sets.g[0] = GraphicSet::DecSpecialGraphics;
             feed(s, "q");
             s.graphic_sets.g[0] = GraphicSet::Ascii;
             s.repeat_last_char(2);
         },
         "\u2500\u2500\u2500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(2, 20, 0);
        c.act(s);
        EXPECT_EQ(row_text(s, 0), c.want);
        EXPECT_SOUND(s);
    }
}

TEST(ScreenControls, BellsErrorsTabsAndLineFeeds) {
    Screen s(4, 40, 0);
    feed(s, "\x07\x07\x07");
    EXPECT_EQ(s.audible_bell_count, 3u);
    EXPECT_EQ(s.errors, 0u);
    feed(s, "\x01");
    EXPECT_EQ(s.errors, 1u);
    s.print(0xFFFD);
    s.print(0x85);
    EXPECT_EQ(s.errors, 3u);
    EXPECT_EQ(s.grid.pos, (Pos{0, 1}));  // only U+FFFD took a cell

    s.grid.pos = {0, 0};
    feed(s, "\t");
    EXPECT_EQ(s.grid.pos.col, 8);
    s.tab_forward(10);
    EXPECT_EQ(s.grid.pos.col, 39);
    s.tab_back(2);
    EXPECT_EQ(s.grid.pos.col, 24);
    s.clear_tab_stops(0);
    s.tab_back(1);
    EXPECT_EQ(s.grid.pos.col, 16);
    s.clear_tab_stops(3);
    s.tab_forward(1);
    EXPECT_EQ(s.grid.pos.col, 39);
    s.grid.pos.col = 5;
    s.set_tab_stop();
    s.grid.pos.col = 0;
    s.tab_forward(1);
    EXPECT_EQ(s.grid.pos.col, 5);

    s.grid.pos = {0, 5};
    feed(s, "\n");
    EXPECT_EQ(s.grid.pos, (Pos{1, 5}));
    s.newline_mode = true;
    feed(s, "\x0B");
    EXPECT_EQ(s.grid.pos, (Pos{2, 0}));
    EXPECT_SOUND(s);
}

TEST(ScreenModes, ColumnModeResetsAndAlternateScreen) {
    Screen s(24, 80, 100);
    feed(s, "text\r\n\r\n");
    s.set_columns(132);
    EXPECT_TRUE(s.columns_132);
    EXPECT_EQ(s.grid.size, (GridSize{24, 132}));
    EXPECT_EQ(s.grid.pos, (Pos{0, 0}));
    EXPECT_EQ(row_text(s, 0), "");
    ASSERT_EQ(s.tab_stops.size(), 132u);
    EXPECT_TRUE(s.tab_stops[128]);
    EXPECT_FALSE(s.tab_stops[0]);
    EXPECT_SOUND(s);

    s.title = "kept";
    s.visual_bell_count = 2;
    feed(s, "\x07\x01");
    for (int i = 0; i < 30; ++i) feed(s, "x\r\n");
    s.enter_alternate_screen();
    s.full_reset();
    EXPECT_EQ(s.title, "kept");
    EXPECT_EQ(s.audible_bell_count, 1u);
    EXPECT_EQ(s.visual_bell_count, 2u);
    EXPECT_EQ(s.errors, 1u);
    EXPECT_EQ(s.grid.scrollback_size(), 0u);
    EXPECT_FALSE(s.has_mode(alternate_screen));
    EXPECT_EQ(s.grid.size, (GridSize{24, 132}));
    EXPECT_SOUND(s);

    s.attrs.mode = Attrs::bold;
    s.insert_mode = true;
    s.set_mode(application_cursor, true);
    s.set_mode(bracketed_paste, true);
    s.grid.set_scroll_region(2, 5);
    s.grid.pos = {4, 4};
    s.soft_reset();
    EXPECT_EQ(s.attrs, Attrs{});
    EXPECT_FALSE(s.insert_mode);
    EXPECT_FALSE(s.has_mode(application_cursor));
    EXPECT_TRUE(s.has_mode(bracketed_paste));
    EXPECT_EQ(s.grid.scroll_bottom, 23);
    EXPECT_EQ(s.grid.pos, (Pos{4, 4}));

    // The alternate grid keeps its text for the next entry without clearing.
    s.full_save();
    s.enter_alternate_screen();
    feed(s, "alt");
    s.set_mode(alternate_screen, false);
    s.full_restore();
    EXPECT_EQ(row_text(s, 0), "");
    s.enter_alternate_screen();
    EXPECT_EQ(row_text(s, 0), "alt");
    EXPECT_SOUND(s);
}

TEST(ScreenRows, VisibleRowTextsSkipsAndFollowsTheOffset) {
    Screen s(3, 10, 100);
    for (int i = 0; i < 6; ++i) feed(s, "row" + std::to_string(i) + "\r\n");
    feed(s, "abcdefghijkl");
    s.grid.scrollback_offset = 2;
    VisibleRowTexts it = visible_row_texts(s, 0, 10);
    EXPECT_EQ(it.next(), "row3");
    it.skip(1);
    EXPECT_EQ(it.next(), "row5");
    EXPECT_EQ(it.next(), std::nullopt);
    s.grid.scrollback_offset = 0;
    VisibleRowTexts live = visible_row_texts(s, 1, 3);
    EXPECT_EQ(live.next(), "ow5");
    EXPECT_EQ(live.next(), "bcd");
    EXPECT_EQ(live.next(), "l");
}

}  // namespace
}  // namespace tarnwick::vt100
