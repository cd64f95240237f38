// The terminal view's requests and the in-tab actions on tabs whose connections the test plays
// itself: paste confirmation, copy with rows gone from the scrollback, find, clear, logging,
// uploads and the Command Window.
#include "action_fixture.hpp"

#include "app/terminal_actions.hpp"
#include "support/fixtures.hpp"
#include "tab/screen_text.hpp"
#include "tab/tab_transfers.hpp"

#include <functional>

namespace tarnwick::app {
namespace {

using testing::ActionFixture;
using testing::LateChooser;
using tarnwick::testing::TempDir;

struct TerminalActions : ActionFixture {
    // Opens a tab of 4 rows by 20 columns with the given scrollback limit, so a handful of fed
    // lines is enough to push rows off the screen and, past the limit, out of the buffer entirely.
    TabEntry& small_tab(std::size_t scrollback) {
        auto p = raw("small");
        p.rows = 4;
        p.columns = 20;
        p.scrollback = scrollback;
        return open(p);
    }
    // Hands the bytes to the harness as if the tab's connection had received them, so the emulator
    // parses them as session output.
    void feed(TabEntry& entry, std::string_view bytes) { harness.data(*entry.tab, bytes); }
    // Drains what is queued on the writer of the connection opened at this index (0 for the first
    // tab opened). Each call returns only the bytes written since the previous drain.
    std::string written_by(std::size_t connect_index) {
        std::string out;
        while (auto bytes = harness.writers.at(connect_index).try_recv()) out.append(bytes->begin(), bytes->end());
        return out;
    }
};

TEST_F(TerminalActions, ARefusedActionDoesNotStopTheRestOfTheList) {
    open_rdp();
    // The RDP tab refuses Select All with a status text, yet the Paste and CopyText after it still
    // run: the paste reaches the desktop as typed and the copy reaches the toolkit.
    apply_terminal_actions(state, toolkit, {tab::SelectAll{}, tab::SendText{"ignored by the desktop"},
                                            tab::Paste{std::string("typed")}, tab::CopyText{"copied"}});
    EXPECT_EQ(state.status, "Select All is not available for RDP sessions.");
    EXPECT_EQ(*rdp_typed, "typed");
    EXPECT_EQ(toolkit.copies, std::vector<std::string>{"copied"});

    // Each action acts on the tab active at its turn: after the refusal and a switch of tab,
    // the text is sent.
    open(raw());
    // Back on the RDP tab, Select All is refused again, then next-tab moves to the raw tab and
    // SendText writes "ls" there, so each action uses whichever tab is active when its turn comes.
    state.active_tab = 0;
    apply_terminal_actions(state, toolkit, {tab::SelectAll{}, tab::ButtonAction{"next-tab", ""}, tab::SendText{"ls"}});
    EXPECT_EQ(state.status, "Select All is not available for RDP sessions.");
    EXPECT_EQ(written(), "ls");
}

TEST_F(TerminalActions, SendingScrollsBackToTheLiveScreenWhenTheSessionAsks) {
    TabEntry& entry = open(raw());
    // A non-zero offset means the view shows history. Both sends reset it to 0 because
    // scroll_on_key is on for this profile. Find, with no find text set, opens the dialog.
    entry.view.scroll_offset = 7;
    apply_terminal_actions(state, toolkit, {tab::SendBytes{"\x1b[A"}, tab::SendText{"x"}, tab::Find{}});
    EXPECT_EQ(entry.view.scroll_offset, 0u);
    EXPECT_EQ(written(), "\x1b[Ax");
    EXPECT_EQ(state.dialog, Dialog::Find);

    // With scroll_on_key off, sending leaves the view where it was.
    entry.tab->profile.scroll_on_key = false;
    entry.view.scroll_offset = 7;
    apply_terminal_actions(state, toolkit, {tab::SendText{"y"}});
    EXPECT_EQ(entry.view.scroll_offset, 7u);
}

TEST_F(TerminalActions, ButtonActionNamesAreExact) {
    open(raw());
    state.status = "before";
    // "Send" and "SENDLINE" match no action, so nothing is written and the status is untouched: an
    // unknown name is dropped silently.
    run_button_action(state, toolkit, "Send", "abc");
    run_button_action(state, toolkit, "SENDLINE", "abc");
    EXPECT_EQ(written(), "");
    EXPECT_EQ(state.status, "before");
    // The three calls together write exactly "ls\r" followed by "a", ESC and a backslash. So the
    // empty sendline writes nothing, and backslash escapes in the argument are decoded before
    // sending.
    run_button_action(state, toolkit, "sendline", "ls\\c");
    run_button_action(state, toolkit, "sendline", "");
    run_button_action(state, toolkit, "send", "a\\x1b\\\\");
    EXPECT_EQ(written(), "ls\r" "a\x1b\\");
}

TEST_F(TerminalActions, EveryButtonActionReachesItsOperation) {
    TabEntry& first = open(raw("first"));
    open(raw("second"));
    struct Case {
        std::string action;
        std::function<bool(TerminalActions&)> done;
    };
    // "copy" without a selection, "break" on a raw tab and "log" with no chooser answer each leave
    // a status text. The other cases leave state that only their own operation sets.
    const Case cases[] = {
        {"previous-tab", [](TerminalActions& t) { return t.state.active_tab == 0; }},
        {"next-tab", [](TerminalActions& t) { return t.state.active_tab == 1; }},
        {"find", [](TerminalActions& t) { return t.state.dialog == Dialog::Find; }},
        {"copy", [](TerminalActions& t) { return t.state.status == kSelectFirst; }},
        {"break", [](TerminalActions& t) { return t.state.status == "Break can only be sent on serial sessions."; }},
        {"log", [](TerminalActions& t) { return t.state.status == "Log location not selected"; }},
        {"clear", [](TerminalActions& t) { return t.state.tabs[1].view.scroll_offset == 0; }},
        {"disconnect", [](TerminalActions& t) { return t.state.tabs[1].tab->connection_state == tab::ConnectionState::Disconnected; }},
        {"reconnect", [](TerminalActions& t) { return t.state.tabs[1].tab->connection_state == tab::ConnectionState::Connecting; }},
    };
    // Each case starts from an empty status, no dialog and offset 4, so its predicate can pass
    // only through the action under test. The second tab starts active: previous-tab moves to 0
    // and next-tab back to 1, so the later cases act on tabs[1].
    for (const Case& c : cases) {
        state.status.clear();
        state.dialog.reset();
        state.tabs[1].view.scroll_offset = 4;
        run_button_action(state, toolkit, c.action, "");
        poll_chooser(state, toolkit);  // the log's chooser answers in a later frame
        EXPECT_TRUE(c.done(*this)) << c.action;
    }
    // disconnect and reconnect touched only the active second tab.
    EXPECT_EQ(first.tab->connection_state, tab::ConnectionState::Connected);
}

TEST_F(TerminalActions, SeveralLinesAskFirstAndCarriageReturnsCount) {
    TabEntry& entry = open(raw());
    struct Case {
        std::string text;
        bool asks;
    };
    // A trailing line ending of any kind ("\n", "\r\n\n", "\r", or a lone "\n") pastes at once. A
    // \n, \r or \r\n followed by more text asks first.
    const Case cases[] = {
        {"ls\n", false}, {"ls\r\n\n", false}, {"ls\r", false}, {"a\nb", true}, {"a\rb", true}, {"a\r\nb\n", true},
        {"\n", false},
    };
    // The confirmation is reset each round so has_value reflects this paste alone. A paste that
    // asks writes nothing until confirmed; one that does not ask writes at once.
    for (const Case& c : cases) {
        state.confirmation.reset();
        paste_into_active_tab(state, c.text);
        EXPECT_EQ(state.confirmation.has_value(), c.asks) << c.text;
        if (c.asks) {
            EXPECT_EQ(state.confirmation->kind, ConfirmationKind::PasteLines);
            EXPECT_EQ(state.confirmation->text, c.text);
            EXPECT_EQ(state.confirmation->tab_id, entry.id);
        }
        EXPECT_EQ(written().empty(), c.asks) << c.text;
    }
    // With the setting off the paste goes straight out, and its \n is sent as \r.
    state.settings.confirm_multiline_paste = false;
    state.confirmation.reset();
    paste_into_active_tab(state, "a\nb");
    EXPECT_FALSE(state.confirmation);
    EXPECT_EQ(written(), "a\rb");
}

TEST_F(TerminalActions, MarkedPastesDoNotAskUnlessTheSessionIgnoresTheMarks) {
    TabEntry& entry = open(raw());
    // This switches the session into bracketed paste mode. The paste is then wrapped in the
    // 200~/201~ markers and needs no confirmation, with \n still sent as \r.
    feed(entry, "\x1b[?2004h");
    paste_into_active_tab(state, "a\nb");
    EXPECT_FALSE(state.confirmation);
    EXPECT_EQ(written(), "\x1b[200~a\rb\x1b[201~");
    // With ignore_bracketed set, the tab treats the marks as absent, so the multi-line paste asks
    // again.
    entry.tab->profile.ignore_bracketed = true;
    paste_into_active_tab(state, "a\nb");
    EXPECT_TRUE(state.confirmation);
}

TEST_F(TerminalActions, TheConfirmedPasteGoesToItsOwnTabOrNowhere) {
    TabEntry& first = open(raw("first"));
    const std::uint64_t first_id = first.id;
    apply_terminal_actions(state, toolkit, {tab::Paste{std::string("one\ntwo")}});
    // The confirmation keeps the first tab's id, so confirming after a tab switch writes to
    // connection 0 and nothing to the newly active tab.
    open(raw("second"));  // now active
    confirm_paste_lines(state);
    EXPECT_FALSE(state.confirmation);
    EXPECT_EQ(written_by(0), "one\rtwo");
    EXPECT_EQ(written_by(1), "");

    state.active_tab = 0;
    paste_into_active_tab(state, "three\nfour");
    EXPECT_EQ(state.confirmation->tab_id, first_id);
    // Once the named tab is closed, confirming clears the confirmation and writes nowhere, not
    // even to the remaining tab.
    close_tab(state, 0);
    confirm_paste_lines(state);
    EXPECT_FALSE(state.confirmation);
    EXPECT_EQ(written_by(1), "");
}

TEST_F(TerminalActions, AnEmptyClipboardPastesNothing) {
    open(raw());
    int reads = 0;
    state.services.read_clipboard = [&] {
        ++reads;
        return std::string();
    };
    // The paste button and a Paste action without text each read the clipboard, so reads reaches
    // 2. An empty result writes nothing.
    run_button_action(state, toolkit, "paste", "");
    apply_terminal_actions(state, toolkit, {tab::Paste{}});
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(written(), "");
    state.services.read_clipboard = [] { return std::string("clip"); };
    apply_terminal_actions(state, toolkit, {tab::Paste{}});
    EXPECT_EQ(written(), "clip");
}

TEST_F(TerminalActions, CopyingASelectionThatPartlyLeftTheScrollback) {
    TabEntry& entry = small_tab(2);
    // Three lines plus the cursor's line fill the 4 rows, so nothing has scrolled yet. Rows 0 and
    // 1 hold "first" and "second".
    feed(entry, "first\r\nsecond\r\nthird\r\n");
    entry.view.selection = tab::Selection{0, 0, 1, 5};
    copy_selection(state, toolkit);
    EXPECT_EQ(toolkit.copies.back(), "first\nsecond");
    EXPECT_EQ(state.status, "Selection copied");

    // Seven rows now exist, but 4 on screen plus 2 in scrollback keep only 6, so "first" is
    // dropped. Reading rows 0 and 1 again would give "second\nthird"; the copy gives only the
    // surviving selected text.
    feed(entry, "a\r\nb\r\nc\r\n");
    ASSERT_EQ(entry.tab->emulator->screen.active_grid().dropped_rows, 1u);
    copy_selection(state, toolkit);
    EXPECT_EQ(toolkit.copies.back(), "second");  // never the unselected row now at the top

    // One more line drops "second" too. Nothing selected remains, so the status asks for a
    // selection and no third copy is made.
    feed(entry, "d\r\n");
    copy_selection(state, toolkit);
    EXPECT_EQ(state.status, kSelectFirst);
    EXPECT_EQ(toolkit.copies.size(), 2u);

    entry.view.selection.reset();
    state.status.clear();
    copy_selection(state, toolkit);
    EXPECT_EQ(state.status, kSelectFirst);
}

TEST_F(TerminalActions, SelectAllCopiesEveryLine) {
    TabEntry& entry = small_tab(10);
    // Five lines on a 4-row screen put "one" in scrollback. Select All still returns all five
    // joined by \n, including the last line that has no line ending, and leaves no selection
    // behind.
    feed(entry, "one\r\ntwo\r\nthree\r\nfour\r\nfive");
    apply_terminal_actions(state, toolkit, {tab::SelectAll{}});
    EXPECT_EQ(toolkit.copies.back(), "one\ntwo\nthree\nfour\nfive");
    EXPECT_EQ(state.status, "All terminal text copied");
    EXPECT_FALSE(entry.view.selection);
}

TEST_F(TerminalActions, FindOnTheLiveScreenAndInTheScrollback) {
    state.find_text = "NEEDLE";
    // With no tab open, the search reports no match but still marks find as active.
    find_in_active_tab(state, true);
    EXPECT_EQ(state.status, kNoMatch);
    EXPECT_TRUE(state.find_active);

    // Twelve lines in all, with 4 on screen, so "needle one" sits in scrollback. The search
    // ignores case: "NEEDLE" finds "needle".
    TabEntry& entry = small_tab(100);
    feed(entry, "needle one\r\n");
    for (int i = 0; i < 10; ++i) feed(entry, "x\r\n");
    feed(entry, "needle two");
    entry.view.scroll_offset = 3;
    find_in_active_tab(state, true);
    EXPECT_EQ(state.status, "Found “NEEDLE” on terminal line 1");
    const auto& grid = entry.tab->emulator->screen.active_grid();
    // buffer_size minus the screen rows is the offset that brings buffer row 0 to the top: 12 rows
    // and 4 screen rows give 8. The view scrolls there, capped by the scrollback size.
    const std::uint64_t top = grid.buffer_size() - grid.size.rows;
    EXPECT_EQ(entry.view.scroll_offset, std::min<std::uint64_t>(grid.scrollback_size(), top));

    find_in_active_tab(state, true);
    EXPECT_EQ(state.status, "Found “NEEDLE” on terminal line 12");
    EXPECT_EQ(entry.view.scroll_offset, 0u);
    EXPECT_EQ(entry.view.find_match, (tab::FindMatch{11, 0, 6}));

    // Searching backward from row 11 finds the first needle again.
    find_in_active_tab(state, false);
    EXPECT_EQ(state.status, "Found “NEEDLE” on terminal line 1");
}

TEST_F(TerminalActions, FindStartsAgainAfterItsMatchLeftTheScrollback) {
    TabEntry& entry = small_tab(2);
    feed(entry, "needle a\r\nx\r\nneedle b\r\n");
    state.find_text = "needle";
    // "needle a", "x", "needle b" and the cursor's line fit the 4 rows; the first match is row 0.
    find_in_active_tab(state, true);
    EXPECT_EQ(entry.view.find_match->row, 0u);
    // Three more lines make 7 rows against 6 kept, so "needle a" and the remembered match are
    // gone.
    feed(entry, "y\r\ny\r\ny\r\n");
    ASSERT_EQ(entry.tab->emulator->screen.active_grid().dropped_rows, 1u);
    find_in_active_tab(state, true);
    // From the first line: "needle b" is now buffer row 1.
    EXPECT_EQ(state.status, "Found “needle” on terminal line 2");
    // The status counts from the current first line, while the match row keeps the numbering from
    // before the drop: 1 plus the one dropped row gives 2.
    EXPECT_EQ(entry.view.find_match->row, 2u);
}

TEST_F(TerminalActions, FindWithoutTextOpensTheDialogAndRdpIsRefused) {
    open(raw());
    // With empty find text, the dialog opens instead and no search becomes active.
    find_in_active_tab(state, true);
    EXPECT_EQ(state.dialog, Dialog::Find);
    EXPECT_FALSE(state.find_active);
    open_rdp();
    state.find_text = "x";
    state.dialog.reset();
    find_in_active_tab(state, true);
    EXPECT_EQ(state.status, "Find is not available for RDP sessions.");
    EXPECT_FALSE(state.find_active);
}

TEST_F(TerminalActions, ClearEmptiesScreenAndViewState) {
    TabEntry& entry = small_tab(10);
    feed(entry, "a\r\nb\r\nc\r\nd\r\ne\r\n");
    entry.view.selection = tab::Selection{0, 0, 1, 1};
    entry.view.find_match = tab::FindMatch{1, 0, 1};
    entry.view.scroll_offset = 2;
    // Clearing empties the scrollback and the screen text. Selection, match and offset are reset,
    // since they pointed at rows that no longer exist.
    apply_terminal_actions(state, toolkit, {tab::ClearScrollback{}});
    EXPECT_EQ(entry.tab->emulator->screen.active_grid().scrollback_size(), 0u);
    EXPECT_FALSE(entry.view.selection);
    EXPECT_FALSE(entry.view.find_match);
    EXPECT_EQ(entry.view.scroll_offset, 0u);
    EXPECT_EQ(tab::all_terminal_text(entry.tab->emulator->screen), "");
}

TEST_F(TerminalActions, CommandWindowSendsToLiveTabsAndKeepsTheLineAsTyped) {
    open(raw("one"));
    TabEntry& two = open(raw("two"));
    tab::disconnect_tab(*two.tab);
    open_rdp();
    // With send_to_all_tabs set, only the connected raw tab receives the line. The disconnected
    // tab gets nothing, and the trailing line endings become a single \r. History keeps the text
    // exactly as typed, and the input is emptied.
    state.command_text = "uptime\n\n";
    state.send_to_all_tabs = true;
    send_command_window_line(state);
    EXPECT_EQ(written_by(0), "uptime\r");
    EXPECT_EQ(written_by(1), "");
    EXPECT_EQ(state.command_history, std::vector<std::string>{"uptime\n\n"});
    EXPECT_TRUE(state.command_text.empty());

    state.send_to_all_tabs = false;
    // Without send-to-all, the active RDP tab refuses. The text stays in the input, and history
    // gains nothing.
    state.command_text = "ls";
    send_command_window_line(state);
    EXPECT_EQ(state.status, "The Command Window is not available for RDP sessions.");
    EXPECT_EQ(state.command_text, "ls");
    EXPECT_EQ(state.command_history.size(), 1u);
}

TEST_F(TerminalActions, LoggingAsksForAFileWhenTheSessionNamesNone) {
    TempDir dir;
    TabEntry& entry = open(raw("logged"));
    // The raw profile names no log file, so a save chooser is asked for. With no answer, logging
    // does not start.
    toggle_session_logging(state, toolkit);
    poll_chooser(state, toolkit);  // the chooser answers in a later frame
    EXPECT_EQ(state.status, "Log location not selected");

    // The second request proposes "<tab name>.log". Logging starts only when the answer is polled,
    // not when the button is pressed.
    toolkit.dialog_answer = (dir / "chosen.log").string();
    run_button_action(state, toolkit, "log", "");
    ASSERT_EQ(toolkit.saves().size(), 2u);
    EXPECT_EQ(toolkit.saves()[1].proposed_name, "logged.log");
    EXPECT_FALSE(entry.tab->session_log);
    poll_chooser(state, toolkit);
    EXPECT_EQ(state.status, "Logging to " + (dir / "chosen.log").string());
    EXPECT_TRUE(entry.tab->session_log);
    // Toggling while logging stops without asking for a file.
    toggle_session_logging(state, toolkit);
    EXPECT_EQ(state.status, "Session logging stopped");
    EXPECT_FALSE(entry.tab->session_log);

    open_rdp();
    toggle_session_logging(state, toolkit);
    EXPECT_EQ(state.status, "Logging is not available for RDP sessions.");
}

TEST_F(TerminalActions, UploadsAskForFilesInTheSessionsFolder) {
    TempDir dir;
    auto p = raw("up");
    // Spaces around the session's upload folder are trimmed before it becomes the chooser's start
    // folder. The LateChooser answers only on poll, and with no answer the upload is cancelled.
    p.upload_dir = "  " + dir.path().string() + " ";
    TabEntry& entry = open(p);
    LateChooser chooser;
    start_upload(state, chooser, transfer::TransferKind::XmodemUpload);  // cancelled
    poll_chooser(state, chooser);
    ASSERT_EQ(chooser.record.chooser_calls.size(), 1u);
    EXPECT_EQ(chooser.record.chooser_calls[0].title, "Xmodem upload");
    EXPECT_EQ(chooser.record.chooser_calls[0].start_dir, dir.path().string());
    EXPECT_FALSE(entry.tab->transfer);

    chooser.record.chooser_answer = std::vector<std::string>{dir.write("a.bin", "aaaa").string(), dir.write("b.bin", "b").string()};
    // Both chosen files start one transfer, and its kind is kept as the enum's byte value.
    start_upload(state, chooser, transfer::TransferKind::XmodemUpload);
    poll_chooser(state, chooser);
    EXPECT_TRUE(entry.tab->transfer);
    EXPECT_EQ(entry.tab->transfer_kind, static_cast<std::uint8_t>(transfer::TransferKind::XmodemUpload));

    // A second upload is refused while one runs; cancelling clears the way for the next cases.
    upload_with_zmodem(state, chooser);
    EXPECT_EQ(state.status, "A file transfer is already running");
    tab::cancel_file_transfer(*entry.tab);

    // On a disconnected tab the upload ends in "Connect first". With no tabs it asks for a
    // session, and an RDP tab is refused before any chooser is polled.
    tab::disconnect_tab(*entry.tab);
    start_upload(state, chooser, transfer::TransferKind::YmodemUpload);
    poll_chooser(state, chooser);
    EXPECT_EQ(state.status, "Connect first");
    state.tabs.clear();
    upload_with_zmodem(state, chooser);
    EXPECT_EQ(state.status, "Open a session first");
    open_rdp();
    start_upload(state, chooser, transfer::TransferKind::KermitUpload);
    EXPECT_EQ(state.status, "File transfer is not available for RDP sessions.");
}

TEST_F(TerminalActions, TheChosenFilesGoToTheTabTheyWereChosenFor) {
    TempDir dir;
    TabEntry& first = open(raw("first"));
    open(raw("second"));
    state.active_tab = 0;
    LateChooser chooser;
    chooser.record.chooser_answer = std::vector<std::string>{dir.write("a.bin", "a").string()};
    // The tab switches while the chooser is pending, yet the files still go to the tab that asked
    // for them.
    chooser.meanwhile = [&] { select_next_tab(state, true); };
    start_upload(state, chooser, transfer::TransferKind::YmodemUpload);
    poll_chooser(state, chooser);
    EXPECT_TRUE(first.tab->transfer);
    EXPECT_FALSE(state.tabs[1].tab->transfer);

    tab::cancel_file_transfer(*first.tab);
    // The switch above left tab 1 active. This time the tab that asked is closed while the chooser
    // is open, so the chosen files go nowhere and the remaining tab starts no transfer.
    state.active_tab = 0;
    chooser.meanwhile = [&] { close_tab(state, 0); };
    start_upload(state, chooser, transfer::TransferKind::YmodemUpload);
    poll_chooser(state, chooser);
    ASSERT_EQ(state.tabs.size(), 1u);
    EXPECT_FALSE(state.tabs[0].tab->transfer);
}

TEST_F(TerminalActions, BreakNeedsAConnection) {
    TabEntry& entry = open(raw());
    tab::disconnect_tab(*entry.tab);
    // A raw tab that is not connected cannot send a break; an RDP tab is refused outright.
    send_break_to_active_tab(state);
    EXPECT_EQ(state.status, "The session is not connected.");
    open_rdp();
    send_break_to_active_tab(state);
    EXPECT_EQ(state.status, "Send Break is not available for RDP sessions.");
}

}  // namespace
}  // namespace tarnwick::app
