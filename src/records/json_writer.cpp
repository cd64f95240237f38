/*
 * Writes configuration records as JSON in three forms: indented text through PrettyWriter and
 * PrettyObject, compact text through CompactObject, and nlohmann::json values built with
 * insert_or_assign. Each field writer first calls member(key), which emits the separator and the
 * quoted key, and only then appends the value, so callers never write commas themselves. Whole
 * JSON values recurse through objects and arrays and hand scalars to write_scalar, which reuses
 * the number and string formatters from json_text.
 */
#include "records/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace tarnwick::records {

void append_json_unsigned(std::string& out, std::uint64_t value) {
    // 24 bytes hold the 20 digits of the largest 64-bit unsigned value.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

namespace {

void append_json_signed(std::string& out, std::int64_t value) {
    // Room for 19 digits plus a minus sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// Widening to double is exact, but the stored value is then a double: written back through
// write_scalar, 0.1f prints as 0.10000000149011612, whereas the text field writers print "0.1".
// NaN and infinities become null.
nlohmann::json float_value(float value) {
    if (!std::isfinite(value)) return nullptr;
    return nlohmann::json(static_cast<double>(value));
}

// Dispatches on the stored type; the writers below never pass objects or arrays here, and null or
// any other type prints "null".
void write_scalar(const nlohmann::json& value, std::string& out) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::boolean: out += value.get_ref<const bool&>() ? "true" : "false"; break;
        case T::number_unsigned: append_json_unsigned(out, value.get_ref<const std::uint64_t&>()); break;
        case T::number_integer: append_json_signed(out, value.get_ref<const std::int64_t&>()); break;
        case T::number_float: append_json_number(out, value.get_ref<const double&>()); break;
        case T::string: append_json_string(out, value.get_ref<const std::string&>()); break;
        default: out += "null"; break;
    }
}

}  // namespace

// There are always three elements, so close is told there were items; at depth 0 with indent "  "
// this gives "[\n  1,\n  2,\n  3\n]".
void write_colour_json_pretty(const config::Colour& colour, PrettyWriter& w) {
    w.open('[');
    bool first = true;
    // The braced list visits the channels in r, g, b order; each uint8_t widens to uint64_t for
    // printing.
    for (std::uint8_t c : {colour.r, colour.g, colour.b}) {
        w.item(first);
        append_json_unsigned(w.out, c);
    }
    w.close(']', true);
}

void write_colour_json_compact(const config::Colour& colour, std::string& out) {
    out += '[';
    append_json_unsigned(out, colour.r);
    out += ',';
    append_json_unsigned(out, colour.g);
    out += ',';
    append_json_unsigned(out, colour.b);
    out += ']';
}

nlohmann::json colour_to_value(const config::Colour& colour) {
    // Widened to uint64_t so the elements are unsigned numbers, which write_scalar prints as plain
    // integers.
    return nlohmann::json::array({std::uint64_t{colour.r}, std::uint64_t{colour.g}, std::uint64_t{colour.b}});
}

void write_value_json_pretty(const nlohmann::json& value, PrettyWriter& w) {
    // Members come in the iteration order of object_t; each goes through
    // write_json_map_entry_pretty, so the nesting depth is carried by the shared PrettyWriter.
    if (value.is_object()) {
        PrettyObject o(w);
        for (const auto& [key, member] : value.get_ref<const JsonObject&>()) write_json_map_entry_pretty(o, key, member);
        o.close();
    } else if (value.is_array()) {
        const auto& elements = value.get_ref<const nlohmann::json::array_t&>();
        w.open('[');
        bool first = true;
        for (const auto& element : elements) {
            w.item(first);
            write_value_json_pretty(element, w);
        }
        // An empty array closes without a line break and stays "[]".
        w.close(']', !elements.empty());
    } else {
        write_scalar(value, w.out);
    }
}

void write_value_json_compact(const nlohmann::json& value, std::string& out) {
    if (value.is_object()) {
        // CompactObject writes "{" when constructed and "}" on close, with no white space between
        // members.
        CompactObject o(out);
        for (const auto& [key, member] : value.get_ref<const JsonObject&>()) write_json_map_entry_compact(o, key, member);
        o.close();
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
            // A comma goes before every element except the first.
            if (!first) out += ',';
            first = false;
            write_value_json_compact(element, out);
        }
        out += ']';
    } else {
        write_scalar(value, out);
    }
}

void write_json_map_entry_pretty(PrettyObject& o, std::string_view key, const nlohmann::json& value) {
    // member must come first: it writes the separator, indentation and key that the value follows.
    o.member(key);
    write_value_json_pretty(value, o.w);
}

// The compact counterpart: the key and ':' first, then the value with no white space.
void write_json_map_entry_compact(CompactObject& o, std::string_view key, const nlohmann::json& value) {
    o.member(key);
    write_value_json_compact(value, o.out);
}

void write_json_field_string_pretty(PrettyObject& o, std::string_view key, std::string_view value) {
    o.member(key);
    append_json_string(o.w.out, value);
}

void write_json_field_bool_pretty(PrettyObject& o, std::string_view key, bool value) {
    o.member(key);
    o.w.out += value ? "true" : "false";
}

void write_json_field_u64_pretty(PrettyObject& o, std::string_view key, std::uint64_t value) {
    o.member(key);
    append_json_unsigned(o.w.out, value);
}

void write_json_field_f32_pretty(PrettyObject& o, std::string_view key, float value) {
    o.member(key);
    append_json_number(o.w.out, value);
}

void write_json_field_optional_f32_pretty(PrettyObject& o, std::string_view key, std::optional<float> value) {
    o.member(key);
    // An empty optional writes the literal null after the key.
    if (value) append_json_number(o.w.out, *value);
    else o.w.out += "null";
}

void write_json_field_optional_u64_pretty(PrettyObject& o, std::string_view key,
                                          std::optional<std::uint64_t> value) {
    o.member(key);
    if (value) append_json_unsigned(o.w.out, *value);
    else o.w.out += "null";
}

void write_json_field_colour_pretty(PrettyObject& o, std::string_view key, const config::Colour& value) {
    o.member(key);
    write_colour_json_pretty(value, o.w);
}

void write_json_field_optional_colour_pretty(PrettyObject& o, std::string_view key,
                                             const std::optional<config::Colour>& value) {
    o.member(key);
    if (value) write_colour_json_pretty(*value, o.w);
    else o.w.out += "null";
}

// The same field writers in the compact layout, giving "key":value with commas only between
// members.
void write_json_field_string_compact(CompactObject& o, std::string_view key, std::string_view value) {
    o.member(key);
    append_json_string(o.out, value);
}

void write_json_field_bool_compact(CompactObject& o, std::string_view key, bool value) {
    o.member(key);
    o.out += value ? "true" : "false";
}

void write_json_field_u64_compact(CompactObject& o, std::string_view key, std::uint64_t value) {
    o.member(key);
    append_json_unsigned(o.out, value);
}

void write_json_field_f32_compact(CompactObject& o, std::string_view key, float value) {
    o.member(key);
    append_json_number(o.out, value);
}

void write_json_field_optional_f32_compact(CompactObject& o, std::string_view key, std::optional<float> value) {
    o.member(key);
    if (value) append_json_number(o.out, *value);
    else o.out += "null";
}

void write_json_field_optional_u64_compact(CompactObject& o, std::string_view key,
                                           std::optional<std::uint64_t> value) {
    o.member(key);
    if (value) append_json_unsigned(o.out, *value);
    else o.out += "null";
}

void write_json_field_colour_compact(CompactObject& o, std::string_view key, const config::Colour& value) {
    o.member(key);
    write_colour_json_compact(value, o.out);
}

void write_json_field_optional_colour_compact(CompactObject& o, std::string_view key,
                                              const std::optional<config::Colour>& value) {
    o.member(key);
    if (value) write_colour_json_compact(*value, o.out);
    else o.out += "null";
}

void write_value_field_string(JsonObject& obj, std::string_view key, std::string value) {
    // insert_or_assign replaces any value already under the key, so writing a field twice keeps
    // the last value.
    obj.insert_or_assign(std::string(key), nlohmann::json(std::move(value)));
}

void write_value_field_bool(JsonObject& obj, std::string_view key, bool value) {
    obj.insert_or_assign(std::string(key), nlohmann::json(value));
}

void write_value_field_u64(JsonObject& obj, std::string_view key, std::uint64_t value) {
    obj.insert_or_assign(std::string(key), nlohmann::json(value));
}

void write_value_field_f32(JsonObject& obj, std::string_view key, float value) {
    // Goes through float_value, so a non-finite float is stored as null.
    obj.insert_or_assign(std::string(key), float_value(value));
}

void write_value_field_optional_f32(JsonObject& obj, std::string_view key, std::optional<float> value) {
    // An empty optional and a non-finite float both store null.
    obj.insert_or_assign(std::string(key), value ? float_value(*value) : nlohmann::json(nullptr));
}

void write_value_field_optional_u64(JsonObject& obj, std::string_view key, std::optional<std::uint64_t> value) {
    obj.insert_or_assign(std::string(key), value ? nlohmann::json(*value) : nlohmann::json(nullptr));
}

void write_value_field_colour(JsonObject& obj, std::string_view key, const config::Colour& value) {
    // Stores [r, g, b] as unsigned numbers, replacing any value already under the key.
    obj.insert_or_assign(std::string(key), colour_to_value(value));
}

void write_value_field_optional_colour(JsonObject& obj, std::string_view key,
                                       const std::optional<config::Colour>& value) {
    obj.insert_or_assign(std::string(key), value ? colour_to_value(*value) : nlohmann::json(nullptr));
}

}  // namespace tarnwick::records
