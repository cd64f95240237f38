// Reading one member by its kind, from JSON text (errors carry the reader's position) and
// from a JSON value (errors without a position). Integers refuse fractions and exponents,
// negative and out-of-range numbers; only optional members accept null.
#pragma once

#include "config/colour.hpp"
#include "config/enums.hpp"
#include "records/json_reader.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::records {

// Text.
bool read_string_text(JsonReader& r, std::string& out);
bool read_bool_text(JsonReader& r, bool& out);
bool read_unsigned_text(JsonReader& r, std::uint64_t& out, std::uint64_t max, std::string_view expected);
// Any number; one whose 32-bit value is not finite is refused, so no record holds one.
bool read_f32_text(JsonReader& r, float& out);
bool read_optional_f32_text(JsonReader& r, std::optional<float>& out);
bool read_optional_u64_text(JsonReader& r, std::optional<std::uint64_t>& out);
bool read_colour_text(JsonReader& r, config::Colour& out);
bool read_optional_colour_text(JsonReader& r, std::optional<config::Colour>& out);

// Values; `value` may be consumed (strings are moved out).
bool read_string_value(nlohmann::json& value, std::string& out, std::string& error);
bool read_bool_value(const nlohmann::json& value, bool& out, std::string& error);
bool read_unsigned_value(const nlohmann::json& value, std::uint64_t& out, std::uint64_t max,
                         std::string_view expected, std::string& error);
bool read_f32_value(const nlohmann::json& value, float& out, std::string& error);
bool read_optional_f32_value(const nlohmann::json& value, std::optional<float>& out, std::string& error);
bool read_optional_u64_value(const nlohmann::json& value, std::optional<std::uint64_t>& out, std::string& error);
bool read_colour_value(const nlohmann::json& value, config::Colour& out, std::string& error);
bool read_optional_colour_value(const nlohmann::json& value, std::optional<config::Colour>& out,
                                std::string& error);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string unknown_variant(std::string_view name, std::string_view expected);

// Enumerations: the variant name as a string, or an object whose single key is the name and
// whose value is null. `names` in declaration order; `index` is the variant read.
bool read_variant_text(JsonReader& r, std::span<const std::string_view> names, std::string_view expected,
                       std::size_t& index);
bool read_variant_value(const nlohmann::json& value, std::span<const std::string_view> names,
                        std::string_view expected, std::size_t& index, std::string& error);

template <class E>
bool read_enum_text(JsonReader& r, E& out) {
    std::size_t index = 0;
    if (!read_variant_text(r, config::EnumTable<E>::names, config::EnumTable<E>::expected, index)) return false;
    out = static_cast<E>(index);
    return true;
}

template <class E>
bool read_enum_value(const nlohmann::json& value, E& out, std::string& error) {
    std::size_t index = 0;
    if (!read_variant_value(value, config::EnumTable<E>::names, config::EnumTable<E>::expected, index, error))
        return false;
    out = static_cast<E>(index);
    return true;
}

}  // namespace tarnwick::records
