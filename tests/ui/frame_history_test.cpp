/*
 * Tests FrameHistory, which compares a frame's draw data with the frame it last remembered and
 * reports Same, Part with a pixel rectangle, or Whole, together with clip_draw_data, which narrows
 * commands to that rectangle, and subtract, which splits a rectangle around holes. Compare answers
 * Whole whenever there is nothing to compare against: before the first remember, after forget, or
 * for another framebuffer size. Each case builds fresh Frame objects, so one edit never leaks into
 * the next.
 */
#include "ui/platform/frame_history.hpp"

#include "support/quad_frame.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick::ui {
namespace {

// Two quads (a left one at x 0–10 and a right one at x 100–110, both y 0–10) in one command,
// clipped to `clip`, in a 200 × 100 framebuffer at scale `scale`.
struct Frame : testing::QuadFrame {
    // The default clip covers the whole 200 × 100 framebuffer at scale 1, so nothing is clipped
    // away.
    explicit Frame(float scale = 1, ImVec4 clip = {0, 0, 200, 100})
        : QuadFrame(scale, {{clip, {{0, 0, 10, 10}, {100, 0, 110, 10}}}}) {}
};

TEST(FrameHistory, TellsSamePartAndWhole) {
    using Kind = FrameHistory::Change::Kind;
    struct Case {
        const char* what;
        std::function<void(Frame&)> edit;
        Kind kind;
        PixelRect part;
    };
    // The parts expected here are the changed quad's bounds widened by 2 pixels. The right quad's
    // x 100–110 and y 0–10 become 98–112 and 0–12. A moved corner counts where it was and where it
    // is: 0–30 by 0–20 widened gives 32 by 22, with the low side at 0 rather than -2. A changed
    // texture, clip, index or vertex count marks the whole framebuffer.
    const Case cases[] = {
        {"nothing changed", [](Frame&) {}, Kind::Same, {}},
        {"colour of the right quad", [](Frame& f) { for (int i = 4; i < 8; ++i) f.list.VtxBuffer[i].col = 0; },
         Kind::Part, {98, 0, 112, 12}},
        {"one corner of the left quad moved: where it was and where it is",
         [](Frame& f) { f.list.VtxBuffer[2].pos = {30, 20}; }, Kind::Part, {0, 0, 32, 22}},
        {"another texture", [](Frame& f) { f.list.CmdBuffer[0].TextureId = ImTextureID(7); }, Kind::Whole, {0, 0, 200, 100}},
        {"another clip", [](Frame& f) { f.list.CmdBuffer[0].ClipRect.z = 150; }, Kind::Whole, {0, 0, 200, 100}},
        {"another index", [](Frame& f) { f.list.IdxBuffer[1] = 3; }, Kind::Whole, {0, 0, 200, 100}},
        {"a vertex more", [](Frame& f) { const ImDrawVert first = f.list.VtxBuffer[0]; f.list.VtxBuffer.push_back(first); }, Kind::Whole, {0, 0, 200, 100}},
    };
    for (const Case& c : cases) {
        FrameHistory history;
        Frame before;
        // A fresh history has nothing remembered, so the first compare can only say Whole.
        EXPECT_EQ(history.compare(before.data, 200, 100).kind, Kind::Whole) << "nothing is known at first";
        history.remember(before.data, 200, 100);
        Frame after;
        c.edit(after);
        const auto change = history.compare(after.data, 200, 100);
        EXPECT_EQ(change.kind, c.kind) << c.what;
        if (c.kind != Kind::Same) EXPECT_EQ(change.part, c.part) << c.what;
    }
}

TEST(FrameHistory, PartIsClippedScaledAndForgotten) {
    using Kind = FrameHistory::Change::Kind;
    FrameHistory history;
    // A change outside the clip rectangle shows nowhere.
    Frame clipped_before(1, {0, 0, 50, 100}), clipped_after(1, {0, 0, 50, 100});
    // With the clip at x 0–50, the right quad at x 100–110 lies outside it. Vertex 5, one of its
    // vertices 4–7, changing colour therefore shows nowhere.
    history.remember(clipped_before.data, 200, 100);
    clipped_after.list.VtxBuffer[5].col = 0;
    EXPECT_EQ(history.compare(clipped_after.data, 200, 100).kind, Kind::Same);
    // At scale 2 the right quad covers pixels 200–220 of a 400 × 200 framebuffer; the part
    // stops at its edge.
    Frame before(2), after(2);
    history.remember(before.data, 400, 200);
    for (int i = 4; i < 8; ++i) after.list.VtxBuffer[i].col = 0;
    auto change = history.compare(after.data, 400, 200);
    EXPECT_EQ(change.kind, Kind::Part);
    // At scale 2 the quad is at 200–220 by 0–20; the 2-pixel margin gives 198–222 by 0–22.
    EXPECT_EQ(change.part, (PixelRect{198, 0, 222, 22}));
    EXPECT_EQ(history.compare(after.data, 400, 180).kind, Kind::Whole) << "another framebuffer size";
    history.forget();
    EXPECT_EQ(history.compare(before.data, 400, 200).kind, Kind::Whole);
    // Narrowing the draw data leaves each command only the part.
    clip_draw_data(after.data, change.part);
    // The clip comes back in draw coordinates, that is pixels divided by the scale of 2: 198–222
    // becomes 99–111, and 0–22 becomes 0–11.
    const ImVec4 clip = after.list.CmdBuffer[0].ClipRect;
    EXPECT_FLOAT_EQ(clip.x, 99);
    EXPECT_FLOAT_EQ(clip.z, 111);
    EXPECT_FLOAT_EQ(clip.y, 0);
    EXPECT_FLOAT_EQ(clip.w, 11);
}

TEST(FrameHistory, SubtractLeavesWhatNoHoleCovers) {
    auto area = [](const std::vector<PixelRect>& rects) {
        long n = 0;
        // The sum is in long so a large width times height cannot overflow int.
        for (const auto& r : rects) n += long(r.x1 - r.x0) * (r.y1 - r.y0);
        return n;
    };
    const PixelRect window{0, 0, 100, 80};
    struct Case {
        const char* what;
        std::vector<PixelRect> holes;
        long left;
    };
    const Case cases[] = {
        {"no hole", {}, 8000},
        {"a hole inside: four bands around it", {{10, 10, 90, 70}}, 8000 - 80 * 60},
        {"a hole past the edges", {{-5, -5, 50, 200}}, 50 * 80},
        {"two panes side by side", {{0, 0, 50, 80}, {50, 0, 100, 80}}, 0},
        {"overlapping holes count once", {{0, 0, 60, 40}, {40, 0, 100, 40}}, 100 * 40},
        {"a hole outside", {{200, 200, 300, 300}}, 8000},
    };
    for (const Case& c : cases) {
        const auto parts = subtract(window, c.holes);
        EXPECT_EQ(area(parts), c.left) << c.what;
        for (const auto& p : parts) {
            EXPECT_FALSE(p.empty()) << c.what;
            // Two rectangles are disjoint when they fail to overlap on either axis; edges that
            // only touch, as when max of lows equals min of highs, count as disjoint.
            for (const auto& h : c.holes)
                EXPECT_TRUE(std::max(p.x0, h.x0) >= std::min(p.x1, h.x1) || std::max(p.y0, h.y0) >= std::min(p.y1, h.y1))
                    << c.what;
        }
    }
}

}  // namespace
}  // namespace tarnwick::ui
