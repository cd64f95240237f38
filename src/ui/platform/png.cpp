/*
 * Reads and writes 8-bit RGBA PNG files through libpng's simplified png_image interface, which
 * takes a whole image at once. Failures come back as text in the expected's error rather than as
 * exceptions.
 */
#include "ui/platform/png.hpp"

#include "base/process.hpp"

#include <cerrno>
#include <cstring>
#include <png.h>

namespace tarnwick::ui {

std::expected<void, std::string> write_png_rgba(const std::filesystem::path& path, const RgbaImage& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    // errno is cleared first so that, after a failed write, a nonzero value means the system
    // refused the file (for example a missing directory), and the encoder's message is used only
    // otherwise.
    errno = 0;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
        std::string reason = errno != 0 ? base::os_error_text(errno) : std::string(png.message);
        png_image_free(&png);
        return std::unexpected(reason);
    }
    return {};
}

std::expected<RgbaImage, std::string> read_png_rgba(const std::filesystem::path& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return std::unexpected(std::string(png.message));
    // The format is set after begin_read so that libpng converts whatever the file holds into
    // RGBA. PNG_IMAGE_SIZE then sizes the buffer as width × height × 4 bytes.
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        std::string reason = png.message;
        png_image_free(&png);
        return std::unexpected(reason);
    }
    return image;
}

}  // namespace tarnwick::ui
