// The program's name and version, as --version, the usage text and the update checker show them.
#pragma once

#include <string_view>

namespace tarnwick::base {

inline constexpr std::string_view PROGRAM_NAME = "Tarnwick Terminal";
inline constexpr std::string_view PROGRAM_VERSION = "1.9.3";

}  // namespace tarnwick::base
