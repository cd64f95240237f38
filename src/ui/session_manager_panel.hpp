// The Session Manager panel: its header, the search field, the list of saved sessions by
// folder (only the rows in view are laid out, so thousands of sessions cost little), and its
// button row.
#pragma once

#include "app/app_state.hpp"
#include "app/session_menus.hpp"
#include "ui/panel_layout.hpp"

#include <optional>
#include <vector>

namespace tarnwick::ui {

struct SessionManagerResult {
    std::vector<config::SessionProfile> sessions_to_open;  // double-clicked, in order
    bool hide = false;         // "Hide Session Manager"
    bool new_session = false;  // "New Session" and "New…"
    bool connect = false;      // "Connect"
    bool edit = false;         // "Edit…"
    bool remove = false;       // "Delete"
    // An entry chosen in a context menu; carried out after the panel.
    std::optional<app::SessionMenuRequest> session_menu;
    std::optional<app::FolderMenuRequest> folder_menu;
};

inline constexpr float kManagerSplitterWidth = 6;

// Draws the panel inside `r`; dragging its right edge sets `manager_width` (170 to 360).
SessionManagerResult draw_session_manager(app::AppState& state, const Rect& r);

}  // namespace tarnwick::ui
