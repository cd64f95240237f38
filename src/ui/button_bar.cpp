/*
 * Draws a button bar inside `panel` at a fixed 12-point text size: the bar's name in grey, a
 * one-point vertical separator, then one button per entry. Each button is labelled by its label,
 * or by its value when the label is empty. A click returns that button's action and value,
 * otherwise the result is empty; hovering shows both in a tooltip.
 */
#include "ui/button_bar.hpp"

#include "ui/widgets.hpp"

#include <imgui.h>

namespace tarnwick::ui {

namespace {

constexpr float kMarginX = 8, kMarginY = 4, kSpacing = 6, kTextSize = 12;

}  // namespace

std::optional<ButtonBarClick> draw_button_bar(const config::ButtonBar& bar, const Rect& panel) {
    std::optional<ButtonBarClick> click;
    ImGui::PushID("button-bar");
    // The scale is the target size over the font's size, so a 16-point font gets 0.75. It is reset
    // to 1 before returning so later drawing in the window is not shrunk.
    ImGui::SetWindowFontScale(kTextSize / ImGui::GetFont()->FontSize);
    ImGui::SetCursorScreenPos({panel.x + kMarginX, panel.y + kMarginY});
    const float height = panel.h - 2 * kMarginY;
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(150, 156, 163, 255));
    ImGui::AlignTextToFramePadding();
    label("button-bar-name", bar.name);
    ImGui::PopStyleColor();
    // The separator: a thin upright line between the name and the buttons.
    ImGui::SameLine(0, kSpacing);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine({at.x, panel.y + kMarginY}, {at.x, panel.y + panel.h - kMarginY},
                                        IM_COL32(204, 204, 204, 255));
    ImGui::Dummy({1, height});
    for (size_t i = 0; i < bar.buttons.size(); ++i) {
        const config::BarButton& b = bar.buttons[i];
        ImGui::SameLine(0, kSpacing);
        const std::string& text = b.label.empty() ? b.value : b.label;
        if (button("button-bar-" + std::to_string(i), text, 0, height)) click = ButtonBarClick{b.action, b.value};
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", b.action.c_str(), b.value.c_str());
    }
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopID();
    return click;
}

}  // namespace tarnwick::ui
