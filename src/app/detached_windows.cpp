/*
 * Keeps the list of detached tab windows in step with the tab list and with the main window's
 * active tab. Actions only mark windows to dock or append one; dock_detached_windows later removes
 * stale and marked windows and repairs active_tab so it never points at a detached tab. The other
 * helpers work out per-frame geometry (where a dropped window should move, whether a drag is over
 * the dock target) and the window titles and size labels. Dialog ownership is settled by comparing
 * snapshots taken before and after a window's frame.
 */
#include "app/detached_windows.hpp"

#include "app/pane_tree.hpp"
#include "tab/rdp_link.hpp"
#include "vt100/emulator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>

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

namespace {

std::optional<std::size_t> index_of_tab(const AppState& state, std::uint64_t id) {
    for (std::size_t i = 0; i < state.tabs.size(); ++i)
        if (state.tabs[i].id == id) return i;
    return std::nullopt;
}

// The first tab from `from` on, else the last one before it, that the main window still holds.
std::optional<std::size_t> next_main_window_tab(const AppState& state, std::size_t from) {
    // Example: with tabs A B C D, from = 2 and C, D detached, the forward scan fails and the
    // backward scan, starting at index 1, returns B; the min keeps a from past the end in range.
    for (std::size_t i = from; i < state.tabs.size(); ++i)
        if (!is_detached(state, state.tabs[i].id)) return i;
    for (std::size_t i = std::min(from, state.tabs.size()); i-- > 0;)
        if (!is_detached(state, state.tabs[i].id)) return i;
    return std::nullopt;
}

// The docked tab shows in the first empty pane, which takes the focus; with none empty the
// focused pane follows the active tab as usual.
void show_in_a_pane(AppState& state, std::uint64_t tab_id) {
    if (find_pane_of_tab(state.panes, tab_id)) return;
    std::vector<PaneLeaf> leaves;
    collect_pane_leaves(state.panes, leaves);
    auto empty = std::ranges::find_if(leaves, [](const PaneLeaf& leaf) { return !leaf.tab; });
    if (empty == leaves.end()) return;
    set_pane_tab(state.panes, empty->pane_id, tab_id);
    state.focused_pane = empty->pane_id;
    state.focus_pane_terminal = true;
}

}  // namespace

bool dock_detached_windows(AppState& state) {
    std::vector<std::uint64_t> open;
    for (const TabEntry& entry : state.tabs) open.push_back(entry.id);
    // Windows of closed tabs go first, so a closed tab that was marked to dock never takes the
    // active slot.
    retain_windows_of_open_tabs(state.detached_windows, open);
    std::vector<std::uint64_t> docking = collect_docking_tab_ids(state.detached_windows);
    const bool docked = !docking.empty();
    if (docked) {
        std::erase_if(state.detached_windows, [](const DetachedWindow& w) { return w.dock; });
        // The last marked window in list order becomes the active tab; earlier marked ones return
        // to the main window without being selected.
        if (auto last = index_of_tab(state, docking.back())) {
            state.active_tab = *last;
            state.main_window_tab = docking.back();
            show_in_a_pane(state, docking.back());
        }
    }
    // The main window never shows a tab that lives in a window of its own.
    if (state.active_tab >= state.tabs.size() || !is_detached(state, state.tabs[state.active_tab].id)) return docked;
    // main_window_tab is preferred when it still names an open tab that is not detached.
    if (state.main_window_tab && !is_detached(state, *state.main_window_tab)) {
        if (auto back = index_of_tab(state, *state.main_window_tab)) {
            state.active_tab = *back;
            return docked;
        }
    }
    // With every tab in a window of its own, no tab is active in the main window.
    state.active_tab = next_main_window_tab(state, state.active_tab).value_or(state.tabs.size());
    return docked;
}

bool focus_detached_window(const AppState& state, ToolkitContext& toolkit, std::uint64_t tab_id) {
    if (!is_detached(state, tab_id)) return false;
    toolkit.focus_window(detached_viewport_id(tab_id));
    return true;
}

std::string detached_window_title(const TabEntry& entry) {
    if (!entry.tab) return " - Tarnwick Terminal";
    const tab::Tab& tab = *entry.tab;
    // The title the remote program set joins in unless the session ignores it.
    if (tab.emulator && !tab.emulator->screen.title.empty() && !tab.profile.ignore_title)
        return fmt::format("{} - {} - Tarnwick Terminal", tab.title, tab.emulator->screen.title);
    return tab.title + " - Tarnwick Terminal";
}

void detach_tab(AppState& state, std::size_t index, std::optional<Point> drop) {
    if (index >= state.tabs.size()) {
        set_status(state, "Open a session first");
        return;
    }
    const std::uint64_t id = state.tabs[index].id;
    if (is_detached(state, id)) {
        set_status(state, "This tab already has its own window");
        return;
    }
    if (!state.multi_window) {
        set_status(state, kNoMoreWindows);
        return;
    }
    DetachedWindow window{id};
    // A size stored under this tab id in window_sizes is reused; otherwise DetachedWindow's own
    // defaults stand.
    if (auto size = state.window_sizes.find(id); size != state.window_sizes.end())
        std::tie(window.width, window.height) = size->second;
    if (drop) {
        // The drop point is in physical pixels, so it is divided by pixels_per_point (at least
        // 0.1, never zero): (1500, 900) at 1.5 gives (1000, 600) points. The pixel target stays
        // set for position_correction to check.
        const float ppp = std::max(state.pixels_per_point, 0.1f);
        window.position = Point{drop->x / ppp, drop->y / ppp};
        window.target_position = drop;
    }
    state.detached_windows.push_back(window);
    // Detaching a tab other than the active one leaves the main window's selection alone.
    if (index != state.active_tab) return;
    // With every tab detached the main frame repairs the active tab.
    if (auto next = next_main_window_tab(state, std::min(index, state.tabs.size() - 1))) state.active_tab = *next;
}

std::optional<Point> position_on_monitors(std::optional<Point> position, const std::vector<Rect>& work_areas) {
    if (!position || work_areas.empty()) return position;
    for (const Rect& r : work_areas)
        if (position->x >= r.x && position->y >= r.y && position->x < r.x + r.w && position->y < r.y + r.h)
            return position;
    return std::nullopt;
}

std::optional<Point> position_correction(DetachedWindow& window, const std::optional<Rect>& outer, float scale) {
    if (!window.target_position) return std::nullopt;
    // Without an outer rectangle the position can never be confirmed, so the target is dropped at
    // once.
    if (!outer) {
        window.target_position.reset();
        return std::nullopt;
    }
    constexpr std::uint8_t kMostChecks = 5;
    constexpr double kCloseEnough = 2.0000001192092896;  // two pixels and a float's rounding
    ++window.move_checks;
    const Point target = *window.target_position;
    // The outer corner is in points and the target in pixels, so the corner is scaled up first:
    // (995, 600) at 1.5 is (1492.5, 900), 7.5 pixels from a (1500, 900) target, so another move is
    // asked for.
    const double dx = double(outer->x) * scale - target.x, dy = double(outer->y) * scale - target.y;
    // The counter is raised before this test, so the sixth check gives up even when the window
    // never arrived.
    if (window.move_checks > kMostChecks || std::sqrt(dx * dx + dy * dy) <= kCloseEnough) {
        window.target_position.reset();
        return std::nullopt;
    }
    const float s = scale > 0 ? scale : 1.0f;
    return Point{target.x / s, target.y / s};
}

bool over_dock_target(Point pointer, const Rect& window_inner, float window_scale, const AppState& state) {
    if (!state.main_inner_rect) return false;
    // Everything is compared in physical pixels: the pointer by the detached window's scale, the
    // tab strip by the main window's pixels_per_point.
    const float px = (pointer.x + window_inner.x) * window_scale, py = (pointer.y + window_inner.y) * window_scale;
    const Rect& main = *state.main_inner_rect;
    Rect target = main;
    if (state.tab_strip_rect) {
        constexpr float kSlack = 10.0f;  // pixels above and below the strip still dock
        const float ppp = state.pixels_per_point;
        const Rect& strip = *state.tab_strip_rect;
        // The strip is in main-window points relative to the inner rectangle: strip y 30 and h 28
        // at 2 pixels per point, with main y 100, give a target from 150 to 226 pixels.
        target = Rect{main.x + strip.x * ppp, main.y + strip.y * ppp - kSlack, strip.w * ppp, strip.h * ppp + 2 * kSlack};
    }
    return px >= target.x && py >= target.y && px <= target.x + target.w && py <= target.y + target.h;
}

std::string detached_size_label(const TabEntry& entry) {
    if (!entry.tab) return {};
    const tab::Tab& tab = *entry.tab;
    if (tab.rdp) {
        if (tab.rdp->switches().external) return "System RDP program";
        auto [w, h] = tab.rdp->desktop_size();
        if (w != 0) return fmt::format("{}x{}", w, h);
        return fmt::format("{}:{}", tab.profile.hostname, tab.profile.port);
    }
    if (!tab.emulator) return {};
    const vt100::Grid& grid = tab.emulator->screen.active_grid();
    return fmt::format("{:03} Rows, {:03} Cols", grid.size.rows, grid.size.cols);
}

DialogSnapshot dialog_snapshot(const AppState& state) {
    // Only whether the key pair form and the confirmation are open is captured, not their
    // contents, so changes inside them do not move ownership.
    return {state.dialog, state.key_gen_form.has_value(), state.confirmation.has_value()};
}

void settle_dialog_owner(AppState& state, const DialogSnapshot& before, std::optional<std::uint64_t> window_tab) {
    const DialogSnapshot now = dialog_snapshot(state);
    // Once every dialog is closed, no window owns one; a dialog that appeared, closed or changed
    // during this window's frame is claimed by it, while an unchanged one keeps its owner.
    if (!now.dialog && !now.key_pair_form && !now.confirmation) state.dialog_window.reset();
    else if (now != before) state.dialog_window = window_tab;
}

void request_dock(AppState& state, std::uint64_t tab_id, ToolkitContext& toolkit) {
    for (DetachedWindow& w : state.detached_windows)
        if (w.tab_id == tab_id) w.dock = true;
    // An unknown tab id marks nothing; the repaint is requested either way.
    toolkit.request_repaint({});
}

void request_dock_all(AppState& state, ToolkitContext& toolkit) {
    // The status line or the docked tabs show at once, either way.
    toolkit.request_repaint({});
    if (state.detached_windows.empty()) {
        set_status(state, "No tabs are in separate windows");
        return;
    }
    for (DetachedWindow& w : state.detached_windows) w.dock = true;
}

}  // namespace tarnwick::app
