// RGBA textures for the terminal grid: made from pixels, with nearest or linear sampling,
// clamped at the edges and without mipmaps.
#pragma once

#include <cstdint>
#include <span>

namespace tarnwick::ui {

enum class Sampling : uint8_t { Nearest, Linear };
// The byte order of the pixels handed over. Bgra is the window's own: the texture then keeps
// that order too (Mesa picks the format matching the pixels for an unsized GL_RGBA), so a copy
// to the window is a memory copy, not a conversion per pixel.
enum class PixelOrder : uint8_t { Rgba, Bgra };

// The GL texture name (0 when it could not be made). A picture larger than the driver allows
// is scaled down to fit first.
uint32_t make_rgba_texture(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, Sampling sampling,
                           PixelOrder order = PixelOrder::Rgba);
void update_rgba_rows(uint32_t texture, std::span<const uint8_t> pixels, uint32_t width, uint32_t first_row,
                      uint32_t rows, PixelOrder order = PixelOrder::Rgba);
// The rectangle (x, y, w, h) of a picture `width` pixels wide, into the same place of the texture.
void update_rgba_rect(uint32_t texture, std::span<const uint8_t> pixels, uint32_t width, uint32_t x, uint32_t y,
                      uint32_t w, uint32_t h, PixelOrder order = PixelOrder::Rgba);
void delete_texture(uint32_t texture);

// A framebuffer that reads from `texture`, so that its pixels go to the window by copying
// rather than drawing (0 when the driver cannot).
uint32_t make_read_framebuffer(uint32_t texture);
void delete_framebuffer(uint32_t framebuffer);
// Copies a w × h rectangle at (src_x, src_y) of the framebuffer's texture (rows counted from the
// first uploaded) to (x, y) of the bound draw framebuffer, counted from its top-left corner; the
// target is `target_height` pixels high. The scissor test is off for the copy.
void copy_to_target(uint32_t framebuffer, int src_x, int src_y, int w, int h, int x, int y, int target_height);
int max_texture_size();

}  // namespace tarnwick::ui
