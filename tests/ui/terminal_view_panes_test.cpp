// The pane area's layout and the per-frame rules that keep panes, focus and the active tab in
// step.
#include "ui/terminal_view_panes.hpp"

#include "app/detached_windows.hpp"
#include "app/pane_tree.hpp"
#include "app/shortcut_actions.hpp"
#include "support/recording_toolkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace tarnwick::ui {
namespace {

TEST(PaneArea, SplitsLeaveTheDividerBetweenTheirChildren) {
    app::PaneNode tree = app::PaneNode::leaf(1, 10);
    ASSERT_TRUE(app::split_pane(tree, 1, app::SplitDirection::LeftRight, 2, 20));
    ASSERT_TRUE(app::split_pane(tree, 2, app::SplitDirection::TopBottom, 3, std::nullopt));
    const auto panes = layout_panes(tree, {0, 0, 206, 106});
    ASSERT_EQ(panes.size(), 3u);
    EXPECT_EQ(panes[0], (PaneRect{10, 1, {0, 0, 100, 106}}));
    EXPECT_EQ(panes[1], (PaneRect{20, 2, {106, 0, 100, 50}}));
    EXPECT_EQ(panes[2], (PaneRect{std::nullopt, 3, {106, 56, 100, 50}}));
}

// Every pane lies inside the area with no negative extent, however thin the nodes get: a pane
// reaching outside its node would take clicks and draw over its neighbours.
TEST(PaneArea, PanesStayInsideTheirNodeAtAnyRatioAndSize) {
    struct Case {
        app::SplitDirection direction;
        float ratio, extent;
    };
    std::vector<Case> cases;
    for (auto d : {app::SplitDirection::LeftRight, app::SplitDirection::TopBottom})
        for (float ratio : {0.1f, 0.5f, 0.9f})
            for (float extent : {800.0f, 13.0f, 6.0f, 1.0f, 0.0f}) cases.push_back({d, ratio, extent});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.direction == app::SplitDirection::LeftRight ? "left-right" : "top-bottom")
                                        << " ratio " << c.ratio << " extent " << c.extent);
        // Nested: each second child split again, seven levels deep.
        app::PaneNode tree = app::PaneNode::leaf(1);
        for (uint64_t id = 1; id < 8; ++id) {
            ASSERT_TRUE(app::split_pane(tree, id, c.direction, id + 1, std::nullopt));
        }
        std::vector<app::PaneNode*> splits{&tree};
        while (!splits.empty()) {
            app::PaneNode* n = splits.back();
            splits.pop_back();
            if (n->is_leaf()) continue;
            n->ratio = c.ratio;
            splits.push_back(n->first.get());
            splits.push_back(n->second.get());
        }
        const Rect area = c.direction == app::SplitDirection::LeftRight ? Rect{10, 20, c.extent, 300}
                                                                          : Rect{10, 20, 300, c.extent};
        const auto panes = layout_panes(tree, area);
        ASSERT_EQ(panes.size(), 8u);
        float covered = 0;
        for (const PaneRect& p : panes) {
            EXPECT_GE(p.rect.w, 0);
            EXPECT_GE(p.rect.h, 0);
            EXPECT_GE(p.rect.x, area.x);
            EXPECT_GE(p.rect.y, area.y);
            EXPECT_LE(p.rect.x + p.rect.w, area.x + area.w + 1e-3f);
            EXPECT_LE(p.rect.y + p.rect.h, area.y + area.h + 1e-3f);
            covered += c.direction == app::SplitDirection::LeftRight ? p.rect.w : p.rect.h;
        }
        // In leaf order the panes follow each other along the split axis without overlapping.
        EXPECT_LE(covered, c.extent + 1e-3f);
        for (size_t i = 1; i < panes.size(); ++i) {
            const Rect &a = panes[i - 1].rect, &b = panes[i].rect;
            if (c.direction == app::SplitDirection::LeftRight) EXPECT_GE(b.x + 1e-3f, a.x + a.w);
            else EXPECT_GE(b.y + 1e-3f, a.y + a.h);
        }
    }
}

class PaneSync : public ::testing::Test {
protected:
    uint64_t add() { return app::add_tab(state, nullptr); }
    std::optional<uint64_t> shown(uint64_t pane) { return app::find_pane_tab(state.panes, pane); }
    app::AppState state;
};

TEST_F(PaneSync, TheActiveTabShowsInTheFocusedPaneOrFocusesItsOwn) {
    const uint64_t a = add(), b = add();
    state.active_tab = 0;
    sync_panes(state);
    EXPECT_EQ(shown(1), a);
    ASSERT_TRUE(app::split_pane(state.panes, 1, app::SplitDirection::LeftRight, 2, b));
    // Making b active moves the focus to the pane that shows it; a stays in its own.
    state.active_tab = 1;
    sync_panes(state);
    EXPECT_EQ(state.focused_pane, 2u);
    EXPECT_EQ(shown(1), a);
    EXPECT_EQ(state.pane_synced_tab, b);
    // A third tab made active replaces what the focused pane shows.
    const uint64_t c = add();
    state.active_tab = 2;
    sync_panes(state);
    EXPECT_EQ(shown(2), c);
    EXPECT_EQ(shown(1), a);
}

TEST_F(PaneSync, PanesOfGoneOrDetachedTabsTakeATabNoPaneShows) {
    const uint64_t a = add(), b = add(), c = add();
    state.panes = app::PaneNode::leaf(1, a);
    ASSERT_TRUE(app::split_pane(state.panes, 1, app::SplitDirection::LeftRight, 2, b));
    state.detached_windows.push_back({b});
    state.active_tab = 0;
    sync_panes(state);
    EXPECT_EQ(shown(2), c);
    // The focus repairs to the first leaf when its pane is gone.
    state.focused_pane = 99;
    sync_panes(state);
    EXPECT_EQ(state.focused_pane, 1u);
    // With no tab left the panes show nothing.
    state.tabs.clear();
    state.detached_windows.clear();
    sync_panes(state);
    EXPECT_EQ(shown(1), std::nullopt);
    EXPECT_EQ(shown(2), std::nullopt);
    EXPECT_EQ(state.pane_synced_tab, std::nullopt);
}

// Random pane, tab and window operations, each followed by the main frame's docking and pane
// rules, never break what the drawing relies on. The seed is printed on failure.
TEST_F(PaneSync, RandomOperationsKeepPanesTabsAndFocusConsistent) {
    tarnwick::testing::RecordingToolkit toolkit;
    state.multi_window = true;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    for (int step = 0; step < 10000; ++step) {
        std::vector<app::PaneLeaf> leaves;
        app::collect_pane_leaves(state.panes, leaves);
        const size_t op = pick(11);
        state.drawing_detached_window = false;
        switch (op) {
        case 0: add(); state.active_tab = state.tabs.size() - 1; break;
        case 1: if (!state.tabs.empty()) app::close_tab(state, pick(state.tabs.size())); break;
        case 2: app::split_focused_pane(state, pick(2) ? app::SplitDirection::LeftRight : app::SplitDirection::TopBottom); break;
        case 3: app::close_focused_pane(state); break;
        case 4: app::keep_single_pane(state); break;
        case 5: app::focus_next_pane(state); break;
        case 6:  // a click on a pane: the frame's rule after drawing
            state.focused_pane = leaves[pick(leaves.size())].pane_id;
            if (auto tab = app::find_pane_tab(state.panes, state.focused_pane))
                for (size_t i = 0; i < state.tabs.size(); ++i)
                    if (state.tabs[i].id == *tab) state.active_tab = i, state.pane_synced_tab = *tab;
            break;
        case 7: if (!state.tabs.empty()) app::detach_tab(state, pick(state.tabs.size())); break;
        case 8: if (!state.detached_windows.empty()) app::request_dock(state, state.detached_windows[pick(state.detached_windows.size())].tab_id, toolkit); break;
        case 9: app::request_dock_all(state, toolkit); break;
        case 10:  // the tab strip's choice, or a split asked for from a detached window
            if (!state.tabs.empty()) state.active_tab = pick(state.tabs.size());
            state.drawing_detached_window = true;
            app::split_focused_pane(state, app::SplitDirection::LeftRight);
            break;
        }
        app::dock_detached_windows(state);
        sync_panes(state);

        leaves.clear();
        app::collect_pane_leaves(state.panes, leaves);
        std::set<uint64_t> ids, tabs;
        for (const app::PaneLeaf& leaf : leaves) {
            ASSERT_TRUE(ids.insert(leaf.pane_id).second) << "pane id twice, step " << step << " op " << op;
            if (!leaf.tab) continue;
            ASSERT_TRUE(tabs.insert(*leaf.tab).second) << "tab in two panes, step " << step << " op " << op;
            const bool open = std::any_of(state.tabs.begin(), state.tabs.end(),
                                          [&](const app::TabEntry& e) { return e.id == *leaf.tab; });
            ASSERT_TRUE(open && !app::is_detached(state, *leaf.tab)) << "step " << step << " op " << op;
        }
        ASSERT_TRUE(ids.contains(state.focused_pane)) << "step " << step << " op " << op;
        const bool all_detached = std::all_of(state.tabs.begin(), state.tabs.end(), [&](const app::TabEntry& e) {
            return app::is_detached(state, e.id);
        });
        if (!all_detached) {
            ASSERT_LT(state.active_tab, state.tabs.size()) << "step " << step << " op " << op;
            ASSERT_FALSE(app::is_detached(state, state.tabs[state.active_tab].id)) << "step " << step << " op " << op;
        }
    }
}

}  // namespace
}  // namespace tarnwick::ui
