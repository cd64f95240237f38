// Session settings as scripts see them: key aliases and camelCase names, reading and changing
// one setting of a profile in the API's JSON form, and the saved-session list.
#pragma once

#include "config/session_profile.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::script {

// The profile key a script's key names: one of the fixed aliases, else the camelCase key with
// each capital letter turned into "_" and its lower case.
std::string api_key_alias(std::string_view key);

// One setting in the API's form. Errors quote the key as the caller wrote it.
std::expected<nlohmann::json, std::string> profile_to_api_json(const config::SessionProfile& profile, std::string_view key);

// Sets one setting from a JSON value; on failure the profile is left exactly as it was.
std::expected<void, std::string> patch_profile_from_json(config::SessionProfile& profile, std::string_view key,
                                                         const nlohmann::json& value);

// One {"id", "name", "folder", "protocol", "host"} object per saved session, in saved order.
nlohmann::json list_profiles_for_api(const std::vector<config::SessionProfile>& sessions);

// The members that are non-negative whole numbers, and the members that are strings, in order.
std::vector<std::uint64_t> collect_json_unsigned_ints(const nlohmann::json& array);
std::vector<std::string> collect_json_strings(const nlohmann::json& array);

}  // namespace tarnwick::script
