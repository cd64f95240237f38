// The bookkeeping of tabs shown in native windows of their own: which windows remain, which
// go back to the main window, and what each window is called.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::app {

inline constexpr float kDetachedMinWidth = 420.0f;
inline constexpr float kDetachedMinHeight = 260.0f;

// Removes, keeping the order of the rest, every window whose tab is not in `tab_ids`.
void retain_windows_of_open_tabs(std::vector<DetachedWindow>& windows, const std::vector<std::uint64_t>& tab_ids);
// The tab ids of the windows whose `dock` flag is set, in list order.
std::vector<std::uint64_t> collect_docking_tab_ids(const std::vector<DetachedWindow>& windows);
// The ids of the tabs that have no window of their own, in tab order.
std::vector<std::uint64_t> collect_main_window_tab_ids(const std::vector<TabEntry>& tabs,
                                                       const std::vector<DetachedWindow>& windows);

// Run by the main frame first: windows of closed tabs disappear; windows marked to dock go and
// the last docked tab becomes the active one.
void dock_detached_windows(AppState& state);

// "{tab title} - Tarnwick Terminal".
std::string detached_window_title(const TabEntry& entry);

// Marks the window of `tab_id` to dock (its close box, its dock button); the main window
// carries it out in its next frame.
void request_dock(AppState& state, std::uint64_t tab_id, ToolkitContext& toolkit);

}  // namespace tarnwick::app
