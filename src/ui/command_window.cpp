/*
 * Draws the Command Window panel in two rows. The first holds the target choice, Clear, and a
 * History button that recalls the newest history entry. The second holds a single-line field with
 * a Send button. show_command_window sends the line through app::send_command_window_line when
 * Enter is pressed in the field or Send is clicked, and does so only after end_panel has closed
 * the panel.
 */
#include "ui/command_window.hpp"

#include "app/terminal_actions.hpp"
#include "ui/bar_widgets.hpp"
#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace tarnwick::ui {

namespace {

constexpr float kPanelMargin = 6;
constexpr const char* kHintAll = "Enter a command to send to every open tab";
constexpr const char* kHintActive = "Enter a command to send to the active tab";

}  // namespace

void draw_command_window_controls(app::AppState& state) {
    {
        ScopedFontSize title(UiFont::Bold, 12.5f);
        label("command-title", "Command Window");
    }
    ImGui::SameLine(0, 6);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0, 6);
    checkbox("command-all-tabs", "Send to all tabs", state.send_to_all_tabs);
    ImGui::SameLine();
    if (button("command-clear", "Clear")) state.command_text.clear();
    ImGui::SameLine();
    // History recalls only the newest entry; with an empty history the button does nothing.
    if (button("command-history", "History") && !state.command_history.empty())
        state.command_text = state.command_history.back();
    // This tooltip belongs to the History button, the last item drawn.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Previous command");
}

bool draw_command_window_line(app::AppState& state, float field_width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    bool enter = false;
    {
        ScopedFontSize size(13);
        // A single-line field is as high as its text and padding: the padding makes it 43 high.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, (kCommandFieldHeight - ImGui::GetFontSize()) / 2));
        ImGui::SetNextItemWidth(field_width);
        std::string& text = state.command_text;
        // The buffer size is capacity + 1 for the terminator, and the resize callback grow_string
        // is given the string so the text can grow past its current capacity.
        enter = ImGui::InputText("##command-line", text.data(), text.capacity() + 1,
                                 ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue, grow_string,
                                 &text);
        ImGui::PopStyleVar();
        record_last_item("text-input", "command-line", text, {.hovered = ImGui::IsItemHovered(), .clicked = enter});
    }
    // The field is a plain InputText with no hint of its own, so the hint is drawn over it while
    // the text is empty, clipped to the field's rectangle. It also depends on the target: all tabs
    // or the active one.
    if (state.command_text.empty()) {
        const std::string_view hint = state.send_to_all_tabs ? kHintAll : kHintActive;
        ScopedFontSize italic(UiFont::Oblique13, 13);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->PushClipRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true);
        draw->AddText(ImVec2(at.x + ImGui::GetStyle().FramePadding.x, at.y + (kCommandFieldHeight - ImGui::GetFontSize()) / 2),
                      rgb_u32(kHintText), hint.data(), hint.data() + hint.size());
        draw->PopClipRect();
        record_area("hint", "command-hint", {at.x, at.y, field_width, kCommandFieldHeight}, hint);
    }
    ImGui::SameLine();
    // Send is centred on the field: (43 - 30) / 2 = 6.5 points below the field's top.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y + (kCommandFieldHeight - kCommandSendHeight) / 2));
    const bool send = button("command-send", "Send", kCommandSendWidth, kCommandSendHeight);
    return enter || send;
}

void show_command_window(app::AppState& state, const app::Rect& panel) {
    if (!begin_panel("##command-window", panel, ImVec2(kPanelMargin, kPanelMargin))) {
        end_panel();
        return;
    }
    draw_command_window_controls(state);
    const float width = ImGui::GetContentRegionAvail().x;
    // Taking 75 points off leaves room for the 65-point Send button and 10 points beside it.
    const bool send = draw_command_window_line(state, width - 75);
    end_panel();
    if (send) app::send_command_window_line(state);
}

}  // namespace tarnwick::ui
