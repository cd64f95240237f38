/*
 * Draws the toolbar icons as vector shapes with an ImGui draw list and wraps them in a fixed-size
 * button. Each icon is designed on a 20-unit grid that a Painter scales to the requested size in
 * pixels. Painter also keeps stroke widths at one pixel or more and rounds corner radii to whole
 * pixels. paint_icon clips drawing to the icon's square, and icon_button draws the background,
 * border and tooltip around it.
 */
#include "ui/icons.hpp"

#include "ui/style.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnwick::ui {

namespace {

constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

struct Painter {
    ImDrawList* draw;
    float left, top, s;
    ImU32 c;
    // `wn` and `wt` are the normal and thin stroke widths; neither goes below one pixel at small
    // sizes.
    float wn() const { return std::max(1.35f * s, 1.0f); }
    float wt() const { return std::max(1.1f * s, 1.0f); }
    ImVec2 at(float x, float y) const { return ImVec2(left + x * s, top + y * s); }
    // Radii are rounded to whole pixels and limited to 0–255.
    float radius(float k) const { return std::clamp(std::round(k * s), 0.0f, 255.0f); }

    void line(float x1, float y1, float x2, float y2, float w) const { draw->AddLine(at(x1, y1), at(x2, y2), c, w); }
    // Outlines lie outside the rectangle's edge.
    void outline(float x1, float y1, float x2, float y2, float r, float w) const {
        ImVec2 a = at(x1, y1), b = at(x2, y2);
        float h = w / 2;
        // The rectangle grows by half the stroke width and its corner radius grows by the same
        // amount, so the stroke stays concentric with the edge.
        draw->AddRect(ImVec2(a.x - h, a.y - h), ImVec2(b.x + h, b.y + h), c, r + h, 0, w);
    }
    void fill(float x1, float y1, float x2, float y2, float r, ImU32 colour) const {
        draw->AddRectFilled(at(x1, y1), at(x2, y2), colour, r);
    }
    void dot(float x, float y, float r, ImU32 colour) const { draw->AddCircleFilled(at(x, y), r * s, colour, 0); }
    void ring(float x, float y, float r, float w) const { draw->AddCircle(at(x, y), r * s, c, 0, w); }
};

void paint_new(const Painter& p, bool with_plus) {
    p.outline(4, 2, 16, 18, 1, p.wn());
    p.line(7, 6, 13, 6, p.wt());
    p.line(7, 10, 13, 10, p.wt());
    p.line(7, 14, 12, 14, p.wt());
    if (with_plus) {
        p.line(14, 12, 19, 12, p.wn());
        p.line(16.5f, 9.5f, 16.5f, 14.5f, p.wn());
    }
}

void paint_arrow_right(const Painter& p) {
    p.line(3, 7, 16, 7, p.wn());
    p.line(12, 3, 16, 7, p.wn());
    p.line(12, 11, 16, 7, p.wn());
}

}  // namespace

std::array<std::array<float, 2>, 25> make_arc_points(float left, float top, float s) {
    std::array<std::array<float, 2>, 25> points{};
    for (int i = 0; i < 25; ++i) {
        // The 25 points step 15° around a circle of radius 6 centred at (10, 11), starting 0.75
        // rad in. Point 24 lands on point 0 again, so the polyline closes the ring.
        double a = i * 2 * std::numbers::pi / 24 + 0.75;
        points[i] = {left + float(10 + 6 * std::cos(a)) * s, top + float(11 + 6 * std::sin(a)) * s};
    }
    return points;
}

void paint_icon(ImDrawList* draw, float left, float top, IconKind kind, std::uint32_t colour, float size) {
    // One grid unit is size / 20 pixels, so a 19-pixel icon uses s = 0.95.
    const float s = size / 20;
    Painter p{draw, left, top, s, colour};
    // Strokes that poke past the square, such as the wide outlines, are clipped to it.
    draw->PushClipRect(ImVec2(left, top), ImVec2(left + size, top + size), true);
    switch (kind) {
    case IconKind::New: paint_new(p, true); break;
    case IconKind::QuickConnect:
        paint_arrow_right(p);
        p.dot(4, 14.5f, 3, colour);
        break;
    case IconKind::Disconnect: {
        auto arc = make_arc_points(left, top, s);
        ImVec2 points[25];
        for (int i = 0; i < 25; ++i) points[i] = ImVec2(arc[i][0], arc[i][1]);
        // A colour with zero alpha skips the ring, while the vertical stroke is still drawn.
        float width = (colour & IM_COL32_A_MASK) == 0 ? 0.0f : p.wn();
        if (width > 0) draw->AddPolyline(points, 25, colour, 0, width);
        p.line(10, 2, 10, 11, 2 * s);
        break;
    }
    case IconKind::SessionManager:
        p.fill(2, 5, 18, 16, p.radius(1.5f), colour);
        p.fill(3, 3, 9, 7, p.radius(1), colour);
        p.fill(4, 8, 16, 14, 0, rgb(255, 238, 178));
        break;
    case IconKind::LocalShell:
        p.outline(2, 3, 18, 17, p.radius(1.5f), p.wn());
        p.line(5, 7, 8, 10, p.wn());
        p.line(8, 10, 5, 13, p.wn());
        p.line(10, 13, 15, 13, p.wn());
        break;
    case IconKind::Copy:
        p.outline(6, 2, 17, 15, p.radius(1), p.wn());
        // The front sheet is filled with the panel colour so that it hides the back sheet's
        // outline where they overlap.
        p.fill(3, 5, 14, 18, p.radius(1), rgb(kPanelFill.r, kPanelFill.g, kPanelFill.b));
        p.outline(3, 5, 14, 18, p.radius(1), p.wn());
        break;
    case IconKind::Paste:
        paint_new(p, false);
        p.fill(2, 5, 7, 16, 1, colour);
        p.fill(3.5f, 7, 5.5f, 14, 0, rgb(255, 255, 255));
        break;
    case IconKind::Find:
        p.ring(8, 8, 5, p.wn());
        p.line(12, 12, 18, 18, 2 * s);
        break;
    case IconKind::Log:
        p.ring(10, 10, 8, p.wt());
        p.dot(10, 10, 4.5f, rgb(202, 66, 63));
        break;
    case IconKind::Clear:
        p.outline(2, 4, 18, 17, p.radius(1), p.wn());
        p.line(5, 8, 15, 8, p.wt());
        p.line(5, 12, 12, 12, p.wt());
        break;
    case IconKind::Options:
        p.ring(10, 10, 6, 2 * s);
        p.dot(10, 10, 2, colour);
        // The eight teeth sit 45° apart and run from radius 7 to radius 9 around the ring.
        for (int i = 0; i < 8; ++i) {
            float a = float(i * std::numbers::pi / 4);
            p.line(10 + 7 * std::cos(a), 10 + 7 * std::sin(a), 10 + 9 * std::cos(a), 10 + 9 * std::sin(a), 2.3f * s);
        }
        break;
    case IconKind::Palette:
        for (float y : {5.0f, 10.0f, 15.0f}) p.line(4, y, 16, y, p.wn());
        p.dot(8, 5, 2, colour);
        p.dot(13, 10, 2, colour);
        p.dot(7, 15, 2, colour);
        break;
    case IconKind::Sftp:
        paint_arrow_right(p);
        p.line(17, 14, 4, 14, p.wn());
        p.line(8, 10, 4, 14, p.wn());
        p.line(8, 18, 4, 14, p.wn());
        break;
    case IconKind::Close:
        p.line(5, 5, 15, 15, p.wn());
        p.line(15, 5, 5, 15, p.wn());
        break;
    case IconKind::Plus:
        p.line(3, 10, 17, 10, p.wn());
        p.line(10, 3, 10, 17, p.wn());
        break;
    case IconKind::BbsDirectory:
        p.outline(4, 2.5f, 16.5f, 17.5f, 1, p.wn());
        p.line(6.5f, 2.5f, 6.5f, 17.5f, p.wt());
        for (float y : {6.5f, 10.0f, 13.5f}) {
            p.dot(9, y, 0.9f, colour);
            p.line(10.5f, y, 14.5f, y, p.wt());
        }
        break;
    }
    draw->PopClipRect();
}

bool icon_button(const char* id, IconKind kind, const char* hover_text, bool enabled) {
    const ImVec2 size(32, 28);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    bool clicked = false;
    bool hovered = false;
    if (enabled) {
        clicked = ImGui::InvisibleButton(id, size);
        // Keyboard focus counts as hover, so a focused button gets the same highlight.
        hovered = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    } else {
        // A disabled button still takes up the same space but cannot be clicked or focused.
        ImGui::Dummy(size);
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 end(pos.x + size.x, pos.y + size.y);
    ImU32 fill = !enabled ? rgb(242, 244, 247) : hovered ? rgb(211, 227, 241) : rgb(236, 240, 245);
    draw->AddRectFilled(pos, end, fill, 4);
    // The border lies half a pixel outside the fill, so the one-pixel line falls on whole pixels.
    draw->AddRect(ImVec2(pos.x - 0.5f, pos.y - 0.5f), ImVec2(end.x + 0.5f, end.y + 0.5f),
                  hovered ? rgb(114, 145, 173) : rgb(186, 195, 206), 4.5f, 0, 1.0f);
    ImVec2 centre(pos.x + size.x / 2, pos.y + size.y / 2);
    // The 19-pixel icon is centred in the 32×28 button, because the offset is half its size.
    paint_icon(draw, centre.x - 9.5f, centre.y - 9.5f, kind, enabled ? rgb(45, 63, 79) : rgb(155, 164, 175), 19);
    if (hover_text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover_text);
    return clicked && enabled;
}

}  // namespace tarnwick::ui
