// The Activity pane: a resizable bottom panel showing the output log that scripts and the
// application write, error entries in red, with Hide, Clear and Copy All, a mouse selection
// that Ctrl+C and the context menu copy while the pointer is over the pane.
#pragma once

#include "app/app_state.hpp"
#include "app/menu_entries.hpp"
#include "app/toolkit.hpp"
#include "tab/input_event.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::ui {

inline constexpr app::Rgb8 kActivityErrorText{180, 45, 40};

// What the pane's widgets asked for in one frame, carried out after the panel.
struct ScriptOutputResult {
    bool hide_clicked = false;
    bool clear_clicked = false;
    std::optional<std::string> copy_text;
    // Not reported, no selection (an empty text), or the selected text.
    std::optional<std::string> pane_selection;
};

// The title row with Hide, Clear and Copy All.
void draw_script_output_header(const app::AppState& state, ScriptOutputResult& result);
// The text area filling the rest of the panel.
void draw_script_output_text(app::AppState& state, ScriptOutputResult& result);
// The panel's body inside `panel` (which includes the top edge that resizes it).
ScriptOutputResult draw_script_output_pane(app::AppState& state, const app::Rect& panel);
// After the panel, in order: the pointer over it, a copy request over a selection taken from
// `input` (so the terminal never sees it), the clipboard, Clear, Hide.
void finish_script_output_pane(app::AppState& state, app::ToolkitContext& toolkit, const app::Rect& panel,
                               ScriptOutputResult result, std::vector<tab::InputEvent>& input);

}  // namespace tarnwick::ui
