// The user's folders and the paths derived from them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::base {

// HOME when it is set (an empty HOME stays empty), else USERPROFILE, else the empty text.
std::string home_folder();

// Older name of home_folder, kept for existing callers.
inline std::filesystem::path home_dir() { return home_folder(); }

// A path typed by the user: a leading "~" or "~/" becomes the home folder (a lone "~" gives the
// home folder with a trailing separator); "~user", a "~" elsewhere, or an empty home folder leave
// the text unchanged.
std::string expand_tilde(std::string_view path);

// The public-key file of a private-key file: the same text with ".pub" appended.
std::string public_key_path(std::string_view private_key_path);

// The settings folder: TARNWICK_CONFIG exactly as given; else "tarnwick" under XDG_CONFIG_HOME
// when that is an absolute path; else ".config/tarnwick" under the home folder. Neither creates
// nor checks the folder.
std::filesystem::path default_config_dir();

// Reads an environment variable; empty when unset.
std::string env_or_empty(const char* name);

}  // namespace tarnwick::base
