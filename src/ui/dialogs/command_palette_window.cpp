/*
 * Draws the command palette: a filter field that takes the keyboard focus, then a list of the
 * commands matching the filter, each with its key chord in a dimmed monospaced face at the right.
 * draw_command_palette returns the label of a clicked row, or of the first row on Enter.
 * show_command_palette frames it in a dialog and passes that label and the close box's state to
 * app::apply_command_palette.
 */
#include "app/dialogs/command_palette.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>

namespace tarnwick::ui {

namespace {

constexpr float kListHeight = 360;
constexpr float kRowWidth = 440;

}  // namespace

std::optional<std::string> draw_command_palette(std::string& filter, std::vector<tab::InputEvent>& input) {
    std::optional<std::string> chosen;
    focus_field_unless_busy("palette-filter");
    hinted_text_input("palette-filter", filter, "Type a command", 450);
    ImGui::Dummy(ImVec2(0, 8));
    const std::vector<std::size_t> rows = app::palette_matches(filter);
    const float row_height = ImGui::GetTextLineHeightWithSpacing();
    // The list is as high as its rows plus the window's padding, capped by kListHeight below: 30
    // rows of 20 pixels ask for 600 and get 360 with a scroll bar. An empty list asks for 1,
    // because a child height of 0 would fill the space left in the window.
    const float content = rows.empty() ? 1.0f : row_height * static_cast<float>(rows.size()) + ImGui::GetStyle().WindowPadding.y;
    ImGui::BeginChild("palette-list", ImVec2(0, std::min(content, kListHeight)), false);
    for (std::size_t index : rows) {
        const app::PaletteCommand& row = app::PALETTE_COMMANDS[index];
        const std::string id = "palette-row-" + std::to_string(index + 1);
        const float start = ImGui::GetCursorPosX();
        if (selectable(id, row.label, false)) chosen = std::string(row.label);
        if (!row.chord.empty()) {
            const float width = ImGui::CalcTextSize(row.chord.data(), row.chord.data() + row.chord.size()).x;
            // Right-aligns the chord at kRowWidth from the row's start: a 60-pixel chord starts at
            // start + 380.
            ImGui::SameLine(start + kRowWidth - width);
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
            with_mono_font([&] { label(id + "-chord", row.chord); });
            ImGui::PopStyleColor();
        }
    }
    ImGui::EndChild();
    // Enter runs the first row listed, over a row clicked in the same frame.
    if (app::take_enter_press(input) && !rows.empty()) chosen = std::string(app::PALETTE_COMMANDS[rows.front()].label);
    return chosen;
}

void show_command_palette(app::AppState& state, app::ToolkitContext& toolkit, std::vector<tab::InputEvent>& input) {
    bool open = true;
    std::optional<std::string> chosen;
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::CommandPalette), &open))
        chosen = draw_command_palette(state.palette_filter, input);
    end_dialog_window();
    app::apply_command_palette(state, toolkit, open, std::move(chosen));
}

}  // namespace tarnwick::ui
