/*
 * Exercises the JSON reader and the two writers of the records library through their public entry
 * points. Syntax failures are compared as whole messages. Each message carries a 1-based line and
 * a column that points at the character where reading stopped, or 0 when nothing on that line was
 * read. Successful parses are checked for how numbers are classified, how escapes and raw UTF-8
 * decode, and which copy of a repeated key survives. The nesting limit is checked for both full
 * parsing and skipping, then number formatting and the compact and indented layouts are compared
 * against exact text.
 */
#include "records/json_reader.hpp"
#include "records/json_text.hpp"
#include "records/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarnwick::records {
namespace {

// Turns a parse into one comparable string: "(read)" when the text parses, so an expected error
// that is not raised shows up as that marker, otherwise the reader's message with its position.
std::string value_error(std::string_view text) {
    auto value = parse_json_value(text);
    return value ? "(read)" : value.error();
}

// Each column names the character at which reading stopped. In {"a" 1} the reader is at the 1, the
// sixth character, when it wanted a colon, and in "tru e" it stops at the space, column 4.
// Incomplete input reports how many characters were read, as "[1" at column 2.
TEST(JsonReaderSyntax, MessagesWithLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nil", "expected ident at line 1 column 2"},
        {"tru e", "expected ident at line 1 column 4"},
        {"\n\n  x", "expected value at line 3 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 2"},
    };
    // Every case with malformed UTF-8 bytes expects column 2, the first byte inside the quotes,
    // rather than the byte where the sequence broke.
    for (const Case& c : cases) EXPECT_EQ(value_error(c.text), c.error) << c.text;
}

// Integers keep the widest exact kind. The largest unsigned 64-bit value stays unsigned and the
// smallest signed one stays signed, while one past the unsigned maximum falls back to a float, as
// does any number with an exponent. A surrogate pair of escapes joins into one code point, raw
// UTF-8 passes through unchanged, and of the two "k" members the later one wins.
TEST(JsonReaderValues, NumbersStringsAndRepeatedKeys) {
    auto v = parse_json_value(
        R"({"u": 18446744073709551615, "n": -9223372036854775808, "big": 18446744073709551616,
            "f": 2.5e1, "s": "a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", "k": 1, "k": 2, "raw": "é€😀"})");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_TRUE((*v)["u"].is_number_unsigned());
    EXPECT_EQ((*v)["u"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE((*v)["n"].is_number_integer());
    EXPECT_EQ((*v)["n"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE((*v)["big"].is_number_float());
    EXPECT_TRUE((*v)["f"].is_number_float());
    EXPECT_EQ((*v)["s"].get<std::string>(), "a\"\\/\b\f\n\r\t\u00e9\U0001F600");
    EXPECT_EQ((*v)["k"].get<int>(), 2);
    EXPECT_EQ((*v)["raw"].get<std::string>(), "é€😀");
}

// Wraps inner in depth copies of open and close with no spaces, so nested(2, "[", "]") is "[[]]".
std::string nested(int depth, const char* open, const char* close, const char* inner = "") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// The 128th opening bracket is the first one refused, so its column, 128, is where the error
// points.
TEST(JsonReaderNesting, OneHundredTwentySevenLevelsAreReadAndOneMoreIsRefused) {
    EXPECT_TRUE(parse_json_value(nested(127, "[", "]")).has_value());
    EXPECT_EQ(value_error(nested(128, "[", "]")), "recursion limit exceeded at line 1 column 128");
    EXPECT_TRUE(parse_json_value(nested(127, "{\"a\":", "}", "1")).has_value());
    EXPECT_EQ(value_error(nested(128, "{\"a\":", "}", "1")).substr(0, 24), "recursion limit exceeded");

    // Skipping counts levels the same way, and ends exactly where the value ends.
    for (int depth : {126, 127, 128}) {
        // Each repeat adds two levels, an array and an object, so 126 repeats already make 252
        // levels. All three depths exceed the limit and are expected to fail, which checks that
        // skip_value counts both kinds of container.
        std::string text = nested(depth, "[{\"x\":", "}]", "\"a\"");
        JsonReader reader(text);
        // Because of the short-circuit, finish runs only after a successful skip.
        bool ok = reader.skip_value() && reader.finish();
        EXPECT_EQ(ok, depth * 2 < 128) << depth;
    }
}

TEST(JsonReaderSkip, SkipsWholeValuesAndStillChecksSyntax) {
    JsonReader reader(R"([{"a": [1, {"b": null}], "c": "\u0041"}, true] 7)");
    EXPECT_TRUE(reader.skip_value());
    // The space after the skipped array is passed over, so peek sees the 7 that follows it.
    EXPECT_EQ(reader.peek(), '7');
    JsonReader bad(R"({"a": [1, {"b": nul}]})");
    EXPECT_FALSE(bad.skip_value());
    // Skipping still parses literals: in the bad text the reader stops at the closing brace right
    // after "nul", the twentieth character.
    EXPECT_EQ(bad.error_text(), "expected ident at line 1 column 20");
}

// Doubles use plain decimal with at least one fractional digit from 1e-5 up to just under 1e16,
// zero included, and exponent notation outside that band. So 1e15 prints in full while 1e16 does
// not. Infinity and NaN have no JSON form and become null.
TEST(JsonNumbers, ShortestTextThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    } doubles[] = {
        {14.0, "14.0"},       {1120.0, "1120.0"},     {0.0, "0.0"},          {-0.0, "-0.0"},
        {13.5, "13.5"},       {1e21, "1e21"},         {1e16, "1e16"},        {1e15, "1000000000000000.0"},
        {1e-5, "0.00001"},    {1.5e-7, "1.5e-7"},     {-2.5e-6, "-2.5e-6"},  {123.456, "123.456"},
        {static_cast<double>(10.1f), "10.100000381469727"}, {1e39, "1e39"},
        {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
    };
    for (const Case& c : doubles) EXPECT_EQ(format_json_number(c.value), c.text) << c.text;
    struct FloatCase {
        float value;
        const char* text;
    } floats[] = {{14.0f, "14.0"}, {10.1f, "10.1"}, {0.1f, "0.1"}, {3.4028235e38f, "3.4028235e38"},
                  {1e-7f, "1e-7"}, {16777216.0f, "16777216.0"}, {std::numeric_limits<float>::infinity(), "null"}};
    // The float overload picks the shortest digits that read back as the same 32-bit value, so
    // 10.1f prints as 10.1 here, while the double holding that same value needs 10.100000381469727
    // above.
    for (const FloatCase& c : floats) {
        std::string out;
        append_json_number(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

// The parsed object prints in byte order of its keys, not input order, so b, a, c comes back as a,
// b, c. Empty containers stay on one line in the indented layout.
TEST(JsonWriterLayouts, ValuesPrintInKeyOrderWithBothLayouts) {
    auto v = parse_json_value(R"({"b": [], "a": {"z": [1, -2, 0.5], "y": {}}, "c": "t\u001bq"})");
    ASSERT_TRUE(v.has_value());
    std::string compact;
    write_value_json_compact(*v, compact);
    EXPECT_EQ(compact, R"({"a":{"y":{},"z":[1,-2,0.5]},"b":[],"c":"t\u001bq"})");
    std::string pretty;
    PrettyWriter w{pretty};
    write_value_json_pretty(*v, w);
    EXPECT_EQ(pretty,
              "{\n  \"a\": {\n    \"y\": {},\n    \"z\": [\n      1,\n      -2,\n      0.5\n    ]\n  },\n"
              "  \"b\": [],\n  \"c\": \"t\\u001bq\"\n}");
    std::string escaped;
    append_json_string(escaped, "\"\\\t\x1b/\x7f\xc3\xa9");
    EXPECT_EQ(escaped, "\"\\\"\\\\\\t\\u001b/\x7f\xc3\xa9\"");
}

}  // namespace
}  // namespace tarnwick::records
