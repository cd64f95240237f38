/*
 * Drawing helpers shared by dialog windows: a scoped bold face, coloured, dimmed or bold labels,
 * an animated spinner, and a selectable row whose text is drawn directly rather than passed as an
 * ImGui label.
 */
#include "ui/dialogs/dialog_faces.hpp"

#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

namespace tarnwick::ui {

ScopedBold::ScopedBold() {
    ImFont* bold = ui_font(UiFont::Bold);
    // The face is pushed only when it belongs to the current context's atlas; pushed_ lets the
    // destructor pop only what was pushed.
    if (bold && bold->ContainerAtlas == ImGui::GetIO().Fonts) {
        ImGui::PushFont(bold);
        pushed_ = true;
    }
}

ScopedBold::~ScopedBold() {
    if (pushed_) ImGui::PopFont();
}

// Channels scale from 0–255 to 0–1 with full opacity: rgb(170, 65, 40) gives about (0.667, 0.255,
// 0.157, 1).
ImVec4 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

void coloured_label(std::string_view id, std::string_view text, const ImVec4& colour, bool wrap) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    label(id, text);
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void bold_label(std::string_view id, std::string_view text) {
    ScopedBold bold;
    label(id, text);
}

void dimmed_label(std::string_view id, std::string_view text) {
    coloured_label(id, text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
}

void spinner() {
    const float r = 7;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 centre(at.x + r, at.y + ImGui::GetTextLineHeight() / 2);
    // The arc's start turns 6 radians a second, and the arc spans 4.2 of the circle's 6.28,
    // leaving a gap that sweeps round.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, r, start, start + 4.2f, 16);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_ButtonActive), 0, 2.0f);
    ImGui::Dummy(ImVec2(2 * r + 4, ImGui::GetTextLineHeight()));
}

bool text_selectable(std::string_view id, int index, std::string_view text, bool selected, float width) {
    ImGui::PushID(index);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetTextLineHeight();
    // The label is empty, and the index pushed above tells rows apart, so the text never goes
    // through ImGui's label parsing. AddText draws it instead, clipped to the item.
    const bool clicked = ImGui::Selectable("", selected, 0, ImVec2(width, height));
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->PushClipRect(min, max, true);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
    ImGui::GetWindowDrawList()->PopClipRect();
    ImGui::PopID();
    WidgetState state;
    state.hovered = ImGui::IsItemHovered();
    state.clicked = clicked;
    state.checked = selected;
    record_last_item("selectable", std::string(id), text, state);
    return clicked;
}

}  // namespace tarnwick::ui
