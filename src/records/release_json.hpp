// Reading the update manifest.
#pragma once

#include "config/release.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::records {

// The whole manifest text; the error ends with " at line {} column {}".
std::expected<config::Release, std::string> read_release_json(std::string_view text);

}  // namespace tarnwick::records
