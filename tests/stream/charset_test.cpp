/*
 * Checks how a session's charset setting is chosen and how text crosses it in both directions.
 * parse_charset_name turns a setting into one of four Charset kinds, and c1_mode says whether and
 * how that kind carries C1 controls. EncodingDecoder turns a labelled Encoding's bytes into UTF-8
 * and keeps an unfinished character between calls. encode_for_session goes from text back to
 * session bytes. The CP437 helpers are checked over all 256 byte values.
 */
#include "stream/charset.hpp"
#include "stream/cp437.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::stream {
namespace {

// Gives each Charset a short string so the expected kinds fit in a table. For the Encoding kind it
// appends the encoding's own name, so an alias shows the name it resolves to: "sjis" gives
// "Encoding Shift_JIS". The "?" after the switch covers a kind value outside the enum.
std::string describe(const Charset& c) {
    switch (c.kind) {
    case Charset::Kind::Utf8: return "Utf8";
    case Charset::Kind::Cp437: return "Cp437";
    case Charset::Kind::Latin1: return "Latin1";
    case Charset::Kind::Encoding: return std::string("Encoding ") + std::string(c.encoding->name());
    }
    return "?";
}

// Builds an Encoding-kind charset from a label. A label that finds no encoding fails the test,
// with the label in the message.
Charset encoding(std::string_view label) {
    auto e = Encoding::for_label(label);
    EXPECT_TRUE(e) << label;
    return Charset::of(*e);
}

// Decodes all the bytes in one call on a fresh decoder. The split test below uses this result as
// its reference.
std::string decode_all(std::string_view label, std::string_view bytes) {
    EncodingDecoder decoder(*Encoding::for_label(label));
    std::string out;
    decoder.decode(bytes, out);
    return out;
}

// Per the table, lookup ignores case and surrounding whitespace. The empty name, an unknown name
// and encodings the filter does not take all fall back to the built-in UTF-8 rather than failing.
TEST(ParseCharsetName, NamesGiveTheirCharsets) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"utf-8", "Utf8"},
        {"Utf8", "Utf8"},
        {"UTF-8", "Utf8"},
        {"ibm437", "Cp437"},
        {"CP437", "Cp437"},
        {"latin1", "Latin1"},
        {"iso-8859-1", "Latin1"},
        {"Windows-1252", "Encoding windows-1252"},
        {"KOI8-R", "Encoding KOI8-R"},
        {"Shift_JIS", "Encoding Shift_JIS"},
        {"sjis", "Encoding Shift_JIS"},
        {"GB18030", "Encoding gb18030"},
        {"gb2312", "Encoding GBK"},
        {"ISO-8859-15", "Encoding ISO-8859-15"},
        {"iso-8859-16", "Encoding ISO-8859-16"},
        // Labels that the WHATWG table gives to windows-1252, not to strict Latin-1.
        {"l1", "Encoding windows-1252"},
        {"us-ascii", "Encoding windows-1252"},
        {" koi8-r\t", "Encoding KOI8-R"},
        {"", "Utf8"},
        {"klingon", "Utf8"},
        // The UTF-8 labels beyond the two short names stay with the built-in UTF-8.
        {"unicode-1-1-utf-8", "Utf8"},
        // Encodings whose bytes the filter cannot carry give UTF-8 too.
        {"iso-2022-kr", "Utf8"},
        {"iso-2022-cn", "Utf8"},
        {"hz-gb-2312", "Utf8"},
        {"replacement", "Utf8"},
        {"utf-16", "Utf8"},
        {"unicode", "Utf8"},
        {"ucs-2", "Utf8"},
        {"utf-16be", "Utf8"},
        {"UTF-16LE", "Utf8"},
        {"iso-2022-jp", "Utf8"},
    };
    // The name is printed in quotes so that the empty name and the tab in " koi8-r\t" show in a
    // failure.
    for (const Case& c : cases) EXPECT_EQ(describe(parse_charset_name(c.name)), c.expected) << "'" << c.name << "'";
}

// As the cases show, UTF-8 carries C1 controls as two-byte pairs, and Latin-1 and the ISO-8859
// encodings carry them as single bytes. Windows-1252, KOI8-R, Shift_JIS and CP437 use 0x80 to 0x9F
// for printable characters or lead bytes, so they carry none.
TEST(C1Mode, OnlyUtf8Latin1AndIsoEncodingsCarryControls) {
    EXPECT_EQ(c1_mode(Charset::utf8()), C1Mode::Utf8Pairs);
    EXPECT_EQ(c1_mode(Charset::latin1()), C1Mode::SingleBytes);
    EXPECT_EQ(c1_mode(Charset::cp437()), C1Mode::None);
    EXPECT_EQ(c1_mode(encoding("ISO-8859-15")), C1Mode::SingleBytes);
    EXPECT_EQ(c1_mode(encoding("iso-8859-2")), C1Mode::SingleBytes);
    EXPECT_EQ(c1_mode(encoding("iso-8859-16")), C1Mode::SingleBytes);
    EXPECT_EQ(c1_mode(encoding("windows-1252")), C1Mode::None);
    EXPECT_EQ(c1_mode(encoding("KOI8-R")), C1Mode::None);
    EXPECT_EQ(c1_mode(encoding("Shift_JIS")), C1Mode::None);
}

TEST(EncodingDecoder, DecodesAsTheWhatwgTables) {
    struct Case {
        std::string label;
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"windows-1252", "\x9b\x80", "\u203a\u20ac"},
        {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "Привет"},
        {"Shift_JIS", "\x93\xfa\x96\x7b", "日本"},
        {"Shift_JIS", "\xb1", "\uff71"},
        {"gb18030", "\xd6\xd0\x95\x32\x82\x36", "中\U00020000"},
        {"EUC-KR", "\xc7\xd1", "한"},
        {"Big5", "\xa4\xa4", "中"},
        {"EUC-JP", "\xc6\xfc", "日"},
        // Fixes over the converter's own tables.
        {"gb18030", "\x80", "€"},
        {"GBK", "\x80", "€"},
        {"ISO-8859-16", "\xaa\xa4", "\u0218€"},
        {"KOI8-U", "\xae\xbe", "\u045e\u040e"},
        {"windows-1255", "\xca", "\u05ba"},
        {"x-user-defined", "\x80\xff", "\uf780\uf7ff"},
        // Malformed input and control characters become U+FFFD, never a control the screen
        // would act on (the converter's own substitute for Shift_JIS 0x80 is SUB).
        {"Shift_JIS", "\x80", "\ufffd"},
        {"Shift_JIS", "\x81\x20", "\ufffd "},
        {"windows-1252", "\x81\x8d", "\ufffd\ufffd"},
        {"EUC-JP", "\x9b", "\ufffd"},
    };
    // Each case uses a new decoder, so a byte left pending by one case cannot leak into the next.
    for (const Case& c : cases) EXPECT_EQ(decode_all(c.label, c.bytes), c.text) << c.label;
}

// The decoder must keep an unfinished multibyte character between calls. For example, cutting the
// gb18030 input at 2 leaves "\x95\x32" pending, and the next call completes it to U+20000.
TEST(EncodingDecoder, CharacterSplitAcrossPiecesIsDecodedWhole) {
    struct Case {
        std::string label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"Shift_JIS", "a\x93\xfa\x96\x7b" "b"},
        {"gb18030", "\x95\x32\x82\x36\xd6\xd0"},
        {"EUC-JP", "\x8f\xb0\xa1x"},
        {"Big5", "\xa4\xa4\xa4\xa4"},
    };
    for (const Case& c : cases) {
        std::string whole = decode_all(c.label, c.bytes);
        // The cut runs from 0 to the size inclusive, so an empty first piece and an empty second
        // piece are both tried.
        for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            EncodingDecoder decoder(*Encoding::for_label(c.label));
            std::string out;
            decoder.decode(std::string_view(c.bytes).substr(0, cut), out);
            decoder.decode(std::string_view(c.bytes).substr(cut), out);
            EXPECT_EQ(out, whole) << c.label << " cut at " << cut;
        }
    }
}

// Characters a charset cannot hold become "?" for CP437 and Latin-1, but a decimal character
// reference for the Encoding kinds. For example, € is U+20AC, which is 8364, giving "&#8364;", and
// U+1F600 gives "&#128512;".
TEST(EncodeForSession, EachCharsetEncodesItsWay) {
    struct Case {
        Charset charset;
        std::string text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {Charset::utf8(), "é☺\x7f", "é☺\x7f"},
        {Charset::cp437(), "é☺⌂€", "\x82\x01\x7f?"},
        {Charset::cp437(), "╔═╗ ", "\xc9\xcd\xbb "},
        {Charset::latin1(), "é☺⌂€", "\xe9???"},
        {encoding("KOI8-R"), "€", "&#8364;"},
        {encoding("KOI8-R"), "Да", "\xe4\xc1"},
        {encoding("windows-1252"), "€›", "\x80\x9b"},
        {encoding("ISO-8859-16"), "Ș€", "\xaa\xa4"},
        {encoding("Shift_JIS"), "日本", "\x93\xfa\x96\x7b"},
        {encoding("Shift_JIS"), "\U0001F600", "&#128512;"},
        // ASCII controls pass as they are (the converter's Shift_JIS table swaps DEL and SUB).
        {encoding("Shift_JIS"), "\x7f\x1a\x1c\r", "\x7f\x1a\x1c\r"},
        {encoding("gb18030"), "€\U00020000", "\xa2\xe3\x95\x32\x82\x36"},
        {encoding("GBK"), "€中", "\x80\xd6\xd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(encode_for_session(c.charset, c.text), c.bytes) << describe(c.charset) << " " << c.text;
}

// Control bytes stay as controls here (0x01 stays 0x01), while high-half bytes map to their
// graphics: 0x9B gives ¢ and 0xFF gives U+00A0.
TEST(Cp437, DecodesHighHalfAndKeepsControls) {
    std::string out;
    decode_cp437_bytes("\xc9\xcd\xbb\x01\x9b\xff" "A", out);
    EXPECT_EQ(out, "╔═╗\x01¢\u00a0A");
}

// Byte 0 round-trips only because decoding keeps the NUL byte. Its control graphic is a plain
// space, which encodes to 0x20, as the checks below show.
TEST(Cp437, EveryByteRoundTripsThroughTheEncoder) {
    for (int b = 0; b < 256; ++b) {
        std::string text;
        decode_cp437_bytes(std::string(1, static_cast<char>(b)), text);
        EXPECT_EQ(encode_text_cp437(text), std::string(1, static_cast<char>(b))) << b;
    }
    // The control graphics map back to their control bytes; the space stays a space.
    for (int b = 1; b < 0x20; ++b) EXPECT_EQ(map_char_to_cp437(cp437_control_graphic(b)), b) << b;
    EXPECT_EQ(map_char_to_cp437(cp437_control_graphic(0x7F)), 0x7F);
    EXPECT_EQ(cp437_control_graphic(0x00), U' ');
    EXPECT_EQ(map_char_to_cp437(U' '), 0x20);
    // € has no CP437 byte, which is why encode_for_session writes "?" for it.
    EXPECT_EQ(map_char_to_cp437(U'\u20ac'), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::stream
