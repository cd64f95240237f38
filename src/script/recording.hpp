// The macro recorder's output: what a tab recorded, as a Lua or Python script that types it again.
#pragma once

#include "tab/logon.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::script {

// The script for the recorded items: Lua with `lua` set, else Python.
std::string render_recording(const std::vector<tab::RecordedInput>& items, bool lua);

// A Lua string literal of the bytes; a Python string literal of the (UTF-8) text.
std::string lua_literal(std::string_view bytes);
std::string python_literal(std::string_view text);

}  // namespace tarnwick::script
