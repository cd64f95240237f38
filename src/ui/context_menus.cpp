#include "ui/context_menus.hpp"

#include <imgui.h>

namespace tarnwick::ui {

void draw_terminal_context_menu(std::vector<tab::TerminalAction>& actions) {
    if (!ImGui::BeginPopup(kTerminalContextPopup)) return;
    if (ImGui::MenuItem("Copy")) actions.push_back(tab::CopySelection{});
    if (ImGui::MenuItem("Paste")) actions.push_back(tab::Paste{});
    if (ImGui::MenuItem("Select All")) actions.push_back(tab::SelectAll{});
    ImGui::Separator();
    if (ImGui::MenuItem("Find…")) actions.push_back(tab::Find{});
    if (ImGui::MenuItem("Clear Screen and Scrollback")) actions.push_back(tab::ClearScrollback{});
    ImGui::EndPopup();
}

}  // namespace tarnwick::ui
