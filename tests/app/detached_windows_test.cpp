#include "app/detached_windows.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(DetachedWindows, DockingKeepsOrderAndActivatesTheLastDocked) {
    AppState state;
    for (int i = 0; i < 4; ++i) add_tab(state, nullptr);  // ids 1..4
    state.active_tab = 0;
    state.detached_windows = {{2}, {9}, {3}, {4}};
    state.detached_windows[0].dock = true;
    state.detached_windows[3].dock = true;
    EXPECT_EQ(collect_docking_tab_ids(state.detached_windows), (std::vector<std::uint64_t>{2, 4}));
    EXPECT_EQ(collect_main_window_tab_ids(state.tabs, state.detached_windows), std::vector<std::uint64_t>{1});

    dock_detached_windows(state);
    // The window of the tab that does not exist went, both docked ones went, tab 4 is active.
    ASSERT_EQ(state.detached_windows.size(), 1u);
    EXPECT_EQ(state.detached_windows[0].tab_id, 3u);
    EXPECT_EQ(state.active_tab, 3u);

    dock_detached_windows(state);  // nothing to dock: nothing moves
    EXPECT_EQ(state.active_tab, 3u);
    EXPECT_EQ(state.detached_windows.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::app
