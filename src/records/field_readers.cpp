/*
 * Reads one record member by its kind, in two parallel forms. Text readers peek at the next token
 * of a JsonReader and read it when its first byte fits the kind; otherwise fail_invalid_type
 * describes what was found, and the reader keeps the first failure with its position. Value
 * readers inspect an nlohmann::json that was already parsed and write the message into `error`.
 * Both forms build their messages through the same helpers and share to_f32, so most inputs get
 * the same wording either way. Optional readers turn null into an empty optional and otherwise
 * delegate to the plain reader.
 */
#include "records/field_readers.hpp"

#include "records/json_text.hpp"

#include <cmath>
#include <limits>

namespace tarnwick::records {

namespace {

// A JSON number can only begin with '-' or a digit. The -1 that peek returns at end of input also
// fails this test, so end of input takes the type-error path.
bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

// Shared by the text and value colour readers, so both report the same expected shape.
constexpr std::string_view kColourExpected = "an array of length 3";

// The float rule shared by text and values: nearest 32-bit float, refused when not finite.
bool to_f32(double value, float& out, std::string& error) {
    // Finite doubles are rounded to the nearest float and lose precision silently: 16777217
    // becomes 16777216. Only a result that is not finite is refused.
    float f = static_cast<float>(value);
    if (!std::isfinite(f)) {
        // The message shows the double as it was read, not the converted float.
        error = invalid_value(fmt::format("floating point `{}`", format_json_number(value)), "f32");
        return false;
    }
    out = f;
    return true;
}

}  // namespace

// Exported through the header. fail_invalid_type in the reader builds the same wording itself.
std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string unknown_variant(std::string_view name, std::string_view expected) {
    return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

// peek skips whitespace first. Any token other than a quote is consumed by fail_invalid_type while
// it describes it, so the error names the value found, e.g. "invalid type: integer `5`, expected a
// string".
bool read_string_text(JsonReader& r, std::string& out) {
    if (r.peek() == '"') return r.read_string(out);
    return r.fail_invalid_type("a string");
}

// Only 't' or 'f' can start a boolean; read_bool then checks the remaining letters.
bool read_bool_text(JsonReader& r, bool& out) {
    int c = r.peek();
    if (c == 't' || c == 'f') return r.read_bool(out);
    return r.fail_invalid_type("a boolean");
}

// `max` bounds the value and `expected` names the kind in messages. For example, max 255 with
// expected "u8" turns 300 into "invalid value: integer `300`, expected u8".
bool read_unsigned_text(JsonReader& r, std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    if (!is_number_start(r.peek())) return r.fail_invalid_type(expected);
    JsonNumber n;
    if (!r.read_number(n)) return false;
    switch (n.kind) {
        case JsonNumber::Kind::Unsigned:
            if (n.u > max) return r.fail(invalid_value(fmt::format("integer `{}`", n.u), expected));
            out = n.u;
            return true;
        case JsonNumber::Kind::Signed:
            // Negative integers are refused as invalid values, not as the wrong type.
            if (n.i < 0) return r.fail(invalid_value(fmt::format("integer `{}`", n.i), expected));
            out = static_cast<std::uint64_t>(n.i);
            return true;
        // Any fraction or exponent makes the number a float, even 1.0 or 1e2. An integer too large
        // for 64 bits also arrives from read_number as a float, so 18446744073709551616 is
        // reported as a floating point type error.
        case JsonNumber::Kind::Float: break;
    }
    return r.fail(invalid_type(fmt::format("floating point `{}`", format_json_number(n.f)), expected));
}

bool read_f32_text(JsonReader& r, float& out) {
    if (!is_number_start(r.peek())) return r.fail_invalid_type("f32");
    JsonNumber n;
    if (!r.read_number(n)) return false;
    // Integers are widened to double first, then share the float rule with the value form.
    double value = n.kind == JsonNumber::Kind::Unsigned ? static_cast<double>(n.u)
                   : n.kind == JsonNumber::Kind::Signed ? static_cast<double>(n.i)
                                                        : n.f;
    std::string error;
    // to_f32 only builds the message; passing it to fail attaches the reader's position.
    if (!to_f32(value, out, error)) return r.fail(error);
    return true;
}

bool read_optional_f32_text(JsonReader& r, std::optional<float>& out) {
    // Null is recognised by its first letter, and read_null checks the rest.
    if (r.peek() == 'n') {
        out.reset();
        return r.read_null();
    }
    float f = 0;
    if (!read_f32_text(r, f)) return false;
    out = f;
    return true;
}

// Same shape as the optional float: null empties `out`, and anything else must be an unsigned
// integer over the full 64-bit range.
bool read_optional_u64_text(JsonReader& r, std::optional<std::uint64_t>& out) {
    if (r.peek() == 'n') {
        out.reset();
        return r.read_null();
    }
    std::uint64_t v = 0;
    if (!read_unsigned_text(r, v, std::numeric_limits<std::uint64_t>::max(), "u64")) return false;
    out = v;
    return true;
}

// Reads exactly three u8 channels in the order r, g, b. Channels are written into `out` as they
// are read, so on failure the earlier ones are already overwritten. The optional form reads into a
// local and assigns only on success.
bool read_colour_text(JsonReader& r, config::Colour& out) {
    if (r.peek() != '[') return r.fail_invalid_type(kColourExpected);
    if (!r.begin_array()) return false;
    std::uint8_t* parts[3] = {&out.r, &out.g, &out.b};
    bool first = true;
    for (std::size_t i = 0; i < 3; ++i) {
        JsonReader::Step step = r.next_element(first);
        if (step == JsonReader::Step::Error) return false;
        // End has already consumed the ']', so i is the count read so far: [1,2] gives "invalid
        // length 2, expected an array of length 3".
        if (step == JsonReader::Step::End) return r.fail(invalid_length(i, kColourExpected));
        std::uint64_t v = 0;
        // A channel outside 0 to 255 fails here with the u8 wording.
        if (!read_unsigned_text(r, v, 255, "u8")) return false;
        *parts[i] = static_cast<std::uint8_t>(v);
    }
    // After the third channel the array must close. A fourth element ends in a trailing-characters
    // error, and [1,2,3,] ends in a trailing-comma error.
    return r.end_array_now();
}

bool read_optional_colour_text(JsonReader& r, std::optional<config::Colour>& out) {
    if (r.peek() == 'n') {
        out.reset();
        return r.read_null();
    }
    config::Colour colour;
    if (!read_colour_text(r, colour)) return false;
    out = colour;
    return true;
}

// Accepts "Name" or {"Name":null}. The key is matched before its value is checked, so {"Bad":1} is
// reported as an unknown variant rather than as a type error.
bool read_variant_text(JsonReader& r, std::span<const std::string_view> names, std::string_view expected,
                       std::size_t& index) {
    auto match = [&](std::string_view name) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                index = i;
                return true;
            }
        }
        return r.fail(unknown_variant(name, expected));
    };
    int c = r.peek();
    // Checked before the token tests because peek returns -1 at end of input.
    if (c < 0) return r.fail("EOF while parsing a value");
    if (c == '"') {
        std::string_view name;
        return r.read_string(name) && match(name);
    }
    // Neither form matches, e.g. a number; the error is placed one past the current byte.
    if (c != '{') return r.fail_next("expected value");
    if (!r.begin_object()) return false;
    c = r.peek();
    if (c < 0) return r.fail("EOF while parsing an object");
    // An empty object names no variant.
    if (c == '}') return r.fail_next("expected value");
    if (c != '"') return r.fail_next("key must be a string");
    std::string_view name;
    if (!r.read_string(name) || !match(name)) return false;
    c = r.peek();
    if (c < 0) return r.fail("EOF while parsing an object");
    if (c != ':') return r.fail_next("expected `:`");
    r.advance();
    c = r.peek();
    // The unit variant's payload must be null; fail_invalid_type describes whatever else is there.
    if (c != 'n') return r.fail_invalid_type("unit");
    if (!r.read_null()) return false;
    c = r.peek();
    if (c < 0) return r.fail("EOF while parsing an object");
    // A comma or a second key is refused here, so the object holds exactly one member.
    if (c != '}') return r.fail_next("expected value");
    r.advance();
    // leave pairs with the enter done by begin_object, as next_key does when it reaches '}'.
    r.leave();
    return true;
}

// Takes a mutable value because the string is moved out of `value` rather than copied.
bool read_string_value(nlohmann::json& value, std::string& out, std::string& error) {
    if (!value.is_string()) {
        error = invalid_type(describe_value(value), "a string");
        return false;
    }
    out = std::move(value.get_ref<std::string&>());
    return true;
}

bool read_bool_value(const nlohmann::json& value, bool& out, std::string& error) {
    if (!value.is_boolean()) {
        error = invalid_type(describe_value(value), "a boolean");
        return false;
    }
    out = value.get_ref<const bool&>();
    return true;
}

bool read_unsigned_value(const nlohmann::json& value, std::uint64_t& out, std::uint64_t max,
                         std::string_view expected, std::string& error) {
    // Unsigned json numbers need only the upper bound check.
    if (value.is_number_unsigned()) {
        std::uint64_t v = value.get_ref<const std::uint64_t&>();
        if (v > max) {
            error = invalid_value(describe_value(value), expected);
            return false;
        }
        out = v;
        return true;
    }
    if (value.is_number_integer()) {
        // Code that builds values with plain ints makes signed numbers; those >= 0 count.
        std::int64_t v = value.get_ref<const std::int64_t&>();
        // The sign is tested before the cast. Casting -1 unchecked would give
        // 18446744073709551615.
        if (v < 0 || static_cast<std::uint64_t>(v) > max) {
            error = invalid_value(describe_value(value), expected);
            return false;
        }
        out = static_cast<std::uint64_t>(v);
        return true;
    }
    // Floats are refused even when whole, e.g. 2.0, matching the text form.
    error = invalid_type(describe_value(value), expected);
    return false;
}

bool read_f32_value(const nlohmann::json& value, float& out, std::string& error) {
    double v;
    // Every numeric kind is widened to double, then the shared to_f32 rule applies.
    if (value.is_number_unsigned()) v = static_cast<double>(value.get_ref<const std::uint64_t&>());
    else if (value.is_number_integer()) v = static_cast<double>(value.get_ref<const std::int64_t&>());
    else if (value.is_number_float()) v = value.get_ref<const double&>();
    else {
        error = invalid_type(describe_value(value), "f32");
        return false;
    }
    return to_f32(v, out, error);
}

bool read_optional_f32_value(const nlohmann::json& value, std::optional<float>& out, std::string& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    float f = 0;
    if (!read_f32_value(value, f, error)) return false;
    out = f;
    return true;
}

bool read_optional_u64_value(const nlohmann::json& value, std::optional<std::uint64_t>& out, std::string& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    std::uint64_t v = 0;
    if (!read_unsigned_value(value, v, std::numeric_limits<std::uint64_t>::max(), "u64", error)) return false;
    out = v;
    return true;
}

bool read_colour_value(const nlohmann::json& value, config::Colour& out, std::string& error) {
    if (!value.is_array()) {
        error = invalid_type(describe_value(value), kColourExpected);
        return false;
    }
    const auto& elements = value.get_ref<const nlohmann::json::array_t&>();
    std::uint8_t* parts[3] = {&out.r, &out.g, &out.b};
    for (std::size_t i = 0; i < 3; ++i) {
        // Reached only when fewer than three elements exist, and gives the same message as the
        // text form.
        if (i == elements.size()) {
            error = invalid_length(i, kColourExpected);
            return false;
        }
        std::uint64_t v = 0;
        if (!read_unsigned_value(elements[i], v, 255, "u8", error)) return false;
        *parts[i] = static_cast<std::uint8_t>(v);
    }
    // Checked only after the three channels, so a bad channel is reported first: [1,2,300,4] fails
    // on 300. [1,2,3,4] gives "invalid length 4, expected fewer elements in array".
    if (elements.size() > 3) {
        error = invalid_length(elements.size(), "fewer elements in array");
        return false;
    }
    return true;
}

bool read_optional_colour_value(const nlohmann::json& value, std::optional<config::Colour>& out,
                                std::string& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    config::Colour colour;
    if (!read_colour_value(value, colour, error)) return false;
    out = colour;
    return true;
}

bool read_variant_value(const nlohmann::json& value, std::span<const std::string_view> names,
                        std::string_view expected, std::size_t& index, std::string& error) {
    auto match = [&](std::string_view name) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                index = i;
                return true;
            }
        }
        error = unknown_variant(name, expected);
        return false;
    };
    if (value.is_string()) return match(value.get_ref<const std::string&>());
    if (value.is_object()) {
        const auto& members = value.get_ref<const nlohmann::json::object_t&>();
        // Zero or several members are refused before any name is looked at.
        if (members.size() != 1) {
            error = "invalid value: map, expected map with a single key";
            return false;
        }
        const auto& [name, inner] = *members.begin();
        // The name is matched before the payload is checked, as in the text form.
        if (!match(name)) return false;
        if (!inner.is_null()) {
            error = invalid_type(describe_value(inner), "unit");
            return false;
        }
        return true;
    }
    // Numbers, booleans, null and arrays all end here.
    error = invalid_type(describe_value(value), "string or map");
    return false;
}

}  // namespace tarnwick::records
