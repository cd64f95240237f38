/*
 * Filters the palette's fixed command table by label, runs a chosen row by its operation, and
 * closes the palette once a row is picked. Most rows forward to run_menu_command; the rest upload
 * with Zmodem, toggle the command window, dock tabs or toggle full screen.
 */
#include "app/dialogs/command_palette.hpp"

#include "app/detached_windows.hpp"
#include "app/menu_commands.hpp"
#include "app/terminal_actions.hpp"
#include "base/utf8.hpp"

namespace tarnwick::app {

std::vector<std::size_t> palette_matches(std::string_view filter) {
    // Both sides are lower-cased, so "find" lists "Find", "Find Next" and "Find Previous".
    const std::string needle = base::to_lower_full(filter);
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < PALETTE_COMMANDS.size(); ++i)
        if (needle.empty() || base::to_lower_full(PALETTE_COMMANDS[i].label).find(needle) != std::string::npos)
            rows.push_back(i);
    return rows;
}

void dock_from_dialog_window(AppState& state, ToolkitContext& toolkit) {
    if (state.dialog_window) request_dock(state, *state.dialog_window, toolkit);
    else request_dock_all(state, toolkit);
}

void run_palette_command(AppState& state, ToolkitContext& toolkit, std::string_view label) {
    for (const PaletteCommand& row : PALETTE_COMMANDS) {
        if (row.label != label) continue;
        switch (row.op) {
        case PaletteOp::Menu: run_menu_command(row.command, state, toolkit); break;
        case PaletteOp::SendZmodem: upload_with_zmodem(state, toolkit); break;
        case PaletteOp::ToggleCommandWindow: state.settings.show_command = !state.settings.show_command; break;
        case PaletteOp::DockTab: dock_from_dialog_window(state, toolkit); break;
        case PaletteOp::FullScreen:
            toolkit.toggle_full_screen(state.dialog_window ? detached_viewport_id(*state.dialog_window) : std::string());
            break;
        }
        // Labels in the table are all distinct, so only the first match can run.
        return;
    }
}

void apply_command_palette(AppState& state, ToolkitContext& toolkit, bool open, std::optional<std::string> chosen) {
    if (!open) {
        if (state.dialog == Dialog::CommandPalette) state.dialog.reset();
        return;
    }
    if (!chosen) return;
    // The palette is reset before the command runs, so a dialog that the command opens is not
    // closed by this reset.
    state.palette_filter.clear();
    state.dialog.reset();
    run_palette_command(state, toolkit, *chosen);
}

}  // namespace tarnwick::app
