// The bookkeeping of tabs shown in native windows of their own: which windows remain, which
// go back to the main window, and what each window is called.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app {

inline constexpr const char* kNoMoreWindows = "Tabs cannot be moved to new windows on this system";
inline constexpr float kDetachedMinWidth = 420.0f;
inline constexpr float kDetachedMinHeight = 260.0f;

// Removes, keeping the order of the rest, every window whose tab is not in `tab_ids`.
void retain_windows_of_open_tabs(std::vector<DetachedWindow>& windows, const std::vector<std::uint64_t>& tab_ids);
// The tab ids of the windows whose `dock` flag is set, in list order.
std::vector<std::uint64_t> collect_docking_tab_ids(const std::vector<DetachedWindow>& windows);
// The ids of the tabs that have no window of their own, in tab order.
std::vector<std::uint64_t> collect_main_window_tab_ids(const std::vector<TabEntry>& tabs,
                                                       const std::vector<DetachedWindow>& windows);

// Run by the main frame first: windows of closed tabs disappear; windows marked to dock go, the
// last docked tab becoming the active one (shown in the first empty pane); an active tab that
// has a window of its own gives way to the tab last active in the main window, else to the next
// one there (past the end when every tab is detached). True when a tab docked (the main window
// then comes to the front).
bool dock_detached_windows(AppState& state);

// Brings the window of `tab_id` to the front; false when the tab has none.
bool focus_detached_window(const AppState& state, ToolkitContext& toolkit, std::uint64_t tab_id);

// "{tab title} - {remote title} - Tarnwick Terminal", or without the remote title when the
// remote program set none or the session ignores it.
std::string detached_window_title(const TabEntry& entry);

// Moves the tab at `index` into a window of its own; `drop` is where it was dropped, in physical
// screen pixels. Refusals go to the status message.
void detach_tab(AppState& state, std::size_t index, std::optional<Point> drop = std::nullopt);

// A position kept only when it lies on one of the monitors' work areas (with none known, any
// position stands): a window is never opened or moved off every screen.
std::optional<Point> position_on_monitors(std::optional<Point> position, const std::vector<Rect>& work_areas);

// One frame's check of a window that should end up at its `target_position`: `outer` is its
// outer rectangle in points (none when the window system does not say), `scale` its pixels per
// point. Returns where to move the window's outer corner, in points, or none when the target
// was reached or given up (after five checks), which clears it.
std::optional<Point> position_correction(DetachedWindow& window, const std::optional<Rect>& outer, float scale);

// Whether a point of the dock handle's drag, in the detached window's points, lies over the
// main window's tab strip (10 pixels above and below count), or over the whole main window
// when it shows no tab strip. `window_inner` is the detached window's inner rectangle in points.
bool over_dock_target(Point pointer, const Rect& window_inner, float window_scale, const AppState& state);

// The size label of a detached window's bar: "024 Rows, 080 Cols" for a terminal; for a remote
// desktop the system program, its size or its host and port.
std::string detached_size_label(const TabEntry& entry);

// Which dialog is open, for the rule that a dialog belongs to the window it was opened from.
struct DialogSnapshot {
    std::optional<Dialog> dialog;
    bool key_pair_form = false;
    bool confirmation = false;
    bool operator==(const DialogSnapshot&) const = default;
};
DialogSnapshot dialog_snapshot(const AppState& state);
// After a frame of the window showing `window_tab` (none: the main window): with no dialog
// open nobody owns it; one that opened, closed or changed in this frame belongs to that window.
void settle_dialog_owner(AppState& state, const DialogSnapshot& before, std::optional<std::uint64_t> window_tab);

// Marks the window of `tab_id` to dock (its close box, its dock button); the main window
// carries it out in its next frame.
void request_dock(AppState& state, std::uint64_t tab_id, ToolkitContext& toolkit);

// Marks every detached window to dock (the Window menu's command, the no-session view's button);
// with none, says so in the status bar.
void request_dock_all(AppState& state, ToolkitContext& toolkit);

}  // namespace tarnwick::app
