/*
 * Tracks the previous frame's ImGui draw data so a presenter can skip or narrow its redraws.
 * FrameHistory::compare checks new ImDrawData against the copy made by remember and answers Same,
 * Part with a changed pixel rectangle, or Whole. The caller remembers each frame once it is on
 * screen and calls forget when the screen's contents are no longer known. subtract splits a region
 * around holes, and clip_draw_data narrows every command so that rendering stays inside a chosen
 * rectangle.
 */
#include "ui/platform/frame_history.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarnwick::ui {

namespace {

// Antialiased edges and linear filtering reach a pixel or so past the vertices.
constexpr int kMargin = 2;

bool same_vertex(const ImDrawVert& a, const ImDrawVert& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An axis-aligned box in display coordinates; it starts inverted, so it stays empty until a point
// is added.
struct Bounds {
    float x0 = std::numeric_limits<float>::max(), y0 = std::numeric_limits<float>::max();
    float x1 = std::numeric_limits<float>::lowest(), y1 = std::numeric_limits<float>::lowest();
    bool empty() const { return x1 < x0 || y1 < y0; }
    void add(const ImVec2& p) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    void add(const Bounds& b) {
        if (b.empty()) return;
        add(ImVec2(b.x0, b.y0));
        add(ImVec2(b.x1, b.y1));
    }
    // Intersects with an ImDrawCmd clip rectangle (x, y, z, w as left, top, right, bottom); a box
    // lying wholly outside comes back empty, and add ignores it.
    Bounds clipped(const ImVec4& clip) const {
        return {std::max(x0, clip.x), std::max(y0, clip.y), std::min(x1, clip.z), std::min(y1, clip.w)};
    }
};

}  // namespace

FrameHistory::Header FrameHistory::header_of(const ImDrawData& data, int width, int height) {
    return {{data.DisplayPos.x, data.DisplayPos.y, data.DisplaySize.x, data.DisplaySize.y, data.FramebufferScale.x,
             data.FramebufferScale.y, float(width), float(height)}};
}

FrameHistory::Change FrameHistory::compare(const ImDrawData& data, int width, int height) const {
    const Change whole{Change::Whole, {0, 0, width, height}};
    // Anything that changes the frame's structure rather than its vertex contents falls back to
    // redrawing everything.
    if (!known_ || header_of(data, width, height) != header_ || std::size_t(data.CmdListsCount) != lists_.size())
        return whole;
    Bounds changed;
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& now = *data.CmdLists[i];
        const List& was = lists_[std::size_t(i)];
        if (std::size_t(now.VtxBuffer.Size) != was.vertices.size() || std::size_t(now.IdxBuffer.Size) != was.indices.size() ||
            std::size_t(now.CmdBuffer.Size) != was.commands.size())
            return whole;
        // Indices must match exactly, so each triangle uses the same vertex slots before and
        // after, and only those slots' contents are compared below.
        if (!std::equal(was.indices.begin(), was.indices.end(), now.IdxBuffer.Data)) return whole;
        for (int c = 0; c < now.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = now.CmdBuffer[c];
            const Command key{cmd.ClipRect, cmd.TextureId, cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount, cmd.UserCallback};
            if (!(key == was.commands[std::size_t(c)])) return whole;
        }
        // Identical vertex bytes (positions, UVs and colours alike) mean this list adds nothing to
        // the changed area.
        if (std::equal(was.vertices.begin(), was.vertices.end(), now.VtxBuffer.Data, same_vertex)) continue;
        // Each triangle that uses a changed vertex is redrawn where it was and where it is now.
        for (const ImDrawCmd& cmd : now.CmdBuffer) {
            // A callback command draws no triangles from these buffers; its clip and identity were
            // already compared above.
            if (cmd.UserCallback) continue;
            // Only whole triangles within both the command's range and the stored indices are
            // visited; for example, IdxOffset 6 with ElemCount 6 covers indices 6 to 11, which is
            // two triangles.
            const std::size_t end = std::min<std::size_t>(cmd.IdxOffset + cmd.ElemCount, was.indices.size());
            for (std::size_t e = cmd.IdxOffset; e + 3 <= end; e += 3) {
                std::size_t v[3];
                bool differs = false;
                for (int k = 0; k < 3; ++k) {
                    v[k] = cmd.VtxOffset + was.indices[e + std::size_t(k)];
                    // An index past the vertex buffer cannot be traced to a region, so the whole
                    // window is reported.
                    if (v[k] >= was.vertices.size()) return whole;
                    differs = differs || !same_vertex(was.vertices[v[k]], now.VtxBuffer[int(v[k])]);
                }
                if (!differs) continue;
                Bounds triangle;
                for (std::size_t k : v) {
                    triangle.add(was.vertices[k].pos);
                    triangle.add(now.VtxBuffer[int(k)].pos);
                }
                // The command's clip is equal before and after, so it bounds every pixel the
                // triangle could have touched.
                changed.add(triangle.clipped(cmd.ClipRect));
            }
        }
    }
    // Reached when every vertex is equal, or when every changed triangle was clipped away.
    if (changed.empty()) return {Change::Same, {}};
    const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
    // Maps display coordinates to framebuffer pixels, rounded outwards and widened by kMargin; for
    // example, x0 10.3 and x1 20.7 at origin 0 and scale 2 give pixels 18 to 44.
    PixelRect part{int(std::floor((changed.x0 - origin.x) * scale.x)) - kMargin,
                   int(std::floor((changed.y0 - origin.y) * scale.y)) - kMargin,
                   int(std::ceil((changed.x1 - origin.x) * scale.x)) + kMargin,
                   int(std::ceil((changed.y1 - origin.y) * scale.y)) + kMargin};
    part = {std::max(part.x0, 0), std::max(part.y0, 0), std::min(part.x1, width), std::min(part.y1, height)};
    // A change lying wholly outside the framebuffer leaves nothing to redraw.
    if (part.empty()) return {Change::Same, {}};
    return {Change::Part, part};
}

void FrameHistory::remember(const ImDrawData& data, int width, int height) {
    known_ = true;
    header_ = header_of(data, width, height);
    // A negative list count is treated as zero.
    lists_.resize(std::size_t(std::max(data.CmdListsCount, 0)));
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& from = *data.CmdLists[i];
        List& to = lists_[std::size_t(i)];
        to.vertices.assign(from.VtxBuffer.Data, from.VtxBuffer.Data + from.VtxBuffer.Size);
        to.indices.assign(from.IdxBuffer.Data, from.IdxBuffer.Data + from.IdxBuffer.Size);
        to.commands.clear();
        for (const ImDrawCmd& cmd : from.CmdBuffer)
            to.commands.push_back({cmd.ClipRect, cmd.TextureId, cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount, cmd.UserCallback});
    }
}

// Each hole splits every piece still left into at most four non-overlapping parts; for example,
// {0,0,10,10} minus {3,3,6,6} gives {0,0,10,3}, {0,6,10,10}, {0,3,3,6} and {6,3,10,6}. An empty
// from yields no parts.
std::vector<PixelRect> subtract(const PixelRect& from, const std::vector<PixelRect>& holes) {
    std::vector<PixelRect> parts;
    if (!from.empty()) parts.push_back(from);
    for (const PixelRect& hole : holes) {
        std::vector<PixelRect> next;
        for (const PixelRect& r : parts) {
            const PixelRect cut{std::max(r.x0, hole.x0), std::max(r.y0, hole.y0), std::min(r.x1, hole.x1),
                                std::min(r.y1, hole.y1)};
            if (cut.empty()) {
                next.push_back(r);
                continue;
            }
            // Bands above and below the hole across the whole rectangle, then its left and right.
            for (const PixelRect& piece : {PixelRect{r.x0, r.y0, r.x1, cut.y0}, PixelRect{r.x0, cut.y1, r.x1, r.y1},
                                           PixelRect{r.x0, cut.y0, cut.x0, cut.y1}, PixelRect{cut.x1, cut.y0, r.x1, cut.y1}})
                if (!piece.empty()) next.push_back(piece);
        }
        parts = std::move(next);
    }
    return parts;
}

void clip_draw_data(ImDrawData& data, const PixelRect& part) {
    const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
    // The inverse of compare's pixel mapping, without the margin: pixel 18 at origin 0 and scale 2
    // becomes display x 9.
    const ImVec4 limit{origin.x + float(part.x0) / scale.x, origin.y + float(part.y0) / scale.y,
                       origin.x + float(part.x1) / scale.x, origin.y + float(part.y1) / scale.y};
    for (int i = 0; i < data.CmdListsCount; ++i)
        for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
            ImVec4& c = cmd.ClipRect;
            // Intersects each clip with the limit; the two lines after it keep right at or past
            // left and bottom at or past top, so a command outside the part gets a zero-sized
            // rectangle rather than an inverted one.
            c = {std::max(c.x, limit.x), std::max(c.y, limit.y), std::min(c.z, limit.z), std::min(c.w, limit.w)};
            // An empty rectangle is skipped by the renderer; the callbacks clip to it themselves.
            c.z = std::max(c.z, c.x);
            c.w = std::max(c.w, c.y);
        }
}

}  // namespace tarnwick::ui
