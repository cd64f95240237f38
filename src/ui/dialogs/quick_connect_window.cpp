/*
 * Draws the Quick Connect dialog over state.quick_connect, with its own background colour, a
 * heading with an icon, protocol-dependent fields and the Cancel, Connect and Save buttons. Fields
 * edit the form directly; the port is kept as text in port_text. Buttons only set a
 * QuickConnectAction, and an Enter press taken from input after the window ends also means
 * Connect. app::apply_quick_connect then gets the action with the open flag.
 */
#include "app/dialogs/quick_connect.hpp"
#include "config/enums.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

namespace tarnwick::ui {

namespace {

using config::Protocol;

const ImVec4 kQuickFill(248 / 255.0f, 248 / 255.0f, 248 / 255.0f, 1.0f);
constexpr float kLabelWidth = 80;

bool shows_host(Protocol p) { return p != Protocol::LocalShell && p != Protocol::Serial; }
bool shows_user(Protocol p) {
    return p == Protocol::Ssh2 || p == Protocol::Sftp || p == Protocol::Rlogin || p == Protocol::Rdp;
}

// NewLine follows the SameLine, so the field is placed on the line below the label rather than
// beside it.
void field_label(std::string_view id, std::string_view text) {
    const float start = ImGui::GetCursorPosX();
    label(id, text);
    // The label's row is at least 80 points wide.
    ImGui::SameLine(start + kLabelWidth);
    ImGui::NewLine();
}

}  // namespace

void show_quick_connect(app::AppState& state, const app::DialogLists& lists, std::vector<tab::InputEvent>& input) {
    app::QuickConnectForm& form = state.quick_connect;
    bool open = true;
    app::QuickConnectAction action = app::QuickConnectAction::Nothing;
    // Popped right after the window begins, since only the window's own background uses it.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, kQuickFill);
    const bool visible = begin_dialog_window(app::dialog_placement(state, app::Dialog::QuickConnect), &open);
    ImGui::PopStyleColor();
    if (visible) {
        // The first field a user fills takes the keys when the window opens, so typing right
        // after F4 lands in the form.
        const bool appearing = ImGui::IsWindowAppearing();
        // The wider item spacing applies only to this window's content and is popped before the
        // body ends.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(9, 11));
        ImGui::Dummy(ImVec2(0, 3));
        ImGui::Dummy(ImVec2(4, 0));
        ImGui::SameLine();
        dialog_heading("quick-heading", "Connect to a remote system");
        ImGui::SameLine();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(28, 28));
        paint_icon(ImGui::GetWindowDrawList(), at.x, at.y, IconKind::QuickConnect, IM_COL32(44, 103, 143, 255), 28);
        ImGui::Dummy(ImVec2(0, 5));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 5));

        field_label("quick-protocol-label", "Protocol:");
        Protocol chosen = form.protocol;
        // A pick goes through app::choose_quick_connect_protocol rather than being stored
        // directly.
        if (protocol_combo("quick-protocol", 150, config::protocol_offer_order, form.protocol, chosen))
            app::choose_quick_connect_protocol(form, chosen);
        if (shows_host(form.protocol)) {
            field_label("quick-host-label", "Hostname:");
            // Only the hostname field, or the device field for serial, takes focus; with local
            // shell no field does.
            if (appearing) ImGui::SetKeyboardFocusHere();
            hinted_text_input("quick-host", form.host, "server.example.com", 299);
            field_label("quick-port-label", "Port:");
            text_input("quick-port", form.port_text, 100);
        }
        if (shows_user(form.protocol)) {
            field_label("quick-user-label", "Username:");
            text_input("quick-user", form.username, 220);
        }
        if (form.protocol == Protocol::Serial) {
            field_label("quick-device-label", "Serial device:");
            if (appearing) ImGui::SetKeyboardFocusHere();
            hinted_text_input("quick-device", form.device, "/dev/ttyUSB0", 200);
            ImGui::SameLine();
            serial_device_combo("quick-serial", lists.serial_ports, form.device);
        }
        ImGui::Dummy(ImVec2(0, 5));
        checkbox("quick-save", "Save session", form.save_session);
        // The SFTP option and the note show only for SSH2.
        if (form.protocol == Protocol::Ssh2) {
            checkbox("quick-sftp", "Open SFTP session", form.open_sftp);
            ImGui::Dummy(ImVec2(0, 2));
            weak_note("quick-note",
                      "Passwords, key passphrases and new host keys are asked for in the terminal; nothing is stored.");
        }
        if (!form.message.empty()) {
            ImGui::Dummy(ImVec2(0, 5));
            dialog_message("quick-message", form.message);
        }
        ImGui::Dummy(ImVec2(0, 10));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 5));
        if (button("quick-cancel", "Cancel")) action = app::QuickConnectAction::Cancel;
        ImGui::SameLine();
        if (button("quick-connect", "Connect", 85, 28)) action = app::QuickConnectAction::Connect;
        ImGui::SameLine();
        if (button("quick-save-button", "Save")) action = app::QuickConnectAction::Save;
        ImGui::Dummy(ImVec2(0, 4));
        checkbox("quick-startup", "Show Quick Connect on startup", form.show_at_startup);
        ImGui::PopStyleVar();
    }
    end_dialog_window();
    // Enter connects wherever the keyboard focus is, unless a button chose already.
    if (app::take_key_press(input, tab::KeyId::Enter) && action == app::QuickConnectAction::Nothing)
        action = app::QuickConnectAction::Connect;
    app::apply_quick_connect(state, open, action);
}

}  // namespace tarnwick::ui
