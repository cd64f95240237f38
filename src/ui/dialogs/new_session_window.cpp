/*
 * Draws the three-step New Session wizard over state.wizard_profile: protocol choice,
 * protocol-specific connection details, then name, folder and description. The step comes from
 * state.wizard_step, clamped to 2. Fields write straight into the profile, while the buttons only
 * set a WizardAction. app::apply_wizard_action receives the action and the open flag after the
 * window ends, so moving between steps happens there. A protocol pick goes through
 * app::choose_wizard_protocol rather than being stored directly.
 */
#include "app/dialogs/new_session_wizard.hpp"
#include "config/enums.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace tarnwick::ui {

namespace {

using config::Protocol;

// One title per step, indexed by the clamped step.
constexpr const char* kStepTitles[] = {"Choose a connection", "Connection details", "Name and organise"};

// Every protocol except local shell and serial gets hostname and port fields.
bool has_host(Protocol p) { return p != Protocol::LocalShell && p != Protocol::Serial; }
bool has_user(Protocol p) {
    return p == Protocol::Ssh2 || p == Protocol::Sftp || p == Protocol::Rlogin || p == Protocol::Rdp;
}

// A number field over an unsigned setting, kept within its bounds whatever is typed.
template <class T>
void number_field(std::string_view id, T& value, int low, int high, float width = 120) {
    // DragInt only takes int, so the edit goes through an int copy. It moves a quarter step per
    // pixel, and AlwaysClamp plus the extra clamp keep the stored value within low..high. With
    // bounds 1 and 65535, typing 70000 stores 65535.
    int shown = static_cast<int>(value);
    ImGui::SetNextItemWidth(width);
    const std::string imgui_id = "##" + std::string(id);
    if (ImGui::DragInt(imgui_id.c_str(), &shown, 0.25f, low, high, "%d", ImGuiSliderFlags_AlwaysClamp))
        value = static_cast<T>(std::clamp(shown, low, high));
    // Records the stored value, not the shown one.
    record_last_item("number", id, std::to_string(value));
}

// Starts a new table row, puts the label in column 0 and leaves the cursor in column 1 for the
// field.
void grid_label(std::string_view id, std::string_view text) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    label(id, text);
    ImGui::TableSetColumnIndex(1);
}

void step_choose(app::AppState& state) {
    config::SessionProfile& p = state.wizard_profile;
    ImGui::AlignTextToFramePadding();
    label("wizard-protocol-label", "Protocol:");
    ImGui::SameLine();
    Protocol chosen = p.protocol;
    // protocol_combo reports a pick through chosen. The offered protocols depend on wizard_bbs.
    if (protocol_combo("wizard-protocol", 160, app::wizard_protocols(state.wizard_bbs), p.protocol, chosen))
        app::choose_wizard_protocol(state, chosen);
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::PushTextWrapPos(0.0f);
    label("wizard-intro",
          state.wizard_bbs ? "This session uses the BBS settings: CP437, the ANSI-BBS screen, the VGA font, 80×25 scaled "
                             "to the window and BBS keys. Change any of them later in Session Options."
                           : "Saved sessions keep connection and terminal preferences together. Passwords are typed when "
                             "you connect, or kept in the desktop password store as credentials.");
    ImGui::PopTextWrapPos();
}

void step_details(app::AppState& state, const app::DialogLists& lists) {
    config::SessionProfile& p = state.wizard_profile;
    if (ImGui::BeginTable("wizard-details", 2, ImGuiTableFlags_SizingFixedFit)) {
        if (has_host(p.protocol)) {
            grid_label("wizard-host-label", "Hostname:");
            hinted_text_input("wizard-host", p.hostname, "server.example.com", 280);
            grid_label("wizard-port-label", "Port:");
            number_field("wizard-port", p.port, 1, 65535);
        }
        if (has_user(p.protocol)) {
            grid_label("wizard-user-label", "Username:");
            text_input("wizard-user", p.username, 220);
        }
        if (p.protocol == Protocol::Rdp) {
            grid_label("wizard-domain-label", "Domain:");
            hinted_text_input("wizard-domain", p.rdp_domain, "optional", 220);
            grid_label("wizard-size-label", "Desktop size:");
            if (ImGui::RadioButton("Fit to the tab##wizard-fit", p.rdp_fit)) p.rdp_fit = true;
            record_last_item("radio", "wizard-fit", "Fit to the tab", {.checked = p.rdp_fit});
            ImGui::SameLine();
            if (ImGui::RadioButton("Fixed##wizard-fixed", !p.rdp_fit)) p.rdp_fit = false;
            record_last_item("radio", "wizard-fixed", "Fixed", {.checked = !p.rdp_fit});
            // Width and height fields show only for a fixed desktop, each bounded to 200–8192.
            if (!p.rdp_fit) {
                number_field("wizard-rdp-width", p.rdp_width, 200, 8192, 80);
                ImGui::SameLine();
                label("wizard-rdp-x", "x");
                ImGui::SameLine();
                number_field("wizard-rdp-height", p.rdp_height, 200, 8192, 80);
            }
        }
        if (p.protocol == Protocol::LocalShell) {
            grid_label("wizard-shell-label", "Shell (blank = default):");
            hinted_text_input("wizard-shell", p.shell, "/bin/bash", 280);
        }
        if (p.protocol == Protocol::Serial) {
            grid_label("wizard-device-label", "Serial device:");
            hinted_text_input("wizard-device", p.device, "/dev/ttyUSB0", 180);
            ImGui::SameLine();
            // The combo beside the field picks from lists.serial_ports into the same device
            // string.
            serial_device_combo("wizard-serial", lists.serial_ports, p.device);
            grid_label("wizard-baud-label", "Baud rate:");
            number_field("wizard-baud", p.baud, 50, 4000000);
        }
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 8));
    weak_note("wizard-details-note",
              "Keys, forwarding, serial format, logging and other options are in Session Options after the session is "
              "created.");
}

void step_name(app::AppState& state) {
    config::SessionProfile& p = state.wizard_profile;
    if (ImGui::BeginTable("wizard-name", 2, ImGuiTableFlags_SizingFixedFit)) {
        grid_label("wizard-name-label", "Session name:");
        text_input("wizard-session-name", p.name, 280);
        grid_label("wizard-folder-label", "Folder:");
        text_input("wizard-folder", p.folder, 280);
        ImGui::EndTable();
    }
    label("wizard-description-label", "Description:");
    text_input_multiline("wizard-description", p.description, 470,
                         ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2);
    checkbox("wizard-connect", "Connect when finished", state.wizard_connect);
}

}  // namespace

void show_new_session_wizard(app::AppState& state, const app::DialogLists& lists) {
    bool open = true;
    app::WizardAction action = app::WizardAction::Nothing;
    // The clamp keeps an out-of-range wizard_step from indexing past kStepTitles; any value above
    // 2 draws the last step.
    const std::size_t step = std::min<std::size_t>(state.wizard_step, 2);
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::NewSession), &open)) {
        dialog_heading("wizard-step-title", kStepTitles[step]);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        label("wizard-step", fmt::format("Step {} of 3", step + 1));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 6));
        if (step == 0) step_choose(state);
        else if (step == 1) step_details(state, lists);
        else step_name(state);
        if (!state.wizard_message.empty()) {
            ImGui::Dummy(ImVec2(0, 6));
            dialog_message("wizard-message", state.wizard_message);
        }
        ImGui::Dummy(ImVec2(0, 10));
        ImGui::Separator();
        if (button("wizard-cancel", "Cancel")) action = app::WizardAction::Cancel;
        ImGui::SameLine();
        // The last step shows Finish in place of Next, and Back appears on every step after the
        // first.
        if (step == 2) {
            if (button("wizard-finish", "Finish", 80, 28)) action = app::WizardAction::Finish;
        } else if (button("wizard-next", "Next >", 80, 28)) {
            action = app::WizardAction::Next;
        }
        if (step > 0) {
            ImGui::SameLine();
            if (button("wizard-back", "< Back")) action = app::WizardAction::Back;
        }
    }
    end_dialog_window();
    // This runs on every frame, so a closed window is reported even when its body was not drawn.
    app::apply_wizard_action(state, open, action);
}

}  // namespace tarnwick::ui
