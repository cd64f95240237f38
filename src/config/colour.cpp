/*
 * Parses colour texts into three 8-bit components: the trimmed text, with A to Z folded, is tried
 * against a fixed name table first, then as "#" followed by three or six hex digits.
 */
#include "config/colour.hpp"

#include "base/utf8.hpp"

#include <array>
#include <string>
#include <utility>

namespace tarnwick::config {

namespace {

// The named colours are softened tones, not pure primaries: pure red is "#ff0000".
constexpr std::array<std::pair<std::string_view, Colour>, 11> kNamedColours = {{
    {"black", {0, 0, 0}},
    {"white", {255, 255, 255}},
    {"red", {220, 50, 47}},
    {"green", {40, 160, 60}},
    {"blue", {38, 110, 210}},
    {"yellow", {230, 190, 0}},
    {"cyan", {20, 170, 190}},
    {"magenta", {200, 60, 200}},
    {"orange", {240, 140, 20}},
    {"gray", {128, 128, 128}},
    {"grey", {128, 128, 128}},
}};

// Only lower-case letters are needed because parse_colour folds A to Z before calling; any other
// character yields -1.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<Colour> parse_colour(std::string_view text) {
    std::string lower(base::trim_unicode(text));
    if (lower.empty()) return std::nullopt;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [name, colour] : kNamedColours)
        if (lower == name) return colour;
    if (lower[0] != '#') return std::nullopt;
    std::string_view digits = std::string_view(lower).substr(1);
    int values[6];
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Any byte of 0x80 or more rejects the text, and only the first six digits are stored;
        // other lengths fall through to nothing, so "#" alone or "#1234" gives none.
        if (static_cast<unsigned char>(digits[i]) >= 0x80) return std::nullopt;
        if (i < 6) values[i] = hex_digit(digits[i]);
    }
    auto component = [](int high, int low) { return static_cast<std::uint8_t>(high * 16 + low); };
    if (digits.size() == 6) {
        for (int v : values)
            if (v < 0) return std::nullopt;
        return Colour{component(values[0], values[1]), component(values[2], values[3]),
                      component(values[4], values[5])};
    }
    if (digits.size() == 3) {
        for (int i = 0; i < 3; ++i)
            if (values[i] < 0) return std::nullopt;
        // Each short digit is doubled, since x*17 equals 0xXX: "#f80" gives 255, 136, 0.
        return Colour{static_cast<std::uint8_t>(values[0] * 17), static_cast<std::uint8_t>(values[1] * 17),
                      static_cast<std::uint8_t>(values[2] * 17)};
    }
    return std::nullopt;
}

}  // namespace tarnwick::config
