/*
 * Checks the text helpers against fixed tables: lenient and strict Base64 decoding, Base64 round
 * trips, lower-case hex, backslash escape expansion and upper-case fingerprint pairs.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

using namespace tarnwick::base;

TEST(Base64Decode, Table) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Missing padding is accepted and one leftover character yields no byte. Decoding stops at the
    // first '=', so anything after it is ignored, even "!". An invalid character before it, the
    // URL-safe alphabet, a form feed or non-ASCII bytes give nullopt; spaces and line feeds are
    // skipped.
    const Case cases[] = {
        {"TWFu", "Man"},     {"TWE=", "Ma"},   {"TWE", "Ma"},      {"TQ", "M"},   {"T", ""},
        {"TW Fu\n", "Man"},  {"TW=Fu", "M"},   {"TW=!", "M"},      {"TW!=", std::nullopt},
        {"TW-_", std::nullopt}, {"", ""},      {"TW\fFu", std::nullopt}, {"TW\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decode(c.in), c.out) << "input: " << c.in;
}

TEST(Base64Encode, RoundTrips) {
    for (const std::string& s : std::vector<std::string>{"", "M", "Ma", "Man", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
}

TEST(HexEncode, LowerCasePairs) {
    EXPECT_EQ(hex_encode(std::string("\x00\xab\xff", 3)), "00abff");
    EXPECT_EQ(hex_encode(""), "");
}

TEST(ExpandEscapes, Table) {
    struct Case {
        std::string in;
        std::string bytes;
        bool no_line_end;
    };
    // \x needs two characters that parse as hex, or the text stays literal; "+A" parses as 10, a
    // line feed. A \c counts only at the very end, where it drops the line end; unknown escapes
    // and a trailing backslash stay as written.
    const Case cases[] = {
        {"a\\tb", "a\tb", false},
        {"\\x41\\x4a", "AJ", false},
        {"\\x4", "\\x4", false},
        {"\\xZZ1", "\\xZZ1", false},
        {"\\x+A", "\n", false},
        {"ls\\c", "ls", true},
        {"ls\\cd", "ls\\cd", false},
        {"ls\\\\c", "ls\\c", false},
        {"\\q", "\\q", false},
        {"end\\", "end\\", false},
        {"\\e[0m\\r\\n", "\x1b[0m\r\n", false},
        {"caf\xc3\xa9", "caf\xc3\xa9", false},
        {"\\\xc3\xa9", "\\\xc3\xa9", false},
        {"\\x\xc3\xa9z", "\\x\xc3\xa9z", false},
    };
    for (const auto& c : cases) {
        auto r = expand_escapes(c.in);
        EXPECT_EQ(r.bytes, c.bytes) << "input: " << c.in;
        EXPECT_EQ(r.no_line_end, c.no_line_end) << "input: " << c.in;
    }
}

TEST(FormatFingerprintBytes, UpperCasePairs) {
    // Unlike hex_encode, each byte becomes its own upper-case pair.
    EXPECT_EQ(format_fingerprint_bytes("\x05\xab"), (std::vector<std::string>{"05", "AB"}));
}
