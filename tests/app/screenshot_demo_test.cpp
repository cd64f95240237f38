// The demonstration screen of screenshot runs, with its real Local Shell tab (/bin/sh).
#include "app/screenshot_demo.hpp"
#include "app/dialog_state.hpp"
#include "fake_rdp_link.hpp"
#include "support/fixtures.hpp"
#include "tab/received_data.hpp"
#include "tab/screen_text.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

// Each case sets up the demo on a fresh AppState and checks three things: which dialog is open,
// the profile of the single tab, and a piece of text that must appear on that tab's screen.
TEST(PeerScreenshotDemo, TabAndDialogFollowTheTargetAndTheOptions) {
    // The fields are: the screenshot target, extra options appended after it, the expected profile
    // id, the expected dialog (nullopt means none), and text the screen must show. The
    // /tmp/my-bbs.png row expects profile 42 named "BBS" and no dialog, with no extra option, so
    // here the target name alone chooses the profile.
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
        // A new AppState for every case, so no dialog or tab from an earlier case carries into the
        // next.
        AppState state;
        state.settings.quick_at_startup = false;  // has no say in a screenshot run
        // The argument list is built like a real launch: the program name, --screenshot and the
        // target, then each extra option appended at the end.
        std::vector<std::string> args{"tarnwick", "--screenshot", c.target};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        set_up_screenshot_demo(state, c.target, args);
        EXPECT_EQ(state.dialog, c.dialog) << c.target;
        ASSERT_EQ(state.tabs.size(), 1u) << c.target;
        tab::Tab& tab = *state.tabs[0].tab;
        EXPECT_EQ(tab.profile.id, c.profile_id);
        EXPECT_EQ(tab.profile.name, c.profile_id == 42 ? "BBS" : "Local Shell");
        // Shell output arrives in its own time, so the tab is polled until the text shows or
        // wait_until gives up. On failure the whole screen text is printed.
        EXPECT_TRUE(tarnwick::testing::wait_until([&] {
            tab::poll_tab(tab);
            return tab::all_terminal_text(tab.emulator->screen).find(c.shows) != std::string::npos;
        })) << c.target << "\n" << tab::all_terminal_text(tab.emulator->screen);
    }
}

// Every variant keeps exactly one tab. The options and keys variants open Session Options on
// session 1, at page 0 and page 1; keys also fills the key generator with default_key_path.
// Copykey opens one copy-key window, and sftp opens two windows only when an SSH2 session is
// saved.
TEST(PeerScreenshotDemo, WindowVariantsOpenTheirScreensOverTheTab) {
    const config::Settings with_ssh = config::default_settings();  // session 2 is an SSH2 router
    config::Settings without_ssh = config::default_settings();
    // With every SSH2 profile removed, --screenshot-sftp must open no SFTP window at all.
    std::erase_if(without_ssh.sessions, [](const config::SessionProfile& p) { return p.protocol == config::Protocol::Ssh2; });
    const struct {
        const char* option;
        const config::Settings* settings;
        std::optional<Dialog> dialog;
        std::size_t page;
        bool key_form;
        std::size_t copy_key_windows, sftp_windows;
    } cases[] = {
        {"--screenshot-options", &with_ssh, Dialog::SessionOptions, 0, false, 0, 0},
        {"--screenshot-keys", &with_ssh, Dialog::SessionOptions, 1, true, 0, 0},
        {"--screenshot-copykey", &with_ssh, std::nullopt, 0, false, 1, 0},
        {"--screenshot-sftp", &with_ssh, std::nullopt, 0, false, 0, 2},
        {"--screenshot-sftp", &without_ssh, std::nullopt, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        AppState state;
        // Each case's settings go through clone_settings into the fresh state before the demo is
        // set up.
        state.settings = clone_settings(*c.settings);
        set_up_screenshot_demo(state, "shot.png", {"tarnwick", c.option, "shot.png"});
        EXPECT_EQ(state.tabs.size(), 1u) << c.option;
        EXPECT_EQ(state.dialog, c.dialog) << c.option;
        // editing_id and page are checked only when a dialog is expected; both such rows edit
        // session 1.
        if (c.dialog) {
            EXPECT_EQ(state.options_editor.editing_id, std::optional<std::uint64_t>(1)) << c.option;
            EXPECT_EQ(state.options_editor.page, c.page) << c.option;
        }
        EXPECT_EQ(state.key_gen_form.has_value(), c.key_form) << c.option;
        if (c.key_form) EXPECT_EQ(state.key_gen_form->key_path, default_key_path().key_path);
        EXPECT_EQ(state.copy_key_windows.size(), c.copy_key_windows) << c.option;
        EXPECT_EQ(state.sftp_windows.size(), c.sftp_windows) << c.option;
        // Every copy-key window must target an SSH2 profile; in rows that expect no window this
        // loop checks nothing.
        for (const auto& w : state.copy_key_windows) EXPECT_EQ(w.profile.protocol, config::Protocol::Ssh2);
    }
}

// The app layer asks for the still RDP link (the RDP layer's own is tested in rdp and by the
// real binary under Xvfb); here a stand-in link records what was asked.
TEST(PeerScreenshotDemo, RdpVariantsOpenAStillRdpTabInFront) {
    // Both RDP options are run, and each must pass its certificate flag to open_demo_rdp as the
    // single boolean.
    for (const bool certificate : {false, true}) {
        const std::string option = certificate ? "--screenshot-rdp-certificate" : "--screenshot-rdp";
        AppState state;
        std::vector<bool> asked;
        // The service records each flag it is asked with and returns a FakeRdpLink. asked must end
        // holding exactly one value, so each setup requests the link once.
        state.services.open_demo_rdp = [&](bool question) -> std::unique_ptr<tab::RdpLink> {
            asked.push_back(question);
            return std::make_unique<testing::FakeRdpLink>();
        };
        set_up_screenshot_demo(state, "shot.png", {"tarnwick", option, "shot.png"});
        EXPECT_EQ(asked, std::vector<bool>{certificate}) << option;
        // The RDP tab is appended after the shell tab and made active at index 1, with no dialog
        // over it.
        ASSERT_EQ(state.tabs.size(), 2u) << option;
        EXPECT_EQ(state.active_tab, 1u) << option;
        const tab::Tab& rdp = *state.tabs[1].tab;
        EXPECT_TRUE(rdp.rdp) << option;
        EXPECT_EQ(rdp.profile.hostname, "office.example.net");
        EXPECT_FALSE(state.dialog) << option;
    }
    // Without the RDP layer the picture shows the shell tab alone.
    AppState bare;
    // open_demo_rdp is left unset here, and the RDP option still succeeds with only the shell tab.
    set_up_screenshot_demo(bare, "shot.png", {"tarnwick", "--screenshot-rdp", "shot.png"});
    EXPECT_EQ(bare.tabs.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::app
