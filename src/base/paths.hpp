// The user's folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::base {

// HOME, else USERPROFILE, else the password database; empty when none is known.
std::filesystem::path home_dir();

// A leading "~" or "~/" becomes the home folder; anything else is returned unchanged.
std::string expand_tilde(std::string_view path);

// Reads an environment variable; empty when unset.
std::string env_or_empty(const char* name);

}  // namespace tarnwick::base
