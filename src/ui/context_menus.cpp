/*
 * Draws the terminal context menu's five items, with a separator after Select All. Each chosen
 * item appends its action to `actions`, and every item is traced under "terminal-menu/" plus its
 * text, with its hover and chosen state.
 */
#include "ui/context_menus.hpp"

#include "ui/widgets.hpp"

#include <imgui.h>

#include <string>

namespace tarnwick::ui {

namespace {

// One item, traced as "terminal-menu/<text>".
void item(const char* text, tab::TerminalAction action, std::vector<tab::TerminalAction>& actions) {
    const bool chosen = ImGui::MenuItem(text);
    if (chosen) actions.push_back(std::move(action));
    record_last_item("menu-item", std::string("terminal-menu/") + text, text, {ImGui::IsItemHovered(), false, chosen});
}

}  // namespace

void draw_terminal_context_menu(std::vector<tab::TerminalAction>& actions) {
    item("Copy", tab::CopySelection{}, actions);
    item("Paste", tab::Paste{}, actions);
    item("Select All", tab::SelectAll{}, actions);
    ImGui::Separator();
    item("Find…", tab::Find{}, actions);
    item("Clear Screen and Scrollback", tab::ClearScrollback{}, actions);
}

}  // namespace tarnwick::ui
