/*
 * Draws the SSH key generator dialog from state.key_gen_form. show_keygen_window first calls
 * app::poll_keygen_job and draws nothing when the form is absent. The form view shows while
 * public_key is empty, and the result view shows once it holds text. Both views record button
 * clicks in a KeygenRequests value, and the close box sets its close flag.
 * app::apply_keygen_requests acts on the requests after the window ends.
 */
#include "app/dialogs/key_generator.hpp"
#include "ui/dialogs/dialog_faces.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fmt/format.h>
#include <string>

namespace tarnwick::ui {

namespace {

// Index 0 and index 1 match the values stored in form.key_type.
constexpr const char* kKeyTypes[] = {"Ed25519 (recommended)", "RSA"};

void grid_label(const char* id, const char* text) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    label(id, text);
    ImGui::TableNextColumn();
}

void key_type_combo(app::KeyGenForm& form) {
    // Any key_type other than 1 shows the first entry as the face.
    const char* face = kKeyTypes[form.key_type == 1 ? 1 : 0];
    ImGui::SetNextItemWidth(330);
    const bool opened = ImGui::BeginCombo("##key-type", face);
    record_last_item("combo", "key-type", face);
    if (!opened) return;
    for (std::uint8_t type = 0; type < 2; ++type)
        if (selectable(std::string("key-type-") + kKeyTypes[type], kKeyTypes[type], form.key_type == type))
            form.key_type = type;
    ImGui::EndCombo();
}

void rsa_bits_combo(app::KeyGenForm& form) {
    const std::string face = fmt::format("{} bits", form.rsa_bits);
    ImGui::SetNextItemWidth(330);
    // Limits the drop-down to 300 points high, so the long list of lengths scrolls.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 300));
    const bool opened = ImGui::BeginCombo("##rsa-bits", face.c_str());
    record_last_item("combo", "rsa-bits", face);
    if (!opened) return;
    // Offers 1024 to 16384 bits in steps of 256, which is 61 entries. A stored value off that grid
    // still shows on the face, but no entry is marked selected.
    for (std::uint32_t bits = 1024; bits <= 16384; bits += 256) {
        const std::string entry = fmt::format("{} bits", bits);
        if (selectable("rsa-bits-" + std::to_string(bits), entry, form.rsa_bits == bits)) form.rsa_bits = bits;
    }
    ImGui::EndCombo();
}

void form_content(app::KeyGenForm& form, app::KeygenRequests& requests) {
    label("keygen-intro", "Create a standard OpenSSH public/private key pair.");
    ImGui::Dummy(ImVec2(0, 10));
    // While generating, every field and the Generate button are disabled. Cancel stays live
    // because EndDisabled comes before it.
    if (form.generating) ImGui::BeginDisabled();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 5));
    if (ImGui::BeginTable("keygen-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        grid_label("keygen-path-label", "Private key filename:");
        // Vertical frame padding of (25 − font size) / 2 makes the field 25 points tall; at a
        // 13-point font that is 6 points above and below.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, (25 - ImGui::GetFontSize()) / 2));
        text_input("keygen-path", form.key_path, 330);
        ImGui::PopStyleVar();
        grid_label("keygen-type-label", "Key type:");
        key_type_combo(form);
        // The key length row appears only when RSA is chosen.
        if (form.key_type == 1) {
            grid_label("keygen-bits-label", "RSA key length:");
            rsa_bits_combo(form);
        }
        grid_label("keygen-comment-label", "Comment:");
        text_input("keygen-comment", form.comment, 330);
        grid_label("keygen-passphrase-label", "Passphrase (optional):");
        masked_input("keygen-passphrase", form.passphrase, 330);
        grid_label("keygen-confirm-label", "Confirm passphrase:");
        masked_input("keygen-confirm", form.confirm_passphrase, 330);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    weak_note("keygen-note", "Use a passphrase for stronger protection. Existing files are never overwritten.");
    if (!form.message.empty()) coloured_label("keygen-message", form.message, rgb(175, 45, 35), true);
    ImGui::Dummy(ImVec2(0, 12));
    if (button("keygen-generate", "Generate")) requests.generate = true;
    if (form.generating) ImGui::EndDisabled();
    ImGui::SameLine();
    if (button("keygen-cancel", "Cancel")) requests.close = true;
    if (form.generating) {
        ImGui::SameLine();
        spinner();
        ImGui::SameLine();
        label("keygen-busy", "Generating…");
    }
}

void result_content(app::KeyGenForm& form, app::KeygenRequests& requests) {
    coloured_label("keygen-done", "Key pair generated successfully.", rgb(35, 115, 65));
    label("keygen-saved-to", "Private key saved to: " + form.generated_key_path);
    label("keygen-public-label", "Public key (add this to the server's authorized_keys):");
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::BeginChild("keygen-public-scroll", ImVec2(0, std::min(110.0f, ImGui::GetTextLineHeight() * 4 + 12)), false);
    // The read-only view edits the key string's own buffer, and the size passed counts the
    // terminating null.
    ImGui::InputTextMultiline("##keygen-public", form.public_key.data(), form.public_key.size() + 1,
                              ImVec2(460, ImGui::GetTextLineHeight() * 4 + 8), ImGuiInputTextFlags_ReadOnly);
    record_last_item("text-input", "keygen-public", form.public_key);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 10));
    if (button("keygen-copy", "Copy Public Key")) requests.copy_public_key = true;
    ImGui::SameLine();
    if (button("keygen-copy-to-server", "Copy to Server…")) requests.copy_to_server = true;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", "Add this key to the server's authorized_keys now (logs in with your password once)");
    ImGui::SameLine();
    if (button("keygen-done-button", "Done")) requests.close = true;
}

}  // namespace

void show_keygen_window(app::AppState& state, app::ToolkitContext& toolkit) {
    app::poll_keygen_job(state);
    if (!state.key_gen_form) return;
    app::KeygenRequests requests;
    bool open = true;
    app::KeyGenForm& form = *state.key_gen_form;
    if (begin_dialog_window({"Generate SSH Key Pair", 520, 0, 0}, &open)) {
        // An empty public_key means no key pair has been produced yet, so the input form shows.
        if (form.public_key.empty()) form_content(form, requests);
        else result_content(form, requests);
    }
    end_dialog_window();
    // Closing through the box is handled the same way as Cancel or Done.
    if (!open) requests.close = true;
    app::apply_keygen_requests(state, toolkit, requests);
}

}  // namespace tarnwick::ui
