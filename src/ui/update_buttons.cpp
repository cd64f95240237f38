/*
 * Draws the two button pairs of the update window; a press only writes into the caller's
 * `install`, `close` or `restart`, and acting on it is left to the caller.
 */
#include "ui/update_buttons.hpp"

#include "ui/widgets.hpp"

#include <imgui.h>

namespace tarnwick::ui {

void draw_update_offer_buttons(const config::Release& offered, std::optional<config::Release>& install, bool& close) {
    if (button("update-now", "Update Now")) install = offered;
    ImGui::SameLine();
    if (button("update-not-now", "Not Now")) close = true;
}

void draw_restart_buttons(bool& restart, bool& close) {
    if (button("update-restart-now", "Restart Now")) restart = true;
    ImGui::SameLine();
    if (button("update-later", "Later")) close = true;
}

}  // namespace tarnwick::ui
