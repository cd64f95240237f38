// The Command Palette's rows: what a filter lists, what Enter and a click run, and what each
// command does, headless with tabs the test plays itself.
#include "action_fixture.hpp"
#include "app/dialogs/command_palette.hpp"
#include "app/detached_windows.hpp"
#include "app/menu_commands.hpp"
#include "app/script_host.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using testing::ActionFixture;

// Maps each index palette_matches returns to its row's label, keeping the returned order, so the
// tests compare the text a user sees rather than table positions.
std::vector<std::string> labels(std::string_view filter) {
    std::vector<std::string> out;
    for (std::size_t i : palette_matches(filter)) out.emplace_back(PALETTE_COMMANDS[i].label);
    return out;
}

// The filter matches as a substring of the label regardless of letter case: "FIND" finds every
// label holding "Find", while chords and misses give an empty list.
TEST(PaletteFilter, ListsLabelsHoldingTheLowerCasedFilter) {
    using V = std::vector<std::string>;
    // An empty filter lists all 30 rows in table order, so the first row is "Quick Connect".
    EXPECT_EQ(labels("").size(), 30u);
    EXPECT_EQ(labels("").front(), "Quick Connect");
    EXPECT_EQ(labels("FIND"), (V{"Find", "Find Next", "Find Previous"}));
    // The trailing space must appear in the label, so "Find" alone drops out and only "Find Next"
    // and "Find Previous" remain.
    EXPECT_EQ(labels("find "), (V{"Find Next", "Find Previous"}));  // not trimmed
    EXPECT_EQ(labels("tab"), (V{"Close Tab", "Move Tab to New Window", "Dock Tab to Main Window"}));
    EXPECT_EQ(labels("script"), (V{"Run Script", "Run Last Script Again", "Cancel Script"}));
    // "F12" appears only in the chords of "Run Last Script Again" (Ctrl+F12) and "Cancel Script"
    // (Shift+F12), so an empty list shows the chord column is not searched.
    EXPECT_EQ(labels("F12"), V{});  // chords are not searched
    EXPECT_EQ(labels("zzz"), V{});
}

TEST(PaletteFilter, FunctionKeyChordsAreTheShortcutsOwnTexts) {
    // Every row with a function key shows the chord the key help shows for the same action.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"Quick Connect", "F4"}, {"Find Next", "F3"}, {"Find Previous", "Shift+F3"}, {"Run Last Script Again", "Ctrl+F12"},
        {"Cancel Script", "Shift+F12"}, {"Full Screen", "F11"}, {"Keyboard Shortcuts", "F1"}};
    for (const auto& [label, chord] : rows) {
        // Looks the row up by its label through the projection; the ASSERT stops the loop before
        // an end iterator would be dereferenced.
        auto it = std::ranges::find(PALETTE_COMMANDS, label, &PaletteCommand::label);
        ASSERT_NE(it, PALETTE_COMMANDS.end()) << label;
        EXPECT_EQ(it->chord, chord) << label;
    }
}

// Runs rows by label against the fixture's state and recording toolkit, with no real window.
struct Palette : ActionFixture {
    // The script host's opener, as the program installs it.
    void SetUp() override { state.services.open_run_script_dialog = [](AppState& s) { open_run_script_dialog(s); }; }
    // A label with no row does nothing, as the last step of RowsActOnTheActiveTab shows.
    void run(std::string_view label) { run_palette_command(state, toolkit, label); }
};

TEST_F(Palette, RowsOpenTheirDialogsAndWindows) {
    // Set before the loop so "New Session" and "New BBS Session" both run with the wizard setting
    // on.
    state.settings.use_wizard = true;
    // Two bars make index 1 a valid selection, so the reset to 0 by "Button Bars" is visible.
    state.settings.button_bars.resize(2);
    const struct {
        const char* label;
        std::optional<Dialog> dialog;
    } cases[] = {
        {"Quick Connect", Dialog::QuickConnect},      {"New Session", Dialog::NewSession},
        {"Session Options", Dialog::SessionOptions},  {"Global Options", Dialog::GlobalOptions},
        {"Find", Dialog::Find},                       {"Import BBS List", Dialog::ImportBbsList},
        {"Credentials", Dialog::Credentials},         {"Button Bars", Dialog::ButtonBars},
        {"Keyboard Shortcuts", Dialog::KeyboardShortcuts},
        {"Find Next", Dialog::Find},  // an empty find text opens the window instead of searching
        {"Run Script", std::nullopt},  // no tab: it says so and opens nothing
    };
    for (const auto& c : cases) {
        // Cleared on each pass so a row that opens nothing reads as nullopt rather than the
        // previous row's dialog.
        state.dialog.reset();
        state.selected_button_bar = 1;
        run(c.label);
        EXPECT_EQ(state.dialog, c.dialog) << c.label;
        if (std::string_view(c.label) == "Button Bars") EXPECT_EQ(state.selected_button_bar, 0u);
    }
    state.dialog.reset();
    // Opens the same New Session dialog but marks it for a BBS, with the wizard's port set to 23.
    run("New BBS Session");
    EXPECT_EQ(state.dialog, Dialog::NewSession);
    EXPECT_TRUE(state.wizard_bbs);
    EXPECT_EQ(state.wizard_profile.port, 23);
    run("Run Script");
    EXPECT_EQ(state.status, "Open a session first; scripts run in the tab they start from");
}

TEST_F(Palette, RowsActOnTheActiveTab) {
    TabEntry& first = open(raw("one"));
    open(raw("two"));
    // Both tabs are open; selecting tab 0 makes the commands act on "one" rather than on the last
    // opened tab.
    state.active_tab = 0;
    run("Disconnect");
    EXPECT_EQ(first.tab->connection_state, tab::ConnectionState::Disconnected);
    // Close Tab removes the active tab, so "two" is the only one left.
    run("Close Tab");
    ASSERT_EQ(state.tabs.size(), 1u);
    EXPECT_EQ(state.tabs[0].tab->profile.name, "two");
    run("Next Pane");
    EXPECT_EQ(state.status, "There is only one pane. Split it from the View menu.");
    run("SFTP Browser");
    EXPECT_EQ(state.status, "Choose an SSH session first: right-click it in the Session Manager and choose SFTP Browser…");
    // The flag's current value is read so the test holds whatever the default is.
    const bool shown = state.settings.show_command;
    run("Toggle Command Window");
    EXPECT_NE(state.settings.show_command, shown);
    // The toggle changes the in-memory settings only; nothing reaches the fixture's saves.
    EXPECT_TRUE(saves.empty());  // flipped, not written
    run("Cancel Script");
    EXPECT_EQ(state.status, "No script is running in this tab");
    run("No Such Command");
    EXPECT_EQ(state.tabs.size(), 1u);
}

// Each terminal-only row refuses on a remote desktop tab with a status naming the feature.
TEST_F(Palette, RemoteDesktopTabsRefuseTerminalCommands) {
    open_rdp();
    // A non-empty find text makes "Find Next" and "Find Previous" search rather than open the Find
    // window, so the refusal is the only outcome left to see.
    state.find_text = "x";
    const std::pair<const char*, const char*> cases[] = {
        {"Find Next", "Find"}, {"Find Previous", "Find"}, {"Start or Stop Logging", "Logging"},
        {"Send File with Zmodem", "File transfer"}, {"Clear Scrollback", "Clear Scrollback"}};
    for (const auto& [label, feature] : cases) {
        state.status.clear();
        run(label);
        EXPECT_EQ(state.status, std::string(feature) + " is not available for RDP sessions.") << label;
    }
    // No search started and neither a dialog nor a file chooser was opened by any refused row.
    EXPECT_FALSE(state.find_active);
    EXPECT_TRUE(toolkit.dialogs.empty() && toolkit.chooser_calls.empty());
}

// With no tab open the row refuses with a status and never asks the chooser for a file.
TEST_F(Palette, SendFileKeepsTheFunctionKeysRefusals) {
    run("Send File with Zmodem");
    EXPECT_EQ(state.status, "Open a session first");
    EXPECT_TRUE(toolkit.chooser_calls.empty());
}

TEST_F(Palette, DockWorksFromTheWindowThatHostsTheDialogs) {
    run("Dock Tab to Main Window");
    EXPECT_EQ(state.status, "No tabs are in separate windows");
    // The window repaints on every run, the refusal included.
    EXPECT_EQ(toolkit.repaint_count(), 1u);

    state.detached_windows = {DetachedWindow{.tab_id = 4}, DetachedWindow{.tab_id = 5}};
    // The palette ran in tab 5's window, so only that window is flagged to dock; tab 4's window
    // stays.
    state.dialog_window = 5;
    run("Dock Tab to Main Window");
    EXPECT_FALSE(state.detached_windows[0].dock);
    EXPECT_TRUE(state.detached_windows[1].dock);
    EXPECT_EQ(toolkit.repaint_count(), 2u);

    state.detached_windows[1].dock = false;
    // With no dialog window the palette ran in the main window, so every detached window is
    // flagged.
    state.dialog_window.reset();
    run("Dock Tab to Main Window");
    EXPECT_TRUE(state.detached_windows[0].dock && state.detached_windows[1].dock);
    EXPECT_EQ(toolkit.repaint_count(), 3u);
}

TEST_F(Palette, FullScreenSwitchesTheWindowThatHostsTheDialogs) {
    // The main window is recorded as the empty id, the detached one by its viewport id.
    run("Full Screen");
    state.dialog_window = 9;
    run("Full Screen");
    EXPECT_EQ(toolkit.full_screens, (std::vector<std::string>{"", detached_viewport_id(9)}));
}

TEST_F(Palette, ClosingKeepsTheFilterAndRunningEmptiesIt) {
    state.dialog = Dialog::CommandPalette;
    state.palette_filter = "fin";
    // The palette still open with no choice leaves the dialog in place.
    apply_command_palette(state, toolkit, true, std::nullopt);
    EXPECT_EQ(state.dialog, Dialog::CommandPalette);
    // Closed without a choice: the dialog goes but the filter stays for the next opening.
    apply_command_palette(state, toolkit, false, std::nullopt);
    EXPECT_FALSE(state.dialog);
    EXPECT_EQ(state.palette_filter, "fin");

    state.dialog = Dialog::CommandPalette;
    // Choosing "Find" runs its command, which opens its own dialog, and empties the filter.
    apply_command_palette(state, toolkit, true, "Find");
    EXPECT_EQ(state.dialog, Dialog::Find);  // the command's dialog replaces the palette
    EXPECT_EQ(state.palette_filter, "");
}

}  // namespace
}  // namespace tarnwick::app
