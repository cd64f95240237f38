/*
 * Checks the RDP clipboard text codec. Decoding turns the server's little-endian UTF-16 bytes into
 * UTF-8: it stops at the first zero unit, folds CR LF to LF, puts U+FFFD in place of unpaired
 * surrogates and refuses answers longer than kRdpClipboardLimit. Encoding goes the other way,
 * writing CR LF line ends and a closing zero unit.
 */
#include "rdp/rdp_clipboard.hpp"

#include <gtest/gtest.h>

namespace tarnwick::rdp {
namespace {

// Lays each UTF-16 unit out low byte first, so u"a" gives 0x61 0x00; odd_tail adds one stray 0x41
// byte to make the length odd.
std::vector<std::uint8_t> utf16(std::u16string_view units, bool odd_tail = false) {
    std::vector<std::uint8_t> out;
    for (char16_t u : units) {
        out.push_back(std::uint8_t(u & 0xFF));
        out.push_back(std::uint8_t(u >> 8));
    }
    if (odd_tail) out.push_back(0x41);
    return out;
}

TEST(RdpClipboardText, DecodesTheServersAnswer) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"CR LF becomes LF", utf16(u"a\r\nb\r\n"), "a\nb\n"},
        {"a lone CR stays", utf16(u"a\rb"), "a\rb"},
        {"stops at a zero unit", utf16(std::u16string(u"ab\0cd", 5)), "ab"},
        {"an odd last byte is ignored", utf16(u"ab", true), "ab"},
        {"empty", {}, ""},
        {"starts with zero", utf16(std::u16string(u"\0x", 2)), ""},
        {"a surrogate pair", utf16(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80"},
        {"an unpaired high surrogate", utf16(u"a\xD83D" u"b"), "a\xEF\xBF\xBD" "b"},
        {"an unpaired low surrogate at the end", utf16(u"a\xDE00"), "a\xEF\xBF\xBD"},
        {"one byte only", {0x41}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_rdp_clipboard_text(c.bytes), c.expected) << c.name;
}

TEST(RdpClipboardText, AnAnswerOverTheLimitIsAnError) {
    // Exactly kRdpClipboardLimit bytes is still accepted; the two bytes pushed below put the
    // answer one unit over the limit, which must give nullopt rather than a cut text.
    std::vector<std::uint8_t> at_limit(kRdpClipboardLimit, 0x41);
    EXPECT_EQ(decode_rdp_clipboard_text(at_limit)->size(), kRdpClipboardLimit / 2 * 3);  // U+4141: 3 bytes
    at_limit.push_back(0x41);
    at_limit.push_back(0x00);
    EXPECT_EQ(decode_rdp_clipboard_text(at_limit), std::nullopt);
}

TEST(RdpClipboardText, EncodesLocalTextWithCrLf) {
    EXPECT_EQ(encode_rdp_clipboard_text("a\nb"), utf16(std::u16string(u"a\r\nb\0", 5)));
    EXPECT_EQ(encode_rdp_clipboard_text("a\r\nb"), utf16(std::u16string(u"a\r\nb\0", 5)));  // no CR CR LF
    EXPECT_EQ(encode_rdp_clipboard_text("\xF0\x9F\x98\x80"), utf16(std::u16string(u"\xD83D\xDE00\0", 3)));
    EXPECT_EQ(encode_rdp_clipboard_text(""), utf16(std::u16string(u"\0", 1)));
    // A round trip keeps the text.
    EXPECT_EQ(decode_rdp_clipboard_text(encode_rdp_clipboard_text("x\ny é")), "x\ny é");
}

}  // namespace
}  // namespace tarnwick::rdp
