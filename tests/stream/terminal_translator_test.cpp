/*
 * Checks two things keyed by a terminal type name: the translator that rewrites Wyse and SCO-ANSI
 * output into ANSI escape sequences, and the encoder that turns a key into the bytes that type
 * expects. new_terminal_translator returns null for types it cannot translate, and
 * translate_terminal_output keeps a half-read sequence in the translator between calls. The utf8
 * field picks UTF-8 or single-byte output for line-drawing characters.
 */
#include "stream/terminal_translator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::stream {
namespace {

// One translator run: the type name, raw bytes from the host, the exact expected output, and the
// value given to the translator's utf8 field.
struct Case {
    std::string type;
    std::string input;
    std::string output;
    bool utf8 = false;
};

// A fresh translator per cut keeps state from leaking between cuts; input[0, cut) and input[cut,
// end) go in as two calls whose outputs are joined, and a cut of 0 or of the input's size makes
// one call empty.
std::string translate(const Case& c, size_t cut) {
    auto t = new_terminal_translator(c.type);
    EXPECT_TRUE(t) << c.type;
    // The expectation above has already failed, and the empty result keeps the null pointer from
    // being used.
    if (!t) return {};
    t->utf8 = c.utf8;
    std::string out = translate_terminal_output(*t, std::string_view(c.input).substr(0, cut));
    out += translate_terminal_output(*t, std::string_view(c.input).substr(cut));
    return out;
}

// Every case is checked whole and split in two at every byte: the translator keeps its state
// between reads.
void check(const std::vector<Case>& cases) {
    // An input of n bytes runs n + 1 times, once for each cut from 0 to n.
    for (const Case& c : cases)
        for (size_t cut = 0; cut <= c.input.size(); ++cut)
            EXPECT_EQ(translate(c, cut), c.output) << c.type << " input '" << c.input << "' cut at " << cut;
}

TEST(TerminalTranslator, TypesWithATranslator) {
    // Names match without regard to case; sco-ansi is accepted but wyse-50 is not.
    for (const char* type : {"wy50", "WY60", "wyse", "Wyse50", "wyse60"})
        EXPECT_EQ(new_terminal_translator(type)->family, TerminalFamily::Wyse) << type;
    for (const char* type : {"sco", "SCOANSI", "sco-ansi"})
        EXPECT_EQ(new_terminal_translator(type)->family, TerminalFamily::ScoAnsi) << type;
    for (const char* type : {"xterm", "vt220", "wyse-50", "", "ansi"})
        EXPECT_FALSE(new_terminal_translator(type)) << type;
}

TEST(TerminalTranslator, WyseControlsAndEscapes) {
    // The ESC = address takes one row byte and one column byte, each the position plus 31: '#'
    // (0x23) gives row 4, '(' (0x28) column 9, and bytes below the space give 1. ESC a reads
    // digits ended by R then C, an empty or zero number giving 1; a ninth digit drops the
    // sequence, so the following C prints as text.
    check({
        {"wyse", std::string("a\0b", 3), "ab"},
        {"wyse", "\x0b\x0c\x1a\x1e", "\x1b[A\x1b[C\x1b[H\x1b[2J\x1b[H"},
        {"wyse", "\x1b(\x1b)", "\x1b[22m\x1b[2m"},
        {"wyse", "\x1b*\x1b+\x1b:\x1b;", std::string("\x1b[H\x1b[2J").append("\x1b[H\x1b[2J").append("\x1b[H\x1b[2J").append("\x1b[H\x1b[2J")},
        {"wyse", "\x1b\x1b" "E", "\x1b[L"},
        {"wyse", "\x1bI\x1bQ\x1bR\x1bT\x1bt\x1bW\x1bY\x1by", "\x1b[Z\x1b[@\x1b[M\x1b[K\x1b[K\x1b[P\x1b[J\x1b[J"},
        {"wyse", "\x1bj\x1bq\x1br", "\x1bM\x1b[4h\x1b[4l"},
        {"wyse", "\x1bZx", "x"},
        {"wyse", "\x1b" "Aabc", "c"},
        {"wyse", "\x1b" "cxy\x1b" "ex\x1bxxz", "yz"},
        // Cursor address: the space addresses row or column 1.
        {"wyse", "\x1b=#(", "\x1b[4;9H"},
        {"wyse", "\x1b=  ", "\x1b[1;1H"},
        {"wyse", "\x1b=\x01\x05", "\x1b[1;1H"},
        {"wyse", "\x1b" "a12R40C", "\x1b[12;40H"},
        {"wyse", "\x1b" "aRC", "\x1b[1;1H"},
        {"wyse", "\x1b" "a0R0C", "\x1b[1;1H"},
        {"wyse", "\x1b" "a12CX", "X"},
        {"wyse", "\x1b" "a12XY", "Y"},
        {"wyse", "\x1b" "a12345678C", ""},
        {"wyse", "\x1b" "a123456789C", "C"},
        // Attributes.
        {"wyse", "\x1bG4", "\x1b[0;7m"},
        {"wyse", "\x1bG0", "\x1b[0m"},
        {"wyse", "\x1bG ", "\x1b[0m"},
        {"wyse", "\x1bGp", "\x1b[0;2m"},
        {"wyse", "\x1bG?", "\x1b[0;8;5;7;4m"},
        {"wyse", "\x1b`0\x1b`1\x1b`2", "\x1b[?25l\x1b[?25h"},
        {"wyse", "\x1bHq\x1bH\x01z", "qz"},
        // A label up to CR is dropped, and the byte after it is handled normally.
        {"wyse", "\x1b" "Fmy label\rx\x0b", "x\x1b[A"},
        {"wyse", "\x1b" "f\r\r", "\r"},
    });
}

TEST(TerminalTranslator, ScoSequences) {
    // SGR 12 is taken, not passed on: the next byte becomes line drawing, 'A' giving U+2534 under
    // UTF-8 and 0xC1 (0x41 with its top bit set) otherwise, until 10 or 11. A 12 after 38;5 is a
    // colour index and passes through. ESC [= F and G become ANSI colour codes, and unknown forms
    // are dropped.
    check({
        {"sco", "\x1b[12mA\x1b[10mA", "\u2534A", true},
        {"sco", "\x1b[12mA", "\xc1", false},
        {"sco", "\x1b[12m\x1b\x7f", "\x1b\x7f", true},
        {"sco", "\x1b[38;5;12m", "\x1b[38;5;12m"},
        {"sco", "\x1b[38;5;12mA", "\x1b[38;5;12mA", true},
        {"sco", "\x1b[48;2;10;11;12;1m", "\x1b[48;2;10;11;12;1m"},
        {"sco", "\x1b[1;12mA", "\x1b[1m\u2534", true},
        {"sco", "\x1b[12;11mA", "A", true},
        {"sco", "\x1b[m", "\x1b[m"},
        {"sco", "\x1b[=1F", "\x1b[34m"},
        {"sco", "\x1b[=12G", "\x1b[101m"},
        {"sco", "\x1b[=F", "\x1b[30m"},
        {"sco", "\x1b[=6;7G", "\x1b[43m"},
        {"sco", "\x1b[=16F", ""},
        {"sco", "\x1b[=1H", ""},
        {"sco", "\x1b[=1:2F", ""},
        {"sco", "\x1b[2J\x1b[5;10H", "\x1b[2J\x1b[5;10H"},
        {"sco", "\x1b\x1bx", "\x1b\x1bx"},
        {"sco", "\x1b(B", "\x1b(B"},
        {"sco", "\x1b[1;2\x1b[m", "\x1b[1;2\x1b[m"},
    });
}

TEST(TerminalTranslator, ScoParametersAreBounded) {
    // Exactly 128 parameter bytes still pass through unchanged, while 100000 bytes with no final
    // byte must not grow the buffer past 128.
    std::string params(128, '1');
    Case c{"sco", "\x1b[" + params + ";xy", "\x1b[" + params + ";xy"};
    check({c});
    auto t = new_terminal_translator("sco");
    translate_terminal_output(*t, "\x1b[" + std::string(100000, '2'));
    EXPECT_LE(t->sco_params.size(), 128u);
}

TEST(EncodeKeyForTerminal, KeysPerTerminalType) {
    using K = TerminalKey;
    // n is the function key number and is 0 for other keys; nullopt means the type has no bytes
    // for that key.
    struct KeyCase {
        std::string type;
        K key;
        unsigned n;
        std::optional<std::string> bytes;
    };
    // Wyse function keys are Ctrl-A, 0x3F + n and CR, so F1 is '@' and F16 is 'O'. vt100 stops at
    // F4, and vt220 uses CSI number ~ from F5 to F20. A trailing space, as in 'vt100 ', makes the
    // name unknown.
    const std::vector<KeyCase> cases = {
        {"vt100", K::Backspace, 0, "\x7f"},
        {"vt100", K::Function, 1, "\x1bOP"},
        {"vt100", K::Function, 4, "\x1bOS"},
        {"vt100", K::Function, 5, std::nullopt},
        {"vt100", K::Home, 0, std::nullopt},
        {"vt100", K::Up, 0, std::nullopt},
        {"vt220", K::Home, 0, "\x1b[1~"},
        {"VT220", K::End, 0, "\x1b[4~"},
        {"vt220", K::PageUp, 0, "\x1b[5~"},
        {"vt220", K::PageDown, 0, "\x1b[6~"},
        {"vt220", K::Insert, 0, "\x1b[2~"},
        {"vt220", K::Delete, 0, "\x1b[3~"},
        {"vt220", K::Function, 2, "\x1bOQ"},
        {"Vt220", K::Function, 5, "\x1b[15~"},
        {"vt220", K::Function, 11, "\x1b[23~"},
        {"vt220", K::Function, 20, "\x1b[34~"},
        {"vt220", K::Function, 21, std::nullopt},
        {"vt220", K::Enter, 0, std::nullopt},
        {"vt220", K::Left, 0, std::nullopt},
        {"wyse60", K::Up, 0, "\x0b"},
        {"wy50", K::Down, 0, "\n"},
        {"wyse", K::Left, 0, "\b"},
        {"wyse", K::Right, 0, "\x0c"},
        {"wyse", K::Home, 0, "\x1e"},
        {"wyse", K::End, 0, "\x1bT"},
        {"wyse", K::PageUp, 0, "\x1bJ"},
        {"wyse", K::PageDown, 0, "\x1bK"},
        {"wyse", K::Insert, 0, "\x1bQ"},
        {"wyse", K::Delete, 0, "\x1bW"},
        {"wyse", K::Backspace, 0, "\b"},
        {"wyse", K::Enter, 0, "\r"},
        {"wyse", K::Tab, 0, "\t"},
        {"wyse", K::Function, 1, "\x01@\r"},
        {"wyse", K::Function, 16, "\x01O\r"},
        {"wyse", K::Function, 17, std::nullopt},
        {"sco", K::Up, 0, "\x1b[A"},
        {"sco", K::Down, 0, "\x1b[B"},
        {"sco", K::Left, 0, "\x1b[D"},
        {"sco", K::Right, 0, "\x1b[C"},
        {"sco-ansi", K::Home, 0, "\x1b[H"},
        {"sco", K::End, 0, "\x1b[F"},
        {"sco", K::PageUp, 0, "\x1b[I"},
        {"sco", K::PageDown, 0, "\x1b[G"},
        {"sco", K::Insert, 0, "\x1b[L"},
        {"sco", K::Delete, 0, "\x7f"},
        {"sco", K::Backspace, 0, "\b"},
        {"scoansi", K::Function, 1, "\x1b[M"},
        {"sco", K::Function, 12, "\x1b[X"},
        {"sco", K::Function, 13, std::nullopt},
        {"xterm-256color", K::Backspace, 0, std::nullopt},
        {"vt100 ", K::Backspace, 0, std::nullopt},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(encode_key_for_terminal(c.type, c.key, c.n), c.bytes)
            << c.type << " key " << static_cast<int>(c.key) << " n " << c.n;
}

}  // namespace
}  // namespace tarnwick::stream
