// The BBS directory window's actions, the log-in choice and the editors, carried out headless on
// an application state whose directory lives in a private configuration folder.
#include "action_fixture.hpp"
#include "app/bbs_connect.hpp"
#include "app/bbs_window.hpp"
#include "app/menu_commands.hpp"
#include "app/screenshot_demo.hpp"
#include "base/atomic_file.hpp"
#include "bbs/grouping.hpp"
#include "bbs/list_editor.hpp"
#include "bbs/list_merge.hpp"
#include "records/bbs_json.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick::app {
namespace {

using bbsdir::BbsEntry;
using testing::ActionWorld;

// Fills only the fields the tests compare. Protocol, host and port default to a Telnet address on
// port 23, so most calls need only id, name and source.
BbsEntry entry(std::string id, std::string name, std::string source, std::string protocol = "Telnet",
               std::string host = "bbs.example", std::uint16_t port = 23) {
    BbsEntry e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.source = std::move(source);
    e.protocol = std::move(protocol);
    e.host = std::move(host);
    e.port = port;
    return e;
}

// Combines the headless application world with a temporary configuration folder. Members are built
// in declaration order, so dir exists before env points TARNWICK_CONFIG at it, and every save the
// window makes lands in dir where on_disk can read it back. window is a reference into state, so
// requests sent through state act on the same directory the tests inspect.
struct BbsWindowTest : ::testing::Test, ActionWorld {
    tarnwick::testing::TempDir dir;
    tarnwick::testing::ScopedEnv env{"TARNWICK_CONFIG", dir.path().string()};
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;

    BbsWindowTest() {
        // Loading first and then replacing lists and appending entries gives each test one list,
        // Guide. It also gives one manual entry and two entries sourced from Guide, of which only
        // "ssh" is SSH2, and it has no user name.
        bbsdir::load_bbs_directory(window);
        window.directory.lists = {{"Guide", "http://guide.example/x.lst", {}, {}, {}}};
        window.directory.entries.push_back(entry("own", "Mine", "manual"));
        window.directory.entries.push_back(entry("ssh", "Shelly", "Guide", "SSH2", "ssh.example", 22));
        window.directory.entries.push_back(entry("list", "Listed", "Guide"));
    }
    // Only for ids known to be in the directory: the pointer from get_bbs_entry is dereferenced
    // without a check.
    BbsEntry& at(std::string_view id) { return *bbsdir::get_bbs_entry(window.directory, id); }
    // The directory as the file holds it now.
    bbsdir::FileData on_disk() {
        // Reads at most 1 MiB. A missing file or unreadable text is reported through EXPECT_TRUE,
        // and an empty FileData is returned so the caller's comparisons fail instead of crashing.
        auto bytes = base::read_file(dir.path() / "bbs-directory.json", 1 << 20);
        EXPECT_TRUE(bytes.has_value());
        auto data = records::read_bbs_file_text(bytes ? *bytes : "");
        EXPECT_TRUE(data.has_value());
        return data ? *data : bbsdir::FileData{};
    }
    // Acts like one button press in one frame: it optionally selects an entry, then sends a
    // request that carries nothing but the action.
    void request(BbsAction action, std::optional<std::string> select = std::nullopt) {
        if (select) window.selected = *select;
        BbsWindowRequests r;
        r.action = action;
        apply_bbs_window_requests(state, std::move(r));
    }
    // Sends only the answer to the pending log-in choice, with no action or selection change.
    void answer(BbsLoginAnswer a) {
        BbsWindowRequests r;
        r.login = a;
        apply_bbs_window_requests(state, std::move(r));
    }
};

TEST_F(BbsWindowTest, ButtonStatesFollowTheSelection) {
    BbsEntry used = entry("u", "Used", "Guide");
    // A last-connection time is what makes a listed entry removable; removing it only takes it out
    // of Recent.
    used.lastConnected = "2024-01-01T00:00:00.000Z";
    BbsEntry newer = entry("n", "Newer", "manual");
    newer.newer = bbsdir::Address{"Telnet", "new.example", 2323};
    // Entries sourced from a list get the "Copy and edit…" and "Remove from Recent" wording, and
    // own entries get plain Edit and Remove. Accept is shown only for an entry carrying a newer
    // address.
    struct Case {
        const char* what;
        const BbsEntry* selected;
        bool connect, edit, remove, accept;
        std::string_view edit_label, remove_label;
    };
    const BbsEntry builtin = bbsdir::builtin_bbs_entry();
    const BbsEntry listed = entry("l", "Listed", "Guide");
    const BbsEntry own = entry("o", "Own", "manual");
    const std::vector<Case> cases = {
        {"nothing", nullptr, false, false, false, false, "Edit…", "Remove"},
        {"built-in", &builtin, true, true, false, false, "Copy and edit…", "Remove from Recent"},
        {"listed, never used", &listed, true, true, false, false, "Copy and edit…", "Remove from Recent"},
        {"listed, used", &used, true, true, true, false, "Copy and edit…", "Remove from Recent"},
        {"own", &own, true, true, true, false, "Edit…", "Remove"},
        {"own with a newer address", &newer, true, true, true, true, "Edit…", "Remove"},
    };
    for (const Case& c : cases) {
        // The second argument says whether a list update is running. With it false, Update is
        // enabled for every selection, including none.
        const BbsButtonStates s = bbs_button_states(c.selected, false);
        EXPECT_EQ(s.connect, c.connect) << c.what;
        EXPECT_EQ(s.edit, c.edit) << c.what;
        EXPECT_EQ(s.remove, c.remove) << c.what;
        EXPECT_EQ(s.accept_shown, c.accept) << c.what;
        EXPECT_EQ(s.edit_label, c.edit_label) << c.what;
        EXPECT_EQ(s.remove_label, c.remove_label) << c.what;
        EXPECT_TRUE(s.update) << c.what;
    }
    // While an update runs, Update is disabled and relabelled, whatever is selected.
    const BbsButtonStates running = bbs_button_states(nullptr, true);
    EXPECT_FALSE(running.update);
    EXPECT_EQ(running.update_label, "Updating…");
}

TEST_F(BbsWindowTest, RemoveAsksForOwnEntriesAndMovesUsedListEntriesBack) {
    // Removing an own entry only marks it pending; nothing is deleted until confirm_removal
    // arrives.
    request(BbsAction::Remove, "own");
    ASSERT_EQ(window.pending_removal, "own");
    BbsWindowRequests cancel;
    cancel.confirm_removal = false;
    // A false confirmation clears the mark and keeps the entry.
    apply_bbs_window_requests(state, cancel);
    EXPECT_FALSE(window.pending_removal);
    EXPECT_TRUE(bbsdir::get_bbs_entry(window.directory, "own"));

    request(BbsAction::Remove, "own");
    BbsWindowRequests ok;
    ok.confirm_removal = true;
    // A true confirmation deletes the entry, clears the selection and writes the file, so disk and
    // memory hold the same number of entries.
    apply_bbs_window_requests(state, ok);
    EXPECT_FALSE(bbsdir::get_bbs_entry(window.directory, "own"));
    EXPECT_FALSE(window.selected);
    EXPECT_EQ(on_disk().entries.size(), window.directory.entries.size());

    // A used listed entry is not asked about. Remove clears its last-connection time, which takes
    // it out of Recent while it stays selected.
    at("list").lastConnected = "2024-01-01T00:00:00.000Z";
    request(BbsAction::Remove, "list");
    EXPECT_FALSE(window.pending_removal);
    EXPECT_EQ(at("list").lastConnected, "");
    EXPECT_EQ(window.selected, "list");
    // After the rows are rebuilt, the grouping files the entry under its list's name again.
    bbsdir::rebuild_bbs_rows(window);
    auto rows = bbsdir::group_bbs_entries(window.directory);
    EXPECT_EQ(std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.entry->id == "list"; })->label, "Guide");
}

TEST_F(BbsWindowTest, AcceptTakesTheNewAddressAndClearsItsMarks) {
    // Accept copies the newer address into host and port and clears newer. That hides the Accept
    // button, and the cleared mark is saved too.
    at("list").newer = bbsdir::Address{"SSH2", "new.example", 2222};
    request(BbsAction::Accept, "list");
    EXPECT_EQ(at("list").host, "new.example");
    EXPECT_EQ(at("list").port, 2222);
    EXPECT_FALSE(at("list").newer);
    EXPECT_FALSE(bbs_button_states(&at("list"), false).accept_shown);
    // The last entry on disk is "list", the last one the fixture appended.
    EXPECT_FALSE(on_disk().entries.back().newer);
}

TEST_F(BbsWindowTest, SearchChangeRegroupsAndMergeDropsTheSelection) {
    bbsdir::rebuild_bbs_rows(window);
    BbsWindowRequests typed;
    // A change in the search text is only recorded as window.regroup, not acted on here.
    typed.search_changed = true;
    apply_bbs_window_requests(state, typed);
    EXPECT_TRUE(window.regroup);

    window.selected = "list";
    ASSERT_TRUE(selected_bbs_entry(state));
    // The list no longer offers it: the merge drops the never-used entry.
    bbsdir::merge_bbs_lists(window.directory, "Guide", "[Other]\r\nConnectionType=Telnet\r\nAddress=o.example\r\n");
    EXPECT_FALSE(selected_bbs_entry(state));
    // With no entry found, Connect is disabled just as with an empty selection.
    EXPECT_FALSE(bbs_button_states(selected_bbs_entry(state), false).connect);
}

TEST_F(BbsWindowTest, ConnectOpensTheTabRecordsTheUseAndClosesTheWindow) {
    window.is_open = true;
    BbsWindowRequests twice;
    // A double click connects the same way the Connect button does.
    twice.double_clicked = "list";
    apply_bbs_window_requests(state, twice);
    ASSERT_EQ(state.tabs.size(), 1u);
    EXPECT_EQ(state.tabs[0].tab->profile.protocol, config::Protocol::Telnet);
    EXPECT_EQ(state.tabs[0].tab->profile.encoding, "CP437");
    EXPECT_EQ(state.status, "Opening Listed");
    // A successful connection closes the window but keeps the selection. It counts the use and
    // writes the last-connection time to disk.
    EXPECT_FALSE(window.is_open);
    EXPECT_EQ(window.selected, "list");
    EXPECT_EQ(at("list").connections, 1u);
    EXPECT_FALSE(on_disk().entries.back().lastConnected.empty());

    // A profile that cannot be used opens nothing and records nothing.
    at("own").host = "-bad";
    window.is_open = true;
    request(BbsAction::Connect, "own");
    EXPECT_EQ(window.notice, "The hostname must not start with '-' or contain spaces.");
    EXPECT_EQ(state.tabs.size(), 1u);
    EXPECT_EQ(at("own").connections, 0u);
    EXPECT_TRUE(window.is_open);
    // An id not in the directory is returned as the kBbsNotInDirectory error rather than shown as
    // a notice.
    EXPECT_EQ(connect_bbs_entry(state, "gone", false), std::unexpected(std::string(kBbsNotInDirectory)));
}

TEST_F(BbsWindowTest, WaysOfLoggingInThroughTheInterface) {
    // The fourth argument picks the log-in. " telnet" with a leading space is not taken as Telnet,
    // and SSH with a blank user name is refused. Both give kBbsSshNeedsUser and leave the override
    // untouched.
    EXPECT_EQ(connect_bbs_entry(state, "ssh", false, " telnet"), std::unexpected(std::string(kBbsSshNeedsUser)));
    EXPECT_EQ(connect_bbs_entry(state, "ssh", false, "ssh", "  "), std::unexpected(std::string(kBbsSshNeedsUser)));
    EXPECT_TRUE(at("ssh").override.empty());

    // Nothing given: only the choice, which replaces one prepared before.
    window.login_choice = bbsdir::BbsLoginChoice{"list", "99", "x", "p", true};
    // For an SSH entry without a user name and no answer given, the call returns kBbsChooseLogin
    // as its text, not as an error. It prepares a fresh choice for "ssh" with the Telnet port
    // defaulting to 23 and opens no tab.
    EXPECT_EQ(connect_bbs_entry(state, "ssh", false), std::string(kBbsChooseLogin));
    ASSERT_TRUE(window.login_choice);
    EXPECT_EQ(window.login_choice->entry_id, "ssh");
    EXPECT_EQ(window.login_choice->telnet_port, "23");
    EXPECT_TRUE(state.tabs.empty());

    // "TELNET" is matched regardless of case. It opens a Telnet tab on port 23 and is kept in the
    // entry's override, both in memory and on disk.
    EXPECT_EQ(connect_bbs_entry(state, "ssh", false, "TELNET"), std::string());
    ASSERT_EQ(state.tabs.size(), 1u);
    EXPECT_EQ(state.tabs[0].tab->profile.protocol, config::Protocol::Telnet);
    EXPECT_EQ(state.tabs[0].tab->profile.port, 23);
    EXPECT_EQ(at("ssh").override.protocol, "Telnet");
    EXPECT_EQ(on_disk().entries[2].override.port, 23);
    // Asked once: the next connection goes straight through.
    window.login_choice.reset();
    // The kept override answers the question, so the second call opens a tab without preparing a
    // choice.
    EXPECT_EQ(connect_bbs_entry(state, "ssh", false), std::string());
    EXPECT_EQ(state.tabs.size(), 2u);
    EXPECT_FALSE(window.login_choice);

    // A user name in the override connects SSH at once.
    at("ssh").override = {};
    at("ssh").override.username = "me";
    EXPECT_EQ(connect_bbs_entry(state, "ssh", false), std::string());
    EXPECT_EQ(state.tabs.back().tab->profile.protocol, config::Protocol::Ssh2);
    EXPECT_EQ(state.tabs.back().tab->profile.username, "me");
}

// A user name that can never connect is refused before it is kept, so the choice can be asked again.
TEST_F(BbsWindowTest, UnusableUserNameIsNotKept) {
    // One name breaks the username rule with '@', the other with a leading '-'.
    for (const char* name : {"me@bbs", "-oProxyCommand=x"}) {
        // A refused name leaves the override empty, so the next plain connect asks again.
        auto failed = connect_bbs_entry(state, "ssh", false, "ssh", name);
        EXPECT_EQ(failed, std::unexpected(std::string("The username must not start with '-' or contain '@'."))) << name;
        EXPECT_TRUE(at("ssh").override.empty()) << name;
    }
    EXPECT_EQ(connect_bbs_entry(state, "ssh", false), std::string(kBbsChooseLogin));
    // In the choice dialog, the same rule keeps the dialog open with the message as its problem.
    // It keeps nothing and opens no tab.
    window.login_choice->username = "me@bbs";
    answer(BbsLoginAnswer::Ssh);
    ASSERT_TRUE(window.login_choice);
    EXPECT_EQ(window.login_choice->problem, "The username must not start with '-' or contain '@'.");
    EXPECT_TRUE(at("ssh").override.empty());
    EXPECT_TRUE(state.tabs.empty());
}

TEST_F(BbsWindowTest, LoginChoiceChecksItsFields) {
    struct Case {
        std::string port;
        std::optional<std::uint16_t> taken;
    };
    // A port is trimmed and may carry a leading '+'. Zero, 65536, a minus sign, an empty field, a
    // bare '+' and trailing letters are refused.
    const std::vector<Case> cases = {{"+23", 23}, {" 2323 ", 2323}, {"0", {}}, {"65536", {}}, {"-23", {}},
                                     {"", {}},    {"+", {}},        {"2x", {}}};
    for (const Case& c : cases) {
        // Each case starts from an empty override and no tabs, so the choice is asked afresh and
        // the tab count is exact.
        at("ssh").override = {};
        state.tabs.clear();
        ASSERT_EQ(connect_bbs_entry(state, "ssh", false), std::string(kBbsChooseLogin));
        window.login_choice->telnet_port = c.port;
        answer(BbsLoginAnswer::Telnet);
        // A refused port keeps the dialog open with kBbsTelnetPortProblem and stores nothing. An
        // accepted one closes the dialog, stores the port in the override and opens one tab on it.
        if (!c.taken) {
            ASSERT_TRUE(window.login_choice) << c.port;
            EXPECT_EQ(window.login_choice->problem, kBbsTelnetPortProblem) << c.port;
            EXPECT_TRUE(at("ssh").override.empty()) << c.port;
            continue;
        }
        EXPECT_FALSE(window.login_choice) << c.port;
        EXPECT_EQ(at("ssh").override.port, c.taken) << c.port;
        ASSERT_EQ(state.tabs.size(), 1u) << c.port;
        EXPECT_EQ(state.tabs[0].tab->profile.port, *c.taken) << c.port;
    }
    at("ssh").override = {};
    connect_bbs_entry(state, "ssh", false);
    // Choosing SSH with the user name still empty keeps the dialog open with kBbsTypeUserName;
    // Cancel then discards the choice.
    answer(BbsLoginAnswer::Ssh);
    EXPECT_EQ(window.login_choice->problem, kBbsTypeUserName);
    answer(BbsLoginAnswer::Cancel);
    EXPECT_FALSE(window.login_choice);
}

TEST_F(BbsWindowTest, ChoiceSurvivesClosingAndReopening) {
    window.is_open = true;
    window.notice = "before";
    // Connecting the SSH entry without a user name only prepares the choice, so the window stays
    // open.
    request(BbsAction::Connect, "ssh");
    ASSERT_TRUE(window.login_choice);
    const std::string before = "before";  // Connect leaves the notice as it was
    // Closing the window and reopening it through the menu command keeps both the pending choice
    // and the notice.
    request(BbsAction::Close);
    EXPECT_FALSE(window.is_open);
    run_menu_command(MenuCommand::BbsDirectory, state, toolkit);
    EXPECT_TRUE(window.is_open);
    ASSERT_TRUE(window.login_choice);
    EXPECT_EQ(window.login_choice->entry_id, "ssh");
    EXPECT_EQ(window.notice, before);
}

TEST_F(BbsWindowTest, SaveAsSessionNamesAndNumbersUniquely) {
    // next_id starts below id 7, which is already in use, so new sessions must not simply take the
    // counter's value.
    state.settings.next_id = 3;
    auto other = config::default_profile();
    other.name = "Listed";
    other.folder = "Elsewhere";
    other.id = 7;
    auto first = other;
    first.folder = "";
    first.id = 1;
    // One session named Listed sits at the top level and another in Elsewhere. Neither is in the
    // Sessions folder.
    state.settings.sessions = {first, other};
    // Names are made unique within the Sessions folder. The first save takes plain "Listed"
    // despite the two existing ones, and later saves append (2) and (3).
    for (const char* expected : {"Listed", "Listed (2)", "Listed (3)"}) {
        request(BbsAction::Save, "list");
        EXPECT_EQ(window.notice, std::string("Saved as session ") + expected + ".");
        EXPECT_EQ(state.status, window.notice);
        EXPECT_EQ(state.settings.sessions.back().name, expected);
        EXPECT_EQ(state.settings.sessions.back().folder, "Sessions");
    }
    // The three saves take ids 8, 9 and 10, above the largest existing id 7, and next_id ends one
    // past the last.
    EXPECT_EQ(state.settings.sessions[2].id, 8u);
    EXPECT_EQ(state.settings.sessions[3].id, 9u);
    EXPECT_EQ(state.settings.next_id, 11u);
    // Saving writes the settings once per save and neither opens a tab nor counts a use.
    EXPECT_EQ(saves.size(), 3u);
    EXPECT_TRUE(state.tabs.empty());
    EXPECT_EQ(at("list").connections, 0u);

    // An SSH entry without user name asks first, with the notice; the choice then saves.
    request(BbsAction::Save, "ssh");
    EXPECT_EQ(window.notice, kBbsChooseLogin);
    ASSERT_TRUE(window.login_choice);
    EXPECT_TRUE(window.login_choice->save_as_session);
    window.login_choice->username = "sysop";
    answer(BbsLoginAnswer::Ssh);
    EXPECT_EQ(window.notice, "Saved as session Shelly.");
    EXPECT_EQ(state.settings.sessions.back().username, "sysop");
    EXPECT_TRUE(state.tabs.empty());
}

TEST_F(BbsWindowTest, EntryEditorAddsEditsAndCopies) {
    // Add opens an editor titled "Add a BBS" with the Telnet port filled in.
    request(BbsAction::Add);
    ASSERT_TRUE(window.editor);
    EXPECT_EQ(window.editor->title, "Add a BBS");
    EXPECT_EQ(window.editor->port, "23");
    auto& ed = *window.editor;
    struct Case {
        std::string name, host, port, problem;
    };
    // Name and host must not be blank, and the host may hold no space, not even a non-breaking
    // one. A port of 0, 70000 or nothing gives kEntryPortProblem.
    const std::vector<Case> bad = {
        {"  ", "h", "23", bbsdir::kEntryNeedsNameAndAddress},
        {"N", "a b", "23", bbsdir::kEntryNeedsNameAndAddress},
        {"N", "a\u00a0b", "23", bbsdir::kEntryNeedsNameAndAddress},
        {"N", "h", "0", bbsdir::kEntryPortProblem},
        {"N", "h", "70000", bbsdir::kEntryPortProblem},
        {"N", "h", "", bbsdir::kEntryPortProblem},
    };
    for (const Case& c : bad) {
        ed.entry.name = c.name;
        ed.entry.host = c.host;
        ed.port = c.port;
        // A failed OK keeps the editor open and sets its problem.
        accept_bbs_entry_editor(state);
        ASSERT_TRUE(window.editor);
        EXPECT_EQ(window.editor->problem, c.problem) << c.name << "|" << c.host << "|" << c.port;
    }
    // Name and host are trimmed and a '+' before the port is accepted. The new entry's source is
    // manual, and it becomes the selection.
    ed.entry.name = " New ";
    ed.entry.host = " new.example ";
    ed.port = "+2323";
    BbsWindowRequests ok;
    ok.editor = BbsEditorButton::Ok;
    apply_bbs_window_requests(state, ok);
    EXPECT_FALSE(window.editor);
    const BbsEntry& added = at(*window.selected);
    EXPECT_EQ(added.name, "New");
    EXPECT_EQ(added.host, "new.example");
    EXPECT_EQ(added.port, 2323);
    EXPECT_EQ(added.source, "manual");

    // Copying a listed entry carries the user's choice; the listed one stays.
    at("ssh").override.protocol = "Telnet";
    at("ssh").override.port = 2323;
    request(BbsAction::Edit, "ssh");
    EXPECT_EQ(window.editor->title, "Copy to your BBS systems");
    EXPECT_EQ(window.editor->entry.protocol, "Telnet");
    EXPECT_EQ(window.editor->port, "2323");
    const std::size_t count = window.directory.entries.size();
    // Accepting appends a manual copy; the listed entry keeps its SSH2 protocol.
    accept_bbs_entry_editor(state);
    EXPECT_EQ(window.directory.entries.size(), count + 1);
    EXPECT_EQ(window.directory.entries.back().source, "manual");
    EXPECT_EQ(at("ssh").protocol, "SSH2");
}

// OK in "Edit BBS" writes the edited fields into the entry as it is then: a use or a log-in choice
// recorded while the editor was open stays.
TEST_F(BbsWindowTest, EditKeepsWhatHappenedMeanwhile) {
    at("own").protocol = "SSH2";
    at("own").override.username = "me";
    request(BbsAction::Edit, "own");
    ASSERT_EQ(window.editor->title, "Edit BBS");
    EXPECT_EQ(window.editor->entry.protocol, "SSH2");
    // The override's user name is not carried into the editor's username field.
    EXPECT_EQ(window.editor->entry.username, "");
    window.editor->entry.description = "edited";
    // Connecting while the editor is open counts a use and stamps the time. The later port change
    // stands for a log-in choice made meanwhile.
    ASSERT_EQ(connect_bbs_entry(state, "own", false), std::string());  // connected meanwhile
    at("own").override.port = 2200;
    // OK copies the edited fields onto the current entry and keeps its connections, lastConnected
    // and override.
    accept_bbs_entry_editor(state);
    EXPECT_EQ(at("own").description, "edited");
    EXPECT_EQ(at("own").connections, 1u);
    EXPECT_FALSE(at("own").lastConnected.empty());
    EXPECT_EQ(at("own").override.username, "me");
    EXPECT_EQ(at("own").override.port, 2200);

    // Removed meanwhile: OK puts it back.
    request(BbsAction::Edit, "own");
    // The entry behind the open editor is deleted; OK then appends it again under its id.
    std::erase_if(window.directory.entries, [](const BbsEntry& e) { return e.id == "own"; });
    accept_bbs_entry_editor(state);
    EXPECT_EQ(window.directory.entries.back().id, "own");
}

TEST_F(BbsWindowTest, PortFollowsTheConnectionType) {
    struct Case {
        std::string port, protocol, after;
    };
    // An empty or non-numeric port, 70000, or another protocol's standard port (23, 22, 513)
    // becomes the new protocol's standard port; Raw TCP gets 23. Other values stay as typed,
    // including "+2323" and "0".
    const std::vector<Case> cases = {
        {"23", "SSH2", "22"}, {"23", "RLogin", "513"}, {"2323", "SSH2", "2323"}, {"", "SSH2", "22"},
        {"22", "RLogin", "513"}, {"513", "Raw TCP", "23"}, {"abc", "Telnet", "23"}, {"70000", "SSH2", "22"},
        {"+2323", "SSH2", "+2323"}, {"0", "RLogin", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(port_field_for_protocol(c.port, c.protocol), c.after) << c.port << " " << c.protocol;
}

TEST_F(BbsWindowTest, ListsEditorChecksRowsAndKeepsUsedEntries) {
    struct Case {
        std::vector<bbsdir::ListRow> rows;
        std::optional<std::size_t> bad;
    };
    const std::vector<Case> cases = {
        {{{"A", "http://a"}, {"a", "http://b"}}, 2},
        {{{"Manual", "http://a"}}, 1},
        {{{"BUILTIN", "http://a"}}, 1},
        {{{" ", "http://a"}}, 1},
        {{{"A", "https:///x"}}, 1},
        {{{"A", "ftp://a"}}, 1},
        {{{"A", "http://"}}, 1},
        {{{"A", "http://a b"}}, 1},
        {{{"A", "HTTP://a"}}, 1},
        {{{"a/b", "http://a"}, {"a_b", "http://b"}}, 2},  // one cache file for both
        {{{" A ", " https://a/x.lst "}, {"B", "http://b"}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(bbsdir::first_bad_list_row(c.rows), c.bad) << c.rows[0].first;

    // Guide now supplies a used entry, "list", and a never-used one, "gone". A second list, Other,
    // carries its own etag, last-modified and updated values.
    at("list").lastConnected = "2024-01-01T00:00:00.000Z";
    window.directory.entries.push_back(entry("gone", "Gone", "Guide"));
    window.directory.lists.push_back({"Other", "http://o", "etag", "lm", "up"});
    window.directory.lists[0].etag = "g";
    request(BbsAction::Lists);
    ASSERT_TRUE(window.list_editor);
    auto& rows = *window.list_editor;
    ASSERT_EQ(rows.size(), 2u);
    // Naming a row Manual makes OK fail with "Row 1" in the message and keeps the editor open.
    rows[0].first = "Manual";
    BbsWindowRequests ok;
    ok.lists = BbsListsButton::Ok;
    apply_bbs_window_requests(state, ok);
    EXPECT_EQ(window.list_problem, "Row 1: each list needs its own name and an http:// or https:// address.");

    rows[0].first = "Renamed";
    rows[1].second = "http://o";  // unchanged: keeps its bookkeeping
    BbsWindowRequests restore;
    restore.lists = BbsListsButton::RestoreStandard;
    // Two presses of Restore standard leave four rows.
    apply_bbs_window_requests(state, restore);
    apply_bbs_window_requests(state, restore);
    EXPECT_EQ(rows.size(), 4u);
    BbsWindowRequests remove;
    remove.remove_list_row = 3;
    apply_bbs_window_requests(state, remove);
    // On OK, the renamed Guide row loses its etag. Other, whose address is unchanged, keeps its
    // etag and updated time.
    apply_bbs_window_requests(state, ok);
    EXPECT_FALSE(window.list_editor);
    ASSERT_EQ(window.directory.lists.size(), 3u);
    EXPECT_EQ(window.directory.lists[0].name, "Renamed");
    EXPECT_EQ(window.directory.lists[0].etag, "");
    EXPECT_EQ(window.directory.lists[1].etag, "etag");
    EXPECT_EQ(window.directory.lists[1].updated, "up");
    // The Guide's never-used entries went with it; the used one stays under Recent.
    EXPECT_FALSE(bbsdir::get_bbs_entry(window.directory, "gone"));
    EXPECT_FALSE(bbsdir::get_bbs_entry(window.directory, "ssh"));
    EXPECT_TRUE(bbsdir::get_bbs_entry(window.directory, "list"));
    EXPECT_TRUE(bbsdir::get_bbs_entry(window.directory, "own"));
    EXPECT_EQ(on_disk().lists.size(), 3u);
}

TEST(BbsDirectorySetUp, CommandAndScreenshotOpenTheWindow) {
    tarnwick::testing::TempDir dir;
    tarnwick::testing::ScopedEnv env{"TARNWICK_CONFIG", dir.path().string()};
    ActionWorld world;
    // The toolbar action loads the directory as it opens the window.
    run_toolbar_action("bbsdir", world.state, world.toolkit);
    EXPECT_TRUE(world.state.bbs_directory.is_open);
    EXPECT_TRUE(world.state.bbs_directory.loaded);

    ActionWorld shot;
    shot.state.screenshot_target = "x.png";
    // The screenshot set-up opens the window with the built-in entry selected and no dialog shown.
    set_up_screenshot_demo(shot.state, "x.png", {"--screenshot", "x.png", "--screenshot-bbsdir"});
    EXPECT_TRUE(shot.state.bbs_directory.is_open);
    EXPECT_EQ(shot.state.bbs_directory.selected, std::string(bbsdir::kBuiltinId));
    EXPECT_FALSE(shot.state.dialog);
}

}  // namespace
}  // namespace tarnwick::app
