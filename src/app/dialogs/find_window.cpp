/*
 * Applies the Find window's outcome after drawing: a step searches first, then a close clears the
 * dialog and the active flag; find_result reports whether a match is held.
 */
#include "app/dialogs/find_window.hpp"

#include "app/session_actions.hpp"
#include "app/terminal_actions.hpp"

namespace tarnwick::app {

void apply_find_window(AppState& state, FindStep step, bool close) {
    if (step != FindStep::None) find_in_active_tab(state, step == FindStep::Forward);
    if (!close) return;
    if (state.dialog == Dialog::Find) state.dialog.reset();
    state.find_active = false;
}

std::optional<bool> find_result(AppState& state) {
    if (!state.find_active) return std::nullopt;
    const TabEntry* entry = active_entry(state);
    return entry && entry->view.find_match.has_value();
}

}  // namespace tarnwick::app
