// The Lua runner: the process that `tarnwick --lua script.lua` becomes, and its one way back to
// the application, a blocking request on the API socket.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::script {

// Script files and the natives' file functions stop at this many bytes.
inline constexpr std::size_t kLuaFileLimit = std::size_t {16} << 20;
// How long an ordinary request waits for its reply; dialogs wait for the user without limit.
inline constexpr std::chrono::seconds kLuaReplyLimit {60};

// Runs `tarnwick --lua ARGS...` (ARGS without "--lua"); the process's exit status.
int run_lua_script(const std::vector<std::string>& args);

// TARNWICK_<suffix>, else GORSELL_<suffix>: set, valid UTF-8 and not empty. A TARNWICK_ name set
// to the empty text stops the lookup.
std::optional<std::string> script_env_var(std::string_view suffix);

// Sends one request (its "token" set from the environment) and returns the reply's "result",
// or the text of what went wrong. `reply_limit` bounds the wait for anything but "dialog." ops.
std::expected<nlohmann::json, std::string> lua_api_request(nlohmann::json request,
                                                           std::chrono::milliseconds reply_limit = kLuaReplyLimit);

// One reply line (without its line feed) as `lua_api_request` returns it.
std::expected<nlohmann::json, std::string> interpret_api_reply(std::string_view reply);

// Reads at most `limit` bytes of a file; more (a larger file, a device that never ends, a pipe
// that goes on) is refused as too large without reading further. The error number otherwise.
struct BoundedRead {
    std::string bytes;
    bool too_large = false;
};
std::expected<BoundedRead, int> read_bounded_file(const std::string& path, std::size_t limit);

}  // namespace tarnwick::script
