/*
 * Draws the Run Script dialog once per frame. A result waiting for this form in the chooser first
 * becomes the script path. The path and argument fields edit the script host's dialog fields
 * directly. Closing and running are acted on only after the window has been ended.
 */
#include "app/chooser.hpp"
#include "app/script_host.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

namespace tarnwick::ui {

void show_run_script(app::AppState& state, app::ToolkitContext& toolkit) {
    script::ScriptHost& host = state.script_host;
    bool open = true;
    bool run = false;
    // Only the first entry of a finished choice is used, even if the chooser returned several.
    if (auto chosen = app::take_form_choice(state, app::ChooserForm::RunScript, state.run_script_serial, "script"))
        app::take_chosen_script(state, chosen->front());
    // Everything inside this block only sets flags or edits host fields; the actions that follow
    // depend on those flags and run outside the window.
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::RunScript), &open)) {
        label("run-script-intro", "Run a Python (.py) or Lua (.lua) script in the active tab.");
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::AlignTextToFramePadding();
        label("run-script-path-label", "Script:");
        ImGui::SameLine(90);
        text_input("run-script-path", host.dialog_path, 340);
        ImGui::SameLine();
        // The last argument passes the chooser's busy state, so a second browse cannot start while
        // one is still pending.
        if (button("run-script-browse", "Browse…", 0, 0, app::chooser_busy(state))) app::browse_for_script(state, toolkit);
        ImGui::AlignTextToFramePadding();
        label("run-script-args-label", "Arguments:");
        ImGui::SameLine(90);
        hinted_text_input("run-script-args", host.dialog_args, "optional; quote arguments with spaces", 340);
        // Any error left by an earlier run attempt stays in the dialog until the host clears
        // `dialog_error`.
        if (!host.dialog_error.empty()) dialog_message("run-script-message", host.dialog_error);
        ImGui::Dummy(ImVec2(0, 8));
        weak_note("run-script-note",
                  "Scripts use the tarnwick module (scripts written for Gorsell Terminal's gorsell module, and "
                  "SyncTERM-Lua scripts, also run). Output appears in the Activity pane.");
        ImGui::Separator();
        run = button("run-script-run", "Run", 80, 28);
    }
    // This is called whatever begin_dialog_window returned, so the window's begin and end stay
    // paired.
    end_dialog_window();
    // Closing the window takes precedence, so a Run click in the same frame as a close is dropped.
    if (!open) app::close_dialog_by_box(state, app::Dialog::RunScript);
    else if (run) app::run_script_from_dialog(state);
}

}  // namespace tarnwick::ui
