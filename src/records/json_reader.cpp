/*
 * A streaming JSON reader over a string_view. peek skips whitespace and returns the next byte, or
 * -1 at the end, and the read functions advance pos_ past what they consume. Containers are walked
 * step by step: begin_object and begin_array enter a depth level, and next_key and next_element
 * return Item, End or Error, where End consumes the closing bracket and calls leave. Errors are
 * sticky: the first fail or fail_next records the message and position, and error_text later turns
 * that position into a line and column. read_value builds nlohmann::json trees, skip_value walks
 * without building anything, and the describe functions supply the wording used in type errors.
 */
#include "records/json_reader.hpp"

#include "records/json_text.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarnwick::records {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string text: the quote, the backslash, controls and
// anything beyond ASCII (checked as UTF-8).
constexpr std::array<bool, 256> make_special_table() {
    // Built at compile time. parse_string scans forward while this is false for a byte, so a
    // string with no escapes and no non-ASCII bytes is crossed in one tight loop.
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    for (int c = 0x80; c < 0x100; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}
constexpr std::array<bool, 256> kSpecial = make_special_table();

// Length of the valid UTF-8 sequence at `p`, or 0 when it is not one.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    // `cont(i, lo, hi)` checks that byte i exists and lies in [lo, hi]; the default range is the
    // plain continuation range 0x80 to 0xBF.
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return p + i < end && p[i] >= lo && p[i] <= hi;
    };
    unsigned char c = p[0];
    // C0 and C1 could only start overlong two-byte forms, so valid leads begin at C2. For example,
    // é is C3 A9, length 2.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    // After E0 the second byte must be at least A0, which rules out overlong three-byte forms.
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    // After ED the second byte stops at 9F, which excludes the surrogates U+D800 to U+DFFF.
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    // F0 needs a second byte of 90 or more, which avoids overlong four-byte forms.
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    // F4 with a second byte up to 8F keeps the code point at or below U+10FFFF.
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    // Stray continuation bytes, C0, C1 and F5 to FF all end here.
    return 0;
}

void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Uses the same wording as describe_value uses for numbers held in json values.
std::string describe_number(const JsonNumber& n) {
    switch (n.kind) {
        case JsonNumber::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
        case JsonNumber::Kind::Signed: return fmt::format("integer `{}`", n.i);
        case JsonNumber::Kind::Float: break;
    }
    return fmt::format("floating point `{}`", format_json_number(n.f));
}

}  // namespace

// Skips only the four JSON whitespace bytes and leaves pos_ on the next byte without consuming it.
// The byte is returned as 0 to 255, so -1 can only mean end of input.
int JsonReader::peek() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++pos_;
    }
    return -1;
}

bool JsonReader::fail(std::string_view message) {
    // Only the first failure is recorded. Later calls, for instance while an error unwinds through
    // callers, keep the original message and position.
    if (!failed_) {
        failed_ = true;
        message_ = std::string(message);
        // Clamped so that error_text never reads past the text.
        error_pos_ = std::min(pos_, text_.size());
    }
    return false;
}

bool JsonReader::fail_next(std::string_view message) {
    if (!failed_) {
        failed_ = true;
        message_ = std::string(message);
        error_pos_ = std::min(pos_ + 1, text_.size());
    }
    return false;
}

std::string JsonReader::error_text() const {
    // Columns count bytes since the last newline, so a multi-byte character adds more than one.
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < error_pos_; ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format("{} at line {} column {}", message_, line, column);
}

bool JsonReader::enter() {
    // Refuses a new level once depth_ + 1 reaches kMaxDepth. skip_value's fixed stack of kMaxDepth
    // flags relies on this bound.
    if (depth_ + 1 >= kMaxDepth) return fail_next("recursion limit exceeded");
    ++depth_;
    return true;
}

bool JsonReader::begin_object() {
    if (!enter()) return false;
    // The caller has already peeked the '{'; this steps over it without checking.
    ++pos_;
    return true;
}

bool JsonReader::begin_array() {
    if (!enter()) return false;
    ++pos_;
    return true;
}

// Called in a loop with `first` true at the start. Each Item leaves pos_ just after the ':', and
// the caller must read or skip the value before calling again. `key` may view scratch_, so it is
// valid only until the next string is parsed.
JsonReader::Step JsonReader::next_key(bool& first, std::string_view& key) {
    int c = peek();
    // A closing brace is accepted before the first-key check, so {} ends at once.
    if (c == '}') {
        ++pos_;
        leave();
        return Step::End;
    }
    if (first) {
        first = false;
        if (c < 0) return fail("EOF while parsing an object"), Step::Error;
    } else if (c == ',') {
        ++pos_;
        c = peek();
        // For example, {"a":1,} is refused here rather than as a bad key.
        if (c == '}') return fail_next("trailing comma"), Step::Error;
        if (c < 0) return fail("EOF while parsing a value"), Step::Error;
    } else if (c < 0) {
        return fail("EOF while parsing an object"), Step::Error;
    } else {
        return fail_next("expected `,` or `}`"), Step::Error;
    }
    if (c != '"') return fail_next("key must be a string"), Step::Error;
    if (!parse_string(key)) return Step::Error;
    c = peek();
    if (c == ':') {
        ++pos_;
        return Step::Item;
    }
    if (c < 0) return fail("EOF while parsing an object"), Step::Error;
    return fail_next("expected `:`"), Step::Error;
}

// Works like next_key, except that Item consumes nothing on the first element: the caller reads
// the value starting at the peeked byte.
JsonReader::Step JsonReader::next_element(bool& first) {
    int c = peek();
    if (c == ']') {
        ++pos_;
        leave();
        return Step::End;
    }
    if (first) {
        first = false;
        if (c < 0) return fail("EOF while parsing a list"), Step::Error;
        return Step::Item;
    }
    if (c == ',') {
        ++pos_;
        // For example, [1,] is refused here. Any other byte is left for the caller's value reader
        // to judge.
        if (peek() == ']') return fail_next("trailing comma"), Step::Error;
        return Step::Item;
    }
    if (c < 0) return fail("EOF while parsing a list"), Step::Error;
    return fail_next("expected `,` or `]`"), Step::Error;
}

// Used for fixed-length arrays, where the ']' must come next. Extra elements are told apart, so
// [1,2,3,] reports a trailing comma and [1,2,3,4] reports trailing characters.
bool JsonReader::end_array_now() {
    int c = peek();
    if (c == ']') {
        ++pos_;
        leave();
        return true;
    }
    if (c < 0) return fail("EOF while parsing a list");
    if (c == ',') {
        ++pos_;
        c = peek();
        if (c == ']') return fail_next("trailing comma");
        if (c < 0) return fail("EOF while parsing a list");
    }
    return fail_next("trailing characters");
}

// Reads four hex digits in either case, most significant first. pos_ moves past each byte read,
// the bad one included, so errors point after it.
bool JsonReader::parse_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        char c = text_[pos_++];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return fail("invalid escape");
        out = out * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
}

bool JsonReader::parse_escape(std::string& out) {
    // pos_ is just past the backslash.
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    char c = text_[pos_++];
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return fail("invalid escape");
    }
    std::uint32_t cp;
    if (!parse_hex4(cp)) return false;
    // A low surrogate cannot stand first.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        // The comma expressions move pos_ past the offending bytes before failing, so the reported
        // position lands after them.
        if (text_[pos_] != '\\') return ++pos_, fail("unexpected end of hex escape");
        if (pos_ + 1 >= text_.size()) return pos_ = text_.size(), fail("EOF while parsing a string");
        if (text_[pos_ + 1] != 'u') return pos_ += 2, fail("unexpected end of hex escape");
        pos_ += 2;
        std::uint32_t low;
        if (!parse_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_code_point(out, cp);
    return true;
}

// Returns a view straight into the text while the string has no escapes. At the first backslash it
// switches to copying: the plain run so far goes into scratch_, each escape is decoded onto it,
// and later runs are appended, so "a\nb" leaves scratch_ holding a, newline, b. scratch_ is reused
// by every call, so a view into it is overwritten by the next escaped string.
bool JsonReader::parse_string(std::string_view& out) {
    // pos_ is at the opening quote.
    ++pos_;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(text_.data());
    const unsigned char* end = base + text_.size();
    std::size_t start = pos_;
    bool copying = false;
    while (true) {
        const unsigned char* p = base + pos_;
        while (p != end && !kSpecial[*p]) ++p;
        pos_ = static_cast<std::size_t>(p - base);
        if (p == end) return fail("EOF while parsing a string");
        unsigned char c = *p;
        if (c == '"') {
            if (copying) {
                // The final plain run must still be appended before the view is taken.
                scratch_.append(text_.data() + start, pos_ - start);
                out = scratch_;
            } else {
                out = text_.substr(start, pos_ - start);
            }
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (!copying) {
                scratch_.assign(text_.data() + start, pos_ - start);
                copying = true;
            } else {
                scratch_.append(text_.data() + start, pos_ - start);
            }
            ++pos_;
            if (!parse_escape(scratch_)) return false;
            // The next plain run begins just after the escape.
            start = pos_;
            continue;
        }
        // Raw control bytes are not allowed inside JSON strings.
        if (c < 0x20) {
            ++pos_;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        // Non-ASCII bytes are validated as UTF-8 and kept unchanged; the whole sequence is stepped
        // over at once.
        std::size_t len = utf8_length(p, end);
        if (len == 0) {
            ++pos_;
            return fail("invalid unicode code point");
        }
        pos_ += len;
    }
}

bool JsonReader::read_string(std::string_view& out) { return parse_string(out); }

bool JsonReader::read_string(std::string& out) {
    std::string_view view;
    if (!parse_string(view)) return false;
    // Copies the text because the view may point into scratch_, which the next escaped string
    // overwrites.
    out.assign(view.data(), view.size());
    return true;
}

bool JsonReader::read_ident(std::string_view rest) {
    // The first letter was already checked by the caller's peek, so only the rest is compared.
    ++pos_;
    for (char expected : rest) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a value");
        if (text_[pos_++] != expected) return fail("expected ident");
    }
    return true;
}

bool JsonReader::read_null() { return read_ident("ull"); }

bool JsonReader::read_bool(bool& out) {
    // Callers arrive here only after peeking 't' or 'f'.
    out = text_[pos_] == 't';
    return read_ident(out ? "rue" : "alse");
}

// Follows the JSON number grammar: an optional '-', no leading zeros, and digits required after
// '.' and after the exponent sign. Numbers with no '.' or exponent become Unsigned when
// non-negative and Signed when negative. Everything else, including integers too large for 64
// bits, is parsed as a double.
bool JsonReader::read_number(JsonNumber& out) {
    const std::size_t size = text_.size();
    const std::size_t start = pos_;
    bool negative = false;
    auto missing_digit = [&] {
        // A missing digit at end of input is an EOF error; otherwise the error points at the byte
        // where the digit should be.
        return pos_ >= size ? fail("EOF while parsing a value") : fail_next("invalid number");
    };
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= size || !is_digit(text_[pos_])) return missing_digit();
    const std::size_t int_start = pos_;
    if (text_[pos_] == '0') {
        ++pos_;
        // For example, 01 is refused, while 0 and 0.5 are accepted.
        if (pos_ < size && is_digit(text_[pos_])) return fail_next("invalid number");
    } else {
        while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (pos_ < size && text_[pos_] == '.') {
        ++pos_;
        if (pos_ >= size || !is_digit(text_[pos_])) return missing_digit();
        while (pos_ < size && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }
    if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= size || !is_digit(text_[pos_])) return missing_digit();
        while (pos_ < size && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }
    if (!is_float) {
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (std::size_t i = int_start; i < int_end; ++i) {
            std::uint64_t digit = static_cast<std::uint64_t>(text_[i] - '0');
            // Stops before magnitude * 10 + digit could exceed UINT64_MAX. 18446744073709551615
            // fits, while 18446744073709551616 overflows and is handled as a double.
            if (magnitude > (UINT64_MAX - digit) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        if (!overflow && !negative) {
            out.kind = JsonNumber::Kind::Unsigned;
            out.u = magnitude;
            return true;
        }
        // Negative magnitudes up to 2^63 fit. -9223372036854775808 becomes INT64_MIN, which needs
        // its own case because negating 2^63 as int64 would overflow. -9223372036854775809 becomes
        // a double.
        if (!overflow && magnitude <= (std::uint64_t{1} << 63)) {
            out.kind = JsonNumber::Kind::Signed;
            out.i = magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
            return true;
        }
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    double value = 0.0;
    // from_chars reads the full text, '-' included. When the result is out of range it leaves
    // value untouched, so strtod supplies the result instead: an overflow like 1e400 comes back
    // infinite and is refused, while an underflow like 1e-400 is accepted with strtod's tiny or
    // zero value.
    auto r = std::from_chars(first, last, value);
    if (r.ec == std::errc::result_out_of_range) {
        value = std::strtod(std::string(first, last).c_str(), nullptr);
        if (std::isinf(value)) return fail("number out of range");
    }
    out.kind = JsonNumber::Kind::Float;
    out.f = value;
    return true;
}

// Consumes one scalar and discards it; containers are handled by skip_value.
bool JsonReader::skip_scalar() {
    int c = peek();
    std::string_view ignored;
    JsonNumber number;
    switch (c) {
        case -1: return eof_error_for_value();
        case '"': return parse_string(ignored);
        case 'n': return read_ident("ull");
        case 't': return read_ident("rue");
        case 'f': return read_ident("alse");
        default:
            if (c == '-' || is_digit(static_cast<char>(c))) return read_number(number);
            return fail_next("expected value");
    }
}

// Walks one value of any shape without building it. For each container opened in this call,
// is_object records whether it is an object, so the next step calls next_key or next_element. For
// {"a":[1]}: '{' opens level 1 and next_key yields a; '[' opens level 2; 1 is skipped;
// next_element ends the array and drops to level 1; next_key then ends the object and the walk
// returns.
bool JsonReader::skip_value() {
    // Iterative, so that skipping never needs more stack than the nesting limit allows.
    std::array<bool, kMaxDepth> is_object{};
    int open = 0;
    bool first = false;
    while (true) {
        int c = peek();
        if (c == '{' || c == '[') {
            if (!enter()) return false;
            ++pos_;
            is_object[static_cast<std::size_t>(open++)] = c == '{';
            // A container was just opened with first set, so the inner loop reads its first key or
            // element.
            first = true;
        } else if (!skip_scalar()) {
            return false;
        } else if (open == 0) {
            return true;
        }
        // Move to the next value inside the innermost open container, closing finished ones.
        while (true) {
            Step step;
            if (is_object[static_cast<std::size_t>(open - 1)]) {
                std::string_view key;
                step = next_key(first, key);
            } else {
                step = next_element(first);
            }
            if (step == Step::Error) return false;
            if (step == Step::Item) break;
            if (--open == 0) return true;
            // The parent already had this container as an item, so its next step expects a comma
            // or a close.
            first = false;
        }
    }
}

// Builds a json tree recursively. Nesting is bounded by enter, so the recursion depth is bounded
// too. On failure `out` may hold a partly built value.
bool JsonReader::read_value(nlohmann::json& out) {
    int c = peek();
    switch (c) {
        case -1: return eof_error_for_value();
        case '{': {
            if (!begin_object()) return false;
            out = nlohmann::json::object();
            auto& members = out.get_ref<nlohmann::json::object_t&>();
            bool first = true;
            std::string_view key;
            while (true) {
                Step step = next_key(first, key);
                if (step == Step::Error) return false;
                if (step == Step::End) return true;
                // The key is copied before the value is read, because a nested string may
                // overwrite scratch_, which the key view can point into. A duplicate key keeps its
                // last value.
                std::string owned_key(key);
                nlohmann::json value;
                if (!read_value(value)) return false;
                members.insert_or_assign(std::move(owned_key), std::move(value));
            }
        }
        case '[': {
            if (!begin_array()) return false;
            out = nlohmann::json::array();
            auto& elements = out.get_ref<nlohmann::json::array_t&>();
            bool first = true;
            while (true) {
                Step step = next_element(first);
                if (step == Step::Error) return false;
                if (step == Step::End) return true;
                // Each element is constructed in place and filled directly.
                elements.emplace_back();
                if (!read_value(elements.back())) return false;
            }
        }
        case '"': {
            std::string_view text;
            if (!parse_string(text)) return false;
            out = std::string(text);
            return true;
        }
        case 'n':
            out = nullptr;
            return read_null();
        case 't':
        case 'f': {
            bool b;
            if (!read_bool(b)) return false;
            out = b;
            return true;
        }
        default: {
            // c cannot be -1 here, because that case returned above.
            if (c != '-' && !is_digit(static_cast<char>(c))) return fail_next("expected value");
            JsonNumber n;
            if (!read_number(n)) return false;
            switch (n.kind) {
                case JsonNumber::Kind::Unsigned: out = n.u; break;
                case JsonNumber::Kind::Signed: out = n.i; break;
                case JsonNumber::Kind::Float: out = n.f; break;
            }
            return true;
        }
    }
}

// Fails if any earlier step recorded an error, even one a caller ignored, and otherwise requires
// that only whitespace remains.
bool JsonReader::finish() {
    if (failed_) return false;
    if (peek() >= 0) return fail_next("trailing characters");
    return true;
}

// Consumes scalars while describing them but only peeks at '{' and '[', so where pos_ ends up
// depends on the kind.
bool JsonReader::describe_next(std::string& out) {
    int c = peek();
    switch (c) {
        case -1: return eof_error_for_value();
        case '{': out = "map"; return true;
        case '[': out = "sequence"; return true;
        case '"': {
            std::string_view text;
            if (!parse_string(text)) return false;
            out = describe_string(text);
            return true;
        }
        case 'n':
            out = "null";
            return read_null();
        case 't':
        case 'f': {
            bool b;
            if (!read_bool(b)) return false;
            out = b ? "boolean `true`" : "boolean `false`";
            return true;
        }
        default: {
            if (c != '-' && !is_digit(static_cast<char>(c))) return fail_next("expected value");
            JsonNumber n;
            if (!read_number(n)) return false;
            out = describe_number(n);
            return true;
        }
    }
}

bool JsonReader::fail_invalid_type(std::string_view expected) {
    std::string found;
    // If describing hits a syntax error, that error is the one kept.
    if (!describe_next(found)) return false;
    // The recorded position is after the described value. For example, 42 at the start of the text
    // is reported at column 2.
    return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text) {
    JsonReader reader(text);
    nlohmann::json value;
    // The whole text must be exactly one value, with only whitespace around it.
    if (!reader.read_value(value) || !reader.finish()) return std::unexpected(reader.error_text());
    return value;
}

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += ch;
        }
    }
    out += '"';
    return out;
}

std::string describe_value(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: return "null";
        case T::boolean: return value.get_ref<const bool&>() ? "boolean `true`" : "boolean `false`";
        case T::number_unsigned: return fmt::format("integer `{}`", value.get_ref<const std::uint64_t&>());
        case T::number_integer: return fmt::format("integer `{}`", value.get_ref<const std::int64_t&>());
        case T::number_float:
            return fmt::format("floating point `{}`", format_json_number(value.get_ref<const double&>()));
        case T::string: return describe_string(value.get_ref<const std::string&>());
        case T::array: return "sequence";
        case T::object: return "map";
        // Value kinds that have no JSON text form end here.
        default: return "unit";
    }
}

}  // namespace tarnwick::records
