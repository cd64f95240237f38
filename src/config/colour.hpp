// A colour of three 8-bit components, and the colour texts users type.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::config {

struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Colour&) const = default;
};

// A colour name ("red", "grey") or "#rgb" / "#rrggbb", trimmed, ASCII case ignored.
std::optional<Colour> parse_colour(std::string_view text);

}  // namespace tarnwick::config
