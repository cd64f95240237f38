/*
 * Draws the main window's toolbar and status bar from lists that `app` builds from the state, and
 * records each drawn piece in the widget trace. `draw_toolbar` lays the buttons out in one row,
 * puts a separator wherever the group number changes, and returns the clicked button's action id
 * for the caller to act on. The connection indicator and the status message are drawn straight
 * onto the draw list at the right end, so they do not move the layout cursor.
 */
#include "ui/toolbar.hpp"

#include "app/menu_entries.hpp"
#include "ui/bar_widgets.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace tarnwick::ui {

namespace {

// Four points of space on each side of a vertical separator between button groups.
void group_gap() {
    ImGui::SameLine(0, 4);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0, 4);
}

// Right to left: a label and a dot in one colour, the dot centred in a 9 × 18 space.
void draw_connection_indicator(const app::AppState& state, const Rect& r, float right_margin) {
    const app::ConnectionIndicator indicator = app::connection_indicator(state);
    ScopedFontSize font(12);
    const std::string text(indicator.text);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    // The right edge is inset by the panel margin, so the label ends where the buttons' margin
    // would.
    const float right = r.x + r.w - right_margin;
    const float mid = r.y + r.h / 2;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(ImVec2(right - size.x, mid - size.y / 2), rgb_u32(indicator.colour), text.c_str());
    // The dot's centre is 3 points left of the label plus half of the 9-point space; with right =
    // 500 and a 40-point label, the text starts at 460 and the dot centres at 452.5.
    const float dot_x = right - size.x - 3 - 4.5f;
    draw->AddCircleFilled(ImVec2(dot_x, mid), 3.5f, rgb_u32(indicator.colour));
    record_area("label", "connection-indicator", Rect{right - size.x, mid - size.y / 2, size.x, size.y}, text);
}

// The status message at the status bar's right end, while it lasts.
void draw_status_message(const app::AppState& state, const Rect& r, float right_margin) {
    const std::optional<std::string> message = app::visible_status(state);
    if (!message) return;
    ScopedFontSize small(11.5f);
    const ImVec2 size = ImGui::CalcTextSize(message->c_str());
    // Right-aligned inside the margin and centred vertically on the bar; with r.x + r.w = 800, a
    // 9-point margin and a 100-point message, it starts at x = 691.
    const ImVec2 at(r.x + r.w - right_margin - size.x, r.y + (r.h - size.y) / 2);
    ImGui::GetWindowDrawList()->AddText(at, IM_COL32(96, 96, 96, 255), message->c_str());
    record_area("label", "status-message", Rect{at.x, at.y, size.x, size.y}, *message);
}

}  // namespace

std::optional<std::string_view> draw_toolbar(const app::AppState& state, const Rect& r) {
    constexpr float kMarginX = 8, kMarginY = 4;
    std::optional<std::string_view> clicked;
    if (begin_panel("##toolbar", r, ImVec2(kMarginX, kMarginY))) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3, 3));
        // `first` keeps anything from being placed before the first button; after that, a button
        // whose group differs from the previous one gets `group_gap`, otherwise it sits 3 points
        // on (the pushed ItemSpacing).
        std::uint8_t group = 1;
        bool first = true;
        for (const app::ToolbarButton& b : app::toolbar_buttons(state)) {
            if (!first && b.group != group) group_gap();
            else if (!first) ImGui::SameLine();
            first = false;
            group = b.group;
            // The id comes from the action, so two buttons with the same hover text stay distinct
            // to ImGui.
            const std::string id = "##tool-" + std::string(b.action);
            const std::string hover(b.hover);
            const bool pressed = icon_button(id.c_str(), static_cast<IconKind>(b.icon), hover.c_str(), b.enabled);
            // If more than one button reports a press in a frame, the last one wins.
            if (pressed) clicked = b.action;
            // The trace gets the hover, the press and whether the button is disabled; held and
            // checked are always false here.
            record_last_item("button", "toolbar-" + std::string(b.action), hover,
                             {ImGui::IsItemHovered(), false, pressed, false, !b.enabled});
        }
        // Popped before the indicator so the 3-point spacing covers only the button row.
        ImGui::PopStyleVar();
        draw_connection_indicator(state, r, kMarginX);
    }
    // `end_panel` runs whether or not `begin_panel` returned true.
    end_panel();
    return clicked;
}

void draw_status_bar(const app::AppState& state, const Rect& r) {
    constexpr float kMarginX = 9, kMarginY = 3;
    if (begin_panel("##status-bar", r, ImVec2(kMarginX, kMarginY))) {
        ScopedFontSize font(12);
        ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(kDarkText));
        // The y at which a single text line sits centred in the bar.
        const float text_y = r.y + (r.h - ImGui::GetTextLineHeight()) / 2;
        bool first = true;
        std::size_t index = 0;
        for (const app::StatusItem& item : app::status_items(state)) {
            if (!first) {
                ImGui::SameLine(0, 6);
                ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
                ImGui::SameLine(0, 6);
            }
            first = false;
            // Each item is put back on `text_y`, so every label shares one line whatever the
            // separator left the cursor at.
            ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, text_y));
            if (item.colour) ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(*item.colour));
            // The index gives the ids "status-item-0", "status-item-1", and so on, in item order.
            label("status-item-" + std::to_string(index++), item.text);
            if (item.colour) ImGui::PopStyleColor();
            if (!item.hover.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", item.hover.c_str());
        }
        // Pops the `kDarkText` colour; per-item colours are already popped inside the loop.
        ImGui::PopStyleColor();
        draw_status_message(state, r, kMarginX);
    }
    end_panel();
}

}  // namespace tarnwick::ui
