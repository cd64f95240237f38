#include "app/detached_windows.hpp"
#include "support/recording_toolkit.hpp"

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

namespace tarnwick::app {
namespace {

TEST(DetachedWindows, DetachingRefusesWithReasonsAndMovesTheMainWindowOn) {
    AppState state;
    detach_tab(state, 0);
    EXPECT_EQ(visible_status(state), "Open a session first");
    for (int i = 0; i < 4; ++i) add_tab(state, nullptr);  // ids 1..4
    detach_tab(state, 1);
    EXPECT_EQ(visible_status(state), "Tabs cannot be moved to new windows on this system");
    EXPECT_TRUE(state.detached_windows.empty());

    state.multi_window = true;
    state.pixels_per_point = 2.0f;
    state.window_sizes[3] = {600.0f, 400.0f};
    state.detached_windows.push_back({4});
    state.active_tab = 2;
    detach_tab(state, 2, Point{300, 100});
    ASSERT_EQ(state.detached_windows.size(), 2u);
    const DetachedWindow& w = state.detached_windows.back();
    EXPECT_EQ(w.tab_id, 3u);
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(600.0f, 400.0f));  // its last size
    EXPECT_EQ(w.position, (Point{150, 50}));                             // in points
    EXPECT_EQ(w.target_position, (Point{300, 100}));                     // in pixels
    EXPECT_TRUE(w.focus_terminal);
    // Tab 4 on the right has a window already: the main window goes left, to tab 2.
    EXPECT_EQ(state.active_tab, 1u);

    detach_tab(state, 2);
    EXPECT_EQ(visible_status(state), "This tab already has its own window");
    detach_tab(state, 0);  // not the active tab: the main window keeps showing tab 2
    EXPECT_EQ(state.active_tab, 1u);
    EXPECT_EQ(state.detached_windows.back().width, kDetachedWidth);
    EXPECT_FALSE(state.detached_windows.back().position);
}

TEST(DetachedWindows, APositionIsCorrectedAtMostFiveTimes) {
    DetachedWindow w{1};
    w.target_position = Point{200, 100};
    // Reported two pixels off (at scale 2): reached.
    EXPECT_EQ(position_correction(w, Rect{99.5f, 50.5f, 10, 10}, 2.0f), std::nullopt);
    EXPECT_FALSE(w.target_position);

    w = DetachedWindow{1};
    w.target_position = Point{200, 100};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(position_correction(w, Rect{0, 0, 10, 10}, 2.0f), (Point{100, 50}));
    EXPECT_EQ(position_correction(w, Rect{0, 0, 10, 10}, 2.0f), std::nullopt);  // the sixth: given up
    EXPECT_FALSE(w.target_position);
    EXPECT_EQ(w.move_checks, 6);

    w = DetachedWindow{1};
    w.target_position = Point{200, 100};
    EXPECT_EQ(position_correction(w, std::nullopt, 1.0f), std::nullopt);  // no outer rectangle: given up
    EXPECT_FALSE(w.target_position);

    const std::vector<Rect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    EXPECT_EQ(position_on_monitors(Point{2000, 900}, screens), (Point{2000, 900}));
    EXPECT_EQ(position_on_monitors(Point{2000, 1050}, screens), std::nullopt);
    EXPECT_EQ(position_on_monitors(Point{-5000, 10}, {}), (Point{-5000, 10}));
}

TEST(DetachedWindows, TheHandleDocksOverTheStripAndTenPixelsAroundIt) {
    AppState state;
    state.pixels_per_point = 1.0f;
    const Rect window{1000, 500, 820, 540};  // the detached window's inner rectangle
    EXPECT_FALSE(over_dock_target({0, 0}, window, 1.0f, state));  // the main window's place unknown
    state.main_inner_rect = Rect{100, 50, 1120, 760};
    state.tab_strip_rect = Rect{240, 90, 880, 28};  // strip in screen pixels: y 140 to 168
    auto at_screen = [&](float x, float y) { return over_dock_target({x - window.x, y - window.y}, window, 1.0f, state); };
    const struct {
        float x, y;
        bool over;
    } cases[] = {
        {400, 150, true}, {400, 130, true}, {400, 178, true},  // inside, 10 above, 10 below
        {400, 129, false}, {400, 179, false},                  // further out
        {339, 150, false}, {1220, 150, true}, {1221, 150, false},
    };
    for (const auto& c : cases) EXPECT_EQ(at_screen(c.x, c.y), c.over) << c.x << "," << c.y;
    state.tab_strip_rect.reset();  // no strip: the whole main window counts
    EXPECT_TRUE(at_screen(150, 700));
    EXPECT_FALSE(at_screen(50, 700));
}

TEST(DetachedWindows, ADialogBelongsToTheWindowItOpenedFrom) {
    AppState state;
    DialogSnapshot before = dialog_snapshot(state);
    state.dialog = Dialog::QuickConnect;  // opened in the frame of the window of tab 7
    settle_dialog_owner(state, before, 7);
    EXPECT_EQ(state.dialog_window, std::optional<std::uint64_t>(7));
    settle_dialog_owner(state, dialog_snapshot(state), std::nullopt);  // the main frame: nothing changed
    EXPECT_EQ(state.dialog_window, std::optional<std::uint64_t>(7));
    before = dialog_snapshot(state);
    state.confirmation = Confirmation{};  // a question on top, from the main window
    settle_dialog_owner(state, before, std::nullopt);
    EXPECT_EQ(state.dialog_window, std::nullopt);
    before = dialog_snapshot(state);
    state.dialog.reset();
    state.confirmation.reset();
    settle_dialog_owner(state, before, 7);
    EXPECT_EQ(state.dialog_window, std::nullopt);  // nothing open: nobody owns it
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

TEST(DetachedWindows, TheMainWindowNeverShowsADetachedTab) {
    AppState state;
    for (int i = 0; i < 3; ++i) add_tab(state, nullptr);  // ids 1..3
    state.detached_windows = {{2}, {3}};
    state.main_window_tab = 1;
    state.active_tab = 2;  // tab 3 has a window: back to the tab last shown in the main window
    dock_detached_windows(state);
    EXPECT_EQ(state.active_tab, 0u);

    state.main_window_tab.reset();
    state.active_tab = 1;  // nothing remembered: the next tab to the right, else to the left
    dock_detached_windows(state);
    EXPECT_EQ(state.active_tab, 0u);

    state.detached_windows.push_back({1});
    EXPECT_FALSE(dock_detached_windows(state));  // nothing docked
    EXPECT_EQ(state.active_tab, 3u);  // every tab detached: none active in the main window
    testing::RecordingToolkit toolkit;
    EXPECT_TRUE(focus_detached_window(state, toolkit, 2));
    EXPECT_EQ(toolkit.focused, std::vector<std::string>{detached_viewport_id(2)});

    // Docking tab 3 puts it in the first empty pane, which takes the focus.
    state.detached_windows[1].dock = true;
    state.panes = PaneNode::leaf(1);
    EXPECT_TRUE(dock_detached_windows(state));
    EXPECT_EQ(state.active_tab, 2u);
    EXPECT_EQ(state.main_window_tab, std::optional<std::uint64_t>(3));
    EXPECT_EQ(find_pane_of_tab(state.panes, 3), std::optional<std::uint64_t>(1));
    EXPECT_EQ(state.focused_pane, 1u);
    EXPECT_FALSE(focus_detached_window(state, toolkit, 3));
}

}  // namespace
}  // namespace tarnwick::app
