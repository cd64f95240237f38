/*
 * Draws the Session Options dialog each frame, with a fixed left column and a fixed right column,
 * then a message, a separator and a row of buttons. The left column holds a heading, the page list
 * and a line saying what is edited. The right column is a scroll area that shows the selected
 * page's body. The selected index lives in editor.page. page_list changes it before the body is
 * drawn, so a click shows the new page in the same frame. Each body draws on editor.profile
 * through an OptionsPageFrame that also carries the state, toolkit, context and input. The pressed
 * button is returned as an OptionsResult, with the close box counted as Cancel, and acting on it
 * is left to the caller.
 */
#include "app/dialogs/dialogs_pass.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/platform/window.hpp"
#include "ui/session_options/options_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace tarnwick::ui {

using app::OptionsButton;
using app::OptionsPageId;

namespace {

// Small-text size, used both for the font scale and for the room left below the page list.
constexpr float kSmallPoints = 11.0f;

ImFont* face(UiFont which) {
    ImFont* font = ui_font(which);
    return font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : nullptr;
}

// The list of pages; a click selects its page at once, so what is drawn after it in this frame
// already shows that page.
void page_list(std::size_t& page) {
    // Rows sit 2 apart vertically.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
    for (std::size_t i = 0; i < app::kOptionsPages.size(); ++i) {
        const app::OptionsPage& row = app::kOptionsPages[i];
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        // An 18-point icon plus 5 above and 5 below, so each row is 28 high.
        const float height = 18 + 5 + 5;
        // The per-row id keeps the same "page" button name apart across rows.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("page", ImVec2(width, height))) page = i;
        ImGui::PopID();
        const ImVec2 after = ImGui::GetCursorScreenPos();
        const bool selected = page == i;
        // The highlight is drawn before the label so it sits behind the icon and text.
        if (selected)
            ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + height), IM_COL32(218, 231, 242, 255),
                                                      4.0f);
        // Moves inward 8 plus 14 per level, and down 5 to centre the 18-point row.
        ImGui::SetCursorScreenPos(ImVec2(at.x + 8 + 14.0f * row.level, at.y + 5));
        draw_options_page_row(row.name, row.level, row.icon, selected);
        ImGui::SetCursorScreenPos(after);
        // The zero-size Dummy submits an item at the restored cursor, so the layout treats that as
        // the end of the row.
        ImGui::Dummy(ImVec2(0, 0));
    }
    ImGui::PopStyleVar();
}

const char* context_line(const app::SessionOptionsEditor& editor) {
    // Defaults take precedence. Two or more ids mean a multi-session edit. Otherwise, including
    // zero ids, one profile is edited.
    if (editor.editing_defaults) return "Defaults for new sessions";
    if (editor.edit_ids.size() > 1) return "Changes apply to every selected session";
    return "Settings for this saved profile";
}

void small_text(std::string_view id, std::string_view text, bool strong, const ImVec4& colour) {
    if (strong) ImGui::PushFont(face(UiFont::Bold));
    // The scale is per window, so it is reset after the label or later items would shrink too.
    ImGui::SetWindowFontScale(kSmallPoints / ImGui::GetFontSize());
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    label(id, text);
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
    if (strong) ImGui::PopFont();
}

}  // namespace

void show_session_options(OptionsPageFrame& frame, std::size_t page) {
    // Any index above 17 is drawn as index 17.
    switch (static_cast<OptionsPageId>(std::min<std::size_t>(page, 17))) {
    case OptionsPageId::Connection: connection_page(frame); break;
    case OptionsPageId::Ssh2: ssh2_page(frame); break;
    case OptionsPageId::Forwarding: forwarding_page(frame); break;
    case OptionsPageId::LocalShell: local_shell_page(frame); break;
    case OptionsPageId::Serial: serial_page(frame); break;
    case OptionsPageId::Telnet: telnet_page(frame); break;
    case OptionsPageId::Rlogin: rlogin_page(frame); break;
    case OptionsPageId::Rdp: rdp_page(frame); break;
    case OptionsPageId::Logon: logon_page(frame); break;
    case OptionsPageId::Buttons: buttons_page(frame); break;
    case OptionsPageId::Terminal: terminal_page(frame); break;
    case OptionsPageId::Appearance: appearance_page(frame); break;
    case OptionsPageId::Input: input_page(frame); break;
    case OptionsPageId::Behaviour: behaviour_page(frame); break;
    case OptionsPageId::Logging: logging_page(frame); break;
    case OptionsPageId::FileTransfer: file_transfer_page(frame); break;
    case OptionsPageId::Highlighting: highlighting_page(frame); break;
    case OptionsPageId::KeyMappings: key_mappings_page(frame); break;
    }
}

app::OptionsResult show_session_options_window(app::AppState& state, app::ToolkitContext& toolkit,
                                               const app::OptionsPageContext& context,
                                               std::vector<tab::InputEvent>* input) {
    app::SessionOptionsEditor& editor = state.options_editor;
    app::OptionsResult result;
    // The close box clears this flag.
    bool open = true;
    // The columns and the button row fill the fixed window; nothing scrolls but the columns.
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::SessionOptions), &open,
                            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        // Left column: heading, page list, what the dialog edits. The list takes what the
        // heading and the context line leave of the column, at most 420.
        ImGui::BeginChild("options-left", ImVec2(178, 470), false, ImGuiWindowFlags_NoScrollbar);
        gap(4);
        small_text("options-heading", "SESSION SETTINGS", true, ImVec4(160 / 255.0f, 160 / 255.0f, 160 / 255.0f, 1));
        gap(6);
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        // Room for the gap, the 11-point context line and three spacings. With ItemSpacing.y of 4
        // this is 31, so 440 points left gives a 409-high list.
        const float below = 8 + kSmallPoints + 3 * spacing;
        const float list_height = std::min(420.0f, ImGui::GetContentRegionAvail().y - below);
        ImGui::BeginChild("page-list", ImVec2(178, list_height));
        page_list(editor.page);
        ImGui::EndChild();
        gap(8);
        small_text("options-context", context_line(editor), false, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
        ImGui::SameLine();
        // Right column: one scroll area per page, so each page keeps its scroll position.
        const std::string body_id = "options-page-" + std::to_string(editor.page);
        ImGui::BeginChild(body_id.c_str(), ImVec2(540, 470));
        // Registers the right panel's 540×470 rectangle with the page's name. The index is clamped
        // as in show_session_options.
        record_area("panel", "options-page", app::Rect{ImGui::GetWindowPos().x, ImGui::GetWindowPos().y, 540, 470},
                    app::kOptionsPages[std::min<std::size_t>(editor.page, 17)].name);
        // Page bodies edit editor.profile in place; nothing is applied until the caller acts on
        // the result.
        OptionsPageFrame frame{editor.profile, context, state, toolkit, input};
        show_session_options(frame, editor.page);
        ImGui::EndChild();

        // The rest is spaced by its own gaps alone, so the button row fits the fixed height.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
        // The message shows only while it is non-empty.
        if (!editor.message.empty()) dialog_message("options-message", editor.message);
        gap(6);
        ImGui::Separator();
        gap(4);
        ImGui::PopStyleVar();

        // Delete and Connect are offered only for a single saved profile, never for defaults or
        // for several sessions.
        const bool one_session = !editor.editing_defaults && editor.edit_ids.size() < 2;
        const float row_y = ImGui::GetCursorPosY();
        // Delete sits at the left of the row and is disabled while editor.editing_id tests false.
        if (one_session && button("options-delete", "Delete…", 0, 28, !editor.editing_id)) result = OptionsButton::Delete;
        const ImGuiStyle& style = ImGui::GetStyle();
        // Buttons are placed right to left from the content edge, all at row_y. With a right edge
        // of 720, OK goes at 644, and with 8 of spacing Connect goes at 550.
        float right = ImGui::GetWindowContentRegionMax().x;
        right -= 76;
        ImGui::SetCursorPos(ImVec2(right, row_y));
        if (button("options-ok", "OK", 76, 28)) result = OptionsButton::Ok;
        if (one_session) {
            right -= style.ItemSpacing.x + 86;
            ImGui::SetCursorPos(ImVec2(right, row_y));
            if (button("options-connect", "Connect", 86, 28)) result = OptionsButton::Connect;
        }
        // Cancel's width is its text plus frame padding on both sides, which matches an auto-sized
        // button.
        right -= style.ItemSpacing.x + ImGui::CalcTextSize("Cancel").x + style.FramePadding.x * 2;
        ImGui::SetCursorPos(ImVec2(right, row_y));
        if (button("options-cancel", "Cancel", 0, 28)) result = OptionsButton::Cancel;
    }
    // Called whatever begin_dialog_window returned, as ImGui's Begin/End pairing needs.
    end_dialog_window();
    // A closed window overrides any button pressed in the same frame.
    if (!open) result = OptionsButton::Cancel;
    return result;
}

}  // namespace tarnwick::ui
