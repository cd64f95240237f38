/*
 * Tests StreamFilter through feed_host_bytes, with RecordingTerminal standing in for the screen.
 * fed.parsed is what reaches the terminal, out.text is the text log without sequences and most
 * controls, out.replies holds the answers to the host's queries, and out.clipboard holds OSC 52
 * payloads. A filter keeps state between reads, so many cases split their input. The last test
 * requires every two-piece split, and one byte per read, to give exactly what the whole input
 * gives.
 */
#include "filter_fixture.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::stream {
namespace {

using testing::Fed;
using testing::feed_pieces;
using testing::RecordingTerminal;
using testing::settings_for;
using namespace std::literals;

// Goes through parse_charset_name, so a misspelt name here quietly gives UTF-8.
Charset named(std::string_view name) {
    return parse_charset_name(name);
}

// The text log keeps tab, CR and LF but drops BEL. The terminal gets every byte.
TEST(StreamFilter, TextReachesParserAndTextWithControls) {
    Fed fed = feed_pieces(settings_for(Charset::utf8()), {"héllo\tworld\r\n\x07" "x"});
    EXPECT_EQ(fed.parsed, "héllo\tworld\r\n\x07x");
    EXPECT_EQ(fed.out.text, "héllo\tworld\r\nx");
    EXPECT_TRUE(fed.out.replies.empty());
}

TEST(StreamFilter, Utf8CharacterSplitAcrossReadsIsWholeInText) {
    // Reads end wherever the connection cuts them; a character split between two must not
    // turn into two U+FFFD in the text log and the logon automation.
    Fed fed = feed_pieces(settings_for(Charset::utf8()), {"a\xe2\x82", "\xac" "b", "\xf0\x9f", "\x98", "\x80"});
    EXPECT_EQ(fed.parsed, "a€b😀");
    EXPECT_EQ(fed.out.text, "a€b😀");
    // Invalid input still becomes U+FFFD, also when a control cuts a character short.
    Fed bad = feed_pieces(settings_for(Charset::utf8()), {"\xe2\x82\r", "\xff" "a", "\xc3"});
    // "\xe2\x82" cut short by CR gives one U+FFFD before the CR, and the stray 0xFF gives another.
    // The lone 0xC3 at the end of the last read is still pending, so it adds nothing yet.
    EXPECT_EQ(bad.out.text, "\ufffd\r\ufffda");
}

// The terminal here has no emulator, so cursor and mode answers come from the fields set below.
// Replies depend on terminal_type, and matching is case-sensitive: "VT220" gets the same reply as
// "linux", not as "vt220". A sub-parameter, a missing number or a number over 65535 gets no reply.
TEST(StreamFilter, Answers) {
    struct Case {
        std::string terminal_type;
        std::string input;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"xterm-256color", "\x1b[c", "\x1b[?62;4;22c"},
        {"xterm", "\x1b[0c", "\x1b[?62;4;22c"},
        {"vt220", "\x1b[c", "\x1b[?62;1;2;6;22c"},
        {"VT220", "\x1b[c", "\x1b[?1;2c"},
        {"linux", "\x1b[c", "\x1b[?1;2c"},
        {"vt220", "\x1b[>c", "\x1b[>1;10;0c"},
        {"xterm-256color", "\x1b[>0c", "\x1b[>0;10;1c"},
        {"ansi", "\x1b[>c", "\x1b[>0;10;1c"},
        {"xterm", "\x1b[5n", "\x1b[0n"},
        {"xterm", "\x1b[6n", "\x1b[3;81R"},  // the cursor after the last column: a wrap is pending
        {"xterm", "\x1b[?6n", "\x1b[?3;81R"},
        {"xterm", "\x1b[?2004$p", "\x1b[?2004;2$y"},
        {"xterm", "\x1b[?9999$p", "\x1b[?9999;0$y"},
        {"xterm", "\x1b[?1:2$p", ""},
        {"xterm", "\x1b[?$p", ""},
        {"xterm", "\x1b[4$p", "\x1b[4;1$y"},
        {"xterm", "\x1b[20$p", "\x1b[20;2$y"},
        {"xterm", "\x1b[1$p", "\x1b[1;0$y"},
        {"xterm", "\x1b[?+25$p", "\x1b[?25;2$y"},
        {"xterm", "\x1b[??7$$p", "\x1b[?7;1$y"},
        {"xterm", "\x1b[?80$p", "\x1b[?80;1$y"},
        {"xterm", "\x1b[?1049$p", "\x1b[?1049;1$y"},
        {"xterm", "\x1b[?1000$p\x1b[?1006$p", "\x1b[?1000;1$y\x1b[?1006;1$y"},
        {"xterm", "\x1b[?65536$p", ""},
    };
    RecordingTerminal terminal;
    // The zero-based 2,80 is reported one-based as 3;81.
    terminal.cursor = {2, 80};
    terminal.mode_states.insert_mode = true;
    terminal.mode_states.cursor_hidden = true;
    terminal.mode_states.sixel_scrolling = false;
    terminal.mode_states.alternate_screen = true;
    terminal.mode_states.mouse_mode = QueryMouseMode::PressRelease;
    terminal.mode_states.mouse_encoding = QueryMouseEncoding::Sgr;
    for (const Case& c : cases) {
        StreamSettings s = settings_for(Charset::utf8());
        s.terminal_type = c.terminal_type;
        Fed fed = feed_pieces(s, {c.input}, terminal);
        EXPECT_EQ(fed.out.replies, c.reply) << c.terminal_type << " " << c.input.substr(1);
        // This holds even for the requests that get no reply: they are consumed, not passed on.
        EXPECT_EQ(fed.parsed, "") << "answered queries never reach the screen: " << c.input.substr(1);
    }
}

// An ESC at the end of a read is held until the next read, so "[c" is seen as part of the query
// rather than as text.
TEST(StreamFilter, QuerySplitAfterEscIsAnsweredOnce) {
    Fed fed = feed_pieces(settings_for(Charset::utf8()), {"\x1b", "[c"});
    EXPECT_EQ(fed.out.replies, "\x1b[?62;4;22c");
    EXPECT_EQ(fed.parsed, "");
}

// Only the forbidden numbers are removed from a private-mode list. If none remain, the whole
// sequence goes ("?1049h" becomes ""), but an empty parameter keeps it alive ("?;1049h" becomes
// "?h"). With line_wrap off only ?7h is dropped, and ANSI mode 7 without "?" is left alone.
TEST(StreamFilter, PrivateModesRewritten) {
    struct Case {
        bool allow_alternate;
        bool line_wrap;
        std::string input;
        std::string parsed;
    };
    const std::vector<Case> cases = {
        {true, true, "\x1b[?1049h", "\x1b[?1049h"},
        {false, true, "\x1b[?1049h", ""},
        {false, true, "\x1b[?1;1049h", "\x1b[?1h"},
        {false, true, "\x1b[?47;1047;25l", "\x1b[?25l"},
        {false, true, "\x1b[?;1049h", "\x1b[?h"},
        {true, false, "\x1b[?7h", ""},
        {true, false, "\x1b[?7l", "\x1b[?7l"},
        {true, false, "\x1b[?7;25h", "\x1b[?25h"},
        {true, true, "\x1b[7h", "\x1b[7h"},
    };
    for (const Case& c : cases) {
        StreamSettings s = settings_for(Charset::utf8());
        s.allow_alternate = c.allow_alternate;
        s.line_wrap = c.line_wrap;
        EXPECT_EQ(feed_pieces(s, {c.input}).parsed, c.parsed) << c.input.substr(1);
    }
}

TEST(StreamFilter, EnqAnswerbackAndBbsControls) {
    StreamSettings s = settings_for(Charset::utf8());
    // ENQ (0x05) is answered with the answerback, here one CR. Without an answerback, ENQ is
    // dropped from what the terminal sees.
    s.answerback = base::expand_escapes("\\r").bytes;
    EXPECT_EQ(feed_pieces(s, {"a\x05" "b"}).out.replies, "\r");
    Fed none = feed_pieces(settings_for(Charset::utf8()), {"a\x05" "b"});
    EXPECT_EQ(none.out.replies, "");
    EXPECT_EQ(none.parsed, "ab");

    StreamSettings bbs = settings_for(Charset::cp437());
    bbs.ansi_bbs = true;
    // With ansi_bbs on CP437, the bytes 0x01, 0x05, 0x1A and 0x7F show as their graphics and NUL
    // is dropped. BEL, BS, TAB, CR and LF stay controls, and BEL and BS stay out of the text log.
    Fed fed = feed_pieces(bbs, {std::string("\x01\x05\x1a\x7f\x00\x07\x08\t\r\n\xc9\xcd\x9b"sv)});
    EXPECT_EQ(fed.parsed, "☺♣→⌂\x07\x08\t\r\n╔═¢");
    EXPECT_EQ(fed.out.text, "☺♣→⌂\t\r\n╔═¢");
    // A form feed becomes CSI 2 J plus CSI H, and a host CSI 2 J also gets a home appended.
    EXPECT_EQ(feed_pieces(bbs, {"a\x0c" "b\x1b[2J"}).parsed, "a\x1b[2J\x1b[Hb\x1b[2J\x1b[H");

    // Without CP437 the controls stay controls; ansi_bbs still drops NUL.
    StreamSettings utf8_bbs = settings_for(Charset::utf8());
    utf8_bbs.ansi_bbs = true;
    EXPECT_EQ(feed_pieces(utf8_bbs, {std::string("\x01\x00\x7f"sv)}).parsed, "\x01\x7f");
    EXPECT_EQ(feed_pieces(settings_for(Charset::utf8()), {std::string("a\0b"sv)}).parsed, std::string("a\0b"sv));
}

// A bare CR becomes CR LF. A CR ending one read followed by the LF starting the next stays one
// pair: "one\r" then "\n" gives "one\r\n", not "one\r\n\n". The text log keeps only the LF.
TEST(StreamFilter, TranslateCrSendsOneLineFeed) {
    StreamSettings s = settings_for(Charset::utf8());
    s.translate_cr = true;
    Fed fed = feed_pieces(s, {"one\r", "\ntwo\rthree\n"});
    EXPECT_EQ(fed.parsed, "one\r\ntwo\r\nthree\n");
    EXPECT_EQ(fed.out.text, "one\ntwo\nthree\n");
}

TEST(StreamFilter, StripHighBit) {
    StreamSettings s = settings_for(Charset::latin1());
    s.strip_high_bit = true;
    // Bit 7 goes before anything else looks: 0xC1 is "A", 0xE8 is "h", and the Latin-1 C1
    // byte 0x9B becomes ESC, so "[5n" after it is still a query.
    Fed fed = feed_pieces(s, {"\xc1\xe8\x9b[5n\x81"});
    // 0x81 loses bit 7 and becomes 0x01. It reaches the terminal but stays out of the text log.
    EXPECT_EQ(fed.parsed, "Ah\x01");
    EXPECT_EQ(fed.out.text, "Ah");
    EXPECT_EQ(fed.out.replies, "\x1b[0n");
}

// A C1 query is answered and consumed; other C1 controls are dropped or rewritten to their ESC
// forms, such as 0x84 to ESC D and the Latin-1 ST to ESC \. Where 0x9B is printable, as in
// Windows-1252 and CP437, it stays text.
TEST(StreamFilter, C1ControlsPerCharset) {
    struct Case {
        std::string charset;
        std::string input;
        std::string parsed;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"UTF-8", "\xc2\x9b" "5n", "", "\x1b[0n"},
        {"UTF-8", "a\xc2\x81" "b", "ab", ""},
        // Inside a string the UTF-8 form of ST is text: the title waits for BEL or ESC.
        {"UTF-8", "\xc2\x9d" "0;t\xc2\x9c", "", ""},
        {"UTF-8", "\xc2\x9d" "0;t\xc2\x9c\x07", "\x1b]0;t\xc2\x9c\x07", ""},
        {"UTF-8", "\xc2\xa9", "©", ""},
        // A 0xC2 pairs only with the byte right after it.
        {"UTF-8", "\xc2\xc2\x81\x81", "\ufffd\ufffd", ""},
        {"latin1", "\x9b" "5n", "", "\x1b[0n"},
        {"latin1", "a\x81" "b\xe9", "abé", ""},
        {"latin1", "\x9d" "2;t\x9c" "x", "\x1b]2;t\x1b\\x", ""},
        {"ISO-8859-15", "\x9b" "6n\xa4", "€", "\x1b[1;1R"},
        {"ISO-8859-15", "\x84", "\x1b" "D", ""},
        {"Windows-1252", "\x9b" "6n", "›6n", ""},
        {"CP437", "\x9b", "¢", ""},
    };
    for (const Case& c : cases) {
        Fed fed = feed_pieces(settings_for(named(c.charset)), {c.input});
        EXPECT_EQ(fed.parsed, c.parsed) << c.charset;
        EXPECT_EQ(fed.out.replies, c.reply) << c.charset;
    }
    // The UTF-8 form split between two reads is still the control.
    EXPECT_EQ(feed_pieces(settings_for(Charset::utf8()), {"\xc2", "\x9b" "6n"}).out.replies, "\x1b[1;1R");
    // A 0xC2 at the end of a read is held, so with the 0x81 from the next read it still forms a C1
    // control and is dropped.
    EXPECT_EQ(feed_pieces(settings_for(Charset::utf8()), {"\xc2", "\x81"}).parsed, "");
}

// OSC 0 and 7 pass as they are. ignore_title removes OSC 1 and 2 along with their terminators.
TEST(StreamFilter, TitlesAndClipboard) {
    StreamSettings s = settings_for(Charset::utf8());
    std::string b64 = base::base64_encode("héllo");
    EXPECT_EQ(feed_pieces(s, {"\x1b]0;title\x07"}).parsed, "\x1b]0;title\x07");
    EXPECT_EQ(feed_pieces(s, {"\x1b]7;file://x\x1b\\"}).parsed, "\x1b]7;file://x\x1b\\");
    s.ignore_title = true;
    EXPECT_EQ(feed_pieces(s, {"\x1b]2;title\x1b\\" "a"}).parsed, "a");
    EXPECT_EQ(feed_pieces(s, {"\x1b]1;icon\x07"}).parsed, "");

    // With allow_osc52 off, the clipboard request is dropped whole and nothing is stored.
    Fed off = feed_pieces(s, {"\x1b]52;c;" + b64 + "\x07"});
    EXPECT_TRUE(off.out.clipboard.empty());
    EXPECT_EQ(off.parsed, "");

    s.allow_osc52 = true;
    Fed on = feed_pieces(s, {"\x1b]52;c;" + b64 + "\x07\x1b]52;;\x07\x1b]52;c;?\x07\x1b]52;c;@@\x07\x1b]52\x07"});
    // Five OSC 52 strings give three entries. None of them gets a reply or reaches the terminal.
    EXPECT_EQ(on.out.clipboard, (std::vector<std::string>{"héllo", "", ""}));
    EXPECT_EQ(on.out.replies, "");
    EXPECT_EQ(on.parsed, "");
}

// CAN (0x18) and SUB (0x1A) abandon an OSC, DCS or CSI that is under way, and the bytes after them
// are handled fresh. An ESC inside a CSI drops the unfinished sequence and starts the next one.
TEST(StreamFilter, CancelAndEscInsideStrings) {
    StreamSettings s = settings_for(Charset::utf8());
    EXPECT_EQ(feed_pieces(s, {"\x1b]0;unfinished\x18" "after"}).parsed, "after");
    EXPECT_EQ(feed_pieces(s, {"\x1bPq#0\x1a" "after"}).parsed, "after");
    EXPECT_EQ(feed_pieces(s, {"\x1b[1;2\x18" "x"}).parsed, "x");
    EXPECT_EQ(feed_pieces(s, {"\x1b[1;2\x1b[m"}).parsed, "\x1b[m");
    // ESC and another byte end a string without its terminator and start a new escape.
    EXPECT_EQ(feed_pieces(s, {"\x1b]0;t\x1b" "7"}).parsed, "\x1b]0;t\x1b" "7");
    // The DCS is passed up to its ESC. The CSI 5 n that follows is then treated as a query,
    // answered and kept from the terminal.
    EXPECT_EQ(feed_pieces(s, {"\x1bPdata\x1b[5n"}).parsed, "\x1bPdata");
    EXPECT_EQ(feed_pieces(s, {"\x1bPdata\x1b[5n"}).out.replies, "\x1b[0n");
}

TEST(StreamFilter, Limits) {
    StreamSettings s = settings_for(Charset::utf8());
    // A CSI sequence without a final byte is passed on once it passes 512 bytes.
    std::string csi = "\x1b[" + std::string(600, '1');
    // The 513 bytes are ESC, "[" and 511 digits, passed on once the limit is crossed. The other 89
    // digits follow as plain bytes, so all 602 input bytes arrive.
    Fed long_csi = feed_pieces(s, {csi});
    EXPECT_EQ(long_csi.parsed.substr(0, 513), csi.substr(0, 513));
    EXPECT_EQ(long_csi.parsed, csi.substr(0, 513) + std::string(89, '1'));

    // Intermediate bytes after ESC are bounded the same way.
    std::string esc = "\x1b" + std::string(1000, ' ');
    Fed long_esc = feed_pieces(s, {esc});
    EXPECT_EQ(long_esc.parsed, esc);

    // An OSC string keeps its first 1 MiB; the rest is dropped.
    StreamFilter filter(s);
    RecordingTerminal terminal;
    FilterOutput out;
    std::string osc = "\x1b]9;" + std::string(kOscLimit + 1, 'x');
    feed_host_bytes(filter, osc, terminal, out);
    // The filter holds at most kOscLimit bytes, so the final x is dropped. BEL then ends the
    // string and returns the filter to Ground.
    EXPECT_EQ(filter.sequence.size(), kOscLimit);
    feed_host_bytes(filter, "\x07", terminal, out);
    EXPECT_EQ(terminal.parsed, osc.substr(0, kOscLimit) + "\x07");
    EXPECT_EQ(filter.state, StreamFilter::State::Ground);
}

// The image crosses the filter in 4096-byte reads, and a DCS this large must be forwarded in
// pieces rather than buffered whole.
TEST(StreamFilter, LongSixelIsPassedInPiecesAndArrivesWhole) {
    std::string sixel = "\x1bPq#0;2;0;0;0#0";
    while (sixel.size() < 200 * 1024) sixel += "~~~~~~~~-";
    sixel += "\x1b\\";
    StreamFilter filter(settings_for(Charset::utf8()));
    struct PieceTerminal : RecordingTerminal {
        void feed(std::string_view bytes) override {
            largest = std::max(largest, bytes.size());
            RecordingTerminal::feed(bytes);
        }
        size_t largest = 0;
    } terminal;
    FilterOutput out;
    for (size_t pos = 0; pos < sixel.size(); pos += 4096)
        feed_host_bytes(filter, std::string_view(sixel).substr(pos, 4096), terminal, out);
    EXPECT_EQ(terminal.parsed, sixel);
    // The filter holds at most one piece of the string besides what one read brings.
    EXPECT_LE(terminal.largest, kControlStringPiece + 4096);
    EXPECT_LE(filter.sequence.capacity(), 2 * kControlStringPiece);
}

TEST(StreamFilter, EncodingSessionsDecodeAcrossReads) {
    // A Shift_JIS pair cut after its lead byte still decodes whole in both outputs.
    Fed sjis = feed_pieces(settings_for(named("Shift_JIS")), {"\x93", "\xfa\x96", "\x7b\r\n"});
    EXPECT_EQ(sjis.parsed, "日本\r\n");
    EXPECT_EQ(sjis.out.text, "日本\r\n");
    Fed koi = feed_pieces(settings_for(named("KOI8-R")), {"\xf0\xd2\xc9\xd7\xc5\xd4\x9b"});
    // In KOI8-R, 0x9B is the printable ⌡, not a control sequence introducer.
    EXPECT_EQ(koi.out.text, "Привет⌡");
}

// Feeding each input whole, at every split into two reads, and one byte per read gives the
// same parser input, replies, clipboard and text.
TEST(StreamFilter, SplitReadsGiveTheSameResult) {
    struct Case {
        std::string name;
        StreamSettings settings;
        std::string input;
    };
    // Builds settings for a charset, with one field changed by the given edit.
    auto with = [](Charset c, auto edit) {
        StreamSettings s = settings_for(c);
        edit(s);
        return s;
    };
    std::string b64 = base::base64_encode("clip ☺");
    const std::vector<Case> cases = {
        {"queries", settings_for(Charset::utf8()),
         "a\x1b[c\x1b[>c\x1b[5n\x1b[6n\x1b[?6n\x1b[?2004$p\x1b[?1049h\x1b[1;31mred\x1b[0m\x05"},
        {"titles and clipboard", with(Charset::utf8(), [](StreamSettings& s) { s.allow_osc52 = true; }),
         "\x1b]0;title é\x07\x1b]2;two\x1b\\\x1b]52;c;" + b64 + "\x07text"},
        {"utf-8 c1", settings_for(Charset::utf8()), "x\xc2\x9b" "6n\xc2\x81\xc2\x9d" "0;t\xc2\x9c" "ok"},
        {"latin1 c1", settings_for(Charset::latin1()), "\xe9\x9b" "5n\x81\x9d" "0;t\x9c\x84\xff"},
        {"iso-8859-15 c1", settings_for(named("ISO-8859-15")), "\xa4\x9b" "6n\x90q\x9c\xbd"},
        {"windows-1252", settings_for(named("Windows-1252")), "\x80\x9b" "6n\x93quoted\x94"},
        {"utf-8 text", settings_for(Charset::utf8()), "héllo wörld € 😀 日本語\r\n\xff\xe2\x82" "x"},
        {"cp437 bbs", with(Charset::cp437(), [](StreamSettings& s) { s.ansi_bbs = true; }),
         std::string("\x1b[2J\x1b[1;37;44m\xc9\xcd\xbb\x01\x02\x05\x0c\x7f\x00\r\n\x1b[0m"sv)},
        {"translate cr", with(Charset::utf8(), [](StreamSettings& s) { s.translate_cr = true; }),
         "one\r\ntwo\r\rthree\n"},
        {"shift_jis", settings_for(named("Shift_JIS")), "\x93\xfa\x96\x7b\x8c\xea ok \x80"},
        {"gb18030", settings_for(named("GB18030")), "\xd6\xd0\x95\x32\x82\x36\x80"},
        {"sixel", settings_for(Charset::utf8()), "\x1bPq#0;2;0;0;0#0~~-~~\x1b\\after"},
        // Runs of mixed text longer than a block, each broken by one of the forms the scan
        // must refuse (overlong, surrogate, past U+10FFFF, stray or missing continuation, a C1
        // control in two bytes) or interrupted by a sequence, a control or CR LF.
        {"utf-8 forms in long runs", settings_for(Charset::utf8()),
         "mixed é€😀 日本 текст \xc0\x80 é€😀 日本 текст \xe0\x9f\xbf é€😀 日本 текст \xed\xa0\x80"
         " é€😀 日本 текст \xf0\x8f\xbf\xbf é€😀 日本 текст \xf4\x90\x80\x80 é€😀 日本 \xf5 é€😀 \x80\xbf"
         " é€😀 日本 текст \xe2\x82 é€😀 日本 текст \xc2\x9b" "1m é€😀 日本 \x1b[1mтекст\x1b[0m é€😀\x07"
         " ÿ\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf\xee\x80\x80\xed\x9f\xbf 日本 текст\r\n"},
        {"translate cr in long runs", with(Charset::utf8(), [](StreamSettings& s) { s.translate_cr = true; }),
         "héllo wörld 日本語 😀 текст\rnext é€😀 日本 текст\r\nlast é€😀 日本 текст\r"},
    };
    // A prototype with an emulator, so the screens of the whole feed and of each split feed are
    // compared too.
    RecordingTerminal terminal(24, 80);
    for (const Case& c : cases) {
        Fed whole = feed_pieces(c.settings, {c.input}, terminal);
        // The cut runs from 1 to the size minus one, so both pieces are non-empty. The empty-piece
        // cases are already covered by the whole feed.
        for (size_t cut = 1; cut < c.input.size(); ++cut) {
            std::string_view in = c.input;
            Fed split = feed_pieces(c.settings, {in.substr(0, cut), in.substr(cut)}, terminal);
            EXPECT_EQ(split.parsed, whole.parsed) << c.name << " cut at " << cut;
            EXPECT_EQ(split.out.replies, whole.out.replies) << c.name << " cut at " << cut;
            EXPECT_EQ(split.out.clipboard, whole.out.clipboard) << c.name << " cut at " << cut;
            EXPECT_EQ(split.out.text, whole.out.text) << c.name << " cut at " << cut;
            EXPECT_EQ(split.screen, whole.screen) << c.name << " cut at " << cut;
        }
        // One byte per read takes none of the fast paths for runs and whole sequences.
        StreamFilter filter(c.settings);
        RecordingTerminal single(24, 80);
        FilterOutput out;
        // Each byte comes from the loop variable and is passed as a one-byte view of it. The view
        // is used within the same call, before the next byte replaces it.
        for (char b : c.input) feed_host_bytes(filter, std::string_view(&b, 1), single, out);
        EXPECT_EQ(single.parsed, whole.parsed) << c.name << " byte by byte";
        EXPECT_EQ(out.replies, whole.out.replies) << c.name << " byte by byte";
        EXPECT_EQ(out.text, whole.out.text) << c.name << " byte by byte";
        EXPECT_EQ(single.screen_lines(), whole.screen) << c.name << " byte by byte";
    }
}

}  // namespace
}  // namespace tarnwick::stream
