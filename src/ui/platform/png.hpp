// Writing 8-bit RGBA pixels as a PNG file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::ui {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes per pixel
};

// The error is the encoder's or the system's text.
std::expected<void, std::string> write_png_rgba(const std::filesystem::path& path, const RgbaImage& image);
std::expected<RgbaImage, std::string> read_png_rgba(const std::filesystem::path& path);

}  // namespace tarnwick::ui
