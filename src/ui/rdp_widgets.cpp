/*
 * Draws the RDP tab's small widgets with ImGui: two key buttons that hand fixed input batches to
 * the caller's callback, a two-column certificate table, and a two-column log-in table whose
 * fields edit the caller's strings in place. Both tables use grid_label, which opens a row, writes
 * the label in column 0 and leaves the cursor in column 1 for the value. Each widget is reported
 * through label or record_last_item so a trace can see it, and the password's text is left out of
 * that report.
 */
#include "ui/rdp_widgets.hpp"

#include "rdp/rdp_input.hpp"
#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

namespace tarnwick::ui {

namespace {

constexpr float kFieldWidth = 240, kFieldHeight = 24;

// One log-in field; true when Enter was pressed in it.
bool login_field(const char* id, std::string& text, ImGuiInputTextFlags flags, const char* hint = nullptr) {
    ImGui::SetNextItemWidth(kFieldWidth);
    // The frame padding makes the field 24 points high at the body size.
    const float pad = std::max(0.0f, (kFieldHeight - ImGui::GetFontSize()) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad));
    // EnterReturnsTrue makes the return value mean Enter rather than an edit, and CallbackResize
    // routes growth requests to grow_string with `text` as user data.
    const ImGuiInputTextFlags all = flags | ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue;
    bool enter;
    if (hint) {
        ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImVec4(150 / 255.f, 156 / 255.f, 163 / 255.f, 1));
        // The buffer size is capacity() + 1 because a std::string keeps room for its terminator
        // past capacity() characters.
        enter = ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, all, grow_string, &text);
        ImGui::PopStyleColor();
    } else {
        enter = ImGui::InputText(id, text.data(), text.capacity() + 1, all, grow_string, &text);
    }
    ImGui::PopStyleVar();
    // The trace never shows a password.
    record_last_item("text-input", id + 2, (flags & ImGuiInputTextFlags_Password) ? std::string() : text,
                     {ImGui::IsItemHovered(), ImGui::IsItemActive(), enter});
    return enter;
}

void grid_label(const char* id, const char* text) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    label(id, text);
    ImGui::TableSetColumnIndex(1);
}

}  // namespace

void draw_rdp_key_buttons(bool takes_input, const std::function<void(std::vector<rdp::RdpInputOp>)>& send) {
    // The extra `takes_input` check means a click is never sent while the button is drawn
    // disabled.
    if (button("rdp-ctrl-alt-del", "Ctrl+Alt+Del", 0, 0, !takes_input) && takes_input) send(rdp::rdp_ctrl_alt_del_ops());
    // AllowWhenDisabled keeps the tooltip visible while the button is disabled.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Send Ctrl+Alt+Del to the remote computer (or press Ctrl+Alt+End)");
    ImGui::SameLine();
    if (button("rdp-windows-key", "Windows key", 0, 0, !takes_input) && takes_input) send(rdp::rdp_windows_key_ops());
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Press the Windows key on the remote computer");
}

void draw_rdp_certificate_grid(const std::string& fingerprint, const std::string& subject, const std::string& issuer,
                               const std::string& validity, const std::string& security) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 3));  // 10 × 6 between cells
    if (ImGui::BeginTable("rdp-certificate-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
        auto row = [](const char* id, const char* name, const std::string& value) {
            grid_label(id, name);
            ImGui::PushTextWrapPos(0);
            label(std::string(id) + "-value", value);
            ImGui::PopTextWrapPos();
        };
        row("rdp-issued-to", "Issued to:", subject);
        row("rdp-issued-by", "Issued by:", issuer);
        row("rdp-valid", "Valid:", validity);
        if (!security.empty()) row("rdp-security", "Security:", security);
        grid_label("rdp-fingerprint", "Fingerprint:");
        // The pop below repeats the lookup, so it pairs with this push only when the mono font was
        // found.
        if (ImFont* mono = ui_font(UiFont::Mono)) ImGui::PushFont(mono);
        // Scales whatever font is current to 11 points, for example 11 / 14 ≈ 0.79 for a 14-point
        // face; the scale is reset to 1 before the font is popped.
        ImGui::SetWindowFontScale(11.0f / ImGui::GetFontSize());
        ImGui::PushTextWrapPos(0);
        label("rdp-fingerprint-value", fingerprint);
        ImGui::PopTextWrapPos();
        ImGui::SetWindowFontScale(1.0f);
        if (ui_font(UiFont::Mono)) ImGui::PopFont();
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void draw_rdp_login_grid(std::string& user, std::string& password, std::string& domain, bool& submit) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 4));  // 10 × 8 between cells
    if (ImGui::BeginTable("rdp-login-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        // Focus the first field that needs typing while nothing else holds the keyboard.
        const bool free = !ImGui::IsAnyItemActive();
        grid_label("rdp-user-label", "User name:");
        // An empty user name takes the focus, otherwise the password does; the domain is never
        // focused automatically.
        if (free && user.empty()) ImGui::SetKeyboardFocusHere();
        // `submit` is only ever set to true here, never cleared, so the caller must reset it.
        if (login_field("##rdp-user", user, 0)) submit = true;
        grid_label("rdp-password-label", "Password:");
        if (free && !user.empty()) ImGui::SetKeyboardFocusHere();
        if (login_field("##rdp-password", password, ImGuiInputTextFlags_Password)) submit = true;
        grid_label("rdp-domain-label", "Domain:");
        if (login_field("##rdp-domain", domain, 0, "optional")) submit = true;
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace tarnwick::ui
