/*
 * Tests convert_paste_share, which turns pasted text into the bytes sent for one share, against
 * fixed cases and against a three-step reference on random input, and append_paste_echo, which
 * builds the local echo of what was sent.
 */
#include "tab/paste.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace tarnwick::tab {
namespace {

// The conversion as three separate steps: join CR LF, drop ESC when bracketed, LF to CR.
std::string converted_in_steps(std::string_view share, bool drop_esc) {
    std::string joined;
    for (size_t i = 0; i < share.size(); ++i) {
        // A CR directly before an LF is dropped; the LF then becomes a CR below, so CR LF ends up
        // as one CR.
        if (share[i] == '\r' && i + 1 < share.size() && share[i + 1] == '\n') continue;
        joined += share[i];
    }
    // ESC goes only after joining, so in CR ESC LF the CR and LF were never adjacent and give two
    // CRs.
    if (drop_esc) std::erase(joined, '\x1b');
    std::replace(joined.begin(), joined.end(), '\n', '\r');
    return joined;
}

std::string converted(std::string_view share, bool drop_esc) {
    // Sized to the input, since each step only drops or replaces bytes; the returned count trims
    // it to what was written.
    std::string out(share.size(), '\0');
    out.resize(convert_paste_share(share, drop_esc, reinterpret_cast<std::uint8_t*>(out.data())));
    return out;
}

TEST(PasteConversionTest, NewlinesAndEscapes) {
    struct Case {
        std::string_view in;
        bool drop_esc;
        std::string_view out;
    };
    const Case cases[] = {
        {"a\r\nb\n", false, "a\rb\r"},
        {"a\rb\n\n\r\r\n", false, "a\rb\r\r\r\r"},
        {"\r\x1b\n", true, "\r\r"},  // ESC goes after the joining: two line ends
        {"\r\x1b\n", false, "\r\x1b\r"},
        {"x\x1b[201~y", true, "x[201~y"},
        {"ordinary text of more than eight bytes\x1b\r\n\ttab", true, "ordinary text of more than eight bytes\r\ttab"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80 caf\xc3\xa9\n", false, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80 caf\xc3\xa9\r"},
        {"", true, ""},
        {"1234567\r", false, "1234567\r"},
        {"12345678\r\n12345678", false, "12345678\r12345678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(converted(c.in, c.drop_esc), c.out);
    }
}

TEST(PasteConversionTest, AgreesWithTheStepsOnRandomText) {
    // The fixed seed makes the 500 rounds repeatable; the alphabet packs CR, LF and ESC among
    // other controls, NUL and high bytes so they often fall next to each other.
    std::mt19937 random(15);
    const char alphabet[] = {'a', ' ', '\r', '\n', '\x1b', '\t', '\x7f', '\x80', '\xc3', '\xff', '\x00', '\x1f'};
    for (int round = 0; round < 500; ++round) {
        std::string text(random() % 100, 'x');
        for (char& ch : text) ch = alphabet[random() % sizeof alphabet];
        for (bool drop_esc : {false, true}) EXPECT_EQ(converted(text, drop_esc), converted_in_steps(text, drop_esc));
    }
}

TEST(PasteConversionTest, EchoFollowsEachCrWithLf) {
    std::string out = "kept";
    append_paste_echo("a\rb\r\r", out);
    EXPECT_EQ(out, "kepta\r\nb\r\n\r\n");
}

}  // namespace
}  // namespace tarnwick::tab
