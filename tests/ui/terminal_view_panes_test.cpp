// The pane area's layout and the per-frame rules that keep panes, focus and the active tab in
// step.
#include "ui/terminal_view_panes.hpp"

#include "app/pane_tree.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnwick::ui
