// The demonstration screen of screenshot runs, with its real Local Shell tab (/bin/sh).
#include "app/screenshot_demo.hpp"
#include "support/fixtures.hpp"
#include "tab/received_data.hpp"
#include "tab/screen_text.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(PeerScreenshotDemo, TabAndDialogFollowTheTargetAndTheOptions) {
    const struct {
        std::string target;
        std::vector<std::string> extra;
        std::uint64_t profile_id;
        std::optional<Dialog> dialog;
        std::string shows;
    } cases[] = {
        {"shot.png", {}, 1, Dialog::QuickConnect, "Terminal ready."},
        {"shot.png", {"--screenshot-wizard"}, 1, Dialog::NewSession, "Terminal ready."},
        {"shot.png", {"--screenshot-plain"}, 1, std::nullopt, "Type a command to begin."},
        {"/tmp/my-bbs.png", {}, 42, std::nullopt, "CP437, VGA font, iCE colours"},
    };
    for (const auto& c : cases) {
        AppState state;
        state.settings.quick_at_startup = false;  // has no say in a screenshot run
        std::vector<std::string> args{"tarnwick", "--screenshot", c.target};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        set_up_screenshot_demo(state, c.target, args);
        EXPECT_EQ(state.dialog, c.dialog) << c.target;
        ASSERT_EQ(state.tabs.size(), 1u) << c.target;
        tab::Tab& tab = *state.tabs[0].tab;
        EXPECT_EQ(tab.profile.id, c.profile_id);
        EXPECT_EQ(tab.profile.name, c.profile_id == 42 ? "BBS" : "Local Shell");
        EXPECT_TRUE(testing::wait_until([&] {
            tab::poll_tab(tab);
            return tab::all_terminal_text(tab.emulator->screen).find(c.shows) != std::string::npos;
        })) << c.target << "\n" << tab::all_terminal_text(tab.emulator->screen);
    }
}

}  // namespace
}  // namespace tarnwick::app
