#include "ui/message_box.hpp"

#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace tarnwick::ui {

using app::ScriptDialogButton;
using script::ScriptDialogKind;

std::optional<ScriptDialogButton> draw_message_box_buttons(const script::PendingDialog& dialog) {
    std::optional<ScriptDialogButton> chosen;
    switch (dialog.kind) {
    case ScriptDialogKind::Prompt:
    case ScriptDialogKind::PasswordPrompt:
        if (button("message-ok", "OK")) chosen = ScriptDialogButton::Ok;
        ImGui::SameLine();
        if (button("message-cancel", "Cancel")) chosen = ScriptDialogButton::Cancel;
        break;
    case ScriptDialogKind::Message:
        if (button("message-ok", "OK")) chosen = ScriptDialogButton::Ok;
        break;
    case ScriptDialogKind::Confirm:
        if (button("message-yes", "Yes")) chosen = ScriptDialogButton::Yes;
        ImGui::SameLine();
        if (button("message-no", "No")) chosen = ScriptDialogButton::No;
        break;
    }
    return chosen;
}

std::optional<ScriptDialogButton> draw_message_box(script::PendingDialog& dialog) {
    ImGui::PushTextWrapPos(0);
    label("message-text", dialog.message);
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    std::optional<ScriptDialogButton> chosen;
    const bool prompt = dialog.kind == ScriptDialogKind::Prompt || dialog.kind == ScriptDialogKind::PasswordPrompt;
    if (prompt) {
        const bool hidden = dialog.kind == ScriptDialogKind::PasswordPrompt;
        // A password's buffer is made large once, so typing leaves no copies in freed memory.
        if (hidden && dialog.text.capacity() < 256) dialog.text.reserve(256);
        // The field has the keys every frame, whatever was clicked before.
        if (ImGui::GetActiveID() != ImGui::GetID("##message-answer")) ImGui::SetKeyboardFocusHere();
        if (answer_input("message-answer", dialog.text, kMessageBoxFieldWidth, hidden)) chosen = ScriptDialogButton::Ok;
        ImGui::Dummy(ImVec2(0, 8));
    }
    ImGui::Separator();
    if (auto clicked = draw_message_box_buttons(dialog)) chosen = clicked;
    return chosen;
}

void show_message_box(app::AppState& state) {
    auto& dialogs = state.script_host.dialogs;
    if (dialogs.empty()) return;
    script::PendingDialog& front = dialogs.front();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // In front of the other floating windows, every frame.
    ImGui::SetNextWindowFocus();
    std::optional<ScriptDialogButton> chosen;
    if (begin_titled_window("script-dialog", front.title, kMessageBoxWidth, nullptr,
                            ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove))
        chosen = draw_message_box(front);
    ImGui::End();
    if (!chosen) return;
    // The text leaves the queue with its dialog; the answer goes back to the script (and is
    // dropped when the script no longer waits).
    const std::string text = std::move(front.text);
    app::answer_script_dialog(state, *chosen, text);
}

}  // namespace tarnwick::ui
