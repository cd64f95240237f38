// What the last frame drawn looked like, so the next one can be skipped when it is equal, or
// drawn only where it differs. A software driver pays for every pixel it fills: a blinking
// cursor redrawn over the whole window cost a few percent of a core while nothing happened.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::ui {

// A rectangle in framebuffer pixels, origin top left; x1 and y1 are past the end.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class FrameHistory {
public:
    struct Change {
        enum Kind { Same, Part, Whole } kind = Whole;
        PixelRect part;  // with Part: the pixels that may differ
    };
    // How `data`, drawn into a framebuffer of `width` × `height`, differs from the frame last
    // remembered. Frames alike in all but some vertices' positions and colours differ only
    // where the triangles using those vertices lie, before and after; anything else (another
    // texture, clip, callback, count of vertices or indices, size) changes the whole window.
    Change compare(const ImDrawData& data, int width, int height) const;
    // Keeps a copy of `data` as the frame now on screen.
    void remember(const ImDrawData& data, int width, int height);
    // The next comparison reports the whole window (nothing known of the screen).
    void forget() { known_ = false; }

private:
    struct Command {
        ImVec4 clip;
        ImTextureID texture;
        unsigned vtx_offset, idx_offset, elements;
        ImDrawCallback callback;  // its data is not compared: a view's callback changes with its content
        friend bool operator==(const Command& a, const Command& b) {
            return a.clip.x == b.clip.x && a.clip.y == b.clip.y && a.clip.z == b.clip.z && a.clip.w == b.clip.w &&
                   a.texture == b.texture && a.vtx_offset == b.vtx_offset && a.idx_offset == b.idx_offset &&
                   a.elements == b.elements && a.callback == b.callback;
        }
    };
    struct List {
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<Command> commands;
    };
    struct Header {
        float values[8];
        friend bool operator==(const Header&, const Header&) = default;
    };
    static Header header_of(const ImDrawData& data, int width, int height);

    bool known_ = false;
    Header header_{};
    std::vector<List> lists_;
};

// The parts of `from` outside every one of `holes`, as rectangles that do not overlap.
std::vector<PixelRect> subtract(const PixelRect& from, const std::vector<PixelRect>& holes);

// Narrows each command's clip rectangle to `part` (in framebuffer pixels), so that drawing
// `data` touches no pixel outside it.
void clip_draw_data(ImDrawData& data, const PixelRect& part);

}  // namespace tarnwick::ui
