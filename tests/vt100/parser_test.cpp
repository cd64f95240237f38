// Parser cases as "bytes in, callbacks out". Every case is also fed in every two-piece split
// and byte by byte, and must give the same callbacks: the reader threads cut the host's
// output anywhere, and the stream filter passes long strings on in pieces.
#include "vt100/parser.hpp"

#include "base/text.hpp"
#include "recording_sink.hpp"

#include <gtest/gtest.h>

#include <cctype>

using namespace tarnwick::vt100;
using tarnwick::vt100::testing::RecordingSink;

namespace {

using Lines = std::vector<std::string>;

// Turns backslash-escaped text such as "\\r\\n" into raw bytes, for cases written more readably
// that way.
std::string bytes(std::string_view escaped) { return tarnwick::base::expand_escapes(escaped).bytes; }

// A fresh Parser and RecordingSink per call, with pieces fed in order, so the returned lines
// depend only on the input and how it was split.
Lines feed(const std::vector<std::string_view>& pieces) {
    Parser parser;
    RecordingSink sink;
    for (auto piece : pieces) parser.advance(sink, piece);
    return sink.lines;
}

struct Case {
    std::string name;
    std::string in;  // bytes
    // One sink line per callback, in the RecordingSink's text format.
    Lines out;
};

// Joins 32 ones by sep, for example "1;1;...;1", the most values a sequence keeps in the cases
// below.
std::string thirty_two_ones(char sep) {
    std::string s = "1";
    for (int i = 1; i < 32; ++i) s += std::string(1, sep) + "1";
    return s;
}

// Mixed-script text long enough to fill the decoder's buffer, with every kind of invalid form
// in the middle of it, where four or more bytes follow (the decoder reads four at a time there).
Case long_mixed_text() {
    struct Piece {
        const char* in;
        const char* shown;
    };
    // Each invalid form sits between valid characters. The expected replacements follow maximal
    // subparts: "\xf0\x9f\x98" before x is one U+FFFD because it starts a valid four-byte form,
    // while "\xc0\xaf" gives two because C0 never leads one.
    const Piece pieces[] = {
        {"ab ", "ab "},
        {"\xc3\xa9\xd0\xb6", "<U+00E9><U+0436>"},
        {"\xe4\xb8\xad\xe6\x96\x87", "<U+4E2D><U+6587>"},
        {"\xf0\x9f\x98\x80 ", "<U+1F600> "},
        {"\xd0\xb6", "<U+0436>"},
        {"\xc0\xaf", "<U+FFFD><U+FFFD>"},
        {"\xd0\xb6", "<U+0436>"},
        {"\xe0\x80\xaf", "<U+FFFD><U+FFFD><U+FFFD>"},
        {"\xd0\xb6", "<U+0436>"},
        {"\xed\xa0\x80", "<U+FFFD><U+FFFD><U+FFFD>"},
        {"\xd0\xb6", "<U+0436>"},
        {"\xf4\x90\x80\x80", "<U+FFFD><U+FFFD><U+FFFD><U+FFFD>"},
        {"\xd0\xb6", "<U+0436>"},
        {"\xf0\x9f\x98x", "<U+FFFD>x"},
        {"\xe0\xa0\x80\xf4\x8f\xbf\xbf\xed\x9f\xbf", "<U+0800><U+10FFFF><U+D7FF>"},
    };
    // The whole input is one run of text, so the expected output is a single line built up piece
    // by piece over 30 rounds.
    Case c{"long mixed text", "", {""}};
    for (int round = 0; round < 30; ++round)
        for (const Piece& piece : pieces) {
            c.in += piece.in;
            c.out[0] += piece.shown;
        }
    // The "print " prefix is added once, after the loop.
    c.out[0] = "print " + c.out[0];
    return c;
}

// Text of many-byte characters that fills the decoder's buffer several times over.
Case long_wide_text() {
    // Three hundred times a three-byte and a two-byte character, 1500 bytes, as one print.
    Case c{"long text of many-byte characters", "", {"print "}};
    for (int i = 0; i < 300; ++i) {
        c.in += "\xe4\xb8\xad\xc3\xa9";
        c.out[0] += "<U+4E2D><U+00E9>";
    }
    // The LF ends the text, so an exec line follows the print.
    c.in += "x\n";
    c.out[0] += "x";
    c.out.push_back("exec 0A");
    return c;
}

std::vector<Case> cases() {
    // After "2;" there are 1096 a's; the expected output keeps "2;" and 1022 a's, 1024 bytes in
    // all.
    const std::string osc_1100 = "\x1b]2;" + std::string(1096, 'a') + "\a";
    // Builds "0;1;...;16", 17 parts; the expected output splits the first 15 and leaves "15;16"
    // together as the 16th.
    std::string seventeen_parts = "\x1b]0";
    for (int i = 1; i < 17; ++i) seventeen_parts += ";" + std::to_string(i);
    seventeen_parts += "\a";
    // 3000 tildes in one DCS, ended by ESC backslash, expected as one put line.
    const std::string dcs_long = "\x1bPq" + std::string(3000, '~') + "\x1b\\";

    return {
        // Text and controls.
        {"plain text", "hello", {"print hello"}},
        {"controls between text", bytes("a\\r\\nb\\tc"),
         {"print a", "exec 0D", "exec 0A", "print b", "exec 09", "print c"}},
        {"DEL is printed, the screen drops it", "a\x7f" "b", {"print a<U+007F>b"}},
        {"raw C1 byte is invalid UTF-8, not a control", "\x9b" "6n", {"print <U+FFFD>6n"}},
        {"UTF-8 C1 is a character, not a control", "\xc2\x9b" "6n", {"print <U+009B>6n"}},

        // UTF-8 in ground.
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         {"print <U+00E9><U+20AC><U+1F600>"}},
        {"overlong two-byte", "\xc0\xaf" "x", {"print <U+FFFD><U+FFFD>x"}},
        {"overlong three-byte", "\xe0\x80\xaf" "x", {"print <U+FFFD><U+FFFD><U+FFFD>x"}},
        {"surrogate", "\xed\xa0\x80" "x", {"print <U+FFFD><U+FFFD><U+FFFD>x"}},
        {"above U+10FFFF", "\xf4\x90\x80\x80" "x", {"print <U+FFFD><U+FFFD><U+FFFD><U+FFFD>x"}},
        {"never a lead byte", "\xf5\xff" "x", {"print <U+FFFD><U+FFFD>x"}},
        {"truncated is one maximal subpart", "\xf0\x9f\x98" "x", {"print <U+FFFD>x"}},
        {"lone continuation bytes", "\x80\xbf", {"print <U+FFFD><U+FFFD>"}},
        {"cut off by ESC", "\xe2\x82\x1b[m", {"print <U+FFFD>", "csi ||m"}},
        {"cut off by a control", "\xc3\n", {"print <U+FFFD>", "exec 0A"}},
        long_mixed_text(),
        long_wide_text(),

        // Control sequences.
        {"private marker is the first intermediate", "\x1b[?1049h", {"csi ?|1049|h"}},
        {"no parameters", "\x1b[m", {"csi ||m"}},
        {"empty parameters are 0", "\x1b[;5H", {"csi |0;5|H"}},
        {"trailing separator adds a parameter", "\x1b[1;m", {"csi |1;0|m"}},
        {"sub-parameters", "\x1b[38:2:10:20:30;1m", {"csi |38:2:10:20:30;1|m"}},
        {"values saturate", "\x1b[99999999;65536A", {"csi |65535;65535|A"}},
        // With sixteen bytes or more after the "[", the values are found sixteen bytes at a time.
        {"values followed by text", "\x1b[38;5;123;1;;7m" "then some more text here",
         {"csi |38;5;123;1;0;7|m", "print then some more text here"}},
        {"long values followed by text", "\x1b[999999999999999;1H" "then some more text here",
         {"csi |65535;1|H", "print then some more text here"}},
        {"values of every length followed by text", "\x1b[7;65535;65536;0m" "then some more text here",
         {"csi |7;65535;65535;0|m", "print then some more text here"}},
        {"eight digits followed by text", "\x1b[00000012;3H" "then some more text here",
         {"csi |12;3|H", "print then some more text here"}},
        {"private marker and trailing separator followed by text", "\x1b[?1049;h" "then some more text here",
         {"csi ?|1049;0|h", "print then some more text here"}},
        {"sub-parameters followed by text", "\x1b[38:2::1:2:3;4m" "then some more text here",
         {"csi |38:2:0:1:2:3;4|m", "print then some more text here"}},
        {"private marker and m followed by text", "\x1b[>4;2m" "then some more text here",
         {"csi >|4;2|m", "print then some more text here"}},
        {"values, intermediate and final followed by text", "\x1b[2 q\x1b[?5$p" "then some more text here",
         {"csi  |2|q", "csi ?$|5|p", "print then some more text here"}},
        {"values then DEL, then final, followed by text", "\x1b[3\x7fH" "then some more text here",
         {"csi |3|H", "print then some more text here"}},
        {"single values around sub-parameters", "\x1b[7;8H\x1b[38:2:1:2:3;4H\x1b[5;6H" "then some more text here",
         {"csi |7;8|H", "csi |38:2:1:2:3;4|H", "csi |5;6|H", "print then some more text here"}},
        {"sixteen parameter bytes", "\x1b[1;22;333;4444;55m" "then some more text here",
         {"csi |1;22;333;4444;55|m", "print then some more text here"}},
        {"intermediate and final", "\x1b[2 q\x1b[!p\x1b[?2004$p",
         {"csi  |2|q", "csi !||p", "csi ?$|2004|p"}},
        {"33 values give 32 and ignore", "\x1b[" + thirty_two_ones(';') + ";7m",
         {"csi |" + thirty_two_ones(';') + "|m ignore"}},
        {"sub-parameters count toward 32", "\x1b[" + thirty_two_ones(':') + ":7;8m",
         {"csi |" + thirty_two_ones(':') + "|m ignore"}},
        {"32 values are fine", "\x1b[" + thirty_two_ones(';') + "m", {"csi |" + thirty_two_ones(';') + "|m"}},
        {"3 intermediates keep 2 and ignore", "\x1b[1 !\"q", {"csi  !|1|q ignore"}},
        {"private marker after a parameter ignores the sequence", "\x1b[1?hx", {"print x"}},
        {"parameter after an intermediate ignores the sequence", "\x1b[ 1qx", {"print x"}},
        {"C0 inside executes at once", "\x1b[1\n2H", {"exec 0A", "csi |12|H"}},
        {"CAN aborts", "\x1b[12\x18x", {"exec 18", "print x"}},
        {"SUB aborts", "\x1b[12\x1ax", {"exec 1A", "print x"}},
        {"ESC restarts", "\x1b[12\x1b[3H", {"csi |3|H"}},
        {"8-bit and DEL bytes are ignored inside", "\x1b[1\xff\x7f;2H", {"csi |1;2|H"}},

        // Escape sequences.
        {"plain escapes", "\x1b" "7\x1b" "c\x1b" "=", {"esc |7", "esc |c", "esc |="}},
        {"designation and line attribute", "\x1b(0\x1b#8", {"esc (|0", "esc #|8"}},
        {"3 intermediates in an escape", "\x1b(()B", {"esc ((|B ignore"}},
        {"ESC ESC starts again", "\x1b\x1b[A", {"csi ||A"}},
        {"C0 inside an escape", "\x1b\n7", {"exec 0A", "esc |7"}},
        {"ST on its own is an escape", "\x1b\\", {"esc |\\"}},

        // Operating system commands.
        {"OSC ended by BEL", "\x1b]0;title\a", {"osc 0|title bel"}},
        {"ST consumed, not dispatched", "\x1b]2;abc;def\x1b\\x", {"osc 2|abc|def", "print x"}},
        {"ESC ends the string and starts a sequence", "\x1b]2;t\x1b[1m", {"osc 2|t", "csi |1|m"}},
        {"8-bit bytes kept", "\x1b]2;\xc3\xa9\xff\a", {"osc 2|<C3><A9><FF> bel"}},
        {"C0 ignored inside", "\x1b]2;a\nb\a", {"osc 2|ab bel"}},
        {"CAN drops it", "\x1b]2;t\x18x", {"exec 18", "print x"}},
        {"1100 bytes keep 1024", osc_1100, {"osc 2|" + std::string(1022, 'a') + " bel"}},
        {"17 parts: the 16th keeps the rest", seventeen_parts,
         {"osc 0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15;16 bel"}},
        {"empty OSC", "\x1b]\a", {"osc  bel"}},

        // Device control strings.
        {"sixel string", "\x1bP0;1q#0~\x1b\\x", {"hook |0;1|q", "put #0~", "unhook", "print x"}},
        {"DCS with intermediate", "\x1bP$qm\x1b\\", {"hook $||q", "put m", "unhook"}},
        {"ESC ends DCS and starts a sequence", "\x1bPqab\x1b[2J", {"hook ||q", "put ab", "unhook", "csi |2|J"}},
        {"CAN ends DCS", "\x1bPqab\x18" "c", {"hook ||q", "put ab", "unhook", "exec 18", "print c"}},
        {"BEL ends DCS as the filter does", "\x1bPqab\a" "c", {"hook ||q", "put ab", "unhook", "print c"}},
        {"8-bit and C0 bytes passed, DEL not", "\x1bPq\xff\x80\na\x7f\x1b\\", {"hook ||q", "put <FF><80><0A>a", "unhook"}},
        {"C0 in the header ignored", "\x1bP1\n;2q\x1b\\", {"hook |1;2|q", "unhook"}},
        {"bad header swallows the string", "\x1bP$1qabc\x1b\\x", {"print x"}},
        {"long DCS streams", dcs_long, {"hook ||q", "put " + std::string(3000, '~'), "unhook"}},

        // SOS, PM and APC strings are dropped.
        {"APC", "\x1b_hello;\x9b\x1b\\x", {"print x"}},
        {"SOS ended by BEL", "\x1bXa\a" "b", {"print b"}},
        {"PM ended by another escape", "\x1b^a\x1b" "7", {"esc |7"}},
    };
}

// Parameterized by Case; each table entry becomes one test.
class ParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParserCases, WholeAndSplit) {
    const Case& c = GetParam();
    const std::string_view in = c.in;
    EXPECT_EQ(feed({in}), c.out) << "whole input";
    // Byte by byte, then every two-piece split (the long inputs are checked whole and byte
    // by byte only, their splits add time, not cases).
    std::vector<std::string_view> singles;
    // Single-byte views into c.in, which outlives every feed call that uses them.
    for (size_t i = 0; i < in.size(); ++i) singles.push_back(in.substr(i, 1));
    EXPECT_EQ(feed(singles), c.out) << "byte by byte";
    if (in.size() > 200) return;
    // Cuts run from 1 to size minus 1, so both pieces are non-empty.
    for (size_t cut = 1; cut < in.size(); ++cut)
        EXPECT_EQ(feed({in.substr(0, cut), in.substr(cut)}), c.out) << "split at " << cut;
}

INSTANTIATE_TEST_SUITE_P(Table, ParserCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// The two bytes of an incomplete euro sign are held back while "a" is printed at once; the third
// byte completes it, and the sink shows it on the same print line.
TEST(Parser, IncompleteCharacterWaitsForTheNextCall) {
    Parser parser;
    RecordingSink sink;
    parser.advance(sink, "a\xe2\x82");
    EXPECT_EQ(sink.lines, Lines{"print a"});
    parser.advance(sink, "\xac");
    EXPECT_EQ(sink.lines, Lines{"print a<U+20AC>"});
}

// The DCS state lasts across calls. A lone ESC already ends passthrough with unhook, and the
// backslash that completes the ST adds no callback and returns to Ground, so the count stays 3.
TEST(Parser, StateCarriesAcrossCalls) {
    Parser parser;
    RecordingSink sink;
    parser.advance(sink, "\x1bPq#");
    EXPECT_EQ(parser.state(), Parser::State::DcsPassthrough);
    parser.advance(sink, "1~");
    parser.advance(sink, "\x1b");
    EXPECT_EQ(sink.lines, (Lines{"hook ||q", "put #1~", "unhook"}));
    parser.advance(sink, "\\");
    EXPECT_EQ(parser.state(), Parser::State::Ground);
    EXPECT_EQ(sink.lines.size(), 3u);
}

// Group 0 is 38 with four sub-parameters and group 1 is 1. value(2, 7) gives the default 7 for the
// missing third group, and all_values flattens the groups to 5 + 1 = 6 values.
TEST(Params, GroupsAndValues) {
    auto p = Params::of({{38, 2, 1, 2, 3}, {1}});
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p.value(0), 38);
    EXPECT_TRUE(p.has_sub_params(0));
    EXPECT_FALSE(p.has_sub_params(1));
    EXPECT_EQ(p.group(0).size(), 5u);
    EXPECT_EQ(p.value(2, 7), 7);
    EXPECT_EQ(p.all_values().size(), 6u);
}

}  // namespace
