/*
 * Checks how the start-up arguments are read. parse_start_arguments picks a role and a screenshot
 * target, skipping the program name. The --window restart arguments carry the window's position,
 * size and state flags, and build_window_restart_args writes them back with rounded values.
 * settle_main_window merges restart arguments, saved state and monitor rectangles into the main
 * window's settings, enforcing minimum sizes and monitor bounds. The usage text is checked for its
 * opening, the Lua form and the configuration override.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using Args = std::vector<std::string>;

// The first of --version and --help decides the role. The word after --screenshot is taken as the
// target even when it looks like an option, and a later screenshot flag replaces the earlier
// target. Of the variants, --screenshot-bbsdir takes no file, and a trailing variant with no file
// leaves no target.
TEST(StartArguments, RoleAndScreenshotTarget) {
    struct Case {
        Args args;
        StartRole role;
        std::optional<std::string> target;
    } cases[] = {
        {{"tarnwick"}, StartRole::Gui, std::nullopt},
        {{"tarnwick", "--version", "--help"}, StartRole::Version, std::nullopt},
        {{"tarnwick", "--help", "--version"}, StartRole::Help, std::nullopt},
        {{"tarnwick", "-h"}, StartRole::Help, std::nullopt},
        {{"tarnwick", "--screenshot", "--version"}, StartRole::Gui, "--version"},
        {{"tarnwick", "--screenshot", "a.png", "--screenshot-plain", "b.png"}, StartRole::Gui, "b.png"},
        {{"tarnwick", "--screenshot", "a.png", "--screenshot-plain"}, StartRole::Gui, std::nullopt},
        {{"tarnwick", "--screenshot-bbsdir", "x.png"}, StartRole::Gui, std::nullopt},
        {{"tarnwick", "--screenshot-rdp", "r.png"}, StartRole::Gui, "r.png"},
        {{"tarnwick", "--screenshot-rdp-certificate", "c.png"}, StartRole::Gui, "c.png"},
        {{"--help"}, StartRole::Gui, std::nullopt},  // the program name is never an option
        {{"tarnwick", "--lua"}, StartRole::Gui, std::nullopt},
    };
    for (const auto& c : cases) {
        StartChoice choice = parse_start_arguments(c.args);
        EXPECT_EQ(choice.role, c.role) << ::testing::PrintToString(c.args);
        EXPECT_EQ(choice.screenshot_target, c.target) << ::testing::PrintToString(c.args);
    }
    EXPECT_TRUE(has_command_line_flag({"tarnwick", "--screenshot-keys"}, "--screenshot-keys"));
    // The program name is matched like any other argument, and matching is exact, not by prefix.
    EXPECT_TRUE(has_command_line_flag({"tarnwick"}, "tarnwick"));
    EXPECT_FALSE(has_command_line_flag({"tarnwick", "--screenshot-keysx"}, "--screenshot-keys"));
}

TEST(WindowRestartArgs, ReadsFourValuesAndTheStateFlags) {
    // A '-' leaves x or y unset, and the state flags may stand before or after --window.
    auto w = parse_window_restart_args({"t", "--window", "-,-,1000,700", "--maximized"});
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->x);
    EXPECT_FALSE(w->y);
    EXPECT_EQ(w->width, 1000.0f);
    EXPECT_EQ(w->height, 700.0f);
    EXPECT_TRUE(w->maximized);
    EXPECT_FALSE(w->minimized);

    // x and y come from the first --window, with spaces around the numbers ignored.
    w = parse_window_restart_args({"t", "--minimized", "--window", " 10 , 20,300,200", "--window", "1,2,3"});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->x, 10.0f);
    EXPECT_EQ(w->y, 20.0f);
    EXPECT_TRUE(w->minimized);

    // Non-finite or unreadable positions become unset and unusable sizes become 0, without
    // refusing the whole argument.
    w = parse_window_restart_args({"t", "--window", "nan,inf,-5,abc"});
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->x);
    EXPECT_FALSE(w->y);
    EXPECT_EQ(w->width, 0.0f);
    EXPECT_EQ(w->height, 0.0f);

    // Refused: three or five values, --window with no value, and no --window at all.
    for (const Args& bad : {Args{"t", "--window", "1,2,3", "--maximized"}, Args{"t", "--maximized", "--window"},
                            Args{"t", "--window", "1,2,3,4,5"}, Args{"t"}})
        EXPECT_FALSE(parse_window_restart_args(bad)) << ::testing::PrintToString(bad);
}

TEST(WindowRestartArgs, BuiltArgumentsReadBackRounded) {
    config::WindowState w;
    w.x = 10.4f;
    w.y = -3.5f;
    w.width = 1024.6f;
    w.height = 768;
    w.fullscreen = true;
    // Values are rounded half away from zero: -3.5 gives -4 and 1024.6 gives 1025.
    Args args = build_window_restart_args(w);
    EXPECT_EQ(args, (Args{"--window", "10,-4,1025,768", "--fullscreen"}));
    args.insert(args.begin(), "tarnwick");
    auto back = parse_window_restart_args(args);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->x, 10.0f);
    EXPECT_EQ(back->y, -4.0f);
    EXPECT_EQ(back->width, 1025.0f);
    EXPECT_TRUE(back->fullscreen);

    config::WindowState none;
    // Unset positions are written as '-', and a default state has zero size.
    EXPECT_EQ(build_window_restart_args(none), (Args{"--window", "-,-,0,0"}));
}

TEST(MainWindowGeometry, SourcesMinimumsAndBounds) {
    const std::vector<Rect> screen{{0, 0, 1600, 1000}};
    auto restart = parse_window_restart_args({"t", "--window", "10,20,300,200", "--minimized", "--fullscreen"});
    // Restart sizes below the minimum are raised to 800 by 560; position, minimized and fullscreen
    // are kept.
    MainWindowSettings s = settle_main_window(restart, std::nullopt, screen);
    EXPECT_EQ(s.width, 800.0f);
    EXPECT_EQ(s.height, 560.0f);
    EXPECT_EQ(s.x, 10.0f);
    EXPECT_EQ(s.y, 20.0f);
    EXPECT_TRUE(s.start_minimized);
    EXPECT_TRUE(s.fullscreen);

    // A saved geometry gives only the size and the maximized state.
    config::WindowState saved;
    saved.width = 1300;
    saved.height = 900;
    saved.x = 5;
    saved.y = 5;
    saved.minimized = saved.fullscreen = saved.maximized = true;
    // From saved state only the size and maximized are used; position, minimized and fullscreen
    // are dropped.
    s = settle_main_window(std::nullopt, saved, screen);
    EXPECT_EQ(s, (MainWindowSettings{1300, 900, std::nullopt, std::nullopt, true, false, false}));

    saved = {};
    EXPECT_EQ(settle_main_window(std::nullopt, saved, screen), MainWindowSettings{});

    // Absurd sizes stay within the largest work area; a position on no monitor is dropped.
    auto huge = parse_window_restart_args({"t", "--window", "5000,5000,1e30,1e30"});
    // The size is capped at the largest work area, 1920 by 1080, and the position 5000,5000 lies
    // on neither monitor, so it is dropped.
    s = settle_main_window(huge, std::nullopt, {{0, 0, 1600, 1000}, {1600, 0, 1920, 1080}});
    EXPECT_EQ(s.width, 1920.0f);
    EXPECT_EQ(s.height, 1080.0f);
    EXPECT_FALSE(s.x);
    // With no monitors listed, the size is still capped and the position is kept.
    s = settle_main_window(huge, std::nullopt, {});
    EXPECT_LE(s.width, 16384.0f);
    EXPECT_TRUE(s.x);
}

TEST(UsageText, NamesTheVersionAndTheSettingsFolder) {
    EXPECT_EQ(version_line(), "Tarnwick Terminal 1.9.3\n");
    std::string usage = usage_text();
    // Usage starts with the version line, a blank line and the first usage form.
    EXPECT_EQ(usage.rfind("Tarnwick Terminal 1.9.3\n\nUsage: tarnwick [--screenshot FILE.png] [--version]\n", 0), 0u);
    EXPECT_NE(usage.find("\n       tarnwick --lua script.lua [arguments]  (run a Lua"), std::string::npos);
    EXPECT_NE(usage.find(" (TARNWICK_CONFIG overrides).\n"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app
