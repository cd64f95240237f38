#include "app/dialogs/confirmations.hpp"
#include "app/dialogs/dialogs_pass.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace tarnwick::ui {

void show_confirmation(app::AppState& state, std::vector<tab::InputEvent>& input) {
    const app::ConfirmationWording wording = app::confirmation_wording(state, *state.confirmation);
    bool yes = false;
    bool no = false;
    // No close box; in front of the dialog beneath, without taking its keyboard focus.
    if (begin_dialog_window({wording.title.c_str(), 420, 0, 0}, nullptr, ImGuiWindowFlags_NoFocusOnAppearing)) {
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImGui::PushTextWrapPos(0.0f);
        label("question-message", wording.message);
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 12));
        ImGui::Separator();
        no = button("question-cancel", "Cancel");
        ImGui::SameLine();
        yes = button("question-yes", wording.action, 80, 28);
    }
    end_dialog_window();
    // Escape answers no whichever widget has the focus; a click on the action wins.
    if (app::take_key_press(input, tab::KeyId::Escape)) no = true;
    if (yes || no) app::answer_confirmation(state, yes);
}

}  // namespace tarnwick::ui
