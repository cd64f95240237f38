// A small pull reader over JSON text. The record readers ask it for exactly the token they
// expect, so a mismatch is reported with what was found, what was expected, and the line and
// column where reading stopped. Containers nested 128 deep are refused.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::records {

struct JsonNumber {
    enum class Kind : std::uint8_t { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

class JsonReader {
public:
    // 128 open containers fail; 127 are read.
    static constexpr int kMaxDepth = 128;

    explicit JsonReader(std::string_view text) : text_(text) {}

    // Skips white space (space, tab, line feed, carriage return) and returns the next byte,
    // or -1 at the end of the text.
    int peek();
    std::size_t offset() const { return pos_; }

    // Object and array steps. `begin_*` expects the bracket as the next token. `next_key`
    // reads the next key and its ":" (nothing when the object ends); `next_element` tells
    // whether another element follows. Both close the container (depth) when it ends.
    enum class Step : std::uint8_t { Item, End, Error };
    bool begin_object();
    bool begin_array();
    Step next_key(bool& first, std::string_view& key);
    Step next_element(bool& first);
    // After the last element a record array can hold: "]" must follow.
    bool end_array_now();
    void leave() { --depth_; }
    // Consumes the byte that `peek` returned.
    void advance() { ++pos_; }
    bool enter();

    // Scalars; each expects its token next.
    bool read_string(std::string_view& out);  // valid until the next read
    bool read_string(std::string& out);
    bool read_number(JsonNumber& out);
    bool read_null();
    bool read_bool(bool& out);

    bool skip_value();
    bool read_value(nlohmann::json& out);

    // Only white space may follow the document.
    bool finish();

    // Describes the next value for a type error ("integer `5`", "sequence"): scalars are
    // consumed, containers are not. False when the value itself is malformed.
    bool describe_next(std::string& out);
    // "invalid type: {found}, expected {expected}".
    bool fail_invalid_type(std::string_view expected);

    // Records the first failure at the position where reading stopped (`fail`) or at the
    // next byte (`fail_next`). Always returns false.
    bool fail(std::string_view message);
    bool fail_next(std::string_view message);
    bool failed() const { return failed_; }
    const std::string& message() const { return message_; }
    // The message followed by " at line {} column {}".
    std::string error_text() const;

private:
    bool parse_string(std::string_view& out);
    bool parse_escape(std::string& out);
    bool parse_hex4(std::uint32_t& out);
    bool read_ident(std::string_view rest);
    bool skip_scalar();
    bool eof_error_for_value() { return fail("EOF while parsing a value"); }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::string scratch_;
    bool failed_ = false;
    std::string message_;
    std::size_t error_pos_ = 0;
};

// Reads one whole document with `read(reader)` and requires only white space after it.
template <class T, class Read>
std::expected<T, std::string> read_json_document(std::string_view text, Read&& read) {
    JsonReader reader(text);
    auto result = read(reader);
    if (!result) return result;
    if (!reader.finish()) return std::unexpected(reader.error_text());
    return result;
}

// The value form of a whole document; a repeated key keeps the last value.
std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text);

// Found-value descriptions of reading errors, for JSON values.
std::string describe_value(const nlohmann::json& value);
// "string \"...\"" with quotes, backslashes and control characters escaped.
std::string describe_string(std::string_view text);

}  // namespace tarnwick::records
