// A reply line as the Lua runner reads it: a result becomes Lua values through the bridge and,
// where JSON can say it again, converts back to the same value.
#include "script/lua_json.hpp"
#include "script/lua_runner.hpp"

#include <lua.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::script;
    const auto result = interpret_api_reply({reinterpret_cast<const char*>(data), size});
    if (!result) {
        if (result.error().empty()) std::abort();
        return 0;
    }
    static lua_State* L = luaL_newstate();
    json_to_lua(L, *result);
    const auto back = lua_to_json(L, -1, 0);
    lua_settop(L, 0);
    // Arrays with nulls lose their holes' places and empty arrays become objects in Lua, so only
    // values free of both come back equal.
    const std::string text = result->dump();
    if (back && text.find("null") == std::string::npos && text.find("[]") == std::string::npos && *back != *result)
        std::abort();
    return 0;
}
