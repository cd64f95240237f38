#include "app/detached_windows.hpp"

#include <algorithm>

namespace tarnwick::app {

void retain_windows_of_open_tabs(std::vector<DetachedWindow>& windows, const std::vector<std::uint64_t>& tab_ids) {
    std::erase_if(windows, [&](const DetachedWindow& w) { return std::ranges::find(tab_ids, w.tab_id) == tab_ids.end(); });
}

std::vector<std::uint64_t> collect_docking_tab_ids(const std::vector<DetachedWindow>& windows) {
    std::vector<std::uint64_t> ids;
    for (const DetachedWindow& w : windows)
        if (w.dock) ids.push_back(w.tab_id);
    return ids;
}

std::vector<std::uint64_t> collect_main_window_tab_ids(const std::vector<TabEntry>& tabs,
                                                       const std::vector<DetachedWindow>& windows) {
    std::vector<std::uint64_t> ids;
    for (const TabEntry& entry : tabs)
        if (std::ranges::none_of(windows, [&](const DetachedWindow& w) { return w.tab_id == entry.id; }))
            ids.push_back(entry.id);
    return ids;
}

void dock_detached_windows(AppState& state) {
    std::vector<std::uint64_t> open;
    for (const TabEntry& entry : state.tabs) open.push_back(entry.id);
    retain_windows_of_open_tabs(state.detached_windows, open);
    std::vector<std::uint64_t> docking = collect_docking_tab_ids(state.detached_windows);
    if (docking.empty()) return;
    std::erase_if(state.detached_windows, [](const DetachedWindow& w) { return w.dock; });
    auto last = std::ranges::find_if(state.tabs, [&](const TabEntry& e) { return e.id == docking.back(); });
    if (last != state.tabs.end()) state.active_tab = std::size_t(last - state.tabs.begin());
}

std::string detached_window_title(const TabEntry& entry) {
    std::string title = entry.tab ? entry.tab->title : std::string();
    return title + " - Tarnwick Terminal";
}

void request_dock(AppState& state, std::uint64_t tab_id, ToolkitContext& toolkit) {
    for (DetachedWindow& w : state.detached_windows)
        if (w.tab_id == tab_id) w.dock = true;
    toolkit.request_repaint({});
}

}  // namespace tarnwick::app
