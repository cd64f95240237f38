/*
 * Draws the tab strip panel, reports what was done to it in an app::TabStripResult, and paints the
 * overlays drawn after that result is handled. Tabs are laid out left to right at a fixed width.
 * For each tab, the close button is submitted as its own invisible item first, then an invisible
 * button for the whole tab; the fill, title and cross are painted with the draw list afterwards.
 * Clicks, middle clicks, drags, releases and the context menu each set a field of the result, and
 * the caller acts on them. A new-session button follows the last tab, and an optional label sits
 * at the right edge.
 */
#include "ui/tab_strip.hpp"

#include "ui/bar_widgets.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>

namespace tarnwick::ui {

namespace {

// Used both to measure and to draw the title, so the centring matches what is drawn.
constexpr float kTitleSize = 12.5f;

struct CloseButton {
    bool clicked = false;
    bool hovered = false;
};

// The close button: a separate item under ("tab-close", tab id), submitted before its tab so
// that it owns the pointer over its square and its click never reaches the tab.
CloseButton close_button_item(ImVec2 tab_min, ImVec2 tab_max, std::uint64_t id) {
    // The 16×16 square is centred 12 points in from the tab's right edge, and paint_close_button
    // derives the same centre, so the hit area and the painting line up; for a tab spanning x
    // 5–205 the square spans 185–201.
    const ImVec2 centre(tab_max.x - 12, (tab_min.y + tab_max.y) / 2);
    ImGui::SetCursorScreenPos(ImVec2(centre.x - 8, centre.y - 8));
    ImGui::PushID("tab-close");
    // The 64-bit id is pushed as two 32-bit halves, so tabs whose ids share their low bits still
    // get distinct IDs.
    ImGui::PushID(static_cast<int>(id));
    ImGui::PushID(static_cast<int>(id >> 32));
    CloseButton out;
    out.clicked = ImGui::InvisibleButton("##x", ImVec2(16, 16));
    out.hovered = ImGui::IsItemHovered();
    record_last_item("button", "tab-close:" + std::to_string(id), "Close tab", {out.hovered, false, out.clicked});
    if (out.hovered) ImGui::SetTooltip("Close tab");
    ImGui::PopID();
    ImGui::PopID();
    ImGui::PopID();
    return out;
}

void paint_close_button(ImDrawList* draw, ImVec2 tab_min, ImVec2 tab_max, bool hovered) {
    const ImVec2 centre(tab_max.x - 12, (tab_min.y + tab_max.y) / 2);
    if (hovered)
        draw->AddRectFilled(ImVec2(centre.x - 8, centre.y - 8), ImVec2(centre.x + 8, centre.y + 8),
                            IM_COL32(214, 222, 230, 255), 3);
    // The cross turns red while hovered and is grey otherwise.
    const ImU32 cross = hovered ? IM_COL32(170, 50, 40, 255) : IM_COL32(110, 120, 130, 255);
    draw->AddLine(ImVec2(centre.x - 4, centre.y - 4), ImVec2(centre.x + 4, centre.y + 4), cross, 1.5f);
    draw->AddLine(ImVec2(centre.x + 4, centre.y - 4), ImVec2(centre.x - 4, centre.y + 4), cross, 1.5f);
}

void draw_title(ImDrawList* draw, ImVec2 min, ImVec2 max, const std::string& title, bool active) {
    if (title.empty()) return;
    ImFont* font = ImGui::GetFont();
    // The title's span runs from 8 points in on the left to 24 in on the right, leaving room for
    // the close button; a 200-wide tab gives 168 points.
    const float left = min.x + 8, right = max.x - 24;
    const float width = right - left;
    // Measuring stops at the span's width, so a long title is not centred past the left edge, and
    // the clip rectangle below cuts whatever overflows.
    const ImVec2 size = font->CalcTextSizeA(kTitleSize, width, 0, title.c_str());
    const ImVec2 pos(left + std::max(0.0f, (width - size.x) / 2), min.y + (max.y - min.y - size.y) / 2);
    const ImU32 colour = active ? IM_COL32(35, 35, 35, 255) : IM_COL32(96, 96, 96, 255);
    const ImVec4 clip(left, min.y, right, max.y);
    draw->AddText(font, kTitleSize, pos, colour, title.c_str(), nullptr, 0, &clip);
}

void tab_context_menu(std::size_t index, app::TabStripResult& out) {
    // Binds to the last item submitted, which is the tab's button; returns false while the menu is
    // closed.
    if (!ImGui::BeginPopupContextItem("tab-context")) return;
    if (ImGui::MenuItem("Move to New Window")) out.move_to_window = index;
    record_last_item("menu-item", "tab-menu/Move to New Window", "Move to New Window");
    if (ImGui::MenuItem("Close Tab")) out.close = index;
    record_last_item("menu-item", "tab-menu/Close Tab", "Close Tab");
    ImGui::EndPopup();
}

}  // namespace

app::TabStripResult draw_tab_strip(const app::AppState& state, const Rect& r) {
    app::TabStripResult out;
    // end_panel runs on this path too, so each begin_panel is paired with one end_panel whatever
    // it returned.
    if (!begin_panel("##tab-strip", r, ImVec2(5, 3))) {
        end_panel();
        return out;
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Tabs reaching past the strip's right edge are cut off at `r`.
    draw->PushClipRect(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h), true);
    float x = r.x + 5;
    const float y = r.y + 3;
    for (const app::TabButton& tab : app::tab_buttons(state)) {
        const ImVec2 min(x, y), max(x + kTabWidth, y + kTabHeight);
        ImGui::PushID(static_cast<int>(tab.index));
        // Submitted before the tab's button so that, where the two overlap, the close item takes
        // the hover and the click.
        const CloseButton close = close_button_item(min, max, tab.id);
        ImGui::SetCursorScreenPos(min);
        ImGui::InvisibleButton("tab", ImVec2(kTabWidth, kTabHeight));
        const bool hovered = ImGui::IsItemHovered();
        record_last_item("tab", "tab:" + std::to_string(tab.id), tab.title,
                         {hovered, ImGui::IsItemActive(), false, tab.active, false});
        const ImU32 fill = tab.active ? IM_COL32(255, 255, 255, 255)
                           : hovered  ? IM_COL32(222, 229, 236, 255)
                                      : IM_COL32(231, 233, 235, 255);
        const ImU32 outline = tab.active ? IM_COL32(160, 178, 194, 255) : IM_COL32(204, 204, 204, 255);
        draw->AddRectFilled(min, max, fill, 3);
        draw->AddRect(min, max, outline, 3, 0, 1);
        draw_title(draw, min, max, tab.title, tab.active);
        paint_close_button(draw, min, max, close.hovered);

        // A close click wins over activation; the IsItemClicked checks read the tab's button,
        // which is the last item submitted. A middle click on the tab closes it as well.
        if (close.clicked) out.close = tab.index;
        else if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) out.activate = tab.index;
        if (ImGui::IsItemClicked(ImGuiMouseButton_Middle)) out.close = tab.index;
        // While the tab is held and dragged, the pointer is reported every frame; a position ImGui
        // marks invalid gives nullopt.
        if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            const ImVec2 p = ImGui::GetIO().MousePos;
            out.drag_position = ImGui::IsMousePosValid(&p) ? std::optional(app::Point{p.x, p.y}) : std::nullopt;
        }
        // A release of a held tab is reported whether or not it was dragged.
        if (ImGui::IsItemDeactivated()) out.drag_released = tab.index;
        tab_context_menu(tab.index, out);
        ImGui::PopID();
        x += kTabWidth + kTabGap;
    }
    draw->PopClipRect();

    // Placed just after the last tab and vertically centred for a 28-point-high button.
    ImGui::SetCursorScreenPos(ImVec2(x, r.y + (r.h - 28) / 2));
    if (icon_button("##new-tab", IconKind::Plus, "New session", true)) out.new_session = true;
    record_last_item("button", "tab-new", "New session");

    if (std::optional<std::string_view> label = app::tab_strip_trailing_label(state)) {
        ScopedFontSize font(12);
        const std::string text(*label);
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        // Right-aligned 5 points in from the strip's edge and vertically centred.
        const ImVec2 at(r.x + r.w - 5 - size.x, r.y + (r.h - size.y) / 2);
        draw->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), text.c_str());
        record_area("label", "tab-strip-label", Rect{at.x, at.y, size.x, size.y}, text);
    }
    end_panel();
    return out;
}

void draw_tab_strip_overlays(const app::AppState& state) {
    // The foreground list draws above every window, so the outline and hint are never hidden by
    // panels.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    if (state.dock_highlight && state.tab_strip_rect) {
        const Rect& s = *state.tab_strip_rect;
        fg->AddRect(ImVec2(s.x + 1, s.y + 1), ImVec2(s.x + s.w - 1, s.y + s.h - 1), rgb_u32(kAccent), 3, 0, 2);
    }
    const std::optional<std::string_view> hint = app::tab_drag_hint(state);
    if (!hint) return;
    const std::string text(*hint);
    ImFont* font = ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(12.5f, FLT_MAX, 0, text.c_str());
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    // The box sits 14 points below and to the right of the pointer, with 7 points of horizontal
    // and 4 of vertical padding; 100×15 text gives a 114×23 box.
    const ImVec2 box(pointer.x + 14, pointer.y + 14);
    const ImVec2 end(box.x + size.x + 14, box.y + size.y + 8);
    fg->AddRectFilled(box, end, IM_COL32(255, 255, 238, 255), 4);
    fg->AddRect(box, end, IM_COL32(204, 204, 204, 255), 4, 0, 1);
    fg->AddText(font, 12.5f, ImVec2(box.x + 7, box.y + 4), rgb_u32(kDarkText), text.c_str());
    record_area("tooltip", "tab-drag-hint", Rect{box.x, box.y, end.x - box.x, end.y - box.y}, text);
}

}  // namespace tarnwick::ui
