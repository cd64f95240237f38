// The JSON forms of a saved session: indented and compact text in declaration order, the JSON
// value (members in key byte order), and reading back from text or from a value in the object
// or the array shape.
#pragma once

#include "config/session_profile.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::records {

void write_session_profile_json_pretty(const config::SessionProfile& profile, PrettyWriter& w);
void write_session_profile_json_compact(const config::SessionProfile& profile, std::string& out);
nlohmann::json session_profile_to_value(const config::SessionProfile& profile);

// The reader is positioned before the value; errors end with " at line {} column {}".
std::expected<config::SessionProfile, std::string> read_session_profile_json(JsonReader& r);
// A whole document holding one profile.
std::expected<config::SessionProfile, std::string> read_session_profile_json_text(std::string_view text);
// Object or array value, taken over; errors carry no position.
std::expected<config::SessionProfile, std::string> read_session_profile_value(nlohmann::json value);

// Member index of a key, for the value reader's object shape.
inline std::optional<std::size_t> match_session_profile_key(std::string_view key) {
    auto field = config::match_session_profile_key(key);
    if (!field) return std::nullopt;
    return static_cast<std::size_t>(*field);
}

// Record forms used where profiles nest in other records.
bool read_record_text(JsonReader& r, config::SessionProfile& out);
bool read_record_value(nlohmann::json& value, config::SessionProfile& out, std::string& error);
void write_record_pretty(const config::SessionProfile& profile, PrettyWriter& w);
void write_record_compact(const config::SessionProfile& profile, std::string& out);
nlohmann::json record_to_value(const config::SessionProfile& profile);

// The enumeration readers, one per enumeration.
#define TARNWICK_ENUM_READERS(name, E)                                                   \
    std::expected<config::E, std::string> read_##name##_json(JsonReader& r);             \
    std::expected<config::E, std::string> read_##name##_value(const nlohmann::json& value);
TARNWICK_PROFILE_ENUMERATIONS(TARNWICK_ENUM_READERS)
#undef TARNWICK_ENUM_READERS

}  // namespace tarnwick::records
