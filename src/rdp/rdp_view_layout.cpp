/*
 * Pure geometry for the RDP view: placing the desktop image, sizing the desktop request and sizing
 * question panels.
 */
#include "rdp/rdp_view_layout.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick::rdp {

RdpViewRect rdp_image_placement(const RdpViewRect& area, std::uint16_t width, std::uint16_t height, float ppp) {
    if (width == 0 || height == 0 || ppp <= 0) return {area.x, area.y, 0, 0};
    const float w = float(width) / ppp, h = float(height) / ppp;
    // The scale is capped at 1. At 1920x1080 with `ppp` 2, the image is 960x540 points; in a
    // 480x540 area, s = 0.5 gives 480x270, centred.
    const float s = std::max(0.0f, std::min({1.0f, area.w / w, area.h / h}));
    const float dw = w * s, dh = h * s;
    return {area.x + (area.w - dw) / 2, area.y + (area.h - dh) / 2, dw, dh};
}

RdpSizeRequest rdp_fit_request(float w, float h, float ppp) {
    auto pixels = [ppp](float points) {
        return static_cast<std::uint16_t>(std::clamp(std::trunc(double(points) * ppp), 200.0, 8192.0));
    };
    // Clearing bit 0 rounds the width down to an even number. The scale is `ppp` in percent, so
    // 1.25 gives 125.
    return {static_cast<std::uint16_t>(pixels(w) & ~1u), pixels(h),
            static_cast<std::uint32_t>(std::lround(double(ppp) * 100))};
}

RdpPanelSize rdp_panel_size(float w, float h) {
    return {std::max(std::min(w - 20, kRdpPanelMaxWidth), kRdpPanelMinWidth),
            std::max(0.0f, std::min(kRdpPanelMaxHeight, h))};
}

}  // namespace tarnwick::rdp
