/*
 * Renders the window icon pixel by pixel from distance fields with soft edges one pixel wide. A
 * rounded square gives the alpha, and a chevron plus an underscore, drawn as thick segments, blend
 * the accent blue toward white.
 */
#include "ui/app_icon.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick::ui {

namespace {

constexpr int kSize = 256;

// Distance from a point to a segment, for strokes with soft edges.
float segment_distance(float px, float py, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay;
    // t is where the point projects onto the segment, clamped to 0 to 1 so that points beyond
    // either end measure to that endpoint.
    float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    float cx = ax + t * dx - px, cy = ay + t * dy - py;
    return std::sqrt(cx * cx + cy * cy);
}

// Coverage is 1 inside half_width minus 0.5, 0 beyond half_width plus 0.5, and linear in between.
// With half width 12, distance 12 gives 0.5.
float coverage(float distance, float half_width) { return std::clamp(half_width - distance + 0.5f, 0.0f, 1.0f); }

}  // namespace

RgbaImage load_app_icon() {
    // A rounded terminal face in the accent blue with a prompt and a cursor bar.
    RgbaImage icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
    constexpr float kRadius = 44, kInset = 12;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Samples are taken at pixel centres.
            float px = x + 0.5f, py = y + 0.5f;
            // Distance outside an inner square of half-size 128 − 12 − 44 = 72. Rounding that by
            // the radius gives a body with corners of radius 44, inset 12 pixels from the image's
            // edges.
            float qx = std::max(std::abs(px - 128) - (128 - kInset - kRadius), 0.0f);
            float qy = std::max(std::abs(py - 128) - (128 - kInset - kRadius), 0.0f);
            float body = coverage(std::sqrt(qx * qx + qy * qy), kRadius);
            float prompt = std::max(coverage(segment_distance(px, py, 64, 84, 114, 128), 12),
                                    coverage(segment_distance(px, py, 114, 128, 64, 172), 12));
            float cursor = coverage(segment_distance(px, py, 134, 172, 192, 172), 12);
            float white = std::max(prompt, cursor);
            std::uint8_t* p = &icon.pixels[(std::size_t(y) * kSize + x) * 4];
            // Each channel moves from the accent colour (0, 100, 173) toward 255 by the stroke
            // coverage.
            p[0] = std::uint8_t(std::lround(0 + white * 255));
            p[1] = std::uint8_t(std::lround(100 + white * 155));
            p[2] = std::uint8_t(std::lround(173 + white * 82));
            // Alpha comes from the body alone, so any part of a stroke outside the body is
            // transparent.
            p[3] = std::uint8_t(std::lround(body * 255));
        }
    }
    return icon;
}

}  // namespace tarnwick::ui
