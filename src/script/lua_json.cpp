/*
 * Converts between Lua values and the API's JSON values. lua_to_json walks a value on the Lua
 * stack recursively, turning tables with dense one-based keys into arrays and others into objects
 * with string keys. It refuses non-finite numbers, non-UTF-8 text or keys, other key types, other
 * Lua types, and nesting at kLuaJsonDepthLimit levels, which also ends cycles. json_to_lua pushes
 * exactly one Lua value per JSON value, building tables with raw sets. On return, lua_to_json
 * leaves the stack as it found it, and json_to_lua leaves just its one pushed value.
 */
#include "script/lua_json.hpp"

#include "base/utf8.hpp"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tarnwick::script {

namespace {

constexpr const char* kNotFinite = "API numbers must be finite.";
constexpr const char* kNotUtf8 = "API text must be UTF-8; use Screen:SendBytes for binary data.";
constexpr const char* kBadKeys = "API tables need string keys or dense one-based array indexes.";
constexpr const char* kKeyNotUtf8 = "API keys must be UTF-8.";
constexpr const char* kBadType = "The API accepts strings, numbers, booleans, nil and tables.";
constexpr const char* kTooDeep = "API tables are nested too deeply or contain a cycle.";

// Dense arrays hold exactly the keys 1 to n for their raw length n (n at least 1).
bool is_dense_array(lua_State* L, int table) {
    const lua_Unsigned n = lua_rawlen(L, table);
    // An empty table is not dense, so it becomes an empty JSON object.
    if (n == 0) return false;
    lua_Unsigned pairs = 0;
    bool dense = true;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        // Pops the value and keeps the key for the next lua_next.
        lua_pop(L, 1);
        ++pairs;
        if (dense) {
            int is_int = 0;
            const lua_Integer key = lua_isinteger(L, -1) ? lua_tointegerx(L, -1, &is_int) : 0;
            if (!is_int || key < 1 || lua_Unsigned(key) > n) dense = false;
        }
    }
    // Every key lies in 1..n and there are exactly n of them, so they are exactly 1 to n.
    // {10,20,30} is dense, while {10,20,x=1} has 3 pairs against length 2 and becomes an object,
    // which then fails on its integer keys.
    return dense && pairs == n;
}

}  // namespace

std::expected<nlohmann::json, std::string> lua_to_json(lua_State* L, int index, unsigned depth) {
    // depth counts from the value the caller passed; at the limit the walk stops, whether the
    // nesting is deep or cyclic.
    if (depth >= kLuaJsonDepthLimit) return std::unexpected(kTooDeep);
    // Made absolute because the pushes below shift relative indexes.
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
        return nlohmann::json();
    case LUA_TBOOLEAN:
        return nlohmann::json(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER: {
        // Integers keep their 64-bit value; only floats are checked for NaN and infinities.
        if (lua_isinteger(L, index)) return nlohmann::json(std::int64_t(lua_tointeger(L, index)));
        const double number = lua_tonumber(L, index);
        if (!std::isfinite(number)) return std::unexpected(kNotFinite);
        return nlohmann::json(number);
    }
    case LUA_TSTRING: {
        std::size_t size = 0;
        const char* text = lua_tolstring(L, index, &size);
        if (!base::is_valid_utf8({text, size})) return std::unexpected(kNotUtf8);
        return nlohmann::json(std::string(text, size));
    }
    case LUA_TTABLE:
        break;
    default:
        return std::unexpected(kBadType);
    }
    // Two slots per level (key and value) plus the pushes of the scalars below.
    if (!lua_checkstack(L, 4)) return std::unexpected(kTooDeep);
    if (is_dense_array(L, index)) {
        nlohmann::json array = nlohmann::json::array();
        const lua_Unsigned n = lua_rawlen(L, index);
        for (lua_Unsigned i = 1; i <= n; ++i) {
            lua_rawgeti(L, index, lua_Integer(i));
            auto element = lua_to_json(L, -1, depth + 1);
            lua_pop(L, 1);
            // The element was already popped, so returning here leaves the stack balanced.
            if (!element) return element;
            array.push_back(std::move(*element));
        }
        return array;
    }
    nlohmann::json object = nlohmann::json::object();
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // The type is checked before lua_tolstring, because converting a number key in place would
        // break the traversal by lua_next.
        if (lua_type(L, -2) != LUA_TSTRING) {
            lua_pop(L, 2);
            return std::unexpected(kBadKeys);
        }
        std::size_t size = 0;
        const char* key = lua_tolstring(L, -2, &size);
        if (!base::is_valid_utf8({key, size})) {
            lua_pop(L, 2);
            return std::unexpected(kKeyNotUtf8);
        }
        auto member = lua_to_json(L, -1, depth + 1);
        if (!member) {
            lua_pop(L, 2);
            return member;
        }
        object[std::string(key, size)] = std::move(*member);
        // Pops the value and keeps the key for lua_next.
        lua_pop(L, 1);
    }
    return object;
}

void json_to_lua(lua_State* L, const nlohmann::json& value) {
    // One level of the reply per call; the reader that parsed it bounds the depth.
    luaL_checkstack(L, 3, "reply nested too deeply");
    switch (value.type()) {
    case nlohmann::json::value_t::boolean:
        lua_pushboolean(L, value.get<bool>());
        return;
    case nlohmann::json::value_t::number_integer:
        lua_pushinteger(L, value.get<std::int64_t>());
        return;
    case nlohmann::json::value_t::number_unsigned: {
        const std::uint64_t number = value.get<std::uint64_t>();
        // Values above the largest Lua integer become floats and may lose precision: 2^63 becomes
        // 9.223372036854776e18.
        if (number <= std::uint64_t(std::numeric_limits<lua_Integer>::max())) lua_pushinteger(L, lua_Integer(number));
        else lua_pushnumber(L, double(number));
        return;
    }
    case nlohmann::json::value_t::number_float:
        lua_pushnumber(L, value.get<double>());
        return;
    case nlohmann::json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        lua_pushlstring(L, text.data(), text.size());
        return;
    }
    case nlohmann::json::value_t::array: {
        // The size hint is capped at 2^20 to limit the up-front allocation; later elements are
        // still added.
        lua_createtable(L, int(std::min<std::size_t>(value.size(), 1 << 20)), 0);
        lua_Integer key = 1;
        for (const nlohmann::json& element : value) {
            json_to_lua(L, element);
            // A null element pushes nil, so [1,null,3] gives a table with keys 1 and 3 and a hole
            // at 2.
            lua_rawseti(L, -2, key++);
        }
        return;
    }
    case nlohmann::json::value_t::object: {
        lua_createtable(L, 0, int(std::min<std::size_t>(value.size(), 1 << 20)));
        for (const auto& [key, member] : value.items()) {
            lua_pushlstring(L, key.data(), key.size());
            json_to_lua(L, member);
            lua_rawset(L, -3);
        }
        return;
    }
    default:
        // Null and any other type become nil.
        lua_pushnil(L);
        return;
    }
}

}  // namespace tarnwick::script
