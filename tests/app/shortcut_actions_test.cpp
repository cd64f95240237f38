// The frame's shortcuts against dialog states, key mappings and remote desktops; panes; the
// SFTP tab and the side windows.
#include "action_fixture.hpp"

#include "app/menu_commands.hpp"
#include "app/shortcut_actions.hpp"
#include "app/terminal_actions.hpp"

#include <functional>

namespace tarnwick::app {
namespace {

using config::KeyId;
using config::Protocol;
using testing::ActionFixture;

// Builds one key press wrapped as an InputEvent, with every modifier off unless asked, so
// press(KeyId::F5) is a bare F5 and press(KeyId::F12, true) is Ctrl+F12.
tab::InputEvent press(KeyId key, bool ctrl = false, bool shift = false, bool alt = false) {
    tab::KeyEvent k;
    k.key = key;
    k.modifiers.ctrl = ctrl;
    k.modifiers.shift = shift;
    k.modifiers.alt = alt;
    return k;
}
// Ctrl+Shift with the key: the form in which these tests press the letter and Tab shortcuts.
tab::InputEvent chord(KeyId key) { return press(key, true, true); }

// Gives each test an ActionWorld plus the event list of the last frame and a count of main-window
// full-screen switches.
struct ShortcutWorld : testing::ActionWorld {
    std::vector<tab::InputEvent> events;
    int full_screen_toggles = 0;
    ShortcutWorld() {
        // The service is replaced by a counter, so F11 on the main window is seen as a count; a
        // detached window's switch shows up in toolkit.full_screens instead.
        state.services.toggle_full_screen = [this] { ++full_screen_toggles; };
    }
    // Runs one frame with these presses; true when all of them were taken as shortcuts.
    bool frame(std::vector<tab::InputEvent> presses) {
        // run_shortcut_action removes the presses it takes from this list and leaves the rest in
        // their order for the terminal.
        events = std::move(presses);
        // A text event that is never a shortcut, so the list can never be emptied: one press taken
        // of two leaves two events and the frame reports false.
        events.push_back(tab::TextInput{"kept"});
        run_shortcut_action(state, toolkit, events);
        // Without this poll a chooser opened by a key such as F8 would not record its call until a
        // later frame.
        poll_chooser(state, toolkit);  // a chooser opened by the keys answers at once
        // Only the trailing text is left when every press was taken.
        return events.size() == 1;
    }
    // Adds a key mapping to the tab for this key with the given Ctrl and Shift flags; a mapped key
    // is left for the session instead of running the program's shortcut.
    void map(TabEntry& entry, KeyId key, bool ctrl, bool shift) {
        entry.tab->key_mappings.push_back(config::KeyMapping{"send", "mapped", ctrl, shift, false, key});
    }
};

// Each TEST_F gets a fresh world: no tabs, one empty pane and no dialog.
struct Shortcuts : ::testing::Test, ShortcutWorld {};

// With tabs A and B open (B active), T makes a third tab named Local Shell, W closes B leaving A,
// D disconnects B, R adds a third attempt to the two from opening, and Tab and Ctrl+Tab wrap from
// B to tab 0.
TEST_F(Shortcuts, EveryChordWorksUnderAnOpenDialog) {
    struct Case {
        KeyId key;
        // True when the case presses Ctrl alone instead of the Ctrl+Shift chord.
        bool ctrl_only;
        std::function<bool(ShortcutWorld&)> done;
    };
    const Case cases[] = {
        {KeyId::Q, false, [](ShortcutWorld& t) { return t.state.dialog == Dialog::QuickConnect; }},
        {KeyId::T, false, [](ShortcutWorld& t) { return t.state.tabs.size() == 3 && t.state.tabs[2].tab->profile.name == "Local Shell"; }},
        {KeyId::N, false, [](ShortcutWorld& t) { return t.state.dialog == Dialog::NewSession; }},
        {KeyId::F, false, [](ShortcutWorld& t) { return t.state.dialog == Dialog::Find; }},
        {KeyId::S, false, [](ShortcutWorld& t) { return t.state.dialog == Dialog::SaveSessionAs; }},
        {KeyId::P, false, [](ShortcutWorld& t) { return t.state.dialog == Dialog::CommandPalette; }},
        {KeyId::W, false, [](ShortcutWorld& t) { return t.state.tabs.size() == 1 && t.state.tabs[0].tab->profile.name == "A"; }},
        {KeyId::D, false, [](ShortcutWorld& t) { return t.state.tabs[1].tab->connection_state == tab::ConnectionState::Disconnected; }},
        {KeyId::R, false, [](ShortcutWorld& t) { return t.harness.attempts.size() == 3; }},
        {KeyId::Tab, false, [](ShortcutWorld& t) { return t.state.active_tab == 0; }},
        {KeyId::E, false, [](ShortcutWorld& t) { return count_panes(t.state.panes) == 2 && t.state.panes.direction == SplitDirection::LeftRight; }},
        {KeyId::O, false, [](ShortcutWorld& t) { return count_panes(t.state.panes) == 2 && t.state.panes.direction == SplitDirection::TopBottom; }},
        {KeyId::Tab, true, [](ShortcutWorld& t) { return t.state.active_tab == 0; }},
    };
    for (const Case& c : cases) {
        // A new world for each case, so a closed tab or a split from one case cannot change the
        // next.
        ShortcutWorld t;
        t.open(raw("A"));
        t.open(raw("B"));  // active
        // Global Options is opened after the tabs, so it is over the terminal when the key
        // arrives.
        t.state.dialog = Dialog::GlobalOptions;
        EXPECT_TRUE(t.frame({c.ctrl_only ? press(c.key, true) : chord(c.key)})) << config::key_name(c.key);
        EXPECT_TRUE(c.done(t)) << config::key_name(c.key) << (c.ctrl_only ? " with Ctrl" : " with Ctrl+Shift");
    }
}

TEST_F(Shortcuts, FunctionKeysWaitForModalWindowsExceptFullScreen) {
    open(raw());
    state.dialog = Dialog::SessionOptions;
    // A bare function key is left alone while Session Options is open, and the dialog stays.
    EXPECT_FALSE(frame({press(KeyId::F2)}));
    EXPECT_EQ(state.dialog, Dialog::SessionOptions);
    // F11 is the only function key that passes a modal window.
    EXPECT_TRUE(frame({press(KeyId::F11)}));
    EXPECT_EQ(full_screen_toggles, 1);
    // Chords still work over the modal dialog: Ctrl+Shift+W closes the only tab.
    EXPECT_TRUE(frame({chord(KeyId::W)}));
    EXPECT_TRUE(state.tabs.empty());

    // The tab was closed above, so one is opened again for the Find checks.
    open(raw());
    state.dialog = Dialog::Find;
    state.find_text = "x";
    // The Find dialog does not hold F3 back: it searches for "x" at once, reports no match and
    // leaves the search active.
    EXPECT_TRUE(frame({press(KeyId::F3)}));
    EXPECT_EQ(state.status, kNoMatch);
    EXPECT_TRUE(state.find_active);

    // Each of the three remaining kinds of modal window is opened alone, with the others cleared,
    // and each one holds F1 back.
    state.dialog.reset();
    state.confirmation = Confirmation{};
    EXPECT_FALSE(frame({press(KeyId::F1)}));
    state.confirmation.reset();
    state.key_gen_form = default_key_path();
    EXPECT_FALSE(frame({press(KeyId::F1)}));
    state.key_gen_form.reset();
    // A script dialog counts as open whenever this service reports one pending.
    state.services.script_dialog_pending = [](const AppState&) { return true; };
    EXPECT_FALSE(frame({press(KeyId::F1)}));
    state.services.script_dialog_pending = nullptr;
    // Only with all of them cleared does F1 open the shortcuts list.
    EXPECT_TRUE(frame({press(KeyId::F1)}));
    EXPECT_EQ(state.dialog, Dialog::KeyboardShortcuts);
}

// One connected raw tab and one pane. F5 gives a second attempt after the one from opening, F6
// reports the single pane, and Shift+F12 with no script running reports that none is running.
TEST_F(Shortcuts, TheFunctionKeyTable) {
    TabEntry& entry = open(raw());
    struct Case {
        tab::InputEvent key;
        std::function<bool(ShortcutWorld&)> done;
    };
    // Counted through a reference, so the Ctrl+F12 case captures it with [&].
    int last_script_runs = 0;
    state.services.run_last_script = [&](AppState&) { ++last_script_runs; };
    const Case cases[] = {
        {press(KeyId::F1), [](ShortcutWorld& t) { return t.state.dialog == Dialog::KeyboardShortcuts; }},
        {press(KeyId::F2), [](ShortcutWorld& t) { return t.state.dialog == Dialog::SessionOptions; }},
        {press(KeyId::F3, false, true), [](ShortcutWorld& t) { return t.state.dialog == Dialog::Find; }},
        {press(KeyId::F4), [](ShortcutWorld& t) { return t.state.dialog == Dialog::QuickConnect; }},
        {press(KeyId::F5), [](ShortcutWorld& t) { return t.harness.attempts.size() == 2; }},
        {press(KeyId::F6), [](ShortcutWorld& t) { return t.state.status == kOnlyOnePane; }},
        {press(KeyId::F7), [](ShortcutWorld& t) { return t.state.status.starts_with("Choose an SSH session first"); }},
        {press(KeyId::F9), [](ShortcutWorld& t) { return t.state.status == "Log location not selected"; }},
        {press(KeyId::F12), [](ShortcutWorld& t) { return t.state.dialog == Dialog::RunScript; }},
        {press(KeyId::F12, false, true), [](ShortcutWorld& t) { return t.state.status == kNoScriptRunning; }},
        {press(KeyId::F12, true), [&](ShortcutWorld&) { return last_script_runs == 1; }},
    };
    for (const Case& c : cases) {
        // Cleared before each key, so a dialog or status left by an earlier case cannot make the
        // next one pass.
        state.dialog.reset();
        state.status.clear();
        EXPECT_TRUE(frame({c.key}));
        // Every case is built by press, so the event is always a KeyEvent here.
        EXPECT_TRUE(c.done(*this)) << config::key_name(std::get<tab::KeyEvent>(c.key).key);
    }
    // F8 on the connected tab opens the Zmodem chooser.
    EXPECT_TRUE(frame({press(KeyId::F8)}));
    // The chooser was answered inside frame by poll_chooser, so its call is already recorded.
    ASSERT_EQ(toolkit.chooser_calls.size(), 1u);
    EXPECT_EQ(toolkit.chooser_calls[0].title, "Zmodem upload");

    std::vector<std::uint64_t> cancelled;
    // With a cancel service that reports success, Shift+F12 passes it the active tab's id and sets
    // no status.
    state.services.cancel_script = [&](AppState&, std::uint64_t id) {
        cancelled.push_back(id);
        return true;
    };
    state.status.clear();
    EXPECT_TRUE(frame({press(KeyId::F12, false, true)}));
    EXPECT_EQ(cancelled, std::vector<std::uint64_t>{entry.id});
    EXPECT_EQ(state.status, "");

    // Modifiers must match exactly: Shift+F3 runs Find, but Ctrl+Shift+F3 and Alt+F3 are left
    // alone, and F10 has no shortcut at all.
    EXPECT_FALSE(frame({press(KeyId::F3, true, true)}));
    EXPECT_FALSE(frame({press(KeyId::F3, false, false, true)}));
    EXPECT_FALSE(frame({press(KeyId::F10)}));
}

// F5 and Ctrl+Shift+R are mapped in the session, so neither reconnects; the attempt count stays
// where opening left it.
TEST_F(Shortcuts, KeysTheSessionMapsStayForTheTerminal) {
    TabEntry& entry = open(raw());
    map(entry, KeyId::F5, false, false);
    map(entry, KeyId::R, true, true);
    const std::size_t attempts = harness.attempts.size();
    EXPECT_FALSE(frame({press(KeyId::F5)}));
    EXPECT_FALSE(frame({chord(KeyId::R)}));
    EXPECT_EQ(harness.attempts.size(), attempts);
    // The R chord that was not taken is still first in the list, ahead of the kept text.
    EXPECT_EQ(std::get<tab::KeyEvent>(events[0]).key, KeyId::R);
    // A chord that is not mapped still works beside a mapped one.
    EXPECT_FALSE(frame({chord(KeyId::R), chord(KeyId::F)}));
    EXPECT_EQ(state.dialog, Dialog::Find);

    entry.tab->key_mappings.clear();
    // With the mappings gone, this profile flag alone sends F3 to the session; F11 still switches
    // full screen.
    entry.tab->profile.fn_keys_remote = true;
    EXPECT_FALSE(frame({press(KeyId::F3)}));
    EXPECT_TRUE(frame({press(KeyId::F11)}));
    EXPECT_EQ(full_screen_toggles, 1);
}

// With a remote desktop tab in front, the program takes only a bare F11; Ctrl+Shift+R, F1 and
// Ctrl+F11 go to the remote side.
TEST_F(Shortcuts, ARemoteDesktopInFrontTakesOnlyFullScreen) {
    open_rdp();
    EXPECT_FALSE(frame({chord(KeyId::R)}));
    EXPECT_FALSE(frame({press(KeyId::F1)}));
    EXPECT_FALSE(frame({press(KeyId::F11, true)}));
    EXPECT_TRUE(frame({press(KeyId::F11)}));
    EXPECT_EQ(full_screen_toggles, 1);
    EXPECT_FALSE(state.dialog);
    // The main window's switch went through the service counter, not through the toolkit.
    EXPECT_TRUE(toolkit.full_screens.empty());

    // In a window of its own, F11 switches that window and leaves the main window alone.
    const std::uint64_t id = state.tabs[state.active_tab].id;
    // Puts the active remote desktop tab into a detached window and marks that window as the one
    // being drawn.
    state.detached_windows.push_back(DetachedWindow{.tab_id = id});
    state.drawing_detached_window = true;
    EXPECT_TRUE(frame({press(KeyId::F11)}));
    // Only the detached window's viewport goes full screen; the main window's counter stays at 1.
    EXPECT_EQ(toolkit.full_screens, std::vector<std::string>{detached_viewport_id(id)});
    EXPECT_EQ(full_screen_toggles, 1);
    // Cleared so the dialog check below runs as the main window.
    state.drawing_detached_window = false;

    // With a dialog over it, the shortcuts are the program's again.
    state.dialog = Dialog::Find;
    EXPECT_TRUE(frame({chord(KeyId::Q)}));
    EXPECT_EQ(state.dialog, Dialog::QuickConnect);
}

// While a chord is being recorded in Session Options, both the W chord and F11 are left for the
// recorder: the tab stays and nothing switches.
TEST_F(Shortcuts, NothingRunsWhileAChordIsBeingRecorded) {
    open(raw());
    state.dialog = Dialog::SessionOptions;
    state.key_capture_active = true;
    EXPECT_FALSE(frame({chord(KeyId::W), press(KeyId::F11)}));
    EXPECT_EQ(state.tabs.size(), 1u);
    EXPECT_EQ(full_screen_toggles, 0);
    // The flag counts only with the Session Options dialog open.
    state.dialog = Dialog::Find;
    // The same flag under the Find dialog is ignored, and the W chord closes the tab.
    EXPECT_TRUE(frame({chord(KeyId::W)}));
    EXPECT_TRUE(state.tabs.empty());
}

// With the wizard turned off, New Session opens the Session Options form as a new session, with no
// editing id, and closes the key-pair generator.
TEST_F(Shortcuts, NewSessionFollowsTheWizardSettingAndClosesTheKeyGenerator) {
    state.settings.use_wizard = false;
    state.dialog = Dialog::SessionOptions;
    state.key_gen_form = default_key_path();
    EXPECT_TRUE(frame({chord(KeyId::N)}));
    EXPECT_EQ(state.dialog, Dialog::SessionOptions);
    EXPECT_FALSE(state.key_gen_form);
    EXPECT_FALSE(state.options_editor.editing_id);
}

// Pane 1 shows A and B sits in a detached window, so C is the only tab shown nowhere and fills the
// new pane 2; the focus stays on pane 1 and off the terminal.
TEST_F(Shortcuts, SplittingFillsTheNewPaneWithAFreeTabOrFocusesItEmpty) {
    TabEntry& a = open(raw("A"));
    TabEntry& b = open(raw("B"));
    TabEntry& c = open(raw("C"));
    set_pane_tab(state.panes, 1, a.id);
    // A tab in a detached window counts as shown, so it is not free for the new pane.
    state.detached_windows.push_back({b.id});
    state.focus_pane_terminal = false;
    split_focused_pane(state, SplitDirection::LeftRight);
    std::vector<PaneLeaf> leaves;
    collect_pane_leaves(state.panes, leaves);
    EXPECT_EQ(leaves, (std::vector<PaneLeaf>{{1, a.id}, {2, c.id}}));
    EXPECT_EQ(state.focused_pane, 1u);
    EXPECT_FALSE(state.focus_pane_terminal);

    // The new pane is placed right after the focused pane 1 in leaf order, ahead of pane 2, and
    // with no free tab it is empty and takes the focus.
    split_focused_pane(state, SplitDirection::TopBottom);  // every tab is shown somewhere
    leaves.clear();
    collect_pane_leaves(state.panes, leaves);
    EXPECT_EQ(leaves, (std::vector<PaneLeaf>{{1, a.id}, {3, std::nullopt}, {2, c.id}}));
    EXPECT_EQ(state.focused_pane, 3u);
    EXPECT_TRUE(state.focus_pane_terminal);

    state.focused_pane = 99;  // not in the tree: the id is used up all the same
    split_focused_pane(state, SplitDirection::TopBottom);
    // Ids 1 to 3 are in the tree and the failed split took 4, so the counter reads 5 while the
    // tree still has three panes.
    EXPECT_EQ(state.next_pane_id, 5u);
    EXPECT_EQ(count_panes(state.panes), 3u);
}

// One pane gives only a status; then the tree is pane 1 (A) beside pane 2 (B), which is split
// again with an empty pane 3, giving the leaf order 1, 2, 3.
TEST_F(Shortcuts, NextPaneWrapsAndActivatesItsTab) {
    focus_next_pane(state);
    EXPECT_EQ(state.status, kOnlyOnePane);
    TabEntry& a = open(raw("A"));
    TabEntry& b = open(raw("B"));
    set_pane_tab(state.panes, 1, a.id);
    split_pane(state.panes, 1, SplitDirection::LeftRight, 2, b.id);
    split_pane(state.panes, 2, SplitDirection::TopBottom, 3, std::nullopt);
    // Starting from tab 0 makes the switch to B's tab at pane 2 visible.
    state.active_tab = 0;
    focus_next_pane(state);
    EXPECT_EQ(state.focused_pane, 2u);
    EXPECT_EQ(state.active_tab, 1u);
    EXPECT_EQ(state.pane_synced_tab, b.id);
    focus_next_pane(state);
    EXPECT_EQ(state.focused_pane, 3u);
    EXPECT_EQ(state.active_tab, 1u);  // an empty pane leaves the active tab
    focus_next_pane(state);
    // After the last leaf the focus wraps to pane 1 and its tab A becomes active again.
    EXPECT_EQ(state.focused_pane, 1u);
    EXPECT_EQ(state.active_tab, 0u);
    // A focused id that is not in the tree moves the focus to pane 2 in this tree.
    state.focused_pane = 42;
    focus_next_pane(state);
    EXPECT_EQ(state.focused_pane, 2u);

    // While a detached window is being drawn, both moving between panes and splitting refuse with
    // the same status, and the tree keeps its three panes.
    state.drawing_detached_window = true;
    state.status.clear();
    focus_next_pane(state);
    EXPECT_EQ(state.status, kPanesInMainWindow);
    state.status.clear();
    split_focused_pane(state, SplitDirection::LeftRight);
    EXPECT_EQ(state.status, kPanesInMainWindow);
    EXPECT_EQ(count_panes(state.panes), 3u);
}

TEST_F(Shortcuts, ClosePaneAndSinglePaneKeepEveryTab) {
    TabEntry& a = open(raw("A"));
    TabEntry& b = open(raw("B"));
    const std::uint64_t a_id = a.id, b_id = b.id;
    // Reads the leaves afresh on each call, in tree order.
    auto leaves = [&] {
        std::vector<PaneLeaf> out;
        collect_pane_leaves(state.panes, out);
        return out;
    };
    // One pane: both commands do nothing.
    set_pane_tab(state.panes, 1, a_id);
    run_menu_command(MenuCommand::ClosePane, state, toolkit);
    run_menu_command(MenuCommand::SinglePane, state, toolkit);
    EXPECT_EQ(leaves(), (std::vector<PaneLeaf>{{1, a_id}}));

    // The focused pane of two closes; the survivor, empty, takes the closed pane's tab.
    split_pane(state.panes, 1, SplitDirection::LeftRight, 2, std::nullopt);
    // Cleared so the check below shows that closing a pane puts focus back on the terminal.
    state.focus_pane_terminal = false;
    run_menu_command(MenuCommand::ClosePane, state, toolkit);
    EXPECT_EQ(leaves(), (std::vector<PaneLeaf>{{2, a_id}}));
    EXPECT_EQ(state.focused_pane, 2u);
    EXPECT_TRUE(state.focus_pane_terminal);
    // Closing panes never closes tabs: both tabs are still there.
    EXPECT_EQ(state.active_tab, 0u);
    EXPECT_EQ(state.tabs.size(), 2u);

    // A survivor with a tab keeps it and becomes active; the first leaf takes the focus.
    split_pane(state.panes, 2, SplitDirection::TopBottom, 3, b_id);
    split_pane(state.panes, 3, SplitDirection::LeftRight, 4, std::nullopt);
    state.focused_pane = 4;
    state.active_tab = 1;
    // Pane 4 closes and pane 3 keeps B, yet the focus goes to the first leaf, pane 2, and A (tab
    // 0) becomes the active and synced tab.
    run_menu_command(MenuCommand::ClosePane, state, toolkit);
    EXPECT_EQ(leaves(), (std::vector<PaneLeaf>{{2, a_id}, {3, b_id}}));
    EXPECT_EQ(state.focused_pane, 2u);
    EXPECT_EQ(state.active_tab, 0u);
    EXPECT_EQ(state.pane_synced_tab, a_id);

    // Single Pane keeps the focused pane's id and tab alone.
    state.focused_pane = 3;
    run_menu_command(MenuCommand::SinglePane, state, toolkit);
    EXPECT_EQ(leaves(), (std::vector<PaneLeaf>{{3, b_id}}));
    EXPECT_EQ(state.focused_pane, 3u);
    EXPECT_EQ(state.tabs.size(), 2u);
}

// Find makes terminal views give up the keyboard without holding back function keys; Quick
// Connect, a question, the key-pair generator and a script's dialog do both; with nothing open,
// neither holds.
TEST_F(Shortcuts, TerminalViewsGiveUpTheKeyboardToAnyOpenWindow) {
    bool script_dialog = false;
    state.services.script_dialog_pending = [&](const AppState&) { return script_dialog; };
    struct Case {
        const char* what;
        std::function<void(AppState&)> open;
        bool modal, blocks_function_keys;
    };
    const Case cases[] = {
        {"nothing", [](AppState&) {}, false, false},
        {"Find", [](AppState& s) { s.dialog = Dialog::Find; }, true, false},
        {"Quick Connect", [](AppState& s) { s.dialog = Dialog::QuickConnect; }, true, true},
        {"a question", [](AppState& s) { s.confirmation = Confirmation{}; }, true, true},
        {"the key-pair generator", [](AppState& s) { s.key_gen_form = default_key_path(); }, true, true},
        {"a script's dialog", [&](AppState&) { script_dialog = true; }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All four sources are cleared before each case, so each case checks one window alone.
        state.dialog.reset();
        state.confirmation.reset();
        state.key_gen_form.reset();
        script_dialog = false;
        c.open(state);
        EXPECT_EQ(terminal_views_modal(state), c.modal);
        EXPECT_EQ(modal_window_open(state), c.blocks_function_keys);
    }
}

// A lone pane cannot be removed; ids that are not in the tree make split and set fail.
TEST(PaneTree, RemoveLetsTheSiblingTakeTheParentsPlace) {
    PaneNode tree = PaneNode::leaf(1, 10);
    EXPECT_FALSE(remove_pane(tree, 1));
    ASSERT_TRUE(split_pane(tree, 1, SplitDirection::LeftRight, 2, 20));
    ASSERT_TRUE(split_pane(tree, 2, SplitDirection::TopBottom, 3, std::nullopt));
    EXPECT_FALSE(split_pane(tree, 9, SplitDirection::TopBottom, 4, std::nullopt));
    EXPECT_EQ(find_pane_of_tab(tree, 20), 2u);
    EXPECT_EQ(find_pane_tab(tree, 3), std::nullopt);
    EXPECT_TRUE(set_pane_tab(tree, 3, 30));
    EXPECT_FALSE(set_pane_tab(tree, 9, 30));
    // Removing pane 2 lets its sibling, pane 3, take the place of their parent, beside pane 1.
    EXPECT_TRUE(remove_pane(tree, 2));
    std::vector<PaneLeaf> leaves;
    collect_pane_leaves(tree, leaves);
    EXPECT_EQ(leaves, (std::vector<PaneLeaf>{{1, 10}, {3, 30}}));
    // Removing pane 1 leaves pane 3 as the root leaf, which cannot be removed in turn.
    EXPECT_TRUE(remove_pane(tree, 1));
    EXPECT_TRUE(tree.is_leaf());
    EXPECT_EQ(tree.pane_id, 3u);
    EXPECT_FALSE(remove_pane(tree, 3));
}

TEST_F(Shortcuts, SftpTabFromAnSshTabOrQuickConnect) {
    // With only a Telnet tab in front, the SFTP command opens Quick Connect in SFTP mode with its
    // prompt and adds no tab.
    TabEntry& telnet = open([] {
        auto p = raw("t");
        p.protocol = Protocol::Telnet;
        return p;
    }());
    (void)telnet;
    open_sftp_tab(state);
    EXPECT_EQ(state.dialog, Dialog::QuickConnect);
    EXPECT_TRUE(state.quick_connect.open_sftp);
    EXPECT_EQ(state.quick_connect.message, kChooseSftpServer);
    EXPECT_EQ(state.tabs.size(), 1u);

    state.dialog.reset();
    auto ssh = raw("ssh");
    ssh.protocol = Protocol::Ssh2;
    ssh.hostname = "farpoint";
    TabEntry& ssh_tab = open(ssh);
    // Port 0 on the SSH tab is filled with 22 in the SFTP profile.
    ssh_tab.tab->profile.port = 0;
    ssh_tab.tab->profile.log_on_connect = true;
    open_sftp_tab(state);
    ASSERT_EQ(state.tabs.size(), 3u);
    const auto& sftp = state.tabs.back().tab->profile;
    EXPECT_EQ(sftp.protocol, Protocol::Sftp);
    EXPECT_EQ(sftp.name, "SFTP - farpoint");
    EXPECT_EQ(sftp.port, 22);
    // The copy has id 0 and logging off; it opens as a third tab and becomes active.
    EXPECT_EQ(sftp.id, 0u);
    EXPECT_FALSE(sftp.log_on_connect);
    EXPECT_EQ(state.active_tab, 2u);

    // From the Quick Connect dialog: its form, and a problem stays in the form.
    open_quick_connect(state);
    // With no host typed, the command keeps the dialog open and puts the problem in its message.
    state.quick_connect.protocol = Protocol::Ssh2;
    open_sftp_tab(state);
    EXPECT_EQ(state.dialog, Dialog::QuickConnect);
    EXPECT_FALSE(state.quick_connect.message.empty());
    state.quick_connect.host = "sftp.example";
    state.quick_connect.port_text = "2200";
    // With a host and the port text, the tab opens with those values and the dialog closes.
    open_sftp_tab(state);
    EXPECT_FALSE(state.dialog);
    EXPECT_EQ(state.tabs.back().tab->profile.port, 2200);
    EXPECT_EQ(state.tabs.back().tab->profile.hostname, "sftp.example");
}

TEST_F(Shortcuts, SideWindowsShareOneIdCounter) {
    auto ssh = config::default_profile();
    ssh.protocol = Protocol::Ssh2;
    ssh.name = "blank host";
    // A host name of spaces only counts as blank for Copy Public Key, which refuses and adds no
    // window.
    ssh.hostname = "  ";
    ssh.port = 0;
    add_copy_key_window(state, ssh);
    EXPECT_EQ(state.status, "Set the session's host name first");
    EXPECT_TRUE(state.copy_key_windows.empty());
    std::vector<std::uint64_t> started;
    state.services.open_sftp_browser = [&](AppState&, SideWindow& w) { started.push_back(w.id); };
    // The SFTP browser does not refuse the blank host: it opens window id 1 with port 22 and
    // passes that id to the start service.
    add_sftp_browser_window(state, ssh);
    ASSERT_EQ(state.sftp_windows.size(), 1u);
    EXPECT_EQ(state.sftp_windows[0].profile.port, 22);
    EXPECT_EQ(started, std::vector<std::uint64_t>{1});

    // No profile given and no sessions saved, so the command explains how to pick one.
    add_copy_key_window(state, std::nullopt);
    EXPECT_EQ(state.status, "Choose an SSH session first: right-click it in the Session Manager and choose Copy Public Key to Server…");
    ssh.hostname = "farpoint";
    ssh.id = 6;
    state.settings.sessions = {ssh};
    // The only saved session is used; the window takes id 2 from the same counter the SFTP browser
    // used.
    add_copy_key_window(state, std::nullopt, "/keys/id.pub");  // the selected session
    ASSERT_EQ(state.copy_key_windows.size(), 1u);
    EXPECT_EQ(state.copy_key_windows[0].id, 2u);
    EXPECT_EQ(state.copy_key_windows[0].profile.id, 6u);
    EXPECT_EQ(state.copy_key_windows[0].public_key_path, "/keys/id.pub");

    add_sftp_browser_window(state, std::nullopt);  // the selection is not consulted
    EXPECT_EQ(state.status, "Choose an SSH session first: right-click it in the Session Manager and choose SFTP Browser…");
    // A refused window takes no id: the counter still reads 3.
    EXPECT_EQ(state.next_window_id, 3u);
}

}  // namespace
}  // namespace tarnwick::app
