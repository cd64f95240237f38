// Hand-made draw data for tests of what a frame draws: quads in draw commands of one list, each
// command with its own clip, in a 200 x 100 framebuffer at a given scale.
#pragma once

#include <imgui.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace tarnwick::testing {

struct QuadFrame {
    ImDrawList list{nullptr};
    ImDrawList* lists[1] = {&list};
    ImDrawData data;
    // One entry a command: its clip and its quads (x0, y0, x1, y1 in points).
    QuadFrame(float scale, std::initializer_list<std::pair<ImVec4, std::vector<ImVec4>>> commands) {
        for (const auto& [clip, quads] : commands) {
            ImDrawCmd cmd;
            cmd.ClipRect = clip;
            cmd.IdxOffset = unsigned(list.IdxBuffer.Size);
            for (const ImVec4& q : quads) {
                const auto base = ImDrawIdx(list.VtxBuffer.Size);
                for (ImVec2 p : {ImVec2(q.x, q.y), ImVec2(q.z, q.y), ImVec2(q.z, q.w), ImVec2(q.x, q.w)})
                    list.VtxBuffer.push_back({p, {0, 0}, IM_COL32_WHITE});
                for (int i : {0, 1, 2, 0, 2, 3}) list.IdxBuffer.push_back(ImDrawIdx(base + i));
            }
            cmd.ElemCount = unsigned(list.IdxBuffer.Size) - cmd.IdxOffset;
            list.CmdBuffer.push_back(cmd);
        }
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.DisplayPos = {0, 0};
        data.DisplaySize = {200 / scale, 100 / scale};
        data.FramebufferScale = {scale, scale};
    }
    QuadFrame(const QuadFrame&) = delete;
    QuadFrame& operator=(const QuadFrame&) = delete;
};

}  // namespace tarnwick::testing
