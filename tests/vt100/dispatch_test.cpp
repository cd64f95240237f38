// Escape-sequence dispatch, driven through feed_screen as a host would drive it. Inputs are
// written with \e for ESC, \a for BEL and \xHH for other bytes. Every case ends with the
// screen model's invariants.
#include "vt100/dispatch.hpp"
#include "vt100/emulator.hpp"

#include "base/text.hpp"
#include "screen_support.hpp"

#include "vt100/log.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <functional>

namespace tarnwick::vt100 {
namespace {

using testing::row_text;
using testing::screen_lines;
using Lines = std::vector<std::string>;

// \a is BEL here too; the rest is expand_escapes.
std::string unescape(std::string_view text) {
    std::string s(text);
    // Each literal backslash-a pair becomes the text \x07, which expand_escapes then turns into a
    // BEL byte. The search resumes where the replacement starts, and since \x07 holds no
    // backslash-a pair it cannot match itself again.
    for (size_t at = s.find("\\a"); at != std::string::npos; at = s.find("\\a", at)) s.replace(at, 2, "\\x07");
    // Only the byte string of the expanded result is kept.
    return base::expand_escapes(s).bytes;
}

// Builds a fresh emulator, 5 rows by 10 columns unless given, and feeds the whole unescaped input
// in a single feed_screen call, so the parser sees every sequence complete.
Emulator fed(std::string_view input, uint16_t rows = 5, uint16_t cols = 10) {
    Emulator e(rows, cols, 100);
    feed_screen(e, unescape(input));
    return e;
}

// One table row for run. The name labels failures and the input is in escaped form. The size
// defaults match fed's, so most cases leave them out.
struct Case {
    std::string name;
    std::string input;
    std::function<void(const Screen&)> check;
    uint16_t rows = 5;
    uint16_t cols = 10;
};

// Each case gets its own emulator, so no mode, margin or rendition carries over from the case
// before. The case's check runs first, and the screen invariants are checked after it on every
// case.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator e = fed(c.input, c.rows, c.cols);
        c.check(e.screen);
        EXPECT_SOUND(e.screen);
    }
}

// Compares the active grid's cursor, so the check follows the alternate screen when it is shown.
// Positions are 0-based while CSI parameters are 1-based: \e[3;4H is expected at (2, 3).
auto cursor_at(uint16_t row, uint16_t col) {
    return [=](const Screen& s) { EXPECT_EQ(s.active_grid().pos, (Pos{row, col})); };
}
// The screen's lines are cut or padded to the wanted count, so only the top rows named are
// compared. For example, {"a", "", ""} on a 5-row screen checks rows 0 to 2 and ignores the rest.
auto lines_are(Lines want) {
    return [=](const Screen& s) {
        Lines got = screen_lines(s);
        got.resize(want.size());
        EXPECT_EQ(got, want);
    };
}
// Runs both checks in order. A failure in the first does not stop the second, since EXPECT_EQ
// records the failure and goes on.
auto both(std::function<void(const Screen&)> a, std::function<void(const Screen&)> b) {
    return [=](const Screen& s) {
        a(s);
        b(s);
    };
}

TEST(DispatchCsi, CursorMovesAndEdits) {
    // Worked values on the 10-column screen: CHT from column 0 stops at column 8, and REP after
    // "ab" repeats 'b' three times, giving "abbbb". Once TBC has cleared the stops, a tab runs to
    // the last column, 9, so "x" follows nine blanks. The erase cases show that screen_lines trims
    // trailing blanks but keeps leading ones.
    run({
        {"CUP is 1-based", "\\e[3;4H", cursor_at(2, 3)},
        {"CUP 0 and missing take 1", "\\e[5;5H\\e[0;H", cursor_at(0, 0)},
        {"HVP", "\\e[2;3f", cursor_at(1, 2)},
        {"CUU", "\\e[5;5H\\e[2A", cursor_at(2, 4)},
        {"CUD and VPR", "\\e[B\\e[2e", cursor_at(3, 0)},
        {"CUF and HPR", "\\e[C\\e[2a", cursor_at(0, 3)},
        {"CUB", "\\e[1;6H\\e[2D", cursor_at(0, 3)},
        {"CNL returns the carriage", "\\e[1;6H\\e[2E", cursor_at(2, 0)},
        {"CPL returns the carriage", "\\e[4;6H\\e[2F", cursor_at(1, 0)},
        {"CHA and HPA", "\\e[5G", cursor_at(0, 4)},
        {"HPA", "\\e[7`", cursor_at(0, 6)},
        {"VPA keeps the column", "\\e[1;4H\\e[3d", cursor_at(2, 3)},
        {"CHT", "\\e[I", cursor_at(0, 8)},
        {"CBT", "\\e[1;10H\\e[Z", cursor_at(0, 8)},
        {"ICH", "abcdef\\e[1G\\e[2@", lines_are({"  abcdef"})},
        {"DCH", "abcdef\\e[1G\\e[2P", lines_are({"cdef"})},
        {"ECH", "abcdef\\e[2G\\e[2X", lines_are({"a  def"})},
        {"EL 0", "abcdef\\e[3G\\e[K", lines_are({"ab"})},
        {"EL 1", "abcdef\\e[3G\\e[1K", lines_are({"   def"})},
        {"EL 2", "abcdef\\e[2K", lines_are({""})},
        {"ED 0", "a\\r\\nb\\r\\nc\\e[2;1H\\e[J", lines_are({"a", "", ""})},
        {"ED 1", "a\\r\\nb\\r\\nc\\e[2;1H\\e[1J", lines_are({"", "", "c"})},
        {"ED 2 keeps the cursor", "a\\r\\nbc\\e[2J", both(lines_are({"", ""}), cursor_at(1, 2))},
        {"IL", "a\\r\\nb\\e[1;1H\\e[L", lines_are({"", "a", "b"})},
        {"DL", "a\\r\\nb\\r\\nc\\e[1;1H\\e[2M", lines_are({"c", "", ""})},
        {"SU", "a\\r\\nb\\e[S", lines_are({"b", ""})},
        {"SD", "a\\r\\nb\\e[T", lines_are({"", "a", "b"})},
        {"REP repeats the last character", "ab\\e[3b", lines_are({"abbbb"})},
        {"REP before any character does nothing", "\\e[5b", both(lines_are({""}), cursor_at(0, 0))},
        {"TBC 3 clears every stop", "\\e[3g\\tx", lines_are({"         x"})},
        {"TBC 0 clears the stop at the cursor", "\\e[9G\\e[g\\e[1G\\tx", lines_are({"         x"})},
        {"HTS sets a stop", "\\e[3G\\eH\\e[1G\\tx", lines_are({"  x"})},
        {"DECSTBM homes to the region's top even without origin mode", "\\e[3;3H\\e[2;4r", cursor_at(1, 0)},
        {"DECSTBM upside down resets the region",
         "\\e[2;4r\\e[4;2r",
         [](const Screen& s) {
             // After "4;2" the region falls back to the whole 5-row screen, rows 0 to 4, and the
             // cursor is homed as for any DECSTBM.
             EXPECT_EQ(s.grid.scroll_top, 0);
             EXPECT_EQ(s.grid.scroll_bottom, 4);
             EXPECT_EQ(s.grid.pos, (Pos{0, 0}));
         }},
        {"SCOSC and SCORC", "\\e[2;3H\\e[s\\e[5;5H\\e[u", cursor_at(1, 2)},
        {"DECSLRM with mode 69",
         "\\e[?69h\\e[5;10s",
         [](const Screen& s) {
             // Parameters 5;10 become 0-based margins 4 and 9. When mode 69 is off, the same CSI s
             // saves the cursor instead, as a later case shows.
             EXPECT_EQ(s.grid.left_margin, 4);
             EXPECT_EQ(s.grid.right_margin, 9);
         }},
        {"queries reach the screen only as unhandled", "ab\\e[c\\e[6n\\e[>c", both(lines_are({"ab"}), cursor_at(0, 2))},
        {"unknown final changes nothing", "ab\\e[5y\\e[1$z\\e[?5y", both(lines_are({"ab"}), cursor_at(0, 2))},
    });
}

TEST(DispatchCsi, IntermediatesAndPrivate) {
    // DECSCUSR takes a space intermediate; a value of 9, or no value, sets style 0 rather than
    // keeping 4. DECSCA sets protection only for 1 and clears it for any other value. The
    // selective erases then leave protected cells: in the DECSED case the protected "ab" stays,
    // and in the DECSEL case the protected "cd" stays.
    run({
        {"DECSCUSR", "\\e[4 q", [](const Screen& s) { EXPECT_EQ(s.cursor_style, 4); }},
        {"DECSCUSR out of range", "\\e[4 q\\e[9 q", [](const Screen& s) { EXPECT_EQ(s.cursor_style, 0); }},
        {"DECSCUSR without parameter", "\\e[4 q\\e[ q", [](const Screen& s) { EXPECT_EQ(s.cursor_style, 0); }},
        {"DECSTR", "\\e[4h\\e[1m\\e[!p",
         [](const Screen& s) {
             // \e[4h set insert mode and \e[1m set bold before the soft reset, so both must be
             // back at their defaults.
             EXPECT_FALSE(s.insert_mode);
             EXPECT_EQ(s.attrs, Attrs{});
         }},
        {"DECSCA sets and clears protection", "\\e[1\"q",
         [](const Screen& s) { EXPECT_EQ(s.attrs.extra & Attrs::protected_bit, Attrs::protected_bit); }},
        {"DECSCA other value clears", "\\e[1\"q\\e[2\"q", [](const Screen& s) { EXPECT_EQ(s.attrs.extra, 0); }},
        {"DECSED spares protected cells", "\\e[1\"qab\\e[0\"qcd\\e[?2J", lines_are({"ab"})},
        {"DECSEL spares protected cells", "ab\\e[1\"qcd\\e[0\"q\\e[1G\\e[?K", lines_are({"  cd"})},
    });
}

// Builds a rendition with only the foreground colour and mode bits set. Passing {} as the colour
// keeps the default foreground, so with_fg({}, Attrs::bold) means bold alone.
Attrs with_fg(Color c, uint8_t mode = 0) {
    Attrs a;
    a.fg = c;
    a.mode = mode;
    return a;
}

TEST(DispatchSgr, Renditions) {
    struct SgrCase {
        std::string input;
        Attrs want;
    };
    // Expected renditions for the bright codes: 91 gives palette index 9 and 102 gives index 10,
    // while 97 and 107 both give index 15.
    Attrs bg200;
    bg200.bg = Color::idx(200);
    Attrs bright;
    bright.fg = Color::idx(9);
    bright.bg = Color::idx(10);
    Attrs protected_only;
    protected_only.extra = Attrs::protected_bit;
    // The table asserts several rules. 21 sets underline rather than clearing bold. An extended
    // colour with a component of 300, or with too few RGB parts, discards the rest of the
    // sequence: in "38;5;300;1" the 1 is lost, while in "5;38;7;1" the 5 before it stays. An
    // unknown code such as 999 is skipped on its own. Colon forms accept an optional colour-space
    // field, so 38:2:0:10:20:30 matches 38:2:10:20:30. SGR 0 keeps the DECSCA protection bit.
    const SgrCase cases[] = {
        {"\\e[1m", with_fg({}, Attrs::bold)},
        {"\\e[2;3;4;5;7;8;9m", with_fg({}, Attrs::dim | Attrs::italic | Attrs::underline | Attrs::blink |
                                               Attrs::inverse | Attrs::hidden | Attrs::strikethrough)},
        {"\\e[21;6m", with_fg({}, Attrs::underline | Attrs::blink)},
        {"\\e[3m\\e[23m", {}},
        {"\\e[1;2m\\e[22m", {}},
        {"\\e[4;5;7;8;9m\\e[24;25;27;28;29m", {}},
        {"\\e[31;42m\\e[39;49m", {}},
        {"\\e[1;31m\\e[m", {}},
        {"\\e[1;31m\\e[0m", {}},
        {"\\e[35m", with_fg(Color::idx(5))},
        {"\\e[91;102m", bright},
        {"\\e[30;47m", [] { Attrs a; a.fg = Color::idx(0); a.bg = Color::idx(7); return a; }()},
        {"\\e[97;107m", [] { Attrs a; a.fg = Color::idx(15); a.bg = Color::idx(15); return a; }()},
        {"\\e[38;5;1m\\e[48;5;2m\\e[7;107m\\e[27m", [] { Attrs a; a.fg = Color::idx(1); a.bg = Color::idx(15); return a; }()},
        {"\\e[48;5;200m", bg200},
        {"\\e[38;2;1;2;3m", with_fg(Color::rgb(1, 2, 3))},
        {"\\e[1;38;5;9;4m", with_fg(Color::idx(9), Attrs::bold | Attrs::underline)},
        {"\\e[38;5;300;1m", {}},
        {"\\e[38;2;10;20m", {}},
        {"\\e[38;2;10;20;300;1m", {}},
        {"\\e[5;38;7;1m", with_fg({}, Attrs::blink)},
        {"\\e[1;38m", with_fg({}, Attrs::bold)},
        {"\\e[38;5:1;1m", {}},
        {"\\e[1;999;4m", with_fg({}, Attrs::bold | Attrs::underline)},
        {"\\e[38:2:10:20:30m", with_fg(Color::rgb(10, 20, 30))},
        {"\\e[38:2:0:10:20:30m", with_fg(Color::rgb(10, 20, 30))},
        {"\\e[48:5:200m", bg200},
        {"\\e[38:5:1:2m\\e[1m", with_fg({}, Attrs::bold)},
        {"\\e[38:5;1m", with_fg({}, Attrs::bold)},
        {"\\e[4:3;1m", with_fg({}, Attrs::bold)},
        {"\\e[38:2:300:0:0;1m", {}},
        {"\\e[1\"q\\e[31m\\e[0m", protected_only},
    };
    // Each input runs on a fresh default-size emulator, and only the final rendition register is
    // compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Emulator e = fed(c.input);
        EXPECT_EQ(e.screen.attrs, c.want);
    }
}

// The forms probe the edges of the fast path: empty and stray separators, truncated extended
// colours, numbers past 16 bits and leading zeros, and digit or semicolon runs of 31 and 32 bytes
// around the 32-byte read. They also cover 33 parameters, colon groups, and forms with a prefix or
// intermediate byte.
TEST(DispatchSgr, ShortPathMatchesTheGeneralOne) {
    // A rendition whole in the input goes from the parser's own loop (with room after it, the
    // one that reads 32 bytes at once) to the rendition register; fed byte by byte it goes
    // through the state machine and the parameter list; with a colon group added at its end
    // (which changes nothing) through the general loop over groups. All must agree, from
    // several renditions to start from.
    const std::string forms[] = {
        "", "0", ";", ";;1", "1;", "22;23;24;25;27;28;29;39;49", "31;42", "90;107", "30;47;100",
        "38;5;200", "48;5;7;1;4", "38;5", "38;5;", "38;5;256", "38;5;255", "38;2;1;2;3", "38;2;1;2",
        "38;2;256;2;3", "38;2;255;255;255;7", "48;2;1;2;3;4", "38;9;1", "38", "48;2;10;20;30;38;5;9",
        "38;5;1;48;2;4;5;6;3", "38;2;1;2;3;48;2;4;5;6;1;3;4;7;9;21", "99999", "65535", "65536;1", "0000001",
        "00031;0042", "123456789012345678901234567890", std::string(31, '1'), std::string(32, '1'),
        std::string(31, ';'), std::string(32, ';'), "1" + std::string(31, ';') + "4", [] {
            std::string many;
            for (int i = 0; i < 33; ++i) many += i % 2 ? "4;" : "1;";
            return many;
        }(),
        "1:2", "38:5:20", "38:2::1:2:3", "4:3;1", ">4;2", "?1", "1 ", "1;3 ", "=5",
    };
    // Each form also starts from renditions that already carry colours, and in the last case the
    // protection bit, so what a form keeps or clears of earlier state is compared too.
    const std::string starts[] = {"", "\e[1;3;38;2;9;9;9;48;5;3m", "\e[1\"q\e[7;9;48;2;1;2;3m"};
    // Sixty-four trailing bytes give the parser room after the sequence, so the padded copy takes
    // the path that reads 32 bytes at once. At 80 columns the padding stays on one row.
    const std::string padding(64, 'x');
    for (const std::string& start : starts) {
        for (const std::string& form : forms) {
            SCOPED_TRACE(start + " " + form);
            const std::string sequence = unescape(start) + "\x1b[" + form + "m";
            Emulator whole = fed("", 5, 80), padded = fed("", 5, 80), bytes = fed("", 5, 80);
            feed_screen(whole, sequence);
            feed_screen(padded, sequence + padding);
            // One byte per call, so every parameter goes through the state machine.
            for (char b : sequence) feed_screen(bytes, std::string_view(&b, 1));
            EXPECT_EQ(whole.screen.attrs, bytes.screen.attrs);
            EXPECT_EQ(padded.screen.attrs, bytes.screen.attrs);
            // Only forms made purely of digits and semicolons get the extra colon group; forms
            // that already hold a colon, a prefix or an intermediate are left out.
            if (form.find_first_not_of("0123456789;") == std::string::npos) {
                Emulator groups = fed("", 5, 80);
                feed_screen(groups, unescape(start) + "\x1b[" + form + ";0:0m" + padding);
                EXPECT_EQ(groups.screen.attrs, bytes.screen.attrs);
            }
        }
    }
}

TEST(DispatchModes, AnsiAndDec) {
    // Makes a case that sets DEC private mode n with CSI ? n h and expects the predicate to hold.
    auto dec = [](const char* n, std::function<bool(const Screen&)> field) {
        return Case{std::string("DEC mode ") + n, std::string("\\e[?") + n + "h",
                    [=](const Screen& s) { EXPECT_TRUE(field(s)); }};
    };
    // Sets and then resets mode n, so the predicate describes the reset state. For example,
    // resetting 7 turns autowrap off and resetting 25 hides the cursor.
    auto dec_off = [](const char* n, std::function<bool(const Screen&)> field) {
        return Case{std::string("DEC mode ") + n + " reset", std::string("\\e[?") + n + "h\\e[?" + n + "l",
                    [=](const Screen& s) { EXPECT_TRUE(field(s)); }};
    };
    // SM and DECSET take several modes in one sequence and skip unknown ones such as 9999, and a
    // mode written with sub-parameters is not acted on. Resetting 1002 leaves mode 1000's
    // PressRelease in place, while resetting 1000 itself turns mouse reporting off. Resetting 1006
    // keeps a 1005 encoding.
    run({
        {"IRM", "\\e[4h", [](const Screen& s) { EXPECT_TRUE(s.insert_mode); }},
        {"LNM", "\\e[20h", [](const Screen& s) { EXPECT_TRUE(s.newline_mode); }},
        {"SM several, RM", "\\e[4;20h\\e[4l",
         [](const Screen& s) {
             EXPECT_FALSE(s.insert_mode);
             EXPECT_TRUE(s.newline_mode);
         }},
        {"SM with sub-parameters is not acted on", "\\e[4:1h", [](const Screen& s) { EXPECT_FALSE(s.insert_mode); }},
        dec("1", [](const Screen& s) { return s.has_mode(application_cursor); }),
        dec("5", [](const Screen& s) { return s.reverse_video; }),
        dec_off("7", [](const Screen& s) { return !s.autowrap; }),
        dec("9", [](const Screen& s) { return s.mouse_mode == MouseMode::Press; }),
        dec_off("25", [](const Screen& s) { return s.has_mode(cursor_hidden); }),
        {"DEC mode 25 set shows", "\\e[?25l\\e[?25h", [](const Screen& s) { EXPECT_FALSE(s.has_mode(cursor_hidden)); }},
        dec("66", [](const Screen& s) { return s.has_mode(application_keypad); }),
        dec("80", [](const Screen& s) { return !s.sixel_scrolling; }),
        dec("1003", [](const Screen& s) { return s.mouse_mode == MouseMode::AnyMotion; }),
        dec("1005", [](const Screen& s) { return s.mouse_encoding == MouseEncoding::Utf8; }),
        dec("1006", [](const Screen& s) { return s.mouse_encoding == MouseEncoding::Sgr; }),
        {"1006 reset only clears its own encoding", "\\e[?1005h\\e[?1006l",
         [](const Screen& s) { EXPECT_EQ(s.mouse_encoding, MouseEncoding::Utf8); }},
        dec("2004", [](const Screen& s) { return s.has_mode(bracketed_paste); }),
        {"1000 then 1002 reset keeps PressRelease", "\\e[?1000h\\e[?1002l",
         [](const Screen& s) { EXPECT_EQ(s.mouse_mode, MouseMode::PressRelease); }},
        {"1000 reset turns it off", "\\e[?1000h\\e[?1000l", [](const Screen& s) { EXPECT_EQ(s.mouse_mode, MouseMode::None); }},
        {"several modes in one sequence", "\\e[?1;2004;9999h",
         [](const Screen& s) {
             EXPECT_TRUE(s.has_mode(application_cursor));
             EXPECT_TRUE(s.has_mode(bracketed_paste));
         }},
        {"origin mode homes into the region", "\\e[2;4r\\e[?6h\\e[H", cursor_at(1, 0)},
        {"origin mode reset homes to the corner", "\\e[2;4r\\e[?6h\\e[?6l", cursor_at(0, 0)},
        {"132 columns", "abc\\e[?3h",
         [](const Screen& s) {
             // Switching to 132 columns resizes the active grid and clears it, so "abc" is gone.
             EXPECT_TRUE(s.columns_132);
             EXPECT_EQ(s.active_grid().size.cols, 132);
             EXPECT_EQ(row_text(s, 0), "");
         }},
        {"69 reset gives both grids the full width", "\\e[?69h\\e[3;6s\\e[?69l",
         [](const Screen& s) {
             // With mode 69 reset, the margins return to columns 0 and 9 of the 10-column screen,
             // whatever DECSLRM had set.
             EXPECT_FALSE(s.left_right_margin_mode);
             EXPECT_EQ(s.grid.left_margin, 0);
             EXPECT_EQ(s.grid.right_margin, 9);
         }},
        {"69 off: CSI s saves the cursor", "\\e[2;2H\\e[s\\e[H\\e[u", cursor_at(1, 1)},
        {"1048 saves and restores", "\\e[2;2H\\e[?1048h\\e[4;4H\\e[?1048l", cursor_at(1, 1)},
    });
}

TEST(DispatchModes, AlternateScreens) {
    // 1049 saves the cursor and switches to a cleared alternate screen, restoring both on reset,
    // so the cursor returns to (0, 4), just past "main". Leaving 1049 does not clear the alternate
    // grid, and 47 switches without clearing, so that text shows again. 1047's reset clears the
    // alternate grid before the next switch.
    run({
        {"1049 restores the primary screen and cursor", "main\\e[?1049h\\e[3;3Halt\\e[?1049l",
         both(lines_are({"main", "", ""}), cursor_at(0, 4))},
        {"1049 clears the alternate screen when entered again", "\\e[?1049halt\\e[?1049l\\e[?1049h",
         [](const Screen& s) {
             EXPECT_TRUE(s.has_mode(alternate_screen));
             EXPECT_EQ(row_text(s, 0), "");
         }},
        {"47 shows the kept alternate text again", "\\e[?1049halt\\e[?1049l\\e[?47h",
         [](const Screen& s) {
             EXPECT_TRUE(s.has_mode(alternate_screen));
             EXPECT_EQ(row_text(s, 0), "alt");
         }},
        {"47 reset keeps the alternate text", "\\e[?47halt\\e[?47l\\e[?47h", lines_are({"alt"})},
        {"1047 reset clears the alternate grid", "\\e[?1047halt\\e[?1047l\\e[?47h", lines_are({""})},
        {"alternate text stays off the primary screen", "main\\e[?47h\\e[Halt\\e[?47l", lines_are({"main"})},
    });
}

TEST(DispatchEsc, EscapeSequences) {
    // ESC ( 0 maps l, q and k to box-drawing characters, and ESC ( B returns to ASCII; an unknown
    // final also gives ASCII, and ESC ( A maps # to the pound sign. G1 is reached by both ESC )
    // and ESC - and shown with SO. SS2 and SS3 apply G2 or G3 to one character only, while LS2 and
    // LS3 (ESC n, ESC o) stay in force.
    run({
        {"DECSC and DECRC with rendition", "\\e[2;3H\\e[1m\\e7\\e[m\\e[H\\e8",
         [](const Screen& s) {
             // ESC 7 saved the position and the bold rendition. ESC 8 brings back both after \e[m
             // and \e[H had changed them.
             EXPECT_EQ(s.grid.pos, (Pos{1, 2}));
             EXPECT_EQ(s.attrs.mode, Attrs::bold);
         }},
        {"DECKPAM and DECKPNM", "\\e=", [](const Screen& s) { EXPECT_TRUE(s.has_mode(application_keypad)); }},
        {"DECKPNM", "\\e=\\e>", [](const Screen& s) { EXPECT_FALSE(s.has_mode(application_keypad)); }},
        {"IND keeps the column", "ab\\eD", cursor_at(1, 2)},
        {"NEL", "ab\\eE", cursor_at(1, 0)},
        {"RI at the top scrolls down", "a\\eM", lines_are({"", "a"})},
        {"visual bell", "\\eg\\eg", [](const Screen& s) { EXPECT_EQ(s.visual_bell_count, 2u); }},
        {"DEC special graphics in G0", "\\e(0lqk\\e(Bq", lines_are({"\u250C\u2500\u2510q"})},
        {"ASCII for an unknown set", "\\e(0\\e(Zq", lines_are({"q"})},
        {"UK set", "\\e(A#", lines_are({"\u00A3"})},
        {"G1 with SO and SI", "\\e)0\x0eq\x0fq", lines_are({"\u2500q"})},
        {"G1 by the 96-set form", "\\e-0\x0eq", lines_are({"\u2500"})},
        {"SS2 applies to one character", "\\e*0\\eNqq", lines_are({"\u2500q"})},
        {"SS3", "\\e+0\\eOqq", lines_are({"\u2500q"})},
        {"LS2 and LS3", "\\e.0\\enq\\e/A\\eo#", lines_are({"\u2500\u00A3"})},
        {"DECALN", "\\e#8", lines_are({"EEEEEEEEEE", "EEEEEEEEEE"})},
        {"DECDWL", "\\e#6",
         [](const Screen& s) { EXPECT_EQ(s.grid.row(0).line_attr, LineAttr::DoubleWidth); }},
        {"DECDHL top and bottom, DECSWL", "\\e#3\\eD\\e#4\\eD\\e#6\\e#5",
         [](const Screen& s) {
             // Each line-size escape acts on the cursor's row, and IND moves down one row between
             // them. The third row takes DECDWL and then DECSWL, ending single.
             EXPECT_EQ(s.grid.row(0).line_attr, LineAttr::DoubleHeightTop);
             EXPECT_EQ(s.grid.row(1).line_attr, LineAttr::DoubleHeightBottom);
             EXPECT_EQ(s.grid.row(2).line_attr, LineAttr::Single);
         }},
        {"unknown escapes change nothing", "ab\\eZ\\e#9\\e%G", both(lines_are({"ab"}), cursor_at(0, 2))},
    });
}

TEST(DispatchEsc, FullResetKeepsTitleAndBells) {
    // The first \a ends the OSC and the second rings the audible bell, while \eg is the visual
    // bell. Five CRLFs on three rows push lines into the scrollback before \ec, so their removal
    // can be checked.
    Emulator e = fed("\\e]2;t\\a\\a\\egabc\\r\\n\\r\\n\\r\\n\\r\\n\\r\\nmore\\e[?1049h\\e[4mx\\ec", 3, 10);
    // RIS clears the screen, scrollback, alternate screen and rendition, but the title and both
    // bell counts survive it.
    EXPECT_EQ(e.screen.title, "t");
    EXPECT_EQ(e.screen.audible_bell_count, 1u);
    EXPECT_EQ(e.screen.visual_bell_count, 1u);
    EXPECT_EQ(e.screen.grid.scrollback_size(), 0u);
    EXPECT_FALSE(e.screen.has_mode(alternate_screen));
    EXPECT_EQ(e.screen.attrs, Attrs{});
    EXPECT_EQ(screen_lines(e.screen), (Lines{"", "", ""}));
    EXPECT_SOUND(e.screen);
}

TEST(DispatchOsc, Titles) {
    // 600 two-byte characters give 1200 bytes after "x", well past the parser's limit.
    const std::string long_cyrillic = std::string("\\e]2;x") + [] {
        std::string s;
        for (int i = 0; i < 600; ++i) s += "\xd0\xb6";  // 1200 bytes of U+0436
        return s;
    }() + "\\a";
    struct TitleCase {
        std::string name, input, title, icon;
    };
    // OSC 0 sets both names, and invalid UTF-8 leaves the previous title. An empty text clears the
    // title. Other commands, including a zero-padded 02, change nothing, and neither does a
    // command with no text part.
    const TitleCase cases[] = {
        {"OSC 0 sets both", "\\e]0;x\\a", "x", "x"},
        {"OSC 1 sets the icon name", "\\e]1;i\\a", "", "i"},
        {"OSC 2 sets the title", "\\e]2;t\\e\\\\", "t", ""},
        {"a title keeps its semicolons", "\\e]2;abc;def\\a", "abc;def", ""},
        {"make; make install", "\\e]2;make; make install\\a", "make; make install", ""},
        {"invalid UTF-8 leaves the title", "\\e]2;good\\a\\e]2;\xff\\a", "good", ""},
        {"empty title", "\\e]2;t\\a\\e]2;\\a", "", ""},
        {"other commands are ignored", "\\e]7;file:///\\a\\e]20;x\\a\\e]02;y\\a", "", ""},
        {"one part only", "\\e]2\\a", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator e = fed(c.input);
        EXPECT_EQ(e.screen.title, c.title);
        EXPECT_EQ(e.screen.icon_name, c.icon);
    }
    // Cut at the parser's limit in the middle of a character: the partial character goes, the
    // rest stays.
    Emulator e = fed(long_cyrillic);
    // Worked numbers: the limit leaves 1022 bytes after "2;". These are "x", then 510 whole
    // characters (1020 bytes), then one lead byte, which is dropped.
    std::string want = "x";
    for (int i = 0; i < 510; ++i) want += "\xd0\xb6";
    EXPECT_EQ(e.screen.title, want);
}

TEST(DispatchOsc, TextOfTitleCommand) {
    std::string_view parts[] = {"2", "a", "b"};
    // Parts after the command number are joined again with ';', so a title holding semicolons
    // keeps them.
    EXPECT_EQ(osc_text(parts), "a;b");
    std::string cut = std::string(1020, 'a') + "\xe2\x82";  // 1022 bytes after "2;": at the limit
    std::string_view cut_parts[] = {"2", cut};
    // 1020 'a' plus the first two bytes of a three-byte character make 1022 bytes. At the limit,
    // the unfinished character is treated as cut off, and only the 1020 'a' remain.
    EXPECT_EQ(osc_text(cut_parts), std::string(1020, 'a'));
    std::string_view short_parts[] = {"2", std::string_view(cut).substr(1)};  // below it: invalid
    // substr(1) drops one 'a', giving 1021 bytes, so the same unfinished character now counts as
    // invalid and no text comes back.
    EXPECT_EQ(osc_text(short_parts), std::nullopt);
}

TEST(DispatchDcs, SixelStrings) {
    Emulator e = fed("\\ePq#1~\\e\\\\");
    ASSERT_EQ(e.screen.images.size(), 1u);
    EXPECT_EQ(e.screen.grid.row(0).images.size(), 1u);
    EXPECT_SOUND(e.screen);

    // ESC ends the string whatever follows it, so the picture is placed before the next DCS.
    Emulator ended = fed("\\ePq#1~\\eP$qm\\e\\\\");
    // Only the sixel adds a picture; the DECRQSS string that follows it adds none.
    EXPECT_EQ(ended.screen.images.size(), 1u);

    // A hook while a sixel string is open discards the unfinished picture.
    Emulator direct(5, 10, 0);
    hook(direct.screen, Params{}, "", false, 'q');
    for (char c : std::string("#1~")) put(direct.screen, static_cast<uint8_t>(c));
    hook(direct.screen, Params{}, "$", false, 'q');
    // The second hook, with intermediate $, drops the unfinished sixel state at once, and the
    // unhook afterwards adds no picture.
    EXPECT_EQ(direct.screen.sixel, nullptr);
    unhook(direct.screen);
    EXPECT_TRUE(direct.screen.images.empty());

    // A request string is ignored, its data too.
    Emulator request = fed("ab\\eP$qm\\e\\\\cd");
    // "ab" and "cd" join on row 0, so none of the request string's data is written as text.
    EXPECT_EQ(row_text(request.screen, 0), "abcd");
    EXPECT_TRUE(request.screen.images.empty());
}

// Catches what the screen writes at debug level while it lives.
class LogCapture {
public:
    // Swaps in a 16-line ring-buffer sink at debug level after saving the logger's sinks and
    // level. The pattern "%v" keeps only the message text, without time or level.
    LogCapture() : saved_sinks_(screen_log().sinks()), saved_level_(screen_log().level()) {
        screen_log().sinks() = {sink_};
        screen_log().set_level(spdlog::level::debug);
        sink_->set_pattern("%v");
    }
    ~LogCapture() {
        // Restores the saved sinks and level, so later tests log as before.
        screen_log().sinks() = saved_sinks_;
        screen_log().set_level(saved_level_);
    }
    std::vector<std::string> take() {
        // The formatted lines end with an end-of-line sequence, which is stripped here so the
        // messages compare as bare text.
        auto lines = sink_->last_formatted();
        for (auto& l : lines)
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        // A new sink replaces the old one, so the next take returns only what was logged after
        // this call.
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
        sink_->set_pattern("%v");
        screen_log().sinks() = {sink_};
        return lines;
    }

private:
    // Holds at most 16 lines; anything logged beyond that between two takes pushes out the oldest.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    std::vector<spdlog::sink_ptr> saved_sinks_;
    spdlog::level::level_enum saved_level_;
};

TEST(DispatchLog, UnhandledSequencesAreLoggedInTheirOwnWords) {
    LogCapture log;
    struct LogCase {
        std::string input;
        std::string message;
    };
    // The wording shows how parameters are written. An empty list leaves two spaces after CSI.
    // Prefix bytes, intermediates and escape finals appear as decimal byte values, for example >
    // as 62. Sub-parameters are joined with ':', and an invalid OSC byte shows as U+FFFD.
    const LogCase cases[] = {
        {"\\e[1;2:3y", "unhandled csi sequence: CSI 1 ; 2 : 3 y"},
        {"\\e[c", "unhandled csi sequence: CSI  c"},
        {"\\e[?5y", "unhandled csi sequence: CSI ? 5 y"},
        {"\\e[>0c", "unhandled csi sequence: CSI 62 0 c"},
        {"\\e[999m", "unhandled SGR mode: 999"},
        {"\\e[38:5m", "unhandled SGR mode: 38 : 5"},
        {"\\e[38;7m", "unhandled SGR mode: 38 7"},
        {"\\e[48;5:1m", "unhandled SGR mode: 48 5 : 1"},
        {"\\e[7h", "unhandled SM mode: 7"},
        {"\\e[4:1l", "unhandled RM mode: 4 : 1"},
        {"\\e[?9999h", "unhandled DECSET mode: 9999"},
        {"\\e[?9999l", "unhandled DECRST mode: 9999"},
        {"\\eZ", "unhandled escape code: ESC 90"},
        {"\\e#9", "unhandled escape code: ESC 35 57"},
        {"\\e]7;file:\\xff\\a", "unhandled osc sequence: OSC 7 ; file:\uFFFD"},
        {"\\eP1p\\e\\\\", "unhandled dcs sequence: DCS 1 p"},
        {"\\eP1$qm\\e\\\\", "unhandled dcs sequence: DCS 36 1 q"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh emulator and must log exactly one line; take also clears the sink
        // for the next case.
        Emulator e = fed(c.input);
        EXPECT_EQ(log.take(), std::vector<std::string>{c.message}) << c.input;
    }
    // Plain text, SGR, the alternate screen and the title are handled, so they log nothing even at
    // debug level.
    Emulator quiet = fed("abc\\e[1;31m\\e[?1049h\\e]2;t\\a");
    EXPECT_EQ(log.take(), std::vector<std::string>{});
}

TEST(DispatchLog, ParametersAsTheDiagnosticsWriteThem) {
    // Groups are joined with " ; " and sub-parameters with " : ", so the second group is written
    // as 38 : 2 : 1 : 2 : 3. An empty list gives the empty string, hence the double space in "CSI
    // c".
    EXPECT_EQ(format_params(Params::of({{1}, {38, 2, 1, 2, 3}, {0}})), "1 ; 38 : 2 : 1 : 2 : 3 ; 0");
    EXPECT_EQ(format_params(Params{}), "");
}

}  // namespace
}  // namespace tarnwick::vt100
