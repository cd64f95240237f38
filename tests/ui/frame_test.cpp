/*
 * Tests the main window's frame logic through a RecordingToolkit that records titles, repaint
 * delays, minimizes, screenshot requests and closes. It covers panel_layout's stacking and bounds,
 * finish_main_frame's title, repaint and minimize decisions, capture_step's timed screenshot and
 * its failure messages, and record_window_state's choice of which geometry to keep. Each test
 * builds its own AppState and toolkit, so counts start from zero.
 */
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"
#include "ui/main_frame.hpp"
#include "ui/panel_layout.hpp"
#include "ui/platform/png.hpp"
#include "ui/screenshot.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick::ui {
namespace {

using namespace std::chrono_literals;
using testing::RecordingToolkit;

TEST(PanelLayout, PanelsFromTheOutsideIn) {
    const Rect window{0, 0, 1120, 760};
    PanelSwitches all;
    all.button_bar = all.command_window = true;
    all.script_output_height = 130;
    all.manager_width = 240;
    // Worked layout for 1120 × 760. The menu bar takes 0–26 and the toolbar 26–64. From the
    // bottom, the status bar starts at 736 (24 high), the button bar at 704 (32), the command
    // window at 616 (88) and the script output at 486 (130). The manager fills 64–486, which is
    // 422 high. The tab strip takes 28 of that beside it, leaving the central area 92–486, which
    // is 394 high, and 1120 − 240 = 880 wide.
    PanelRects p = panel_layout(window, all);
    EXPECT_EQ(p.menu_bar, (Rect{0, 0, 1120, 26}));
    EXPECT_EQ(p.toolbar, (Rect{0, 26, 1120, 38}));
    EXPECT_EQ(p.status_bar, (Rect{0, 736, 1120, 24}));
    EXPECT_EQ(p.button_bar, (Rect{0, 704, 1120, 32}));
    EXPECT_EQ(p.command_window, (Rect{0, 616, 1120, 88}));
    EXPECT_EQ(p.script_output, (Rect{0, 486, 1120, 130}));
    // The Session Manager runs from below the toolbar to above the bottom panels; the tab
    // strip spans only the space right of it.
    EXPECT_EQ(p.manager, (Rect{0, 64, 240, 422}));
    EXPECT_EQ(p.tab_strip, (Rect{240, 64, 880, 28}));
    EXPECT_EQ(p.central, (Rect{240, 92, 880, 394}));

    PanelSwitches none;
    none.toolbar = none.status_bar = none.tab_strip = false;
    // With the toolbar, status bar and tab strip off and the other switches at their defaults, the
    // central area takes everything under the 26-pixel menu bar: 760 − 26 = 734.
    p = panel_layout(window, none);
    EXPECT_FALSE(p.toolbar || p.status_bar || p.manager || p.tab_strip);
    EXPECT_EQ(p.central, (Rect{0, 26, 1120, 734}));

    // Resizable panels keep to their bounds; a tiny window leaves nothing negative.
    PanelSwitches bounds;
    bounds.manager_width = 1000;
    bounds.script_output_height = 10;
    // The manager's 1000 is held to 360 and the script output's 10 raised to 70.
    p = panel_layout(window, bounds);
    EXPECT_EQ(p.manager->w, 360.0f);
    EXPECT_EQ(p.script_output->h, 70.0f);
    // All panels in a 100 × 50 window overflow it; the central area must still not go negative.
    p = panel_layout(Rect{0, 0, 100, 50}, all);
    EXPECT_GE(p.central.h, 0.0f);
    EXPECT_GE(p.central.w, 0.0f);
}

TEST(MainFrame, TitleIsSentOnlyWhenItChanges) {
    RecordingToolkit toolkit;
    app::AppState state;
    // Three frames with no tabs send the title once but request an idle repaint on every frame.
    for (int i = 0; i < 3; ++i) finish_main_frame(state, toolkit, std::nullopt);
    EXPECT_EQ(toolkit.titles, std::vector<std::string>{"Tarnwick Terminal"});
    EXPECT_EQ(toolkit.repaints, (std::vector<std::chrono::milliseconds>(3, kIdleRepaint)));
}

// The window is named after the active tab, with the title its remote program set unless the
// session ignores that; a title set again unchanged sends nothing.
TEST(MainFrame, TitleFollowsTheActiveTab) {
    RecordingToolkit toolkit;
    app::AppState state;
    for (const char* name : {"alpha", "beta"}) {
        auto t = std::make_unique<tab::Tab>();
        t->title = name;
        t->emulator = std::make_unique<vt100::Emulator>(24, 80, 100);
        app::add_tab(state, std::move(t));
    }
    tab::Tab& alpha = *state.tabs[0].tab;
    // The last step selects index 2 with only two tabs, which falls back to the bare program
    // title.
    struct Step {
        std::function<void()> change;
        std::string title;
    } steps[] = {
        {[&] { state.active_tab = 0; }, "alpha - Tarnwick Terminal"},
        {[&] { alpha.emulator->screen.title = "vim notes.txt"; }, "alpha - vim notes.txt - Tarnwick Terminal"},
        {[&] {}, "alpha - vim notes.txt - Tarnwick Terminal"},
        {[&] { alpha.profile.ignore_title = true; }, "alpha - Tarnwick Terminal"},
        {[&] { state.active_tab = 1; }, "beta - Tarnwick Terminal"},
        {[&] { state.active_tab = 2; }, "Tarnwick Terminal"},
    };
    std::vector<std::string> expected;
    // Expected titles are collected only when they differ from the previous one, so the unchanged
    // step adds nothing, matching a toolkit that is told only of changes.
    for (const Step& step : steps) {
        step.change();
        finish_main_frame(state, toolkit, std::nullopt);
        if (expected.empty() || expected.back() != step.title) expected.push_back(step.title);
    }
    EXPECT_EQ(toolkit.titles, expected);
}

TEST(MainFrame, AConnectingTabRepaintsQuicklyAnIdleOneSlowly) {
    RecordingToolkit toolkit;
    app::AppState state;
    // A new tab counts as connecting, so that frame asks for the quick repaint.
    app::add_tab(state, std::make_unique<tab::Tab>());  // connecting until told otherwise
    finish_main_frame(state, toolkit, std::nullopt);
    state.tabs[0].tab->connection_state = tab::ConnectionState::Connected;
    finish_main_frame(state, toolkit, std::nullopt);
    EXPECT_EQ(toolkit.repaints, (std::vector<std::chrono::milliseconds>{kBusyRepaint, kIdleRepaint}));
}

TEST(MainFrame, StartMinimizedOnceOnTheThirdFrame) {
    RecordingToolkit toolkit;
    app::AppState state;
    state.start_minimized = true;
    // The minimize is recorded on frame 3 and not repeated on frames 4 and 5.
    for (int frame = 1; frame <= 5; ++frame) {
        state.frame_count = frame;
        finish_main_frame(state, toolkit, std::nullopt);
        EXPECT_EQ(toolkit.minimizes, frame >= 3 ? 1 : 0) << frame;
    }
    // A run with a screenshot target never minimizes, even on frame 3.
    RecordingToolkit shot_toolkit;
    app::AppState shot;
    shot.start_minimized = true;
    shot.screenshot_target = "x.png";
    shot.frame_count = 3;
    finish_main_frame(shot, shot_toolkit, std::nullopt);
    EXPECT_EQ(shot_toolkit.minimizes, 0);
}

// A 2 × 1 RGBA image needs 2 × 1 × 4 = 8 bytes.
RgbaImage small_image() { return RgbaImage{2, 1, std::vector<std::uint8_t>(8, 200)}; }

TEST(Screenshot, RequestAtFrame120SaveAndClose) {
    testing::TempDir dir;
    RecordingToolkit toolkit;
    app::AppState state;
    state.screenshot_target = (dir / "deep/er/shot.png").string();
    // Before kCaptureFrame every step only waits and asks the toolkit for nothing.
    for (std::uint64_t f = 1; f < kCaptureFrame; ++f) {
        state.frame_count = f;
        EXPECT_EQ(capture_step(state, toolkit, std::nullopt).outcome, CaptureOutcome::Waiting);
    }
    EXPECT_EQ(toolkit.screenshots, 0);
    state.frame_count = kCaptureFrame;
    capture_step(state, toolkit, std::nullopt);
    EXPECT_EQ(toolkit.screenshots, 1);
    state.frame_count = kCaptureFrame + 1;
    // The image arrives on the frame after the request. Saving it creates the missing deep/er
    // directories, closes the window and asks for a 16 ms repaint, and the PNG reads back with the
    // same pixels.
    CaptureStep step = capture_step(state, toolkit, small_image());
    EXPECT_EQ(step.outcome, CaptureOutcome::Saved);
    EXPECT_EQ(step.line, "Screenshot saved to " + *state.screenshot_target + "\n");
    EXPECT_EQ(toolkit.closes, 1);
    EXPECT_EQ(toolkit.repaints.back(), 16ms);
    auto back = read_png_rgba(*state.screenshot_target);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 2u);
    EXPECT_EQ(back->pixels, small_image().pixels);
}

TEST(Screenshot, FailuresEndTheRun) {
    testing::TempDir dir;
    auto file = dir.write("file", "x");
    struct Case {
        std::string path;
        RgbaImage image;
        std::string expected_start;
    } cases[] = {
        {(dir / "a.png").string(), RgbaImage{}, "Screenshot failed: the renderer returned an empty image\n"},
        {(dir / "b.png").string(), RgbaImage{4, 4, std::vector<std::uint8_t>(10)},
         "Screenshot failed: invalid RGBA image dimensions\n"},
        {(file / "c.png").string(), small_image(), "Screenshot failed: cannot create " + file.string() + ": "},
        {(dir / "missing-dir-is-a-file").string() + "/", small_image(), "Screenshot failed: cannot save "},
    };
    for (const auto& c : cases) {
        RecordingToolkit toolkit;
        app::AppState state;
        state.screenshot_target = c.path;
        state.screenshot_requested = true;
        state.frame_count = kCaptureFrame + 2;
        CaptureStep step = capture_step(state, toolkit, c.image);
        EXPECT_EQ(step.outcome, CaptureOutcome::Failed) << c.path;
        // rfind at position 0 tests for a prefix, because the system's error text follows the
        // expected start.
        EXPECT_EQ(step.line.rfind(c.expected_start, 0), 0u) << step.line;
    }
    RecordingToolkit toolkit;
    app::AppState state;
    state.screenshot_target = (dir / "never.png").string();
    state.screenshot_requested = true;
    // At kCaptureGiveUpFrame a missing image still waits; one frame later the run fails.
    state.frame_count = kCaptureGiveUpFrame;
    EXPECT_EQ(capture_step(state, toolkit, std::nullopt).outcome, CaptureOutcome::Waiting);
    state.frame_count = kCaptureGiveUpFrame + 1;
    CaptureStep step = capture_step(state, toolkit, std::nullopt);
    EXPECT_EQ(step.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(step.line, "screenshot: no result, exiting with failure\n");
}

}  // namespace
}  // namespace tarnwick::ui

namespace tarnwick::ui {
namespace {

TEST(MainFrame, GeometryIsKeptOnlyFromAPlainWindow) {
    config::WindowState window;
    // Size comes from the first rectangle (1000 × 700) and position from the second (10, 20).
    record_window_state(window, WindowFacts{Rect{12, 40, 1000, 700}, Rect{10, 20, 1004, 722}, false, false, false});
    EXPECT_EQ(window.width, 1000.0f);
    EXPECT_EQ(window.height, 700.0f);
    EXPECT_EQ(window.x, 10.0f);
    EXPECT_EQ(window.y, 20.0f);

    // A maximized window keeps the earlier size and position and only sets the flag.
    record_window_state(window, WindowFacts{Rect{0, 0, 1600, 1000}, Rect{0, 0, 1600, 1000}, true, false, false});
    EXPECT_EQ(window.width, 1000.0f);
    EXPECT_EQ(window.x, 10.0f);
    EXPECT_TRUE(window.maximized);

    // Without rectangles the size stays, but the position and the maximized flag are cleared.
    record_window_state(window, WindowFacts{std::nullopt, std::nullopt, false, false, false});
    EXPECT_EQ(window.width, 1000.0f);
    EXPECT_FALSE(window.x);
    EXPECT_FALSE(window.maximized);

    // A screenshot run leaves the saved geometry alone.
    RecordingToolkit toolkit;
    app::AppState state;
    state.screenshot_target = "x.png";
    finish_main_frame(state, toolkit, std::nullopt, WindowFacts{Rect{0, 0, 900, 600}, std::nullopt, false, false, false});
    EXPECT_EQ(state.settings.window, config::WindowState{});
}

}  // namespace
}  // namespace tarnwick::ui
