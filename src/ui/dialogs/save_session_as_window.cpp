/*
 * Draws the Save Session As dialog, which stores the connection of the tab chosen when the dialog
 * opened under a name typed here. If that tab no longer exists, the dialog offers only a Close
 * button.
 */
#include "app/session_actions.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

namespace tarnwick::ui {

void show_save_session_as(app::AppState& state) {
    bool open = true;
    bool save = false;
    bool close = false;
    // The session saved is the tab's that was active when the dialog opened.
    const bool has_tab = state.save_as_tab && app::find_tab(state, *state.save_as_tab);
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::SaveSessionAs), &open)) {
        label("save-as-intro", "Save the current connection as a reusable profile:");
        ImGui::Dummy(ImVec2(0, 8));
        // The name field edits `state.save_as_name` in place, so the typed text survives from
        // frame to frame.
        if (has_tab) {
            ImGui::AlignTextToFramePadding();
            label("save-as-name-label", "Session name:");
            ImGui::SameLine();
            text_input("save-as-name", state.save_as_name, 260);
            ImGui::Dummy(ImVec2(0, 8));
            save = button("save-as-save", "Save");
            ImGui::SameLine();
            close = button("save-as-cancel", "Cancel");
        } else {
            label("save-as-none", "There is no active session.");
            close = button("save-as-close", "Close");
        }
    }
    end_dialog_window();
    // Saving is attempted only when Save was clicked, and it runs after the window has ended.
    const bool saved = save && app::save_session_as(state);
    // A failed save leaves the dialog open so the name can be changed; closing, cancelling or a
    // successful save resets `state.dialog`.
    if (!open || close || saved) state.dialog.reset();
}

}  // namespace tarnwick::ui
