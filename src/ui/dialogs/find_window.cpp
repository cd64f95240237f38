/*
 * Draws the Find dialog each frame and reduces its input to one find step and a close flag. Enter,
 * Shift+Enter and the two buttons all write the same step variable, so a control handled later in
 * the frame overrides an earlier one. Both values go to app::apply_find_window after the window
 * ends.
 */
#include "app/dialogs/find_window.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

namespace tarnwick::ui {

namespace {

const ImVec4 kFoundColour(37 / 255.0f, 114 / 255.0f, 56 / 255.0f, 1.0f);

}  // namespace

void show_find_window(app::AppState& state, std::vector<tab::InputEvent>& input) {
    bool open = true;
    bool close = false;
    app::FindStep step = app::FindStep::None;
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::Find), &open)) {
        label("find-intro", "Find text in the active terminal and its scrollback:");
        ImGui::Dummy(ImVec2(0, 5));
        focus_field_unless_busy("find-text");
        text_input("find-text", state.find_text, 400);
        // Shift held with Enter picks Backward; plain Enter picks Forward.
        if (auto enter = app::take_enter_press(input)) step = enter->shift ? app::FindStep::Backward : app::FindStep::Forward;
        ImGui::Dummy(ImVec2(0, 8));
        if (button("find-next", "Find Next")) step = app::FindStep::Forward;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("F3");
        ImGui::SameLine();
        if (button("find-previous", "Find Previous")) step = app::FindStep::Backward;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Shift+F3");
        ImGui::SameLine();
        close = button("find-close", "Close");
        // No result line is drawn while find_result has no value. True shows the match text in
        // kFoundColour; false shows the not-found text in the disabled text colour.
        if (std::optional<bool> found = app::find_result(state)) {
            ImGui::Dummy(ImVec2(0, 8));
            ImGui::PushStyleColor(ImGuiCol_Text, *found ? kFoundColour : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
            label("find-result", *found ? app::kMatchSelected : app::kNothingFound);
            ImGui::PopStyleColor();
        }
    }
    end_dialog_window();
    // This runs even when the window body was skipped, so a click on the close box (open set to
    // false) is still reported.
    app::apply_find_window(state, step, close || !open);
}

}  // namespace tarnwick::ui
