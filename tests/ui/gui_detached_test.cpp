// Detached tab windows as real native windows beside the main window.
#include "app/detached_windows.hpp"
#include "app/menu_commands.hpp"
#include "app/pane_tree.hpp"
#include "app/shortcut_actions.hpp"
#include "base/process.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "ui/detached_frame.hpp"
#include "tab/received_data.hpp"
#include "tab/screen_text.hpp"
#include "tab/send_input.hpp"
#include "vt100/emulator.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <regex>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;

// The main window under test and what the detached windows' tests read of its state.
class DetachedFixture : public ::testing::Test {
protected:
    // False (the test fails with the reason) when no window can open here.
    bool start_gui() {
        // On failure the reason goes into skipped, and each SetUp fails the test with it.
        auto started = GuiDriver::start();
        if (!started) {
            skipped = started.error();
            return false;
        }
        gui = std::move(*started);
        return true;
    }
    std::size_t active() {
        std::size_t a = 0;
        // State is read only through with_state, which hands the callback the running program's
        // AppState.
        gui->with_state([&](app::AppState& s) { a = s.active_tab; });
        return a;
    }
    // Counts the detached windows recorded in the app state, not native windows.
    std::size_t windows() {
        std::size_t n = 0;
        gui->with_state([&](app::AppState& s) { n = s.detached_windows.size(); });
        return n;
    }
    std::unique_ptr<GuiDriver> gui;
    // Viewport id of the detached window under test, set by each derived SetUp.
    std::string id;
    std::string skipped;
};

class GuiDetachedWindow : public DetachedFixture {
protected:
    // Adds two empty tabs, keeps the first one active and lists the second as detached. One step
    // then lets the program open its native window.
    void SetUp() override {
        if (!start_gui()) FAIL() << skipped;
        gui->with_state([&](app::AppState& s) {
            // add_tab returns the tab's id, which detached_viewport_id and the s.tabs[t].id
            // lookups use.
            first = app::add_tab(s, nullptr);
            second = app::add_tab(s, nullptr);
            s.active_tab = 0;
            s.detached_windows.push_back({second});
        });
        id = app::detached_viewport_id(second);
        gui->step();
    }
    std::uint64_t first = 0, second = 0;
};

TEST_F(GuiDetachedWindow, OpensAtItsSizeAndTheCloseBoxDocksTheTab) {
    NativeWindow* window = gui->viewport(id);
    ASSERT_NE(window, nullptr);
    // The native window's inner area must come out at exactly the detached default size.
    EXPECT_EQ(window->facts().inner.w, app::kDetachedWidth);
    EXPECT_EQ(window->facts().inner.h, app::kDetachedHeight);
    ASSERT_NE(gui->find("dock-button", id), nullptr);
    EXPECT_EQ(gui->find("dock-button", id)->text, "Dock to Main Window");
    // Its frame made its tab active only while it drew.
    EXPECT_EQ(active(), 0u);

    // Acts like the window manager's close box. After two frames the window is gone, the list is
    // empty and the docked tab, index 1, is active.
    window->push_event(CloseEvent{});
    gui->step(2);
    EXPECT_EQ(gui->viewport(id), nullptr);
    EXPECT_EQ(windows(), 0u);
    EXPECT_EQ(active(), 1u);  // the docked tab
}

TEST_F(GuiDetachedWindow, TheDockButtonDocksAndAClosedTabTakesItsWindowAlong) {
    // The dock button is looked up in the detached window's own trace, selected by id.
    ASSERT_TRUE(gui->click("dock-button", id));
    gui->step();
    EXPECT_EQ(gui->viewport(id), nullptr);
    EXPECT_EQ(active(), 1u);

    // Detaches the first tab as well, so that closing tab 0 has to take its window away with it.
    gui->with_state([&](app::AppState& s) { s.detached_windows.push_back({first}); });
    gui->step();
    std::string first_id = app::detached_viewport_id(first);
    ASSERT_NE(gui->viewport(first_id), nullptr);
    gui->with_state([&](app::AppState& s) { app::close_tab(s, 0); });
    gui->step();
    EXPECT_EQ(gui->viewport(first_id), nullptr);
    EXPECT_EQ(windows(), 0u);
}

TEST_F(GuiDetachedWindow, AHoveredButtonKeepsItsSizeAndTakesTheHoverFill) {
    const TraceItem before = *gui->find("dock-button", id);
    EXPECT_FALSE(before.state.hovered);
    // Pointer coordinates are relative to the detached window: 4 pixels in from the button's left
    // edge, at its vertical middle.
    gui->push(tab::PointerMoved{before.rect.x + 4, before.rect.y + before.rect.h / 2}, id);
    gui->step(2);
    const TraceItem* hovered = gui->find("dock-button", id);
    ASSERT_NE(hovered, nullptr);
    EXPECT_TRUE(hovered->state.hovered);
    // Hovering must not change the button's rectangle, only its fill.
    EXPECT_EQ(hovered->rect, before.rect);
    auto image = gui->capture(id);
    ASSERT_TRUE(image);
    // Inside the frame, clear of the rounded corners and the text.
    std::uint32_t x = std::uint32_t(before.rect.x + 4), y = std::uint32_t(before.rect.y + before.rect.h / 2);
    // The capture is RGBA, 4 bytes a pixel, row after row of image->width pixels. For example x
    // 10, y 20 and width 420 give index (20·420+10)·4 = 33640.
    const std::uint8_t* p = &image->pixels[(std::size_t(y) * image->width + x) * 4];
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{218, 231, 243}));
}

// Tab 0 stays active in the main window, so the detached tab has to draw in a window of its own.
TEST(GuiDetachedTerminal, TheWindowDrawsItsTabsBitmapGlyphsAndPicture) {
    auto started = GuiDriver::start();
    if (!started) FAIL() << started.error();
    std::unique_ptr<GuiDriver> gui = std::move(*started);
    std::uint64_t detached = 0;
    gui->with_state([&](app::AppState& s) {
        app::add_tab(s, nullptr);
        auto t = std::make_unique<tab::Tab>();
        t->profile = testing::vga_test_profile();
        t->emulator = std::make_unique<vt100::Emulator>(24, 80, 100);
        t->connection_state = tab::ConnectionState::Connected;
        // A full block, then on the next rows a red sixel of 24 × 24 pixels.
        vt100::feed_screen(*t->emulator, "\u2588\r\n\x1bPq\"1;1;24;24#1;2;100;0;0#1!24~-#1!24~-#1!24~-#1!24~-\x1b\\");
        detached = app::add_tab(s, std::move(t));
        s.active_tab = 0;
        s.detached_windows.push_back({detached});
    });
    const std::string id = app::detached_viewport_id(detached);
    // Three frames cover opening the window and drawing its first full frame.
    gui->step(3);
    auto image = gui->capture(id);
    ASSERT_TRUE(image);
    auto pixel = [&](float x, float y) {
        // The float coordinates are truncated to whole pixels before indexing.
        const std::uint8_t* p = &image->pixels[(std::size_t(y) * image->width + std::size_t(x)) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The view sits 8 points in and 5 below the bar.
    const float x0 = 8, y0 = kDetachedBarHeight + 5;
    // Every pixel of the first 8-by-16 cell has to be the same colour, so the block glyph fills
    // its cell edge to edge with no smoothing.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(pixel(x0 + x, y0 + y), (std::array<int, 3>{170, 170, 170})) << x << "," << y;
    // x0+12, y0+8 lies in the second cell of the first row, which stays empty after the block, so
    // the background shows there.
    EXPECT_EQ(pixel(x0 + 8 + 4, y0 + 8), (std::array<int, 3>{0, 0, 0}));
    // x0+12, y0+28 is 12 pixels into the second 16-pixel row, inside the 24 × 24 sixel that starts
    // on that row.
    EXPECT_EQ(pixel(x0 + 12, y0 + 16 + 12), (std::array<int, 3>{255, 0, 0}));
}

// A real Local Shell tab moved out by the Window menu's command.
class GuiDetachedShell : public DetachedFixture {
protected:
    // Creates a real /bin/sh tab at 80 columns by 24 rows and lets one frame show it in the main
    // window. It then runs the Window menu command, which moves the active tab, here the only one,
    // out to its own window.
    void SetUp() override {
        if (!start_gui()) FAIL() << skipped;
        auto profile = config::default_profile();
        profile.protocol = config::Protocol::LocalShell;
        profile.name = "Shell";
        profile.shell = "/bin/sh";
        auto made = tab::create_tab(profile, "", "", 80, 24);
        ASSERT_TRUE(made) << made.error();
        gui->with_state([&](app::AppState& s) { tab_id = app::add_tab(s, std::move(*made)); });
        gui->step();
        gui->with_state([&](app::AppState& s) {
            app::run_menu_command(app::MenuCommand::MoveTabToNewWindow, s, gui->main_window().toolkit());
        });
        id = app::detached_viewport_id(tab_id);
        gui->step(2);
    }
    // Presses on the dock handle, drags to `to` (screen pixels) and releases there.
    void drag_handle_to(float to_x, float to_y) {
        const TraceItem* handle = gui->find("dock-handle", id);
        ASSERT_NE(handle, nullptr);
        NativeWindow* window = gui->viewport(id);
        ASSERT_NE(window, nullptr);
        auto inner = window->facts().inner;
        float x = handle->rect.x + 30, y = handle->rect.y + handle->rect.h / 2;
        gui->push(tab::PointerMoved{x, y}, id);
        // The press lands 30 pixels into the handle. Each phase is followed by frames, so press,
        // move and release are handled in separate frames.
        gui->push(tab::PointerButton{x, y, 0, true}, id);
        gui->step(2);
        gui->push(tab::PointerMoved{to_x - inner.x, to_y - inner.y}, id);
        gui->step(2);
        gui->push(tab::PointerButton{to_x - inner.x, to_y - inner.y, 0, false}, id);
        gui->step(2);
    }
    std::uint64_t tab_id = 0;
};

TEST_F(GuiDetachedShell, TheBarNamesTheSessionAndTheWindowShowsItsTerminal) {
    ASSERT_NE(gui->viewport(id), nullptr);
    ASSERT_NE(gui->find("detached-protocol", id), nullptr);
    EXPECT_EQ(gui->find("detached-protocol", id)->text, "Local Shell");
    ASSERT_NE(gui->find("detached-size", id), nullptr);
    std::string rows_cols;
    gui->with_state([&](app::AppState& s) {
        const auto& grid = s.tabs[0].tab->emulator->screen.active_grid();
        // The size label zero-pads rows and columns to three digits, as the regex below also
        // requires.
        rows_cols = fmt::format("{:03} Rows, {:03} Cols", grid.size.rows, grid.size.cols);
    });
    EXPECT_EQ(gui->find("detached-size", id)->text, rows_cols);
    EXPECT_TRUE(std::regex_match(rows_cols, std::regex(R"(\d{3} Rows, \d{3} Cols)")));
    // No logging item is shown, since this tab does not log.
    EXPECT_EQ(gui->find("detached-logging", id), nullptr);
    ASSERT_NE(gui->find("dock-handle", id), nullptr);
    EXPECT_EQ(gui->find("dock-handle", id)->text, "Drag to the tab bar");

    // What the shell prints reaches the window's own terminal view.
    gui->with_state([&](app::AppState& s) { tab::send_input(*s.tabs[0].tab, "echo de''tached-$((6*7))\r"); });
    EXPECT_TRUE(testing::wait_until([&] {
        gui->step();
        bool seen = false;
        gui->with_state([&](app::AppState& s) {
            seen = tab::all_terminal_text(s.tabs[0].tab->emulator->screen).find("detached-42") != std::string::npos;
        });
        return seen;
    }));
    // A status message set in the app state has to show in the detached window's bar.
    gui->with_state([&](app::AppState& s) { app::set_status(s, "A passing message"); });
    gui->step();
    ASSERT_NE(gui->find("detached-message", id), nullptr);
    EXPECT_EQ(gui->find("detached-message", id)->text, "A passing message");
}

TEST_F(GuiDetachedShell, TheHandleDroppedOnTheTabStripDocksAndElsewhereNot) {
    // The tab strip rectangle is relative to the main window's inner area, so adding main_inner
    // gives screen coordinates for the drop.
    app::Rect main_inner, strip;
    gui->with_state([&](app::AppState& s) {
        main_inner = *s.main_inner_rect;
        strip = *s.tab_strip_rect;
    });
    // Far below the strip, inside the main window: the window stays.
    drag_handle_to(main_inner.x + strip.x + 40, main_inner.y + strip.y + strip.h + 200);
    EXPECT_EQ(windows(), 1u);
    ASSERT_NE(gui->find("dock-handle", id), nullptr);
    EXPECT_EQ(gui->find("dock-handle", id)->text, "Drag to the tab bar");
    // Eight pixels above the strip still docks.
    drag_handle_to(main_inner.x + strip.x + 40, main_inner.y + strip.y - 8);
    // One more frame lets the dock requested by the drop take effect.
    gui->step();
    EXPECT_EQ(windows(), 0u);
    EXPECT_EQ(gui->viewport(id), nullptr);
}

TEST_F(GuiDetachedShell, AWindowIsMovedToWhereItWasDropped) {
    // Setting target_position asks the program to move the window. Its outer origin must reach
    // 210,130 within 2 pixels, and afterwards target_position must be cleared.
    gui->with_state([&](app::AppState& s) { s.detached_windows[0].target_position = app::Point{210, 130}; });
    NativeWindow* window = nullptr;
    EXPECT_TRUE(testing::wait_until([&] {
        gui->step();
        window = gui->viewport(id);
        if (!window) return false;
        auto outer = window->facts().outer;
        return std::abs(outer.x - 210) <= 2 && std::abs(outer.y - 130) <= 2;
    }));
    bool cleared = false;
    EXPECT_TRUE(testing::wait_until([&] {
        gui->step();
        gui->with_state([&](app::AppState& s) { cleared = !s.detached_windows[0].target_position; });
        return cleared;
    }));
}

// What the window manager sees of a detached window: our class, the smallest size, the title
// after the tab, and the icon.
TEST_F(GuiDetachedShell, TheWindowCarriesClassMinimumSizeTitleAndIcon) {
    // require_program returns empty when the tool is missing, and here that fails the test instead
    // of skipping it.
    ASSERT_FALSE(testing::require_program("xprop", "x11-utils").empty());
    NativeWindow* window = gui->viewport(id);
    ASSERT_NE(window, nullptr);
    auto props = tarnwick::base::run_process({{"xprop", "-id", std::to_string(window->x11_window())}});
    ASSERT_TRUE(props) << props.error();
    EXPECT_NE(props->out.find("WM_CLASS(STRING) = \"tarnwick\", \"tarnwick\""), std::string::npos) << props->out;
    // The minimum size the window manager reads must be 420 by 260.
    EXPECT_NE(props->out.find("program specified minimum size: 420 by 260"), std::string::npos) << props->out;
    // The title is the tab name, "Shell" from SetUp, followed by " - Tarnwick Terminal".
    EXPECT_NE(props->out.find("WM_NAME(UTF8_STRING) = \"Shell - Tarnwick Terminal\""), std::string::npos)
        << props->out;
    EXPECT_NE(props->out.find("_NET_WM_ICON(CARDINAL)"), std::string::npos);
}

// A shortcut pressed in a detached window acts there: split panes refuse with the status line,
// and the main window's panes stay as they were.
TEST_F(GuiDetachedWindow, PaneKeysInADetachedWindowLeaveTheMainPanesAlone) {
    ASSERT_NE(gui->viewport(id), nullptr);
    // Ctrl+Shift+E and then F7 are pushed to the detached window. The status must report
    // kPanesInMainWindow, and the main window keeps its single pane.
    tab::KeyEvent split;
    split.key = config::KeyId::E;
    split.modifiers.ctrl = split.modifiers.shift = true;
    gui->push(split, id);
    tab::KeyEvent next;
    next.key = config::KeyId::F7;
    gui->push(next, id);
    gui->step(2);
    std::string status;
    std::uint64_t panes = 0;
    // Starts true, so the check fails if with_state never ran the callback.
    bool flag = true;
    gui->with_state([&](app::AppState& s) {
        status = s.status;
        panes = app::count_panes(s.panes);
        flag = s.drawing_detached_window;
    });
    EXPECT_EQ(status, app::kPanesInMainWindow);
    EXPECT_EQ(panes, 1u);
    EXPECT_FALSE(flag);  // only while that window's frame runs
}

// A window that cannot open leaves its tab in the main window with a message, and no tab is sent
// out again for the rest of the run.
TEST(GuiDetachedFailure, ATabWhoseWindowCannotOpenStaysInTheMainWindow) {
    auto started = GuiDriver::start();
    ASSERT_TRUE(started) << started.error();
    std::unique_ptr<GuiDriver> gui = std::move(*started);
    int attempts = 0;
    // Replaces the window opener with one that fails every time and counts its calls.
    gui->main_window().viewports().set_opener([&](const WindowSpec&) {
        ++attempts;
        return std::expected<std::unique_ptr<NativeWindow>, std::string>(std::unexpected("no more windows here"));
    });
    std::uint64_t a = 0;
    gui->step();
    gui->with_state([&](app::AppState& s) {
        a = app::add_tab(s, nullptr);
        app::add_tab(s, nullptr);
        s.active_tab = 0;
        app::run_menu_command(app::MenuCommand::MoveTabToNewWindow, s, gui->main_window().toolkit());
        // The command only records the request. The failing open happens in a later frame.
        EXPECT_EQ(s.detached_windows.size(), 1u);
    });
    // After the failed open, the entry is removed, the status is set, multi_window is off and tab
    // a is still the active one.
    gui->step(3);
    gui->with_state([&](app::AppState& s) {
        EXPECT_TRUE(s.detached_windows.empty());
        EXPECT_EQ(s.status, app::kNoMoreWindows);
        EXPECT_FALSE(s.multi_window);
        EXPECT_EQ(s.tabs[s.active_tab].id, a);
        s.status.clear();
        // A second try is refused at once, inside the command, and attempts staying 1 shows that
        // the opener was not called again.
        app::run_menu_command(app::MenuCommand::MoveTabToNewWindow, s, gui->main_window().toolkit());
        EXPECT_TRUE(s.detached_windows.empty());
        EXPECT_EQ(s.status, app::kNoMoreWindows);
    });
    gui->step(2);
    EXPECT_EQ(attempts, 1);
}

// Many detach and dock cycles leave no native window behind.
TEST_F(GuiDetachedWindow, DetachAndDockFiftyTimesLeavesOneWindowOfOurClass) {
    for (int i = 0; i < 50; ++i) {
        gui->with_state([&](app::AppState& s) { app::request_dock_all(s, gui->main_window().toolkit()); });
        gui->step(2);
        ASSERT_EQ(gui->viewport(id), nullptr) << "cycle " << i;
        gui->with_state([&](app::AppState& s) {
            // The detached tab is looked up by id each cycle instead of by a stored index.
            for (size_t t = 0; t < s.tabs.size(); ++t)
                if (s.tabs[t].id == second) app::detach_tab(s, t);
        });
        gui->step(2);
        ASSERT_NE(gui->viewport(id), nullptr) << "cycle " << i;
    }
    gui->with_state([&](app::AppState& s) { app::request_dock_all(s, gui->main_window().toolkit()); });
    gui->step(2);
    // After docking, the viewport set holds no native windows.
    EXPECT_EQ(gui->main_window().viewports().windows().size(), 0u);
    // Searches the whole display for windows of class tarnwick. One output line means one such
    // window remains.
    auto found = tarnwick::base::run_process({{"xdotool", "search", "--class", "tarnwick"}});
    ASSERT_TRUE(found) << found.error() << " (xdotool: install the package xdotool)";
    size_t lines = std::count(found->out.begin(), found->out.end(), '\n');
    EXPECT_EQ(lines, 1u) << found->out;
}

}  // namespace
}  // namespace tarnwick::ui
