/*
 * Draws the menu bar in the top panel as a compact, vertically centred ImGui menu bar with one
 * menu per entry of app::kMenuTitles. Each open popup lists the entries that app::menu_items works
 * out from the state and from the MenuFacts gathered once per frame. Every title and entry is
 * recorded for the trace under a "menu:" id. A check entry flips its state flag in place, while an
 * ordinary entry's command runs through app::run_menu_command only after its popup is fully drawn.
 */
#include "ui/menu_bar.hpp"

#include "app/menu_commands.hpp"
#include "app/menu_entries.hpp"
#include "ui/bar_widgets.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

namespace tarnwick::ui {

namespace {

const ImVec2 kPopupPadding(8, 6);

void draw_separator() {
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::Separator();
}

// Draws the open menu's entries; the clicked entry's command, if any.
// Traced as "menu:<title>/<label>".
std::string entry_id(std::size_t menu, const app::MenuItem& item) {
    // For a title T and an entry labelled L the id is "menu:T/L"; it uses the entry's label, not
    // its displayed text.
    return "menu:" + std::string(app::kMenuTitles[menu]) + "/" + item.label;
}

// Draws menu m's popup with the outside style's padding and spacing restored, then runs the one
// command clicked, if any.
void draw_menu(std::size_t menu, app::AppState& state, app::ToolkitContext& toolkit, const app::MenuFacts& facts,
               const ImGuiStyle& outside) {
    // The popup keeps the interface's spacing, not the bar's compact one.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, outside.FramePadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, outside.ItemSpacing);
    const std::vector<app::MenuItem> items = app::menu_items(menu, state, facts);
    std::optional<app::MenuCommand> clicked;
    for (const app::MenuItem& item : items) {
        switch (item.kind) {
        case app::MenuItem::Kind::Separator: draw_separator(); break;
        case app::MenuItem::Kind::Check: {
            // The flag changes at once, so later panels of this frame already follow it.
            bool& flag = app::menu_flag(state, item.flag);
            const bool clicked_box = ImGui::MenuItem(item.text.c_str(), nullptr, &flag);
            record_last_item("menu-check", entry_id(menu, item), item.text,
                             {ImGui::IsItemHovered(), false, clicked_box, flag, false});
            break;
        }
        case app::MenuItem::Kind::Entry:
            ImGui::BeginDisabled(!item.enabled);
            // A disabled entry never yields a command, even if ImGui reports a click; the same
            // value is traced as the entry's clicked state.
            const bool chosen = ImGui::MenuItem(item.text.c_str()) && item.enabled;
            if (chosen) clicked = item.command;
            ImGui::EndDisabled();
            record_last_item("menu-item", entry_id(menu, item), item.text,
                             {ImGui::IsItemHovered(), false, chosen, false, !item.enabled});
            break;
        }
    }
    ImGui::PopStyleVar(2);
    // Runs after the loop and after the style pops, so every entry of this frame is drawn against
    // the same state, and at most one command runs per frame.
    if (clicked) app::run_menu_command(*clicked, state, toolkit);
}

}  // namespace

void draw_menu_bar_row(app::AppState& state, app::ToolkitContext& toolkit, const Rect& r) {
    // A copy taken before any push, so it still holds the interface's own padding and spacing for
    // draw_menu to put back inside the popups.
    const ImGuiStyle outside = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(1, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, ImVec4(0, 0, 0, 0));
    // Centres the bar's frame height in r: with r.h 26 and a frame height of 20, top is 3 and the
    // row is 23 high from r.y + 3; a frame taller than r leaves top at 0.
    const float top = std::max(0.0f, (r.h - ImGui::GetFrameHeight()) / 2);
    const Rect row{r.x, r.y + top, r.w, r.h - top};
    if (begin_panel("##menu-bar", row, ImVec2(4, 0), ImGuiWindowFlags_MenuBar) && ImGui::BeginMenuBar()) {
        // Worked out once per frame and shared by every menu's popup.
        const app::MenuFacts facts = app::menu_facts(state);
        // The popups take the padding of ordinary windows, not the main window's none.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kPopupPadding);
        for (std::size_t m = 0; m < app::kMenuTitles.size(); ++m) {
            const std::string title(app::kMenuTitles[m]);
            // The title's place, traced before its popup (if open) takes over the last item.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 size = ImGui::CalcTextSize(title.c_str());
            // The traced width is the title's text plus the item spacing in force for the bar.
            record_area("menu", "menu:" + title,
                        Rect{at.x, at.y, size.x + ImGui::GetStyle().ItemSpacing.x, ImGui::GetFrameHeight()}, title);
            if (ImGui::BeginMenu(title.c_str())) {
                draw_menu(m, state, toolkit, facts, outside);
                ImGui::EndMenu();
            }
        }
        ImGui::PopStyleVar();
        ImGui::EndMenuBar();
    }
    end_panel();
    ImGui::PopStyleColor();
    // Matches the three style variables and the one colour pushed at the start of the function.
    ImGui::PopStyleVar(3);
}

}  // namespace tarnwick::ui
