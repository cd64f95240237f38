/*
 * Draws the button bar editor dialog, with the list of bars on the left and the selected bar's
 * buttons on the right. Text and action edits change `state.settings.button_bars` directly and
 * only raise `requests.edited`. Structural changes (new or deleted bar, added, moved or removed
 * button) and the window's closing are only recorded in `ButtonBarRequests`.
 * `apply_button_bar_requests` handles them after all widgets are drawn, so no row vanishes in the
 * middle of the loop. `state.selected_button_bar` picks the edited bar and may be out of range.
 */
#include "app/dialogs/button_bars.hpp"
#include "config/key_mapping.hpp"
#include "ui/dialogs/dialog_faces.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace tarnwick::ui {

namespace {

// The 170-wide dummy keeps the column's width even when there are no bars.
void show_bar_list(app::AppState& state, app::ButtonBarRequests& requests) {
    ImGui::BeginGroup();
    const auto& bars = state.settings.button_bars;
    for (std::size_t i = 0; i < bars.size(); ++i)
        if (text_selectable("bar-" + std::to_string(i), static_cast<int>(i), bars[i].name, i == state.selected_button_bar,
                            170))
            state.selected_button_bar = i;
    ImGui::Dummy(ImVec2(170, 6));
    if (button("bar-new", "New bar")) requests.new_bar = true;
    // Delete bar shows only when there is a bar to delete.
    if (!bars.empty()) {
        ImGui::SameLine();
        if (button("bar-delete", "Delete bar")) requests.delete_bar = true;
    }
    ImGui::EndGroup();
}

// The action's combo: its face shows the stored text as is, even one not in the table.
bool action_combo(std::size_t row, std::string& action) {
    // `PushID(row)` gives each row's "##bar-action" combo its own ImGui id, and `id` names it for
    // `record_last_item`. The function returns true when an entry is picked, even if it is the one
    // already stored.
    const std::string id = "bar-action-" + std::to_string(row);
    ImGui::SetNextItemWidth(100);
    ImGui::PushID(static_cast<int>(row));
    const bool opened = ImGui::BeginCombo("##bar-action", action.c_str());
    record_last_item("combo", id, action);
    bool changed = false;
    if (opened) {
        for (const config::ButtonActionInfo& info : config::BUTTON_ACTIONS) {
            const std::string entry(info.id);
            if (selectable(id + "-" + entry, entry, action == entry)) {
                action = entry;
                changed = true;
            }
            // Uses `%.*s` because a `string_view` label carries no terminating null.
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(info.label.size()), info.label.data());
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    return changed;
}

void show_bar_editor(app::AppState& state, app::ButtonBarRequests& requests) {
    ImGui::BeginGroup();
    auto& bars = state.settings.button_bars;
    // Covers an empty list as well as a stale index. `EndGroup` runs before the early return so
    // the group stays paired.
    if (state.selected_button_bar >= bars.size()) {
        dimmed_label("bar-none", "Create a bar to add buttons.");
        ImGui::EndGroup();
        return;
    }
    config::ButtonBar& bar = bars[state.selected_button_bar];
    ImGui::AlignTextToFramePadding();
    label("bar-name-label", "Bar name:");
    ImGui::SameLine();
    if (text_input("bar-name", bar.name, 260)) requests.edited = true;
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
    if (ImGui::BeginTable("bar-buttons", 4, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        bold_label("bar-head-label", "Label");
        ImGui::TableNextColumn();
        bold_label("bar-head-action", "Action");
        ImGui::TableNextColumn();
        bold_label("bar-head-value", "Text to send");
        // The fourth header cell is left empty; it holds the Up and Remove buttons.
        ImGui::TableNextColumn();
        for (std::size_t row = 0; row < bar.buttons.size(); ++row) {
            config::BarButton& b = bar.buttons[row];
            const std::string n = std::to_string(row);
            ImGui::PushID(static_cast<int>(row));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            if (text_input("bar-label-" + n, b.label, 90)) requests.edited = true;
            ImGui::TableNextColumn();
            if (action_combo(row, b.action)) requests.edited = true;
            ImGui::TableNextColumn();
            if (text_input("bar-value-" + n, b.value, 170)) requests.edited = true;
            ImGui::TableNextColumn();
            // The first row has no Up button. Up on row 2 sets `requests.up` to 2.
            if (row > 0) {
                if (button("bar-up-" + n, "Up")) requests.up = row;
                ImGui::SameLine();
            }
            if (button("bar-remove-" + n, "Remove")) requests.remove = row;
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    if (button("bar-add-button", "Add button")) requests.add_button = true;
    // Draws the help line at 12 points, then restores the scale for later widgets.
    ImGui::SetWindowFontScale(12.0f / ImGui::GetFontSize());
    dimmed_label("bar-help", "send sends the text as is; sendline adds Enter. Escapes: \\r \\n \\t \\e \\xHH.");
    ImGui::SetWindowFontScale(1.0f);
    ImGui::EndGroup();
}

}  // namespace

// `open` starts true on each call and is cleared by the close box. Requests are applied even when
// `begin_dialog_window` returns false, so the close still reaches `apply_button_bar_requests`.
void show_button_bars_window(app::AppState& state) {
    bool open = true;
    app::ButtonBarRequests requests;
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::ButtonBars), &open)) {
        ImGui::PushTextWrapPos(0.0f);
        label("bars-intro",
              "Buttons send text or run an action in the active tab. Choose which bar a session shows on its Buttons "
              "page, or for all sessions in Global Options.");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 8));
        show_bar_list(state, requests);
        ImGui::SameLine(0, 6);
        ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
        ImGui::SameLine(0, 6);
        show_bar_editor(state, requests);
    }
    end_dialog_window();
    requests.closed = !open;
    app::apply_button_bar_requests(state, requests);
}

}  // namespace tarnwick::ui
