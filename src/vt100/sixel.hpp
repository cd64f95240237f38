// DEC sixel pictures: the decoder, the finished RGBA image and its placement on the screen.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::vt100 {

class Screen;

// Largest picture side in pixels, and the most images and pixels a screen keeps.
inline constexpr uint32_t sixel_max_side = 4096;
inline constexpr size_t max_images = 256;
inline constexpr uint64_t max_image_pixels = 20'000'000;

struct SixelImage {
    std::vector<uint8_t> pixels;  // red, green, blue, alpha; row after row
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t cell_width = 0;
    uint16_t cell_height = 0;
};

// One placed image of a screen's image list.
struct PlacedImage {
    uint64_t image_id = 0;
    std::shared_ptr<const SixelImage> image;
};

enum class SixelCommand : uint8_t { None, Raster, Color, Repeat };

// Pixels painted so far, all zero ("never painted") when made. The memory of the last canvas a
// thread let go is kept for its next picture, so decoding picture after picture does not map
// and fault in fresh pages each time.
class SixelCanvas {
public:
    SixelCanvas() = default;
    SixelCanvas(SixelCanvas&& o) noexcept { swap(o); }
    SixelCanvas& operator=(SixelCanvas&& o) noexcept {
        SixelCanvas(std::move(o)).swap(*this);
        return *this;
    }
    ~SixelCanvas();

    void resize_zeroed(size_t count);
    uint32_t* data() { return pixels_; }
    const uint32_t* data() const { return pixels_; }
    size_t size() const { return size_; }

private:
    void swap(SixelCanvas& o) noexcept {
        std::swap(pixels_, o.pixels_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
    }
    uint32_t* pixels_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// All arithmetic is 32-bit and saturating: every position and size is bounded by 4096 and every
// parameter by 1,000,000 before it is used.
struct SixelParser {
    std::array<uint32_t, 1024> palette{};
    uint32_t current_color = 0;
    bool transparent_background = false;
    SixelCanvas canvas;
    uint32_t canvas_width = 0;
    uint32_t canvas_height = 0;
    std::array<uint32_t, 8> params{};
    uint8_t param_count = 0;
    SixelCommand command = SixelCommand::None;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t max_x = 0;
    uint32_t max_y = 0;
    uint32_t raster_width = 0;
    uint32_t raster_height = 0;
    uint32_t pixel_aspect = 1;
    uint32_t repeat = 1;
    bool failed = false;
};

SixelParser new_sixel_parser(uint16_t background_select);
void sixel_parse(SixelParser& parser, uint8_t byte);
void sixel_parse(SixelParser& parser, std::string_view bytes);
std::optional<SixelImage> sixel_finish(SixelParser& parser);
void place_image(Screen& screen, SixelImage image);

// The next number of the process-wide image counter (1 first, never reused).
uint64_t next_image_id();

}  // namespace tarnwick::vt100
