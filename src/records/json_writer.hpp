// The two text layouts (indented with a caller-given unit, and compact) and the value form,
// with one field writer per kind of member. Writing goes into memory and cannot fail, so the
// writers return nothing.
#pragma once

#include "config/colour.hpp"
#include "config/enums.hpp"
#include "records/json_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::records {

using JsonObject = nlohmann::json::object_t;

// The indented layout: each member or element on its own line, indented by `indent` per
// open container; empty containers stay "{}" and "[]"; nothing after the last bracket.
struct PrettyWriter {
    std::string& out;
    std::string_view indent = "  ";
    std::size_t depth = 0;

    void open(char bracket) {
        out += bracket;
        ++depth;
    }
    // Starts a member or element: "\n" or ",\n", then the indentation.
    void item(bool& first) {
        out += first ? "\n" : ",\n";
        first = false;
        for (std::size_t i = 0; i < depth; ++i) out += indent;
    }
    void close(char bracket, bool had_items) {
        --depth;
        if (had_items) {
            out += '\n';
            for (std::size_t i = 0; i < depth; ++i) out += indent;
        }
        out += bracket;
    }
};

// An object being written in the indented layout.
struct PrettyObject {
    PrettyWriter& w;
    bool first = true;

    explicit PrettyObject(PrettyWriter& writer) : w(writer) { w.open('{'); }
    // Separator, indentation, the key and ": ".
    void member(std::string_view key) {
        w.item(first);
        append_json_string(w.out, key);
        w.out += ": ";
    }
    void close() { w.close('}', !first); }
};

// An object being written in the compact layout: no white space at all.
struct CompactObject {
    std::string& out;
    bool first = true;

    explicit CompactObject(std::string& output) : out(output) { out += '{'; }
    void member(std::string_view key) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
    }
    void close() { out += '}'; }
};

void append_json_unsigned(std::string& out, std::uint64_t value);

// Colours as [r, g, b]: five lines in the indented layout, "[1,2,3]" in the compact one.
void write_colour_json_pretty(const config::Colour& colour, PrettyWriter& w);
void write_colour_json_compact(const config::Colour& colour, std::string& out);
nlohmann::json colour_to_value(const config::Colour& colour);

// Any JSON value; object members come in the value's own (byte) order.
void write_value_json_pretty(const nlohmann::json& value, PrettyWriter& w);
void write_value_json_compact(const nlohmann::json& value, std::string& out);
void write_json_map_entry_pretty(PrettyObject& o, std::string_view key, const nlohmann::json& value);
void write_json_map_entry_compact(CompactObject& o, std::string_view key, const nlohmann::json& value);

// Indented field writers.
void write_json_field_string_pretty(PrettyObject& o, std::string_view key, std::string_view value);
void write_json_field_bool_pretty(PrettyObject& o, std::string_view key, bool value);
void write_json_field_u64_pretty(PrettyObject& o, std::string_view key, std::uint64_t value);
inline void write_json_field_u8_pretty(PrettyObject& o, std::string_view key, std::uint8_t v) { write_json_field_u64_pretty(o, key, v); }
inline void write_json_field_u16_pretty(PrettyObject& o, std::string_view key, std::uint16_t v) { write_json_field_u64_pretty(o, key, v); }
inline void write_json_field_u32_pretty(PrettyObject& o, std::string_view key, std::uint32_t v) { write_json_field_u64_pretty(o, key, v); }
// Null when not finite.
void write_json_field_f32_pretty(PrettyObject& o, std::string_view key, float value);
void write_json_field_optional_f32_pretty(PrettyObject& o, std::string_view key, std::optional<float> value);
void write_json_field_optional_u64_pretty(PrettyObject& o, std::string_view key, std::optional<std::uint64_t> value);
void write_json_field_colour_pretty(PrettyObject& o, std::string_view key, const config::Colour& value);
void write_json_field_optional_colour_pretty(PrettyObject& o, std::string_view key,
                                             const std::optional<config::Colour>& value);

// Compact field writers.
void write_json_field_string_compact(CompactObject& o, std::string_view key, std::string_view value);
void write_json_field_bool_compact(CompactObject& o, std::string_view key, bool value);
void write_json_field_u64_compact(CompactObject& o, std::string_view key, std::uint64_t value);
inline void write_json_field_u8_compact(CompactObject& o, std::string_view key, std::uint8_t v) { write_json_field_u64_compact(o, key, v); }
inline void write_json_field_u16_compact(CompactObject& o, std::string_view key, std::uint16_t v) { write_json_field_u64_compact(o, key, v); }
inline void write_json_field_u32_compact(CompactObject& o, std::string_view key, std::uint32_t v) { write_json_field_u64_compact(o, key, v); }
void write_json_field_f32_compact(CompactObject& o, std::string_view key, float value);
void write_json_field_optional_f32_compact(CompactObject& o, std::string_view key, std::optional<float> value);
void write_json_field_optional_u64_compact(CompactObject& o, std::string_view key, std::optional<std::uint64_t> value);
void write_json_field_colour_compact(CompactObject& o, std::string_view key, const config::Colour& value);
void write_json_field_optional_colour_compact(CompactObject& o, std::string_view key,
                                              const std::optional<config::Colour>& value);

// Value field writers: put the key with its value into the object, replacing any value
// already under that key. Integers become non-negative integer numbers.
void write_value_field_string(JsonObject& obj, std::string_view key, std::string value);
void write_value_field_bool(JsonObject& obj, std::string_view key, bool value);
void write_value_field_u64(JsonObject& obj, std::string_view key, std::uint64_t value);
inline void write_value_field_u8(JsonObject& obj, std::string_view key, std::uint8_t v) { write_value_field_u64(obj, key, v); }
inline void write_value_field_u16(JsonObject& obj, std::string_view key, std::uint16_t v) { write_value_field_u64(obj, key, v); }
inline void write_value_field_u32(JsonObject& obj, std::string_view key, std::uint32_t v) { write_value_field_u64(obj, key, v); }
// A 64-bit float of exactly the 32-bit value; null when not finite.
void write_value_field_f32(JsonObject& obj, std::string_view key, float value);
void write_value_field_optional_f32(JsonObject& obj, std::string_view key, std::optional<float> value);
void write_value_field_optional_u64(JsonObject& obj, std::string_view key, std::optional<std::uint64_t> value);
void write_value_field_colour(JsonObject& obj, std::string_view key, const config::Colour& value);
void write_value_field_optional_colour(JsonObject& obj, std::string_view key,
                                       const std::optional<config::Colour>& value);

// Enumerations: always the variant name as a JSON string.
template <class E>
void write_enum_json_pretty(E value, PrettyWriter& w) {
    append_json_string(w.out, config::variant_name(value));
}
template <class E>
void write_enum_json_compact(E value, std::string& out) {
    append_json_string(out, config::variant_name(value));
}
template <class E>
nlohmann::json enum_to_value(E value) {
    return nlohmann::json(std::string(config::variant_name(value)));
}
template <class E>
void write_json_field_enum_pretty(PrettyObject& o, std::string_view key, E value) {
    o.member(key);
    write_enum_json_pretty(value, o.w);
}
template <class E>
void write_json_field_enum_compact(CompactObject& o, std::string_view key, E value) {
    o.member(key);
    write_enum_json_compact(value, o.out);
}
template <class E>
void write_value_field_enum(JsonObject& obj, std::string_view key, E value) {
    obj.insert_or_assign(std::string(key), enum_to_value(value));
}

#define TARNWICK_ENUM_WRITERS(name, E)                                                                   \
    inline void write_##name##_json_pretty(config::E v, PrettyWriter& w) { write_enum_json_pretty(v, w); } \
    inline void write_##name##_json_compact(config::E v, std::string& out) { write_enum_json_compact(v, out); } \
    inline nlohmann::json name##_to_value(config::E v) { return enum_to_value(v); }                     \
    inline void write_json_field_##name##_pretty(PrettyObject& o, std::string_view k, config::E v) {    \
        write_json_field_enum_pretty(o, k, v);                                                           \
    }                                                                                                    \
    inline void write_json_field_##name##_compact(CompactObject& o, std::string_view k, config::E v) {  \
        write_json_field_enum_compact(o, k, v);                                                          \
    }                                                                                                    \
    inline void write_value_field_##name(JsonObject& obj, std::string_view k, config::E v) {            \
        write_value_field_enum(obj, k, v);                                                               \
    }
TARNWICK_PROFILE_ENUMERATIONS(TARNWICK_ENUM_WRITERS)
#undef TARNWICK_ENUM_WRITERS

}  // namespace tarnwick::records
