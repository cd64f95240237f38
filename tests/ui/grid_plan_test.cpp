// The rectangle maths deciding how a frame's terminal grid reaches the display: which parts of
// the grid later draws cover, and how draws before the grid are kept out of those parts.
#include "ui/terminal_renderer.hpp"

#include "support/quad_frame.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tarnwick::ui {
namespace {

using Frame = testing::QuadFrame;

TEST(GridPlan, DrawnPartsKeepFarShapesApart) {
    const ImVec4 all{0, 0, 200, 100};
    struct Case {
        const char* what;
        float scale;
        std::vector<ImVec4> quads;
        ImVec4 clip;
        std::vector<PixelRect> parts;
    };
    const Case cases[] = {
        {"one quad", 1, {{10, 10, 20, 30}}, all, {{10, 10, 20, 30}}},
        {"a cursor's touching quads merge", 1, {{10, 10, 20, 30}, {10, 10, 20, 11}, {19, 11, 20, 29}}, all,
         {{10, 10, 20, 30}}},
        {"a cursor and a far scrollbar stay apart", 1, {{10, 80, 16, 93}, {190, 0, 196, 100}}, all,
         {{10, 80, 16, 93}, {190, 0, 196, 100}}},
        {"cut by the clip", 1, {{10, 10, 50, 30}}, {20, 0, 200, 100}, {{20, 10, 50, 30}}},
        {"wholly clipped away", 1, {{10, 10, 20, 30}}, {100, 0, 200, 100}, {}},
        {"points at scale 2, fractions reaching out", 2, {{10.25f, 10, 20, 30.5f}}, {0, 0, 100, 50},
         {{20, 20, 40, 61}}},
    };
    for (const Case& c : cases) {
        Frame f(c.scale, {{c.clip, c.quads}});
        std::vector<PixelRect> parts;
        drawn_parts(f.list, f.list.CmdBuffer[0], f.data, parts);
        EXPECT_EQ(parts, c.parts) << c.what;
    }
}

TEST(GridPlan, CoveredPartsAreWhereLaterDrawsMeetTheGrid) {
    const PixelRect grid{10, 10, 110, 60};
    EXPECT_EQ(covered_parts(grid, {}), std::vector<PixelRect>{});
    EXPECT_EQ(covered_parts(grid, {{0, 0, 10, 100}, {110, 0, 120, 10}}), std::vector<PixelRect>{})
        << "touching the edge only";
    EXPECT_EQ(covered_parts(grid, {{100, 0, 120, 100}, {20, 20, 26, 33}}),
              (std::vector<PixelRect>{{100, 10, 110, 60}, {20, 20, 26, 33}}));
}

// Draws before the grid lose the holes (their pixels are the grid's, copied before anything is
// drawn); the grid's callback and the draws after it are left as they were.
TEST(GridPlan, DrawsBeforeTheGridLeaveTheHolesAlone) {
    const ImVec4 all{0, 0, 200, 100};
    Frame f(1, {{all, {{0, 0, 200, 100}}}, {all, {}}, {all, {{10, 10, 20, 20}}}});
    f.list.CmdBuffer[1].UserCallback = [](const ImDrawList*, const ImDrawCmd*) {};
    const std::vector<PixelRect> holes{{10, 10, 20, 20}, {150, 0, 160, 100}};
    leave_out_before(f.data, 0, 1, holes);
    int before = 0;
    long long area = 0;
    for (const ImDrawCmd& cmd : f.list.CmdBuffer) {
        if (cmd.UserCallback) break;
        ++before;
        const PixelRect clip{int(cmd.ClipRect.x), int(cmd.ClipRect.y), int(cmd.ClipRect.z), int(cmd.ClipRect.w)};
        EXPECT_TRUE(covered_parts(clip, holes).empty()) << "piece " << before;
        EXPECT_EQ(cmd.ElemCount, 6u) << "each piece draws the same triangles";
        area += (long long)(clip.x1 - clip.x0) * (clip.y1 - clip.y0);
    }
    EXPECT_GT(before, 1);
    EXPECT_EQ(area, 200 * 100 - 10 * 10 - 10 * 100) << "the pieces tile the rest without overlapping";
    ASSERT_EQ(f.list.CmdBuffer.Size, before + 2);
    const ImDrawCmd& after = f.list.CmdBuffer[before + 1];
    EXPECT_EQ(after.ClipRect.x, 0);
    EXPECT_EQ(after.ClipRect.z, 200);
}

// The view's background: quads around the grid, clipped to the whole pane. Nothing of it lands in
// a hole inside the grid, so it stays one draw command rather than one per piece of its clip.
TEST(GridPlan, DrawsAroundTheHolesStayWhole) {
    const ImVec4 all{0, 0, 200, 100};
    Frame f(1, {{all, {{0, 0, 200, 10}, {0, 90, 200, 100}, {0, 10, 10, 90}, {190, 10, 200, 90}}}, {all, {}}});
    f.list.CmdBuffer[1].UserCallback = [](const ImDrawList*, const ImDrawCmd*) {};
    leave_out_before(f.data, 0, 1, {{50, 40, 60, 55}});
    ASSERT_EQ(f.list.CmdBuffer.Size, 2);
    EXPECT_EQ(f.list.CmdBuffer[0].ClipRect.z, 200);
    EXPECT_EQ(f.list.CmdBuffer[0].ElemCount, 24u);
}

}  // namespace
}  // namespace tarnwick::ui
