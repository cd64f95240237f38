// The update window, titled "Tarnwick Terminal Updates": what the update checker is doing or
// found, the notification setting and the buttons that fit. The frame carries out what was
// pressed after the window is drawn.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "app/update_window.hpp"

namespace tarnwick::ui {

inline constexpr const char* kUpdateWindowTitle = "Tarnwick Terminal Updates";

// Draws the window while there is an update status, then has its results carried out.
void show_update_window(app::AppState& state, app::ToolkitContext& toolkit);

// Pieces of the window's body.
void draw_update_checking();
void draw_update_installing(const std::string& version);
void draw_update_notes(const config::Release& release, app::InstallKind kind);
void draw_update_buttons(const app::UpdateStatus& status, app::UpdateWindowResult& result);

}  // namespace tarnwick::ui
