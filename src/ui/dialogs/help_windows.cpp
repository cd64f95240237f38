/*
 * Draws the Keyboard Shortcuts and About dialogs. The shortcuts view puts two fixed-fit tables
 * side by side, application chords from tab::SHORTCUT_HELP and function keys from
 * tab::FUNCTION_KEY_SHORTCUTS, with a separator line drawn between them. It adds a coloured note
 * when the session sends function keys to the remote program. draw_about reports its buttons by
 * writing to the dialog and close references it is given. show_about and show_keyboard_shortcuts
 * wrap each view in a dialog window and close it through app::close_dialog_by_box.
 */
#include "base/version.hpp"
#include "config/key_mapping.hpp"
#include "tab/shortcuts.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <string>

namespace tarnwick::ui {

namespace {

const ImVec4 kRemoteKeysColour(130 / 255.0f, 95 / 255.0f, 40 / 255.0f, 1.0f);

// Adds one two-column row: the chord in the mono font under id plus "-chord", and the description
// under id itself.
void chord_row(const std::string& id, std::string_view chord, std::string_view description) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    with_mono_font([&] { label(id + "-chord", chord); });
    ImGui::TableNextColumn();
    label(id, description);
}

}  // namespace

void draw_keyboard_shortcuts(bool fn_keys_remote) {
    label("shortcuts-intro", "Application shortcuts use Ctrl+Shift, so Ctrl keys reach the terminal.");
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12, 2.5f));
    if (ImGui::BeginTable("shortcut-help-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        // Row ids carry the table index, so every row gets a distinct id.
        for (std::size_t i = 0; i < tab::SHORTCUT_HELP.size(); ++i)
            chord_row("shortcut-help-" + std::to_string(i), tab::SHORTCUT_HELP[i].chord, tab::SHORTCUT_HELP[i].description);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    // SameLine after EndGroup puts the cursor just right of the first table, at its top.
    // GetItemRectMax still refers to that group, so the line drawn next spans the table's height.
    ImGui::SameLine();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float bottom = ImGui::GetItemRectMax().y;
    ImGui::GetWindowDrawList()->AddLine(top, ImVec2(top.x, bottom), ImGui::GetColorU32(ImGuiCol_Separator));
    // A one-point Dummy steps past the drawn line before the second group starts.
    ImGui::Dummy(ImVec2(1, 0));
    ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9, 2.5f));
    if (ImGui::BeginTable("function-key-help-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        for (const tab::FunctionKeyShortcut& key : tab::FUNCTION_KEY_SHORTCUTS)
            chord_row("function-key-help-" + std::to_string(key.index),
                      config::format_key_chord(key.key, key.ctrl, key.shift, false), key.label);
        // The F10 and Alt rows are added by hand after the listed function keys.
        chord_row("function-key-help-f10", "F10", "Sent to the remote program");
        chord_row("function-key-help-alt", "Alt+F1 … Alt+F12", "Send the plain function key");
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0, 8));
    // The caller supplies fn_keys_remote; show_keyboard_shortcuts takes it from lists.
    if (fn_keys_remote) {
        ImGui::PushStyleColor(ImGuiCol_Text, kRemoteKeysColour);
        note_text("shortcuts-remote-note",
                  "This session sends F1–F10 and F12 to the remote program (Session Options, Input page); F11 is still "
                  "full screen.");
        ImGui::PopStyleColor();
    }
    weak_note("shortcuts-note",
              "The Input page of Session Options can make Ctrl+C and Ctrl+V copy and paste, and can send the function "
              "keys to the remote program. The Key Mappings page adds your own keys; a mapping wins over the function "
              "keys above.");
}

void draw_about(std::optional<app::Dialog>& dialog, bool& close) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(28, 28));
    paint_icon(ImGui::GetWindowDrawList(), at.x, at.y, IconKind::LocalShell, IM_COL32(44, 103, 143, 255), 28);
    ImGui::SameLine();
    ImGui::BeginGroup();
    dialog_heading("about-name", "Tarnwick Terminal");
    label("about-tagline", "A classic, session-oriented terminal");
    label("about-version", "Version " + std::string(base::PROGRAM_VERSION));
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::PushTextWrapPos(0.0f);
    label("about-text",
          "Connect to SSH2, SFTP, Telnet, RLogin, raw TCP, serial ports and local shells in a tabbed workspace. Save "
          "profiles, log sessions, transfer files and customize your terminal.");
    ImGui::Dummy(ImVec2(0, 8));
    label("about-security",
          "SSH and SFTP use the system OpenSSH client; Telnet, RLogin, raw TCP and serial are built in. Passwords are "
          "not stored in the settings file.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 14));
    ImGui::Separator();
    // Assigns the shortcuts dialog to the reference passed in, which show_about binds to
    // state.dialog.
    if (button("about-shortcuts", "Keyboard Shortcuts")) dialog = app::Dialog::KeyboardShortcuts;
    // Close's width is its text plus frame padding on both sides, so the right alignment below is
    // exact.
    const float close_width = ImGui::CalcTextSize("Close").x + ImGui::GetStyle().FramePadding.x * 2;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - close_width);
    if (button("about-close", "Close")) close = true;
}

void show_keyboard_shortcuts(app::AppState& state, const app::DialogLists& lists) {
    bool open = true;
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::KeyboardShortcuts), &open))
        draw_keyboard_shortcuts(lists.fn_keys_remote);
    end_dialog_window();
    // The close box only clears open; close_dialog_by_box is then told which dialog it was.
    if (!open) app::close_dialog_by_box(state, app::Dialog::KeyboardShortcuts);
}

void show_about(app::AppState& state) {
    bool open = true;
    bool close = false;
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::About), &open)) draw_about(state.dialog, close);
    end_dialog_window();
    // Both the close box and the Close button lead to the same close call.
    if (!open || close) app::close_dialog_by_box(state, app::Dialog::About);
}

}  // namespace tarnwick::ui
