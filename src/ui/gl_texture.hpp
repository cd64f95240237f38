// RGBA textures for the terminal grid: made from pixels, with nearest or linear sampling,
// clamped at the edges and without mipmaps.
#pragma once

#include <cstdint>
#include <span>

namespace tarnwick::ui {

enum class Sampling : uint8_t { Nearest, Linear };

// The GL texture name (0 when it could not be made). A picture larger than the driver allows
// is scaled down to fit first.
uint32_t make_rgba_texture(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, Sampling sampling);
void update_rgba_rows(uint32_t texture, std::span<const uint8_t> rgba, uint32_t width, uint32_t first_row,
                      uint32_t rows);
void delete_texture(uint32_t texture);
int max_texture_size();

}  // namespace tarnwick::ui
