// What the menus, toolbar, status bar, tab strip and Session Manager show, worked out headless
// from the state.
#include "app/menu_entries.hpp"
#include "menu_support.hpp"
#include "app/session_actions.hpp"
#include "tab/tab_transfers.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using testing::MenuFixture;
using Entries = MenuFixture;

// A label is padded with spaces to 27 characters, then followed by the shortcut: "New Session…" is
// 12 characters but 14 bytes, so it gets 15 spaces, not 13. An empty shortcut gives the bare
// label, and a label of 27 or more characters gets the shortcut straight after it.
TEST(MenuEntryText, LabelsArePaddedToTwentySevenCharactersNotBytes) {
    EXPECT_EQ(menu_entry_text("New Session…", "Ctrl+Shift+N"), "New Session…" + std::string(15, ' ') + "Ctrl+Shift+N");
    EXPECT_EQ(menu_entry_text("Copy", ""), "Copy");
    const std::string long_label = "Apply BBS Settings to This Session…";
    EXPECT_EQ(menu_entry_text(long_label, "F2"), long_label + "F2");
    EXPECT_EQ(menu_entry_text(std::string(27, 'x'), "F2"), std::string(27, 'x') + "F2");
}

// Each case gives the text when the function keys are shown and the text when the session takes
// them: "Ctrl+Shift+Q / F4" drops to "Ctrl+Shift+Q", the entries bound only to F3, F6, F9,
// Ctrl+F12 or Shift+F12 show no keys, and F11, Alt+F4 and Ctrl+Shift+N stay.
TEST_F(Entries, ShortcutTextsShowTheFunctionKeysUnlessTheSessionTakesThem) {
    struct Case {
        std::string label, shown, with_keys_to_session;
    };
    const std::vector<Case> cases = {
        {"Quick Connect…", "Ctrl+Shift+Q / F4", "Ctrl+Shift+Q"},
        {"Reconnect", "Ctrl+Shift+R / F5", "Ctrl+Shift+R"},
        {"Find Next", "F3", ""},
        {"Find Previous", "Shift+F3", ""},
        {"Run Last Script Again", "Ctrl+F12", ""},
        {"Cancel", "Shift+F12", ""},
        {"Next Pane", "F6", ""},
        {"Log Session…", "F9", ""},
        {"Full Screen", "F11", "F11"},
        {"Exit", "Alt+F4", "Alt+F4"},
        {"New Session…", "Ctrl+Shift+N", "Ctrl+Shift+N"},
    };
    // The whole entry text is compared, so the 27-character padding is checked as well.
    auto expect_all = [&](bool keys_to_session) {
        for (const Case& c : cases) {
            const std::string& keys = keys_to_session ? c.with_keys_to_session : c.shown;
            auto item = entry(c.label);
            ASSERT_TRUE(item) << c.label;
            EXPECT_EQ(item->text, menu_entry_text(c.label, keys)) << c.label << " keys to session " << keys_to_session;
        }
    };
    // Both with no tab and with a tab whose profile leaves the function keys alone, the keys are
    // shown; only fn_keys_remote hands them over.
    expect_all(false);  // no tab: the function keys are shown
    tab::Tab& tab = terminal_tab();
    expect_all(false);
    tab.profile.fn_keys_remote = true;
    expect_all(true);
}

// Enabled states follow the active tab: whether there is one, its protocol, a running transfer,
// logging, recording and the last script.
TEST_F(Entries, EnabledEntriesFollowTheActiveTab) {
    const std::vector<std::string> tab_group = {"Run…", "Start Recording", "Apply BBS Settings to This Session…",
                                                "Move Tab to New Window"};
    const std::vector<std::string> transfers = {"Upload with Zmodem…", "Upload with Ymodem…", "Upload with Xmodem…",
                                                "Upload with Kermit…", "Download with Ymodem",
                                                "Download with Xmodem…", "Download with Kermit"};
    // On failure the message names the label and the situation being checked.
    auto expect = [&](const std::vector<std::string>& labels, bool on, const char* when) {
        for (const std::string& label : labels) EXPECT_EQ(enabled(label), on) << label << " " << when;
    };
    // No tab.
    expect(tab_group, false, "no tab");
    expect(transfers, false, "no tab");
    expect({"Run Last Script Again", "Cancel", "Cancel Transfer", "Next Pane", "Close Pane", "Single Pane",
            "Dock All Tabs to Main Window"},
           false, "no tab");
    // These stay enabled even with no tab.
    expect({"Copy", "Paste", "Reconnect", "Disconnect", "Close Tab", "Export Settings…", "Session Options…"}, true,
           "no tab");

    // A connected terminal tab, with one pane and no last script.
    tab::Tab& tab = terminal_tab();
    expect(tab_group, true, "terminal tab");
    expect(transfers, true, "terminal tab");
    expect({"Run Last Script Again", "Cancel Transfer", "Next Pane", "Close Pane", "Single Pane"}, false,
           "terminal tab");
    // Run Last Script Again needs only a remembered script, not any check on the file.
    state.settings.last_script = "/tmp/x.lua";
    EXPECT_TRUE(enabled("Run Last Script Again"));

    // A transfer running.
    tab::start_file_transfer(tab, transfer::TransferKind::YmodemDownload, {});
    ASSERT_TRUE(tab.transfer);
    // While a transfer runs, every upload and download is disabled and Cancel Transfer becomes
    // available.
    expect(transfers, false, "transfer running");
    EXPECT_TRUE(enabled("Cancel Transfer"));

    // Logging and recording change the labels.
    EXPECT_TRUE(entry("Log Session…"));
    // An open session log and a recorder swap the labels to Stop Logging and Stop Recording….
    tab.session_log.emplace();
    tab.recorder.emplace();
    EXPECT_FALSE(entry("Log Session…"));
    EXPECT_TRUE(entry("Stop Logging"));
    EXPECT_FALSE(entry("Start Recording"));
    EXPECT_TRUE(enabled("Stop Recording…"));

    // An RDP tab: no transfers, no Cancel Transfer.
    rdp_tab();
    expect(transfers, false, "RDP tab");
    EXPECT_FALSE(enabled("Cancel Transfer"));
    expect(tab_group, true, "RDP tab");
}

// Index 2 in menu_items is the View menu; its check items appear in this order and mirror the
// settings, with show_status off here.
TEST_F(Entries, ViewCheckBoxesShowTheSettings) {
    state.settings.show_status = false;
    const MenuFacts facts = menu_facts(state);
    std::vector<MenuItem> view = menu_items(2, state, facts);
    std::vector<std::pair<std::string, bool>> checks;
    for (const MenuItem& item : view)
        if (item.kind == MenuItem::Kind::Check) checks.emplace_back(item.text, item.checked);
    EXPECT_EQ(checks, (std::vector<std::pair<std::string, bool>>{{"Session Manager", true},
                                                                  {"Toolbar", true},
                                                                  {"Session Tabs", true},
                                                                  {"Command Window", false},
                                                                  {"Status Bar", false}}));
    // menu_flag returns a reference into the settings, so assigning through it changes show_status
    // itself.
    menu_flag(state, MenuFlag::ShowStatus) = true;
    EXPECT_TRUE(state.settings.show_status);
}

// Enabled toolbar ids are joined, each followed by a space; always and tail are the ones enabled
// with or without a tab.
TEST_F(Entries, ToolbarButtonsAndIndicator) {
    auto enabled_ids = [&] {
        std::string out;
        for (const ToolbarButton& b : toolbar_buttons(state))
            if (b.enabled) out += std::string(b.action) + " ";
        return out;
    };
    const std::string always = "new quick manager local bbsdir ";
    const std::string tail = "options palette sftp ";
    EXPECT_EQ(enabled_ids(), always + tail);
    EXPECT_EQ(connection_indicator(state), (ConnectionIndicator{"Not connected", {160, 160, 160}}));

    // terminal_tab(false) leaves the tab unconnected, so the indicator reads Connecting until the
    // harness connects it.
    tab::Tab& tab = terminal_tab(false);
    EXPECT_EQ(connection_indicator(state).text, "Connecting");
    harnesses.back()->connect(tab);
    EXPECT_EQ(enabled_ids(), "new quick disconnect manager local bbsdir copy paste find log clear " + tail);
    EXPECT_EQ(connection_indicator(state), (ConnectionIndicator{"Connected", {38, 126, 62}}));
    // A connected tab that is not yet logged in reads Logging in, with its own colour.
    tab.logged_in = false;
    EXPECT_EQ(connection_indicator(state), (ConnectionIndicator{"Logging in", {170, 120, 20}}));

    tab::disconnect_tab(tab);
    // After disconnecting, copy, find, log and clear stay, but disconnect and paste go.
    EXPECT_EQ(enabled_ids(), always + "copy find log clear " + tail);
    EXPECT_EQ(connection_indicator(state).text, "Not connected");

    rdp_tab();
    state.tabs.back().tab->connection_state = tab::ConnectionState::Connected;
    // A connected RDP tab enables disconnect and paste, but not copy, find, log or clear.
    EXPECT_EQ(enabled_ids(), "new quick disconnect manager local bbsdir paste " + tail);
}

// Keeps only each status item's text.
std::vector<std::string> texts(const std::vector<StatusItem>& items) {
    std::vector<std::string> out;
    for (const StatusItem& item : items) out.push_back(item.text);
    return out;
}

// With no tab the bar shows only Ready; a terminal tab shows the protocol with two trailing
// spaces, the cursor's 1-based line and column, rows and columns padded to three digits, the
// terminal type with its encoding, and the connection state.
TEST_F(Entries, StatusBarOfATerminalTab) {
    EXPECT_EQ(texts(status_items(state)), std::vector<std::string>{"Ready"});
    tab::Tab& tab = terminal_tab();
    EXPECT_EQ(texts(status_items(state)), (std::vector<std::string>{"Raw TCP  ", "Ln 1, Col 1", "024 Rows, 080 Cols",
                                                                    "xterm-256color  UTF-8", "Connected"}));
    // The alternate grid's cursor, then the primary one again.
    tab::feed_tab_screen(tab, "\x1b[?1049h\x1b[5;7H");
    EXPECT_EQ(texts(status_items(state))[1], "Ln 5, Col 7");
    tab::feed_tab_screen(tab, "\x1b[?1049l");
    EXPECT_EQ(texts(status_items(state))[1], "Ln 1, Col 1");

    tab.emulator = std::make_unique<vt100::Emulator>(24, 132, 0);
    EXPECT_EQ(texts(status_items(state))[2], "024 Rows, 132 Cols");
    // Three digits is only the minimum width: 1000 rows and 1200 columns show in full.
    tab.emulator = std::make_unique<vt100::Emulator>(1000, 1200, 0);
    EXPECT_EQ(texts(status_items(state))[2], "1000 Rows, 1200 Cols");

    // An open log and a queued paste line add two items; each carries a colour and a third field,
    // which holds the log's path for Logging and is empty for Pasting.
    tab.session_log.emplace();
    tab.session_log->path = "/tmp/s.log";
    tab.paste_queue.lines.push_back("x");
    std::vector<StatusItem> items = status_items(state);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[5], (StatusItem{"Logging", Rgb8{186, 55, 42}, "/tmp/s.log"}));
    EXPECT_EQ(items[6], (StatusItem{"Pasting", Rgb8{0, 100, 173}, ""}));
}

// An RDP tab shows the target host and port until it is connected, then the size reported by the
// link.
TEST_F(Entries, StatusBarOfAnRdpTab) {
    testing::FakeRdpLink* link = rdp_tab("desk.lan", 3390);
    tab::Tab& tab = *state.tabs.back().tab;
    tab.status_text = "Connecting";
    EXPECT_EQ(texts(status_items(state)),
              (std::vector<std::string>{"RDP  ", "desk.lan:3390", "Clipboard on", "Connecting"}));
    link->size = {1280, 800};  // known, but not yet connected
    EXPECT_EQ(texts(status_items(state))[1], "desk.lan:3390");
    tab.connection_state = tab::ConnectionState::Connected;
    EXPECT_EQ(texts(status_items(state))[1], "1280x800");
    // The switches are the running attempt's; an edited profile waits for Reconnect.
    tab.profile.rdp_clipboard = false;
    tab.profile.rdp_external = true;
    EXPECT_EQ(texts(status_items(state))[1], "1280x800");
    EXPECT_EQ(texts(status_items(state))[2], "Clipboard on");
    // The switch values come from the link, not the profile: with clipboard off and external on,
    // the size item becomes System RDP program and the clipboard item reads off.
    link->switch_values = {false, true};
    EXPECT_EQ(texts(status_items(state))[1], "System RDP program");
    EXPECT_EQ(texts(status_items(state))[2], "Clipboard off");
}

// Up to 31 characters a title stays whole; 32 characters become the first 30 plus "…", which is 31
// again, and a closed tab adds " (closed)" after that.
TEST(TabTitles, ShortenedPastThirtyOneCharacters) {
    const std::string t31(31, 'a'), t32(32, 'b');
    EXPECT_EQ(tab_strip_title(t31, false), t31);
    EXPECT_EQ(tab_strip_title(t32, false), std::string(30, 'b') + "…");
    EXPECT_EQ(tab_strip_title(t32, true), std::string(30, 'b') + "… (closed)");
    EXPECT_EQ(tab_strip_title("short", true), "short (closed)");
    // Characters, not bytes: 31 two-byte characters stay whole.
    std::string umlauts;
    for (int i = 0; i < 31; ++i) umlauts += "ä";
    EXPECT_EQ(tab_strip_title(umlauts, false), umlauts);
    // With the two-byte ä, 32 characters are cut to 30 characters, which are the first 60 bytes.
    EXPECT_EQ(tab_strip_title(umlauts + "ö", false), umlauts.substr(0, 60) + "…");
}

// A detached tab leaves the strip, but each button keeps its index in state.tabs: with "two"
// detached, "three" is the second button and still carries index 2.
TEST_F(Entries, DetachedTabsLeaveTheStripButKeepTheirIndexes) {
    EXPECT_EQ(tab_strip_trailing_label(state), "No sessions");
    terminal_tab(true, "one");
    terminal_tab(true, "two");
    terminal_tab(true, "three");
    state.detached_windows.push_back({state.tabs[1].id});
    std::vector<TabButton> buttons = tab_buttons(state);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1].index, 2u);
    EXPECT_EQ(buttons[1].title, "three");
    EXPECT_TRUE(buttons[1].active);
    // No trailing label while the strip shows any tab; once all three are detached it says so.
    EXPECT_EQ(tab_strip_trailing_label(state), std::nullopt);
    state.detached_windows.push_back({state.tabs[0].id});
    state.detached_windows.push_back({state.tabs[2].id});
    EXPECT_EQ(tab_strip_trailing_label(state), "All sessions are in their own windows");
}

// The strip's bottom edge is at 64 + 28 = 92; the main window's rectangle is in physical pixels at
// 2 per point.
TEST_F(Entries, DraggingATabDownOpensItInAWindowOnlyPastBothThresholds) {
    terminal_tab(true, "one");
    terminal_tab(true, "two");
    state.multi_window = true;
    state.tab_strip_rect = Rect{240, 64, 880, 28};  // bottom edge at 92
    state.main_inner_rect = Rect{1000, 500, 2240, 1520};
    state.pixels_per_point = 2;
    // drag_to and release each feed one frame's strip result through apply_tab_strip_result.
    auto drag_to = [&](std::optional<Point> p) {
        TabStripResult r;
        r.drag_position = p;
        return apply_tab_strip_result(state, r);
    };
    auto release = [&](std::size_t i) {
        TabStripResult r;
        r.drag_released = i;
        return apply_tab_strip_result(state, r);
    };

    // 41 points down, still within 40 of the strip: the hint says to go on, release keeps it.
    drag_to(Point{300, 80});
    // At y 121 the pointer is 41 points below the start but only 29 below the strip's edge, so
    // only the first threshold is passed.
    drag_to(Point{300, 121});
    EXPECT_EQ(state.tab_drag, (TabDrag{{300, 80}, {300, 121}}));
    EXPECT_EQ(tab_drag_hint(state), "Drag down to open in a new window");
    EXPECT_TRUE(release(0).empty());
    EXPECT_FALSE(state.tab_drag);
    EXPECT_EQ(state.tabs.size(), 2u);

    // Far enough: a lost pointer keeps the latest point; the drop puts the corner 100 left and
    // 15 above the pointer, in physical pixels.
    drag_to(Point{300, 80});
    // At y 140 it is 60 below the start and 48 below the edge, past both; the following lost
    // pointer keeps 310, 140.
    drag_to(Point{310, 140});
    drag_to(std::nullopt);
    EXPECT_EQ(tab_drag_hint(state), "Release to open in a new window");
    // (310 - 100) * 2 + 1000 = 1420 and (140 - 15) * 2 + 500 = 750.
    EXPECT_EQ(release(1), (std::vector<DetachRequest>{{1, Point{(310 - 100) * 2 + 1000.0f, (140 - 15) * 2 + 500.0f}}}));

    // A frame without drag news ends it; without the window's rectangle there is no position.
    drag_to(Point{300, 80});
    // An empty result carries no drag news and ends the drag.
    apply_tab_strip_result(state, {});
    EXPECT_FALSE(state.tab_drag);
    state.main_inner_rect.reset();
    drag_to(Point{300, 80});
    drag_to(Point{300, 200});
    // Without the main window's rectangle the request still comes, but with no position.
    EXPECT_EQ(release(0), (std::vector<DetachRequest>{{0, std::nullopt}}));
    // With multi_window off, dragging gives no hint.
    state.multi_window = false;
    drag_to(Point{300, 80});
    EXPECT_EQ(tab_drag_hint(state), std::nullopt);
}

// One result applies the move, then the activation, then the close: "two" is asked for in a
// window, "three" is closed and "one" is active.
TEST_F(Entries, StripResultsMoveActivateThenClose) {
    terminal_tab(true, "one");
    terminal_tab(true, "two");
    terminal_tab(true, "three");
    TabStripResult r;
    r.activate = 0;
    r.close = 2;
    r.move_to_window = 1;
    EXPECT_EQ(apply_tab_strip_result(state, r), (std::vector<DetachRequest>{{1, std::nullopt}}));
    ASSERT_EQ(state.tabs.size(), 2u);
    EXPECT_EQ(state.active_tab, 0u);
    EXPECT_EQ(state.tabs[0].tab->title, "one");
}

// Builds a profile with the given id, name, folder, protocol, host and description.
config::SessionProfile session(std::uint64_t id, std::string name, std::string folder,
                               config::Protocol protocol = config::Protocol::Ssh2, std::string host = "h",
                               std::string description = "") {
    config::SessionProfile s = config::default_profile();
    s.id = id;
    s.name = std::move(name);
    s.folder = std::move(folder);
    s.protocol = protocol;
    s.hostname = std::move(host);
    s.description = std::move(description);
    return s;
}

// Header rows are marked with "# " so a test can compare the whole list as strings.
std::vector<std::string> row_texts(AppState& state) {
    std::vector<std::string> out;
    for (const SessionRow& row : session_rows(state)) out.push_back((row.header ? "# " : "") + row.text);
    return out;
}

// Folder and name both compare with case ignored, so "b" comes before "C".
TEST_F(Entries, SessionRowsSortByFolderThenNameWithRepeatedHeaders) {
    auto& sessions = state.settings.sessions;
    sessions = {session(1, "b", "work"), session(2, "a", "Work"), session(3, "C", "Work"), session(4, "z", "Home"),
                session(5, "a", "work")};
    // "Work" and "work" sort together; equal keys keep their saved order; a header comes again
    // whenever the exact folder text changes.
    EXPECT_EQ(row_texts(state), (std::vector<std::string>{"# Home", "z", "# Work", "a", "# work", "a", "b", "# Work",
                                                          "C"}));
    // The filter: name, host, folder or description, case ignored.
    sessions[3].description = "The Router";
    state.session_search = "ROUT";
    // Only "z" matches, through its new description "The Router".
    EXPECT_EQ(row_texts(state), (std::vector<std::string>{"# Home", "z"}));
    state.session_search = "nothing";
    EXPECT_TRUE(session_rows(state).empty());
    // A renamed session shows at once.
    state.session_search.clear();
    // A rename is picked up without anything being announced.
    sessions[3].name = "y";
    EXPECT_EQ(row_texts(state)[1], "y");
}

// Two hundred sessions in one folder give 201 rows, the header included.
TEST_F(Entries, SessionRowsFollowEditsAtOnceWhenToldAndSoonWhenNot) {
    for (std::uint64_t i = 0; i < 200; ++i)
        state.settings.sessions.push_back(session(i + 1, "s" + std::to_string(1000 + i), "F"));
    ASSERT_EQ(session_rows(state).size(), 201u);
    // The generation counts rebuilds of the list; calls that find nothing changed leave it as it
    // is.
    const std::uint64_t built = state.session_list.generation;
    // Unchanged sessions are not worked out again.
    for (int i = 0; i < 10; ++i) session_rows(state);
    EXPECT_EQ(state.session_list.generation, built);

    state.settings.sessions[150].name = "a-first";
    // note_sessions_changed makes the next call rebuild at once, so the renamed session sorts
    // first.
    note_sessions_changed(state);
    EXPECT_EQ(session_rows(state)[1].text, "a-first");
    // Saving the settings after an edit announces it too.
    state.services.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
    state.settings.sessions[151].name = "a-0";
    persist_settings(state);
    EXPECT_EQ(session_rows(state)[1].text, "a-0");

    // An edit nobody announced is found by the rotating check within a few frames.
    state.settings.sessions[10].name = "0-first";
    bool seen = false;
    // Each frame checks kSessionsCheckedPerFrame sessions in turn, so 200 sessions are all covered
    // within 200 / kSessionsCheckedPerFrame + 1 frames.
    for (std::size_t frame = 0; frame <= 200 / kSessionsCheckedPerFrame + 1 && !seen; ++frame)
        seen = session_rows(state)[1].text == "0-first";
    EXPECT_TRUE(seen);
    // A removed session shows at once.
    state.settings.sessions.erase(state.settings.sessions.begin() + 10);
    EXPECT_EQ(session_rows(state)[1].text, "a-0");
}

// Rows sort by name after the folder header: bbs, box, shell.
TEST_F(Entries, SessionRowsHoverAndColour) {
    state.settings.sessions = {session(1, "shell", "S", config::Protocol::LocalShell, ""),
                               session(2, "box", "S", config::Protocol::Sftp, "box.lan", "  "),
                               session(3, "bbs", "S", config::Protocol::Telnet, "bbs", "The BBS")};
    const auto& rows = session_rows(state);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].text, "bbs");
    // A description that is not blank is the hover text; box's description of only spaces falls
    // back to the protocol and host, and the shell's empty host leaves a trailing space.
    EXPECT_EQ(rows[1].hover, "The BBS");
    EXPECT_FALSE(rows[1].ssh_colour);
    EXPECT_EQ(rows[2].hover, "SFTP box.lan");
    // Only the SFTP row gets ssh_colour; Telnet does not.
    EXPECT_TRUE(rows[2].ssh_colour);
    EXPECT_EQ(rows[3].hover, "Local Shell ");
}

// A plain click replaces the selection with one id, while a Ctrl-click toggles it; last_profile is
// always the last clicked id, even when that click deselected it, as 7 shows.
TEST_F(Entries, CtrlClickTogglesAndAlwaysSetsLastProfile) {
    click_session_row(state, 7, false);
    EXPECT_EQ(state.selected_sessions, (std::set<std::uint64_t>{7}));
    click_session_row(state, 9, true);
    EXPECT_EQ(state.selected_sessions, (std::set<std::uint64_t>{7, 9}));
    click_session_row(state, 9, true);
    click_session_row(state, 7, true);
    EXPECT_TRUE(state.selected_sessions.empty());
    EXPECT_EQ(state.settings.last_profile, 7u);
    click_session_row(state, 3, false);
    EXPECT_EQ(state.selected_sessions, (std::set<std::uint64_t>{3}));
}

}  // namespace
}  // namespace tarnwick::app
