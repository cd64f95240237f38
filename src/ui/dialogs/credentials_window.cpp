/*
 * Draws the Credentials dialog: an introduction, a warning when the password store is not usable,
 * a table of the saved credentials, an inline password editor for one of them, and a form to add
 * another. The helpers only record the user's clicks in a CredentialRequests and edit the form in
 * AppState. show_credentials_window then passes those requests, with whether the close box was
 * pressed, to app::apply_credential_requests, which carries them out after the window has ended.
 */
#include "app/dialogs/credentials.hpp"
#include "ui/dialogs/dialog_faces.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <string>

namespace tarnwick::ui {

namespace {

// Column spacing 14 and row spacing 6 as cell padding on both sides.
void credential_list(app::AppState& state, bool vault, app::CredentialRequests& requests) {
    const auto& credentials = state.settings.credentials;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, 3));
    if (ImGui::BeginTable("credential-list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        bold_label("credentials-head-name", "Name");
        ImGui::TableNextColumn();
        bold_label("credentials-head-user", "User name");
        ImGui::TableNextColumn();
        // The header row is drawn before the clipper, which then yields only the credential rows
        // in view, so a long list costs only its visible rows.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(credentials.size()));
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                const config::Credential& c = credentials[static_cast<std::size_t>(row)];
                const std::string n = std::to_string(row);
                // PushID keeps ImGui's ids of the repeated buttons apart; the named ids also carry
                // the row number.
                ImGui::PushID(row);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                label("credential-name-" + n, c.name);
                ImGui::TableNextColumn();
                label("credential-user-" + n, c.username);
                ImGui::TableNextColumn();
                if (button("credential-set-password-" + n, "Set password…", 0, 0, !vault)) {
                    app::CredentialForm& form = state.credential_form;
                    // A password already typed for another credential is wiped before its editor
                    // is replaced; the new editor starts with an empty password.
                    if (form.password_editor) app::wipe_secret(form.password_editor->password);
                    form.password_editor = app::PasswordEditor{c.name, {}};
                }
                ImGui::SameLine();
                // Only the index is recorded, so the list is not changed while this loop walks it.
                if (button("credential-delete-" + n, "Delete")) requests.remove = static_cast<std::size_t>(row);
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    if (credentials.empty()) dimmed_label("credentials-none", "No credentials yet.");
}

void password_editor(app::CredentialForm& form, app::CredentialRequests& requests) {
    // Nothing is drawn until a Set password button has opened the editor.
    if (!form.password_editor) return;
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
    ImGui::BeginGroup();
    ImGui::Indent(6);
    label("credential-editor-label", "New password for " + form.password_editor->name + ":");
    masked_input("credential-editor-password", form.password_editor->password, 220);
    ImGui::SameLine();
    if (button("credential-editor-save", "Save")) requests.save_password = true;
    ImGui::Unindent(6);
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    // After EndGroup the last item is the whole group, so the border frames the label, field and
    // button, widened by 1 pixel at the left and 6 elsewhere. The Dummy below makes room for its
    // bottom edge.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - 1, min.y - 6), ImVec2(max.x + 6, max.y + 6),
                                        ImGui::GetColorU32(ImGuiCol_Border), 3.0f);
    ImGui::Dummy(ImVec2(0, 6));
}

void add_form(app::CredentialForm& form, bool vault, app::CredentialRequests& requests) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
    if (ImGui::BeginTable("credential-add", 2, ImGuiTableFlags_SizingFixedFit)) {
        // Starts a row, puts the label in the first column at the fields' text height, and moves
        // to the second column for the field the caller draws next.
        auto row = [](const char* id, const char* text) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            label(id, text);
            ImGui::TableNextColumn();
        };
        row("credential-new-name-label", "Name:");
        text_input("credential-new-name", form.name, 260);
        row("credential-new-user-label", "User name:");
        text_input("credential-new-user", form.username, 260);
        row("credential-new-password-label", "Password:");
        // Without the password store only the password field is disabled; name and user name stay
        // editable.
        if (!vault) ImGui::BeginDisabled();
        masked_input("credential-new-password", form.password, 260);
        if (!vault) ImGui::EndDisabled();
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    if (button("credential-add", "Add")) requests.add = true;
}

}  // namespace

void show_credentials_window(app::AppState& state) {
    bool open = true;
    app::CredentialRequests requests;
    // Not yet known counts as missing.
    const bool vault = state.vault_usable.value_or(false);
    app::CredentialForm& form = state.credential_form;
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::Credentials), &open)) {
        ImGui::PushTextWrapPos(0.0f);
        label("credentials-intro",
              "A credential is a user name and a password for RLogin sessions (most BBSes use these). The password is "
              "kept in the desktop password store, never in the settings file.");
        ImGui::PopTextWrapPos();
        if (!vault) {
            ImGui::Dummy(ImVec2(0, 6));
            coloured_label("credentials-no-tool",
                           "The password store tool (secret-tool) is not installed. Install the libsecret-tools "
                           "package to store passwords.",
                           rgb(170, 65, 40), true);
        }
        ImGui::Dummy(ImVec2(0, 8));
        credential_list(state, vault, requests);
        password_editor(form, requests);
        ImGui::Dummy(ImVec2(0, 10));
        ImGui::Separator();
        bold_label("credentials-add-heading", "Add a credential");
        add_form(form, vault, requests);
        if (!form.message.empty()) dialog_message("credentials-message", form.message);
    }
    end_dialog_window();
    // Set after end_dialog_window so that this frame's close box reaches the app layer with the
    // other requests in one call.
    requests.closed = !open;
    app::apply_credential_requests(state, requests);
}

}  // namespace tarnwick::ui
