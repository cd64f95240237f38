// The pane area in the real main window: each pane draws the tab it shows, not the active one;
// with no tab in the window it shows the no-session view.
#include "app/pane_tree.hpp"
#include "support/gui_driver.hpp"

#include <gtest/gtest.h>

namespace tarnwick::ui {
namespace {

// Two tabs differ only in their profile's background colour, and each gets one half of a
// left-right split. A capture can show both colours only if each pane draws the tab it holds
// rather than the active one.
TEST(GuiPanes, EachPaneDrawsItsOwnTab) {
    auto started = testing::GuiDriver::start();
    if (!started) FAIL() << started.error();
    std::unique_ptr<testing::GuiDriver> gui = std::move(*started);
    // A tab with a profile and an emulator is enough for a pane to paint it, and the pane's fill
    // is the profile's background.
    auto tab_in = [](config::Colour background) {
        config::SessionProfile profile;
        profile.background = background;
        auto t = std::make_unique<tab::Tab>();
        t->profile = profile;
        t->emulator = std::make_unique<vt100::Emulator>(24, 80, 100);
        return t;
    };
    // State is edited between frames inside with_state. Leaf 1 shows red, then split_pane divides
    // pane 1 left-right and puts pane 2, showing blue, beside it.
    gui->with_state([&](app::AppState& s) {
        const uint64_t red = app::add_tab(s, tab_in({200, 0, 0}));
        const uint64_t blue = app::add_tab(s, tab_in({0, 0, 200}));
        s.panes = app::PaneNode::leaf(1, red);
        ASSERT_TRUE(app::split_pane(s.panes, 1, app::SplitDirection::LeftRight, 2, blue));
        // Set past the ids 1 and 2 that the tree already holds.
        s.next_pane_id = 3;
        // Focus, active tab and pane_synced_tab all point at red, so only what the panes draw
        // decides the colours on screen.
        s.focused_pane = 1;
        s.active_tab = 0;
        s.pane_synced_tab = red;
    });
    // Three frames let the window lay out and paint before the capture.
    gui->step(3);
    auto image = gui->capture();
    ASSERT_TRUE(image);
    // The pixels are RGBA, four bytes each, and the alpha byte is not compared. The i + 3 bound
    // keeps the last read inside the buffer.
    auto count = [&](std::array<int, 3> colour) {
        size_t n = 0;
        for (size_t i = 0; i + 3 < image->pixels.size(); i += 4)
            n += image->pixels[i] == colour[0] && image->pixels[i + 1] == colour[1] && image->pixels[i + 2] == colour[2];
        return n;
    };
    // 20000 pixels is more than a 141 × 141 square (19881), far more than text or borders give, so
    // a filled pane of each colour must be on screen.
    EXPECT_GT(count({200, 0, 0}), 20000u);
    EXPECT_GT(count({0, 0, 200}), 20000u);
    // The active tab stays the first: showing a tab in a pane does not make it active.
    size_t active = 99;
    gui->with_state([&](app::AppState& s) { active = s.active_tab; });
    EXPECT_EQ(active, 0u);
}

// No tab in the main window: the notice, Quick Connect, and docking the detached windows back.
TEST(GuiPanes, NoSessionViewOpensQuickConnectAndDocksWindows) {
    // start yields either a driver or an error text. On failure, FAIL() ends the test with that
    // text.
    auto started = testing::GuiDriver::start();
    if (!started) FAIL() << started.error();
    std::unique_ptr<testing::GuiDriver> gui = std::move(*started);
    // The window has no tab yet, so after two frames it shows the no-session view.
    gui->step(2);
    ASSERT_NE(gui->find("no-session-title"), nullptr);
    EXPECT_EQ(gui->find("no-session-title")->text, "No session is open");
    // The detached note appears only while some session lives in its own window, and none does
    // yet.
    EXPECT_EQ(gui->find("no-session-detached"), nullptr);
    // The Quick Connect button only records the dialog in the state. It is read and then cleared
    // before the next frame.
    ASSERT_TRUE(gui->click("no-session-quick-connect"));
    std::optional<app::Dialog> dialog;
    gui->with_state([&](app::AppState& s) {
        dialog = s.dialog;
        s.dialog.reset();
        // Two tabs are added, each as its own detached window entry. The main window still holds
        // no tab, but the note now has a count to show, which is 2 here.
        for (int i = 0; i < 2; ++i) {
            auto t = std::make_unique<tab::Tab>();
            t->emulator = std::make_unique<vt100::Emulator>(24, 80, 100);
            s.detached_windows.push_back({app::add_tab(s, std::move(t))});
        }
    });
    EXPECT_EQ(dialog, app::Dialog::QuickConnect);
    gui->step(2);
    ASSERT_NE(gui->find("no-session-detached"), nullptr);
    EXPECT_EQ(gui->find("no-session-detached")->text, "2 sessions are open in their own windows.");
    // Dock all brings both tabs back: no detached window is left, and the main window has tabs
    // again, so the no-session title is gone.
    ASSERT_TRUE(gui->click("no-session-dock-all"));
    gui->step(2);
    size_t windows = 99;
    gui->with_state([&](app::AppState& s) { windows = s.detached_windows.size(); });
    EXPECT_EQ(windows, 0u);
    EXPECT_EQ(gui->find("no-session-title"), nullptr);
}

// View > Close Pane and Single Pane through the menu: panes go, tabs stay, the outline follows
// the focus; both entries are off with one pane.
TEST(GuiPanes, ClosePaneAndSinglePaneFromTheViewMenu) {
    auto started = testing::GuiDriver::start();
    ASSERT_TRUE(started) << started.error();
    std::unique_ptr<testing::GuiDriver> gui = std::move(*started);
    uint64_t a = 0, b = 0, c = 0;
    // Tabs a, b and c are arranged as follows. Pane 1 (a) is split left-right, adding pane 2 (b),
    // then pane 2 is split top-bottom, adding pane 3 (c). This gives a on the left and b over c on
    // the right, with pane 2 focused and b active.
    gui->with_state([&](app::AppState& s) {
        for (uint64_t* id : {&a, &b, &c}) {
            auto t = std::make_unique<tab::Tab>();
            t->emulator = std::make_unique<vt100::Emulator>(24, 80, 100);
            *id = app::add_tab(s, std::move(t));
        }
        s.panes = app::PaneNode::leaf(1, a);
        ASSERT_TRUE(app::split_pane(s.panes, 1, app::SplitDirection::LeftRight, 2, b));
        ASSERT_TRUE(app::split_pane(s.panes, 2, app::SplitDirection::TopBottom, 3, c));
        s.next_pane_id = 4;
        s.focused_pane = 2;
        s.active_tab = 1;
        s.pane_synced_tab = b;
    });
    gui->step(2);
    // Gives (pane id, tab id) for each leaf in the order collect_pane_leaves walks the tree. The
    // results are compared as whole vectors.
    auto leaves = [&] {
        std::vector<app::PaneLeaf> out;
        gui->with_state([&](app::AppState& s) { app::collect_pane_leaves(s.panes, out); });
        return out;
    };
    // Counts pixels of the outline colour. A failed capture counts 0.
    auto outline_pixels = [&] {
        auto image = gui->capture();
        size_t n = 0;
        for (size_t i = 0; image && i + 3 < image->pixels.size(); i += 4)
            n += image->pixels[i] == 0 && image->pixels[i + 1] == 100 && image->pixels[i + 2] == 173;
        return n;
    };
    // With several panes the focused one is outlined, and 400 is a loose lower bound for that
    // outline.
    EXPECT_GT(outline_pixels(), 400u);
    ASSERT_TRUE(gui->click("menu:View"));
    ASSERT_NE(gui->find("menu:View/Close Pane"), nullptr);
    EXPECT_FALSE(gui->find("menu:View/Close Pane")->state.disabled);
    // Closing the focused pane 2 (b) leaves pane 3 in its place, so the leaves become a in pane 1
    // and c in pane 3.
    ASSERT_TRUE(gui->click("menu:View/Close Pane"));
    gui->step(2);
    EXPECT_EQ(leaves(), (std::vector<app::PaneLeaf>{{1, a}, {3, c}}));
    size_t tabs = 0, active = 0;
    gui->with_state([&](app::AppState& s) {
        tabs = s.tabs.size();
        active = s.active_tab;
        // Focus moves to pane 1 and the active tab to a (index 0), which is the tab that pane
        // shows. All three tabs stay open.
        EXPECT_EQ(s.focused_pane, 1u);
    });
    EXPECT_EQ(tabs, 3u);
    EXPECT_EQ(active, 0u);

    ASSERT_TRUE(gui->click("menu:View"));
    // Single Pane leaves only pane 1 with a. Tabs b and c lose their panes but stay open.
    ASSERT_TRUE(gui->click("menu:View/Single Pane"));
    gui->step(2);
    EXPECT_EQ(leaves(), (std::vector<app::PaneLeaf>{{1, a}}));
    gui->with_state([&](app::AppState& s) { tabs = s.tabs.size(); });
    EXPECT_EQ(tabs, 3u);
    // One pane: no outline, and both entries are off.
    EXPECT_EQ(outline_pixels(), 0u);
    ASSERT_TRUE(gui->click("menu:View"));
    ASSERT_NE(gui->find("menu:View/Close Pane"), nullptr);
    EXPECT_TRUE(gui->find("menu:View/Close Pane")->state.disabled);
    EXPECT_TRUE(gui->find("menu:View/Single Pane")->state.disabled);
}

}  // namespace
}  // namespace tarnwick::ui
