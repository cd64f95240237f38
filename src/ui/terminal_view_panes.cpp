/*
 * Turns the main window's tree of split panes into screen rectangles, draws each pane's terminal
 * or an empty placeholder, draws and drags the dividers between them, and keeps the tree's tabs
 * and focus in step with the tabs shown in this window. `show_pane_area` is the per-frame entry:
 * it runs `sync_panes` first, so every leaf names a tab still shown here and the focused pane
 * exists, then lays out and draws the panes, then the dividers, then applies a click's change of
 * focus. A divider drag writes the node's ratio after layout, and a click changes focus after
 * drawing, so both show from the next frame. The state shared across frames is `focused_pane`,
 * `focus_pane_terminal`, `pane_synced_tab` and `active_tab`.
 */
#include "ui/terminal_view_panes.hpp"

#include "app/detached_windows.hpp"

#include "app/pane_tree.hpp"
#include "app/shortcut_actions.hpp"
#include "ui/icons.hpp"
#include "ui/terminal_view.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>

#include <imgui.h>

#include <algorithm>
#include <set>
#include <string>

namespace tarnwick::ui {

namespace {

// The divider's thickness, used both to split a node's rectangle and to size the divider's hit
// area.
constexpr float kDivider = 6.0f;
constexpr ImU32 kDividerFill = IM_COL32(214, 218, 222, 255), kDividerHot = IM_COL32(160, 178, 194, 255);
constexpr ImU32 kEmptyFill = IM_COL32(244, 245, 247, 255), kFocusOutline = IM_COL32(0, 100, 173, 255);

// A linear search by id; nullopt when the tab has been closed since the tree last named it.
std::optional<size_t> tab_index(const app::AppState& state, uint64_t tab_id) {
    for (size_t i = 0; i < state.tabs.size(); ++i)
        if (state.tabs[i].id == tab_id) return i;
    return std::nullopt;
}

// The rectangles of a split's children and its divider. A node narrower than the divider gives
// the divider what there is and its children nothing, so no child reaches outside its node.
struct Split {
    Rect first, divider, second;
};
// Example, left-right with r.x 0, width 100, ratio 0.5: d is 6, s is 0 + 94 · 0.5 = 47, so the
// first child gets 47, the divider 47 to 53 and the second child 100 − 47 − 6 = 47. With width 4,
// d is 4 and s is 0, so both children get width 0.
Split split(const app::PaneNode& node, const Rect& r) {
    if (node.direction == app::SplitDirection::LeftRight) {
        const float w = std::max(r.w, 0.0f), d = std::min(kDivider, w);
        const float s = r.x + (w - d) * std::clamp(node.ratio, 0.0f, 1.0f);
        return {{r.x, r.y, s - r.x, r.h}, {s, r.y, d, r.h}, {s + d, r.y, r.x + w - s - d, r.h}};
    }
    const float h = std::max(r.h, 0.0f), d = std::min(kDivider, h);
    const float s = r.y + (h - d) * std::clamp(node.ratio, 0.0f, 1.0f);
    return {{r.x, r.y, r.w, s - r.y}, {r.x, s, r.w, d}, {r.x, s + d, r.w, r.y + h - s - d}};
}

bool has_area(const Rect& r) { return r.w > 0 && r.h > 0; }

// Leaves are appended first child before second, so `out` lists the panes in the tree's order; a
// node without a second child still reserves the second child's space, which is left undrawn.
void layout(const app::PaneNode& node, const Rect& r, std::vector<PaneRect>& out) {
    if (node.is_leaf()) {
        out.push_back({node.tab, node.pane_id, r});
        return;
    }
    const Split s = split(node, r);
    layout(*node.first, s.first, out);
    if (node.second) layout(*node.second, s.second, out);
}

// The dividers: drawn, and dragged to a new ratio that shows from the next frame. Each level
// pushes its own id ("first" or "second" under its parent's), so any depth of splits gives
// distinct ids without arithmetic that could overflow.
void dividers(app::PaneNode& node, const Rect& r) {
    // A leaf has no divider of its own and no children to recurse into.
    if (node.is_leaf()) return;
    const Split s = split(node, r);
    // A divider of zero size (a node with no room) gets no button, but its children are still
    // visited.
    if (has_area(s.divider)) {
        ImGui::PushID("pane-divider");
        ImGui::SetCursorScreenPos({s.divider.x, s.divider.y});
        ImGui::InvisibleButton("divider", {s.divider.w, s.divider.h});
        const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
        ImGui::GetWindowDrawList()->AddRectFilled({s.divider.x, s.divider.y},
                                                  {s.divider.x + s.divider.w, s.divider.y + s.divider.h},
                                                  hot ? kDividerHot : kDividerFill);
        const bool left_right = node.direction == app::SplitDirection::LeftRight;
        if (hot) ImGui::SetMouseCursor(left_right ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
        // While the divider is held, the node's ratio follows the mouse: with r.x 100, width 400
        // and the mouse at x 300 the ratio is 0.5; at x 120 it would be 0.05 and is clamped to
        // 0.1, so neither child can be dragged shut.
        if (ImGui::IsItemActive()) {
            const ImVec2 p = ImGui::GetIO().MousePos;
            // Dear ImGui reports an unavailable mouse position as −FLT_MAX; such a position leaves
            // the ratio as it was.
            if (p.x > -FLT_MAX / 2 && p.y > -FLT_MAX / 2) {
                const float ratio =
                    left_right ? (p.x - r.x) / std::max(r.w, 1.0f) : (p.y - r.y) / std::max(r.h, 1.0f);
                node.ratio = std::clamp(ratio, 0.1f, 0.9f);
            }
        }
        ImGui::PopID();
    }
    ImGui::PushID("first");
    dividers(*node.first, s.first);
    ImGui::PopID();
    if (node.second) {
        ImGui::PushID("second");
        dividers(*node.second, s.second);
        ImGui::PopID();
    }
}

void empty_pane(ImDrawList* draw, const Rect& r) {
    draw->AddRectFilled({r.x, r.y}, {r.x + r.w, r.y + r.h}, kEmptyFill);
    ImFont* font = ImGui::GetFont();
    // Centres the text horizontally, and vertically about the pane's middle shifted by `dy`, so
    // the title sits above the middle and the hint below.
    auto centred = [&](const char* text, float size, float dy, ImU32 colour) {
        const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text);
        draw->AddText(font, size, {r.x + (r.w - extent.x) / 2, r.y + r.h / 2 + dy - extent.y / 2}, colour, text);
    };
    centred("Empty pane", 16, -10, IM_COL32(96, 96, 96, 255));
    centred("Click here, then choose a tab or open a session", 13, 12, IM_COL32(160, 160, 160, 255));
}

}  // namespace

// The welcome screen for a main window with no tabs of its own: an icon, a title and a hint
// stacked down from 100 below the top, a Quick Connect button, and, when sessions live in detached
// windows, a note and a button to dock them all back.
void show_no_session_view(const Rect& area, app::AppState& state, app::ToolkitContext& toolkit, size_t detached) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* font = ImGui::GetFont();
    const float centre = area.x + area.w / 2;
    float y = area.y + 100;
    constexpr float kIcon = 48;
    paint_icon(draw, centre - kIcon / 2, y, IconKind::LocalShell, IM_COL32(125, 145, 160, 255), kIcon);
    y += kIcon + 12;
    // Each line centred, the layout moving down by its height.
    auto line = [&](std::string_view id, const std::string& text, float size, ImU32 colour) {
        const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str());
        draw->AddText(font, size, {centre - extent.x / 2, y}, colour, text.c_str());
        // Each label's rectangle and text are also passed to `record_area` under its id.
        record_area("label", id, {centre - extent.x / 2, y, extent.x, extent.y}, text);
        y += extent.y;
    };
    line("no-session-title", "No session is open", 22, IM_COL32(96, 96, 96, 255));
    y += 6;
    line("no-session-hint", "Choose Quick Connect to open a terminal session.", ImGui::GetFontSize(),
         ImGui::GetColorU32(ImGuiCol_Text));
    y += ImGui::GetStyle().ItemSpacing.y;
    // The button is 160 wide, so starting 80 left of the centre centres it.
    ImGui::SetCursorScreenPos({centre - 80, y});
    if (button("no-session-quick-connect", "Quick Connect…", 160, 32)) app::open_quick_connect(state);
    y += 32;
    if (detached == 0) return;
    y += 14;
    const bool one = detached == 1;
    // With one detached session this reads "1 session is open in its own window."; with two, "2
    // sessions are open in their own windows."
    line("no-session-detached",
         fmt::format("{} session{} open in {} own window{}.", detached, one ? " is" : "s are", one ? "its" : "their",
                     one ? "" : "s"),
         ImGui::GetFontSize(), ImGui::GetColorU32(ImGuiCol_Text));
    y += ImGui::GetStyle().ItemSpacing.y;
    ImGui::SetCursorScreenPos({centre - 80, y});
    if (button("no-session-dock-all", "Dock All Tabs", 160, 28)) app::request_dock_all(state, toolkit);
}

std::vector<PaneRect> layout_panes(const app::PaneNode& tree, const Rect& area) {
    std::vector<PaneRect> out;
    layout(tree, area, out);
    return out;
}

// Brings the pane tree into line with the main window's tabs, and with the active tab when that
// changes.
void sync_panes(app::AppState& state) {
    // Tabs a pane may show: those in the main window, in tab order.
    std::vector<uint64_t> shown_here;
    for (const auto& entry : state.tabs)
        if (!app::is_detached(state, entry.id)) shown_here.push_back(entry.id);
    std::vector<app::PaneLeaf> leaves;
    app::collect_pane_leaves(state.panes, leaves);
    std::set<uint64_t> in_panes;
    for (const auto& leaf : leaves)
        if (leaf.tab) in_panes.insert(*leaf.tab);
    // A leaf whose tab was closed or detached gets the first main-window tab in tab order that no
    // pane shows yet, or none; adding that tab to `in_panes` keeps two emptied leaves from taking
    // the same one.
    for (const auto& leaf : leaves) {
        if (!leaf.tab || std::find(shown_here.begin(), shown_here.end(), *leaf.tab) != shown_here.end()) continue;
        auto spare = std::find_if(shown_here.begin(), shown_here.end(), [&](uint64_t id) { return !in_panes.count(id); });
        std::optional<uint64_t> replacement;
        if (spare != shown_here.end()) replacement = *spare;
        if (replacement) in_panes.insert(*replacement);
        app::set_pane_tab(state.panes, leaf.pane_id, replacement);
    }
    leaves.clear();
    app::collect_pane_leaves(state.panes, leaves);
    // The focused pane may have left the tree; focus then falls to the first leaf.
    if (std::none_of(leaves.begin(), leaves.end(), [&](const app::PaneLeaf& l) { return l.pane_id == state.focused_pane; }))
        state.focused_pane = leaves.front().pane_id;

    std::optional<uint64_t> active;
    if (state.active_tab < state.tabs.size() && !app::is_detached(state, state.tabs[state.active_tab].id))
        active = state.tabs[state.active_tab].id;
    // An active tab that is out of range or detached moves nothing; resetting the synced tab makes
    // its return here count as a change.
    if (!active) {
        state.pane_synced_tab.reset();
        return;
    }
    const bool changed = state.pane_synced_tab != active;
    const bool lone_empty = leaves.size() == 1 && !leaves.front().tab;
    // Panes are rearranged only when the active tab differs from the one last synced, or when the
    // tree is a single empty pane, so the user's own choice of focused pane stands from frame to
    // frame.
    if (!changed && !lone_empty) return;
    // A tab already in a pane moves focus there; otherwise the focused pane is switched to show
    // it.
    if (auto pane = app::find_pane_of_tab(state.panes, *active)) {
        state.focused_pane = *pane;
    } else {
        app::set_pane_tab(state.panes, state.focused_pane, active);
    }
    state.focus_pane_terminal = true;
    state.pane_synced_tab = active;
}

std::optional<app::PaneTerminalActions> show_pane_area(app::AppState& state, app::ToolkitContext& toolkit,
                                                       const Rect& area, std::vector<tab::InputEvent>* events,
                                                       tab::KeyModifiers modifiers) {
    sync_panes(state);
    const bool any_here = std::any_of(state.tabs.begin(), state.tabs.end(),
                                      [&](const app::TabEntry& e) { return !app::is_detached(state, e.id); });
    if (!any_here) {
        show_no_session_view(area, state, toolkit, state.detached_windows.size());
        return std::nullopt;
    }
    const bool modal = app::terminal_views_modal(state);
    const std::vector<PaneRect> panes = layout_panes(state.panes, area);
    const ImGuiIO& io = ImGui::GetIO();
    std::optional<ImVec2> press;
    // The press position of the last of the three mouse buttons clicked this frame; a press on the
    // already focused pane leaves `clicked` empty.
    for (int b = 0; b < 3; ++b)
        if (io.MouseClicked[b]) press = io.MouseClickedPos[b];
    std::optional<uint64_t> clicked;
    std::optional<app::PaneTerminalActions> kept;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (const PaneRect& pane : panes) {
        const Rect& r = pane.rect;
        // A pane squeezed to nothing by its splits keeps its place in the tree and draws nothing.
        if (!has_area(r)) continue;
        if (press && press->x >= r.x && press->x <= r.x + r.w && press->y >= r.y && press->y <= r.y + r.h &&
            pane.pane_id != state.focused_pane)
            clicked = pane.pane_id;
        const bool focused = pane.pane_id == state.focused_pane;
        const auto index = pane.tab ? tab_index(state, *pane.tab) : std::nullopt;
        if (index && state.tabs[*index].tab) {
            ImGui::PushID("pane");
            ImGui::PushID(static_cast<int>(pane.pane_id));
            // Margins of 8 at the sides and 5 at top and bottom; keyboard events and the
            // terminal's actions belong to the focused pane alone.
            const Rect inner{r.x + 8, r.y + 5, r.w - 16, r.h - 10};
            if (has_area(inner)) {
                fill_pane_background(draw, r, inner, state.tabs[*index]);
                auto actions = draw_pane_terminal(state, toolkit, inner, *index, focused, focused ? events : nullptr,
                                                  modifiers, focused && !modal && state.focus_pane_terminal);
                if (focused && actions) kept = std::move(actions);
            } else {
                // Too small for the margins: the session's background alone, inside the pane.
                fill_pane_background(draw, r, Rect{r.x, r.y, 0, 0}, state.tabs[*index]);
            }
            ImGui::PopID();
            ImGui::PopID();
        } else {
            empty_pane(draw, r);
        }
        // The focus outline is drawn only when there is more than one pane to tell apart.
        if (panes.size() > 1 && focused)
            draw->AddRect({r.x + 1, r.y + 1}, {r.x + r.w - 1, r.y + r.h - 1}, kFocusOutline, 2, 0, 2.0f);
    }
    dividers(state.panes, area);
    // The request to focus the terminal lasts one frame, unless a modal is open, in which case it
    // is kept until the modal closes.
    if (!modal) state.focus_pane_terminal = false;
    if (clicked) {
        state.focused_pane = *clicked;
        state.focus_pane_terminal = true;
        // Making the clicked pane's tab active and marking it as synced keeps the next
        // `sync_panes` from seeing a change and moving focus elsewhere.
        if (auto tab = app::find_pane_tab(state.panes, *clicked)) {
            if (auto index = tab_index(state, *tab)) {
                state.active_tab = *index;
                state.pane_synced_tab = *tab;
            }
        }
    }
    return kept;
}

}  // namespace tarnwick::ui
