/*
 * Checks icon drawing on a headless ImGui frame that is never rendered: each fixture test runs
 * inside one open frame, which TearDown ends before destroying the context. Every icon kind is
 * painted at two sizes and its clip rects are read back, and the disconnect ring's points are
 * checked for closing and scaling.
 */
#include "support/headless_imgui.hpp"
#include "ui/icons.hpp"
#include "ui/platform/window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

namespace tarnwick::ui {
namespace {

// A headless ImGui frame: nothing is rendered, the draw lists are read back.
class HeadlessImGui : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = tarnwick::testing::start_headless_imgui(400, 300);
        ImGui::NewFrame();
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext(context_);
    }
    ImGuiContext* context_ = nullptr;
};

TEST_F(HeadlessImGui, EveryIconStaysInItsSquare) {
    for (float size : {20.0f, 10.0f}) {
        // Covers the kinds numbered 0 through BbsDirectory.
        for (int k = 0; k <= int(IconKind::BbsDirectory); ++k) {
            ImDrawList* draw = ImGui::GetForegroundDrawList();
            // Clears what the previous icon left, so each kind's vertices and commands are checked
            // alone.
            draw->_ResetForNewFrame();
            draw->PushClipRectFullScreen();
            paint_icon(draw, 50, 60, IconKind(k), IM_COL32(45, 63, 79, 255), size);
            ASSERT_GT(draw->VtxBuffer.Size, 0) << k;
            // Every command is clipped to the square.
            for (const ImDrawCmd& cmd : draw->CmdBuffer) {
                if (cmd.ElemCount == 0) continue;
                EXPECT_GE(cmd.ClipRect.x, 50.0f) << k;
                EXPECT_GE(cmd.ClipRect.y, 60.0f) << k;
                EXPECT_LE(cmd.ClipRect.z, 50.0f + size) << k;
                EXPECT_LE(cmd.ClipRect.w, 60.0f + size) << k;
            }
        }
    }
}

TEST(Icons, DisconnectRingClosesAtItsStartAngle) {
    auto points = make_arc_points(0, 0, 1);
    EXPECT_NEAR(points.front()[0], points.back()[0], 1e-4);
    EXPECT_NEAR(points.front()[1], points.back()[1], 1e-4);
    // The first point lies at angle 0.75 on a circle of radius 6 around (10, 11). make_arc_points
    // offsets by its first two arguments and scales by the third, and index 6 is a quarter turn
    // further on.
    EXPECT_NEAR(points.front()[0], 10 + 6 * std::cos(0.75), 1e-4);
    EXPECT_NEAR(points.front()[1], 11 + 6 * std::sin(0.75), 1e-4);
    auto scaled = make_arc_points(100, 200, 0.5f);
    EXPECT_NEAR(scaled[6][0], 100 + (10 + 6 * std::cos(std::numbers::pi / 2 + 0.75)) * 0.5, 1e-4);
}

}  // namespace
}  // namespace tarnwick::ui
