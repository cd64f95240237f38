// A Raw TCP tab on a socat listener whose Session Options gain a key mapping and a highlight
// through the pages' own row rules: after OK, F5 delivers the mapped text to socat and the word
// socat sends is painted in the highlight's colour.
#include "app/session_actions.hpp"
#include "app/session_options/options_result.hpp"
#include "app/session_options/row_pages.hpp"
#include "app/shortcut_actions.hpp"
#include "app/terminal_actions.hpp"
#include "base/process.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"
#include "tab/cell_display.hpp"
#include "tab/key_translation.hpp"
#include "tab/screen_text.hpp"

#include <gtest/gtest.h>


namespace tarnwick::app {
namespace {

using tarnwick::testing::wait_until;

TEST(PeerOptionRows, MappedF5ReachesSocatAndItsErrorIsRed) {
    ASSERT_TRUE(base::find_program("socat")) << "socat is not installed: install the Debian package socat";
    tarnwick::testing::TempDir dir;
    const auto port = static_cast<std::uint16_t>(tarnwick::testing::free_loopback_port());
    const std::string got = (dir / "got").string();
    // The peer greets once the options are applied, then keeps the first two bytes it hears.
    tarnwick::testing::BackgroundProcess socat;
    ASSERT_TRUE(socat.start({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                             "SYSTEM:head -c 1 >/dev/null; printf 'an error here'; head -c 2 >" + got},
                            {}, dir / "socat.log"));
    ASSERT_TRUE(wait_until([&] { return tarnwick::testing::port_accepts(port); }));

    AppState state;
    tarnwick::testing::RecordingToolkit toolkit;
    state.settings.sessions.clear();
    state.services.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
    auto p = config::default_profile();
    p.id = 1;
    p.name = "shore";
    p.protocol = config::Protocol::Raw;
    p.hostname = "127.0.0.1";
    p.port = port;
    p.keymap = "F6\tsend\t.";  // the peer's cue to greet
    state.settings.sessions.push_back(p);
    open_session_options(state, true, 1);
    carry_out_options_result(state, OptionsButton::Connect);
    ASSERT_EQ(state.tabs.size(), 1u) << state.status;
    tab::Tab& tab = *state.tabs[0].tab;
    ASSERT_TRUE(wait_until([&] {
        tab::poll_tab(tab);
        return tab.connection_state == tab::ConnectionState::Connected;
    }));

    // The pages' edits: "Add mapping", F5 pressed, action "send" with "x\r"; "Add entry" with
    // the pattern "error" in red.
    open_session_options(state, true, 1);
    config::SessionProfile& edited = state.options_editor.profile;
    KeyMappingPageState& keys = state.option_row_pages.keymap;
    key_mapping_rows(keys, edited.keymap);
    add_key_mapping_row(keys);
    std::vector<tab::InputEvent> press = {tab::KeyEvent{config::KeyId::F5, true, {}}};
    ASSERT_EQ(apply_captured_key(keys.rows.back(), take_captured_key_press(press)), CaptureOutcome::Recorded);
    keys.rows.back().action = "send";
    keys.rows.back().value = "x\\r";
    keys.capture_row.reset();
    finish_key_mapping_page(state, edited.keymap, true);
    HighlightPageState& words = state.option_row_pages.highlight;
    highlight_rows(words, edited.keywords);
    add_highlight_row(words);
    words.rows.back().pattern = "error";
    words.rows.back().colour = "red";
    finish_highlight_page(words, edited.keywords, true);
    EXPECT_EQ(edited.keymap, "F6\tsend\t.\nF5\tsend\tx\\r");
    EXPECT_EQ(edited.keywords, "error\tred\t0");
    carry_out_options_result(state, OptionsButton::Ok);
    ASSERT_EQ(state.dialog, std::nullopt) << state.options_editor.message;

    // A key as the main window hands it on: shortcuts first, then the focused terminal view.
    auto press_in_tab = [&](config::KeyId key) {
        std::vector<tab::InputEvent> events = {tab::KeyEvent{key, true, {}}};
        run_shortcut_action(state, toolkit, events);
        ASSERT_EQ(events.size(), 1u);  // a mapped key is no shortcut
        std::vector<tab::TerminalAction> actions;
        bool suppress = false;
        tab::read_terminal_input(events, {}, tab::TerminalInputContext{tab.profile, tab.key_mappings}, suppress,
                                 actions);
        apply_tab_actions(state, toolkit, state.tabs[0].id, std::move(actions));
    };
    press_in_tab(config::KeyId::F6);
    ASSERT_TRUE(wait_until([&] {
        tab::poll_tab(tab);
        return tab::all_terminal_text(tab.emulator->screen).find("an error here") != std::string::npos;
    }));
    press_in_tab(config::KeyId::F5);
    EXPECT_TRUE(wait_until([&] {
        tab::poll_tab(tab);
        return tarnwick::testing::read_text(got) == "x\r";
    })) << tarnwick::testing::read_text(got);

    // The row as the terminal view draws it: "error" in red (220, 50, 47), the rest not.
    const vt100::Row& row = tab.emulator->screen.active_grid().row(0);
    tab::RowInputs in;
    in.palette = {{0, 0, 0}, {255, 255, 255}};
    in.cell_width = 10;
    in.cell_height = 20;
    in.columns = tab.emulator->screen.active_grid().size.cols;
    tab::RowDisplayCache cache;
    cache.reserve(1);
    const tab::RowDisplay& display = cache.get(0, row, in, tab.keyword_highlights);
    std::string red;
    for (const tab::TextRun& run : display.texts)
        if (run.colour == config::Colour{220, 50, 47}) red += run.text;
    EXPECT_EQ(red, "error");
}

}  // namespace
}  // namespace tarnwick::app
