// The geometry of the RDP tab's view: where the desktop image goes, how large the desktop is
// asked to be, and how large a question panel is. Points in, points (or pixels) out.
#pragma once

#include <cstdint>

namespace tarnwick::rdp {

struct RdpViewRect {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const RdpViewRect&) const = default;
};

// The desktop image centred in the area: never more than one desktop pixel per screen pixel,
// shrunk to fit otherwise. `ppp` is the window's pixels per point.
RdpViewRect rdp_image_placement(const RdpViewRect& area, std::uint16_t width, std::uint16_t height, float ppp);

struct RdpSizeRequest {
    std::uint16_t width = 0, height = 0;
    std::uint32_t scale = 100;
    bool operator==(const RdpSizeRequest&) const = default;
};

// The desktop that fits an area of `w` × `h` points: physical pixels within 200…8192, the width
// even (servers refuse odd widths), and the scale in percent.
RdpSizeRequest rdp_fit_request(float w, float h, float ppp);

inline constexpr float kRdpPanelMaxWidth = 460, kRdpPanelMinWidth = 200, kRdpPanelMaxHeight = 340;

// A question panel's width and its greatest height in an area of `w` × `h` points.
struct RdpPanelSize {
    float width = 0, max_height = 0;
    bool operator==(const RdpPanelSize&) const = default;
};
RdpPanelSize rdp_panel_size(float w, float h);

}  // namespace tarnwick::rdp
