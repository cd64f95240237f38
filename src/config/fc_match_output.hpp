// The answer fontconfig's `fc-match` prints for the format "%{family}\n%{file}\n%{index}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::config {

// What `fc-match -f "%{family}\n%{file}\n%{index}"` printed.
struct FcMatch {
    std::string family;  // the matched family line (names separated by commas)
    std::string file;
    uint32_t face_index = 0;
    bool operator==(const FcMatch&) const = default;
};
// None when the output has no line break at all.
std::optional<FcMatch> parse_fc_match_output(std::string_view output);

}  // namespace tarnwick::config
