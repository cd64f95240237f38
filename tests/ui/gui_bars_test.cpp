// Menus, tab strip, Session Manager and the terminal's context menu in the real main window,
// driven through its input queue on a display of its own (Xvfb).
#include "app/session_actions.hpp"
#include "app/shortcut_actions.hpp"
#include "base/process.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "tab/tab.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;

// Each test starts a main window whose settings hold exactly one saved session: a local shell with
// id 7, named "My Shell", in folder "Local". The Session Manager test looks it up as "session:7"
// and "folder:Local". No tab is open at the start.
class GuiBars : public ::testing::Test {
protected:
    void SetUp() override {
        testing::GuiDriverOptions options;
        config::SessionProfile shell = config::default_profile();
        shell.id = 7;
        shell.name = "My Shell";
        shell.folder = "Local";
        shell.protocol = config::Protocol::LocalShell;
        shell.port = 0;
        options.settings.sessions = {shell};
        auto started = GuiDriver::start(std::move(options));
        // On a failed start FAIL() returns from SetUp, so gui stays empty and the first frame is
        // never stepped.
        if (!started) FAIL() << started.error();
        gui = std::move(*started);
        // One frame is drawn so the trace that find reads already holds the menus, tab strip and
        // status bar.
        gui->step();
    }

    // Midpoint of the item's rectangle. For example, x 100 and w 40 give 120.
    static std::pair<float, float> centre(const TraceItem& item) {
        return {item.rect.x + item.rect.w / 2, item.rect.y + item.rect.h / 2};
    }
    // Presses and releases `button` over the widget.
    void click_with(std::string_view id, int button) {
        // A fresh frame first, so the widget is looked up where it is drawn now.
        gui->step();
        const TraceItem* item = gui->find(id);
        ASSERT_NE(item, nullptr) << id;
        auto [x, y] = centre(*item);
        // The move comes before the press so hover is set. Press and release go in one batch at
        // the same spot, which makes a plain click.
        gui->push(tab::PointerMoved{x, y});
        gui->push(tab::PointerButton{x, y, button, true});
        gui->push(tab::PointerButton{x, y, button, false});
        // Frames for the move, the press and the release, and for their effect to show in the
        // state.
        gui->step(3);
    }
    std::size_t tab_count() {
        std::size_t n = 0;
        // with_state runs the lambda on the app state, and the value is copied out through the
        // capture.
        gui->with_state([&](app::AppState& s) { n = s.tabs.size(); });
        return n;
    }
    std::uint64_t tab_id(std::size_t i) {
        std::uint64_t id = 0;
        // at() throws on a bad index, so a tab that is gone fails the test instead of reading past
        // the end.
        gui->with_state([&](app::AppState& s) { id = s.tabs.at(i).id; });
        return id;
    }
    std::string status() {
        std::string text;
        // An empty optional becomes "", so a comparison against a message fails when no status is
        // shown.
        gui->with_state([&](app::AppState& s) { text = app::visible_status(s).value_or(""); });
        return text;
    }
    void open_shells(int n) {
        // Tabs are opened through the app's action, not through the UI. The count check relies on
        // SetUp opening none.
        for (int i = 0; i < n; ++i) gui->with_state([](app::AppState& s) { app::open_local_shell_tab(s); });
        gui->step(2);
        ASSERT_EQ(tab_count(), std::size_t(n));
    }

    std::unique_ptr<GuiDriver> gui;
};

TEST_F(GuiBars, StatusBarCheckBoxHidesTheBarInTheSameFrameAndClosesTheMenu) {
    ASSERT_NE(gui->find("status-item-0"), nullptr);
    ASSERT_TRUE(gui->click("menu:View"));
    ASSERT_NE(gui->find("menu:View/Status Bar"), nullptr);
    EXPECT_TRUE(gui->find("menu:View/Status Bar")->state.checked);
    // The click is taken and handled within the frame that the click helper steps.
    ASSERT_TRUE(gui->click("menu:View/Status Bar"));
    // The frame that took the click drew no status bar; the menu is gone from the next one.
    EXPECT_EQ(gui->find("status-item-0"), nullptr);
    gui->step();
    EXPECT_EQ(gui->find("menu:View/Status Bar"), nullptr);
    gui->with_state([](app::AppState& s) { EXPECT_FALSE(s.settings.show_status); });
}

TEST_F(GuiBars, AClickOnADisabledEntryLeavesTheMenuOpen) {
    ASSERT_TRUE(gui->click("menu:Script"));
    const TraceItem* run = gui->find("menu:Script/Run…");
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(run->state.disabled);
    // The trace text is the label, 23 spaces of padding, then the shortcut.
    EXPECT_EQ(run->text, "Run…" + std::string(23, ' ') + "F12");
    ASSERT_TRUE(gui->click("menu:Script/Run…"));
    gui->step();
    // The entry is still in the next frame's trace, so the menu stayed open.
    EXPECT_NE(gui->find("menu:Script/Run…"), nullptr);
}

TEST_F(GuiBars, AMiddleClickClosesATabAndTheCloseButtonNeverActivates) {
    open_shells(3);
    // The ids are read before anything closes, because indices shift after a close.
    const std::uint64_t first = tab_id(0), second = tab_id(1), third = tab_id(2);
    // The close button of the first tab closes it; the third stays active.
    gui->step();
    ASSERT_TRUE(gui->click("tab-close:" + std::to_string(first)));
    ASSERT_EQ(tab_count(), 2u);
    // The third tab, opened last, is still the active one, so the close button did not activate
    // the tab it sits on.
    gui->with_state([&](app::AppState& s) { EXPECT_EQ(s.tabs[s.active_tab].id, third); });
    // A middle click closes the tab under it, whichever is active.
    click_with("tab:" + std::to_string(second), 2);
    ASSERT_EQ(tab_count(), 1u);
    EXPECT_EQ(tab_id(0), third);
}

TEST_F(GuiBars, ADragJustPastTheStartButNearTheStripKeepsTheTab) {
    open_shells(1);
    const TraceItem* tab = gui->find("tab:" + std::to_string(tab_id(0)));
    ASSERT_NE(tab, nullptr);
    auto [x, y] = centre(*tab);
    gui->push(tab::PointerMoved{x, y});
    gui->push(tab::PointerButton{x, y, 0, true});
    gui->step(2);
    // Four moves of one frame each, at 8, 19, 30 and 41 pixels below the tab's centre, as a
    // gradual drag.
    for (float dy = 8; dy <= 41; dy += 11) {
        gui->push(tab::PointerMoved{x, y + dy});
        gui->step();
    }
    // A repeat at the last spot gives the hint one more frame to be drawn.
    gui->push(tab::PointerMoved{x, y + 41});
    gui->step();
    const TraceItem* hint = gui->find("tab-drag-hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text, "Drag down to open in a new window");
    gui->push(tab::PointerButton{x, y + 41, 0, false});
    gui->step(2);
    EXPECT_EQ(gui->find("tab-drag-hint"), nullptr);
    // Released there, the tab stays in this window, and no detach was tried that could fail with
    // that status.
    EXPECT_EQ(tab_count(), 1u);
    EXPECT_NE(status(), "Tabs cannot be moved to new windows on this system");
}

TEST_F(GuiBars, ADoubleClickOnALocalShellSessionOpensATab) {
    const TraceItem* row = gui->find("session:7");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text, "My Shell");
    ASSERT_NE(gui->find("folder:Local"), nullptr);
    EXPECT_EQ(gui->find("no-saved-sessions"), nullptr);
    // Two clicks in a row on the same row make the double click.
    ASSERT_TRUE(gui->click("session:7"));
    ASSERT_TRUE(gui->click("session:7"));
    ASSERT_EQ(tab_count(), 1u);
    gui->with_state([](app::AppState& s) {
        EXPECT_EQ(s.tabs[0].tab->profile.protocol, config::Protocol::LocalShell);
        // The double click also leaves that one session selected.
        EXPECT_EQ(s.selected_sessions, (std::set<std::uint64_t>{7}));
    });
}

TEST_F(GuiBars, TheTerminalMenuCopiesNothingWithoutASelectionAndSelectAllFillsTheClipboard) {
    if (testing::require_program("xclip", "xclip").empty()) return;
    open_shells(1);
    gui->with_state([](app::AppState& s) {
        // Forty lines of output. "\r\n" returns to column 0 before each new line. The checks below
        // look for the first and the last.
        for (int i = 0; i < 40; ++i) tab::feed_tab_screen(*s.tabs[0].tab, "row " + std::to_string(i) + "\r\n");
    });
    gui->step();
    // A secondary click in the terminal opens its menu.
    gui->push(tab::PointerMoved{700, 400});
    gui->push(tab::PointerButton{700, 400, 1, true});
    gui->push(tab::PointerButton{700, 400, 1, false});
    gui->step(3);
    ASSERT_TRUE(gui->click("terminal-menu/Copy"));
    // With nothing selected, Copy only reports in the status bar.
    EXPECT_EQ(status(), "Select text in the terminal first");

    // The menu closed after Copy, so it is opened again at the same spot.
    gui->push(tab::PointerButton{700, 400, 1, true});
    gui->push(tab::PointerButton{700, 400, 1, false});
    gui->step(3);
    ASSERT_TRUE(gui->click("terminal-menu/Select All"));
    EXPECT_EQ(status(), "All terminal text copied");
    base::ProcessSpec read;
    read.argv = {"xclip", "-selection", "clipboard", "-o"};
    read.time_limit = std::chrono::seconds(5);
    // xclip asks our window for the text, which answers while it handles its window events.
    std::optional<std::string> text;
    std::atomic<bool> finished{false};
    // xclip runs on its own thread. This thread keeps polling GLFW events so the window can answer
    // xclip's request for the selection. The result is read only after join.
    std::thread reader([&] {
        auto done = base::run_process(read);
        if (done) text = done->out;
        finished = true;
    });
    // The wait is 8 seconds, longer than xclip's own 5-second limit, so a hung read ends through
    // that limit first.
    const bool answered = testing::wait_until([&] {
        glfwPollEvents();
        return finished.load();
    }, std::chrono::seconds(8));
    reader.join();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(text);
    // The copied lines are joined with "\n" alone.
    EXPECT_NE(text->find("row 0\nrow 1\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("row 39"), std::string::npos);
}

TEST_F(GuiBars, ResetWindowSizeAsksForTheDefaultSize) {
    if (testing::require_program("xwininfo", "x11-utils").empty()) return;
    // The X11 window id, as the decimal number xwininfo takes after -id.
    const std::string id = std::to_string(gui->native().x11_window());
    // "WIDTHxHEIGHT" as xwininfo reports the window.
    auto size = [&] {
        base::ProcessSpec spec;
        spec.argv = {"xwininfo", "-id", id};
        auto done = base::run_process(spec);
        if (!done) return std::string();
        auto field = [&](std::string_view key) {
            const std::string& out = done->out;
            const auto at = out.find(key);
            if (at == std::string::npos) return std::string();
            // The value runs from just after the key to the end of its line. For example, "Width:
            // 900\n" gives "900". A missing key gives "".
            return out.substr(at + key.size(), out.find('\n', at) - at - key.size());
        };
        return field("Width: ") + "x" + field("Height: ");
    };
    // A non-default size is set first and waited for, so the reset is seen as a change.
    gui->main_window().toolkit().set_inner_size(900, 600);
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        return size() == "900x600";
    })) << size();
    ASSERT_TRUE(gui->click("menu:Window"));
    ASSERT_TRUE(gui->click("menu:Window/Reset Window Size"));
    EXPECT_TRUE(testing::wait_until([&] {
        gui->step();
        // 1120x760 is the size the reset asks for.
        return size() == "1120x760";
    })) << size();
}

TEST_F(GuiBars, FullScreenTogglesTheWindow) {
    // The window starts out not full screen.
    ASSERT_FALSE(gui->native().facts().fullscreen);
    ASSERT_TRUE(gui->click("menu:View"));
    ASSERT_TRUE(gui->click("menu:View/Full Screen"));
    EXPECT_TRUE(testing::wait_until([&] {
        gui->step();
        return gui->native().facts().fullscreen;
    }));
    ASSERT_TRUE(gui->click("menu:View"));
    ASSERT_TRUE(gui->click("menu:View/Full Screen"));
    EXPECT_TRUE(testing::wait_until([&] {
        gui->step();
        return !gui->native().facts().fullscreen;
    }));
}

}  // namespace
}  // namespace tarnwick::ui
