#include "rdp/rdp_view_layout.hpp"

#include <gtest/gtest.h>

namespace tarnwick::rdp {
namespace {

TEST(RdpViewLayout, FitRequest) {
    struct Case {
        float w, h, ppp;
        RdpSizeRequest expected;
    };
    for (const Case& c : std::vector<Case>{
             {1000.5f, 700.4f, 1.25f, {1250, 875, 125}},  // the width is already even, the height stays odd
             {801, 601, 1, {800, 601, 100}},
             {50, 50, 1, {200, 200, 100}},
             {9000, 9000, 1, {8192, 8192, 100}},
             {1000, 500, 2, {2000, 1000, 200}},
         }) {
        EXPECT_EQ(rdp_fit_request(c.w, c.h, c.ppp), c.expected) << c.w << "x" << c.h << "@" << c.ppp;
    }
}

TEST(RdpViewLayout, PanelSize) {
    EXPECT_EQ(rdp_panel_size(210, 500), (RdpPanelSize{200, 340}));   // narrow: still 200 wide
    EXPECT_EQ(rdp_panel_size(1000, 5000), (RdpPanelSize{460, 340}));  // very tall: at most 340
    EXPECT_EQ(rdp_panel_size(400, 120), (RdpPanelSize{380, 120}));
}

TEST(RdpViewLayout, ImagePlacement) {
    const RdpViewRect area{10, 20, 800, 600};
    // Smaller than the area: one desktop pixel per screen pixel, centred.
    EXPECT_EQ(rdp_image_placement(area, 400, 300, 1), (RdpViewRect{210, 170, 400, 300}));
    EXPECT_EQ(rdp_image_placement(area, 800, 600, 2), (RdpViewRect{210, 170, 400, 300}));
    // Larger: shrunk to fit, the aspect kept.
    EXPECT_EQ(rdp_image_placement(area, 1600, 600, 1), (RdpViewRect{10, 170, 800, 300}));
    // Nothing to show yet.
    EXPECT_EQ(rdp_image_placement(area, 0, 0, 1).w, 0);
}

}  // namespace
}  // namespace tarnwick::rdp
