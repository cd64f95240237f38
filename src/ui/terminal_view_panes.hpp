// The main window's pane area: the split-pane tree laid out, its dividers, and in each pane the
// terminal view of the tab it shows (or the empty-pane notice), with the per-frame rules that
// keep panes, focus and the active tab in step.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "tab/input_event.hpp"
#include "ui/panel_layout.hpp"

#include <optional>
#include <vector>

namespace tarnwick::ui {

struct PaneRect {
    std::optional<uint64_t> tab;
    uint64_t pane_id = 0;
    Rect rect;
    bool operator==(const PaneRect&) const = default;
};

// The leaves' rectangles in leaf order; dividers 6 points thick take their share of each split.
std::vector<PaneRect> layout_panes(const app::PaneNode& tree, const Rect& area);

// Before drawing: panes showing a tab that is gone or detached get a tab no pane shows (or none),
// the focus moves to a pane that exists, and a newly active tab shows in a pane that gets the
// focus.
void sync_panes(app::AppState& state);

// What the pane area shows while no tab is in the main window: the notice, the Quick Connect
// button and, with `detached` windows open, the button that docks them all.
void show_no_session_view(const Rect& area, app::AppState& state, app::ToolkitContext& toolkit, size_t detached);

// Draws the panes (after `sync_panes`) and carries out the frame's rules after drawing; gives the
// focused pane's terminal actions with the id of the tab they belong to.
std::optional<app::PaneTerminalActions> show_pane_area(app::AppState& state, app::ToolkitContext& toolkit,
                                                       const Rect& area, std::vector<tab::InputEvent>* events,
                                                       tab::KeyModifiers modifiers);

}  // namespace tarnwick::ui
