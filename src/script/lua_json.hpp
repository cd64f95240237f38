// Lua values to JSON and back, for the requests a script sends and the results it gets.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

struct lua_State;

namespace tarnwick::script {

// Values may sit at depths 0 to 32; deeper ones (and every table that holds itself) are refused.
inline constexpr unsigned kLuaJsonDepthLimit = 33;

// The value at stack `index` as JSON, or the text saying why the API cannot take it. Never
// raises; the stack is left as it was.
std::expected<nlohmann::json, std::string> lua_to_json(lua_State* L, int index, unsigned depth);

// Pushes the value; raises a Lua error only when Lua cannot allocate.
void json_to_lua(lua_State* L, const nlohmann::json& value);

}  // namespace tarnwick::script
