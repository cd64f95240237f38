#include "base/utf8.hpp"

#include <gtest/gtest.h>

using namespace tarnwick::base;

namespace {
const std::string FFFD = "\xEF\xBF\xBD";
}

TEST(DecodeUtf8Lossy, EachInvalidSequenceBecomesOneReplacement) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a" + FFFD + "b"},
        {"\xE2\x82" "A", FFFD + "A"},              // truncated 3-byte sequence: one replacement
        {"\xED\xA0\x80", FFFD + FFFD + FFFD},      // surrogate: lead fails its second byte
        {"\xC0\xAF", FFFD + FFFD},                 // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes
        {FFFD, FFFD},                              // a real U+FFFD stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
        EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.in)));
    }
}

TEST(Utf8StreamDecoder, CharacterSplitAcrossReadsIsKeptWhole) {
    const std::string text = "a\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 z";
    // Every cut point, including inside each multi-byte character.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        Utf8StreamDecoder decoder;
        std::string got = decoder.feed(text.substr(0, cut));
        got += decoder.feed(text.substr(cut));
        got += decoder.finish();
        EXPECT_EQ(got, text) << "cut at " << cut;
    }
}

TEST(Utf8StreamDecoder, InvalidBytesAndUnfinishedEnd) {
    Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.feed("x\xFF"), "x" + FFFD);          // a stray byte is not held back
    EXPECT_EQ(decoder.feed("\xE0\x80"), FFFD + FFFD);      // E0 80 can never complete
    EXPECT_EQ(decoder.feed("\xF0\x9F"), "");               // can still complete
    EXPECT_TRUE(decoder.has_pending());
    EXPECT_EQ(decoder.feed("y"), FFFD + "y");              // ... but did not
    EXPECT_EQ(decoder.feed("\xE2"), "");
    EXPECT_EQ(decoder.finish(), FFFD);
    EXPECT_FALSE(decoder.has_pending());
}

TEST(Unicode, WidthLowerCaseAndTrim) {
    EXPECT_EQ(char_width(U'a'), 1);
    EXPECT_EQ(char_width(U'\u4E2D'), 2);
    EXPECT_EQ(char_width(U'\u0301'), 0);
    EXPECT_EQ(to_lower_full("\xCE\x9F\xCE\xA3 ABC"), "\xCE\xBF\xCF\x82 abc");  // final sigma
    EXPECT_EQ(to_lower_full("\xCE\xA3\xCE\x9F"), "\xCF\x83\xCE\xBF");
    EXPECT_EQ(trim_unicode("\xE2\x80\x83 x y\t\n\xC2\xA0"), "x y");
}
