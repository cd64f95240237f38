// What the Session Options window's buttons do to the sessions, the selection, the status, the
// live tabs and the settings file, for every kind of target; and what its pages choose to show.
#include "action_fixture.hpp"

#include "app/session_options/options_pages.hpp"
#include "app/session_options/options_result.hpp"
#include "app/menu_commands.hpp"
#include "records/settings_store.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <filesystem>

namespace tarnwick::app {
namespace {

using config::Protocol;
using config::SessionProfile;
using testing::ActionFixture;

// saved appends a Raw session built by raw() with the given id and port (default 23) and returns a
// reference that holds only until sessions grows again. press runs a dialog button through
// carry_out_options_result. find returns nullptr when no saved session has the id.
struct SessionOptions : ActionFixture {
    SessionProfile& saved(const std::string& name, std::uint64_t id, std::uint16_t port = 23) {
        auto p = raw(name, id);
        p.port = port;
        state.settings.sessions.push_back(p);
        return state.settings.sessions.back();
    }
    SessionProfile& profile() { return state.options_editor.profile; }
    void press(OptionsButton button) { carry_out_options_result(state, button); }
    bool is_open() const { return state.dialog == Dialog::SessionOptions; }
    const SessionProfile* find(std::uint64_t id) const {
        for (const auto& s : state.settings.sessions)
            if (s.id == id) return &s;
        return nullptr;
    }
};

TEST_F(SessionOptions, NewSessionNeedsANameToBeSavedButConnectsWithout) {
    // false with id 0 opens the dialog for a new session.
    open_session_options(state, false, 0);
    profile().protocol = Protocol::Raw;
    profile().hostname = "127.0.0.1";
    profile().port = 2323;
    // OK on an unnamed new session keeps the dialog open with a message and writes nothing.
    press(OptionsButton::Ok);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(state.options_editor.message, "Enter a session name.");
    EXPECT_TRUE(saves.empty());

    // Connect needs no name: it opens a tab on the edited profile and stores no session.
    press(OptionsButton::Connect);
    EXPECT_FALSE(is_open());
    EXPECT_TRUE(state.settings.sessions.empty());
    ASSERT_EQ(state.tabs.size(), 1u);
    EXPECT_EQ(state.tabs[0].tab->profile.hostname, "127.0.0.1");

    // Named, OK stores it with a fresh id and selects it alone.
    state.selected_sessions = {42};
    open_session_options(state, false, 0);
    // raw() receives id 0 here; OK must assign a nonzero id of its own.
    profile() = raw("shore", 0);
    press(OptionsButton::Ok);
    ASSERT_EQ(state.settings.sessions.size(), 1u);
    const std::uint64_t id = state.settings.sessions[0].id;
    EXPECT_NE(id, 0u);
    EXPECT_EQ(state.selected_sessions, std::set<std::uint64_t>{id});
    EXPECT_EQ(state.status, "Session settings saved");
    EXPECT_EQ(saves.back().sessions.size(), 1u);
}

TEST_F(SessionOptions, SavedSessionIsReplacedAndItsLiveTabsFollow) {
    saved("bay", 5);
    // A live tab is opened on the saved session so the test can see the edit reach it.
    TabEntry& tab = open(*find(5));
    state.selected_sessions = {5};
    open_session_options_for_selection(state, {5});
    EXPECT_EQ(state.options_editor.editing_id, 5u);
    profile().terminal_type = "vt220";
    // OK updates both the stored session and the open tab's profile, yet writes the settings only
    // once.
    press(OptionsButton::Ok);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(find(5)->terminal_type, "vt220");
    EXPECT_EQ(tab.tab->profile.terminal_type, "vt220");
    EXPECT_EQ(state.status, "Session settings saved");
    EXPECT_EQ(saves.size(), 1u);

    // Connect on a saved session stores it under its name too: an emptied name is refused.
    open_session_options(state, true, 5);
    // A name of spaces counts as empty, so Connect refuses to save and leaves the stored name
    // "bay" unchanged.
    profile().name = "  ";
    press(OptionsButton::Connect);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(state.options_editor.message, "Enter a session name.");
    EXPECT_EQ(find(5)->name, "bay");
}

TEST_F(SessionOptions, SessionDeletedWhileOpenIsNotRecreatedAndSaysSo) {
    saved("bay", 5);
    open_session_options(state, true, 5);
    // The session behind the open dialog is removed before any button is pressed.
    state.settings.sessions.clear();
    profile().terminal_type = "vt100";
    // OK and Connect both refuse: the session is not recreated, nothing is written and no tab
    // opens.
    for (OptionsButton b : {OptionsButton::Ok, OptionsButton::Connect}) {
        press(b);
        EXPECT_TRUE(is_open());
        EXPECT_EQ(state.options_editor.message,
                  "This session was deleted while the dialog was open; nothing was saved.");
    }
    EXPECT_TRUE(state.settings.sessions.empty());
    EXPECT_TRUE(saves.empty());
    EXPECT_TRUE(state.tabs.empty());
}

TEST_F(SessionOptions, TabCopyOfADeletedSessionIsStoredAsANewOne) {
    // The tab holds a profile with id 9 that no saved session has, as if it had been deleted.
    SessionProfile copy = raw("harbour", 9);
    copy.uid = "0b1c";
    copy.modified = 1700;
    TabEntry& tab = open(copy);
    // No saved session matches the tab's id, so editing_id stays empty and OK stores the profile
    // as a new session.
    open_session_options_for_tab(state);
    EXPECT_FALSE(state.options_editor.editing_id);
    press(OptionsButton::Ok);
    ASSERT_EQ(state.settings.sessions.size(), 1u);
    const SessionProfile& stored = state.settings.sessions[0];
    EXPECT_EQ(stored.name, "harbour");
    // Stored as a record of its own: a fresh uid and the time of this save, not the tab's.
    EXPECT_FALSE(stored.uid.empty());
    EXPECT_NE(stored.uid, "0b1c");
    EXPECT_NE(stored.modified, 1700u);
    EXPECT_EQ(state.selected_sessions, std::set<std::uint64_t>{stored.id});
    (void)tab;
}

TEST_F(SessionOptions, DefaultSessionSkipsOnlyTheHostChecks) {
    // editing_defaults sends OK to default_session instead of the sessions list.
    open_default_session_options(state);
    ASSERT_TRUE(state.options_editor.editing_defaults);
    // An empty hostname passes here because the default session skips the host checks.
    profile().hostname.clear();
    profile().terminal_type = "ansi";
    press(OptionsButton::Ok);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(state.status, "Default session saved");
    EXPECT_EQ(state.settings.default_session.terminal_type, "ansi");

    // A problem after the host checks still stops it.
    open_default_session_options(state);
    // "-bad host" would fail the host checks. The forwards text is what stops OK, as the message
    // mentioning no hostname confirms.
    profile().hostname = "-bad host";
    profile().forwards = "Q|nonsense";
    press(OptionsButton::Ok);
    EXPECT_TRUE(is_open());
    EXPECT_FALSE(state.options_editor.message.empty());
    EXPECT_EQ(state.options_editor.message.find("hostname"), std::string::npos) << state.options_editor.message;
    // Once the forwards are cleared, OK succeeds and stores the bad hostname unchanged.
    profile().forwards.clear();
    press(OptionsButton::Ok);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(state.settings.default_session.hostname, "-bad host");
}

TEST_F(SessionOptions, CancelCloseAndDeleteWriteNothing) {
    saved("bay", 5);
    open_session_options(state, true, 5);
    profile().terminal_type = "dumb";
    // Delete asks for confirmation for id 5 while the dialog stays open. Cancel then closes the
    // dialog without storing the "dumb" edit.
    press(OptionsButton::Delete);
    EXPECT_TRUE(is_open());
    ASSERT_TRUE(state.confirmation);
    EXPECT_EQ(state.confirmation->kind, ConfirmationKind::DeleteSessions);
    EXPECT_EQ(state.confirmation->ids, std::vector<std::uint64_t>{5});
    press(OptionsButton::Cancel);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(find(5)->terminal_type, "xterm-256color");
    EXPECT_TRUE(saves.empty());

    // A new session has nothing to delete.
    state.confirmation.reset();
    open_session_options(state, false, 0);
    // A new session has no id, so Delete sets no confirmation.
    press(OptionsButton::Delete);
    EXPECT_FALSE(state.confirmation);
}

TEST_F(SessionOptions, AFailedWriteKeepsItsErrorInTheStatus) {
    tarnwick::testing::TempDir dir;
    // A directory sits where settings.json should be, so writing the file fails.
    std::filesystem::create_directories(dir / "settings.json");
    // ScopedEnv points TARNWICK_CONFIG at that directory for the test's lifetime, and the real
    // records::save_settings writes there.
    tarnwick::testing::ScopedEnv env("TARNWICK_CONFIG", dir.path().string());
    state.services.save_settings = [](const config::Settings& s) { return records::save_settings(s); };
    saved("bay", 5);
    open_session_options(state, true, 5);
    press(OptionsButton::Ok);
    // The dialog still closes after a failed write, but the status holds the error instead of the
    // success text.
    EXPECT_FALSE(is_open());
    EXPECT_NE(state.status, "Session settings saved");
    EXPECT_FALSE(state.status.empty());

    open_default_session_options(state);
    press(OptionsButton::Ok);
    EXPECT_NE(state.status, "Default session saved");

    // Saving a tab's session and Save Session As keep it alike.
    TabEntry& tab = open(*find(5));
    (void)tab;
    state.status.clear();
    // Saving the active tab's session must report a failed write in the same way.
    save_active_tab_session(state);
    EXPECT_NE(state.status, "Session saved");
    EXPECT_FALSE(state.status.empty());
}

// Three SSH2 sessions are opened together in one dialog. Two use port 22 and one uses its own
// port, 2200.
struct SeveralSessions : SessionOptions {
    void SetUp() override {
        saved("one", 1, 22).protocol = Protocol::Ssh2;
        saved("two", 2, 22).protocol = Protocol::Ssh2;
        saved("three", 3, 2200).protocol = Protocol::Ssh2;
        open_session_options_for_selection(state, {1, 2, 3});
    }
};

TEST_F(SeveralSessions, OnlyChangedSettingsApplyToEverySelectedSession) {
    EXPECT_EQ(state.options_editor.edit_ids.size(), 3u);
    profile().terminal_type = "vt220";
    profile().name = "renamed";
    profile().hostname = "elsewhere";
    press(OptionsButton::Ok);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(state.status, "1 setting(s) changed in 3 sessions");
    for (std::uint64_t id : {1, 2, 3}) EXPECT_EQ(find(id)->terminal_type, "vt220");
    EXPECT_EQ(find(2)->name, "two");
    EXPECT_EQ(find(3)->hostname, "127.0.0.1");
}

TEST_F(SeveralSessions, NothingChangedSaysSoAndWritesNothing) {
    // description is not a shared setting, so the edit counts as no change and nothing is written.
    profile().description = "not a shared setting";
    press(OptionsButton::Ok);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(state.status, "Nothing was changed");
    EXPECT_TRUE(saves.empty());
}

TEST_F(SeveralSessions, PortFollowsTheProtocolExceptWhereASessionHasItsOwn) {
    // change_protocol moves the port from 22 to 23. Sessions 1 and 2 were on 22 and follow;
    // session 3 keeps 2200. Protocol and port make the 2 settings reported.
    change_protocol(profile(), Protocol::Telnet);
    EXPECT_EQ(profile().port, 23);
    press(OptionsButton::Ok);
    EXPECT_EQ((std::pair{find(1)->protocol, find(1)->port}), (std::pair{Protocol::Telnet, std::uint16_t{23}}));
    EXPECT_EQ((std::pair{find(2)->protocol, find(2)->port}), (std::pair{Protocol::Telnet, std::uint16_t{23}}));
    EXPECT_EQ((std::pair{find(3)->protocol, find(3)->port}), (std::pair{Protocol::Telnet, std::uint16_t{2200}}));
    EXPECT_EQ(state.status, "2 setting(s) changed in 3 sessions");
}

TEST_F(SeveralSessions, PortAloneGoesToEverySessionCustomOnesToo) {
    // A direct port edit, not made through change_protocol, reaches every session, including
    // session 3's 2200.
    profile().port = 2022;
    press(OptionsButton::Ok);
    for (std::uint64_t id : {1, 2, 3}) EXPECT_EQ(find(id)->port, 2022);
}

TEST_F(SeveralSessions, AChangeThatWouldBreakASessionWritesNothing) {
    // Every session is checked before any is written. The message names the first one that fails
    // ("one"), and no session changes.
    profile().protocol = Protocol::Serial;  // none of them names a device
    press(OptionsButton::Ok);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(state.options_editor.message, "one: Select a serial device.");
    for (std::uint64_t id : {1, 2, 3}) EXPECT_EQ(find(id)->protocol, Protocol::Ssh2);
    EXPECT_TRUE(saves.empty());
}

// The port moves to the new protocol's default only from the old default or from 0, so 2222 is
// kept. Local Shell and Serial give 0.
TEST(OptionsPages, PortFollowsTheProtocolOnlyFromItsDefaultOrZero) {
    struct Case {
        Protocol from;
        std::uint16_t port;
        Protocol to;
        std::uint16_t expected;
    };
    for (Case c : {Case{Protocol::Ssh2, 22, Protocol::Telnet, 23}, Case{Protocol::Ssh2, 2222, Protocol::Telnet, 2222},
                   Case{Protocol::Ssh2, 22, Protocol::LocalShell, 0}, Case{Protocol::Ssh2, 22, Protocol::Serial, 0},
                   Case{Protocol::LocalShell, 0, Protocol::Rdp, 3389}, Case{Protocol::Telnet, 0, Protocol::Rlogin, 513}}) {
        SessionProfile p = config::default_profile();
        p.protocol = c.from;
        p.port = c.port;
        change_protocol(p, c.to);
        EXPECT_EQ(p.port, c.expected) << c.port << " to " << config::protocol_display_name(c.to);
    }
}

TEST(OptionsPages, NotesFollowTheProtocolAndEngine) {
    SessionProfile p = config::default_profile();
    static constexpr std::array kTelnet = {Protocol::Telnet};
    // The note appears when the session's protocol is not in the page's list and names the
    // session's protocol. It is empty when the protocol matches.
    EXPECT_EQ(protocol_page_note(p, kTelnet, "Telnet"), "These settings apply to Telnet sessions. This session uses SSH2.");
    p.protocol = Protocol::Raw;
    EXPECT_EQ(protocol_page_note(p, kTelnet, "Telnet"),
              "These settings apply to Telnet sessions. This session uses Raw TCP.");
    p.protocol = Protocol::Telnet;
    EXPECT_FALSE(protocol_page_note(p, kTelnet, "Telnet"));

    p.protocol = Protocol::Ssh2;
    EXPECT_EQ(connection_note(p), "SSH2 sessions use the built-in engine; passwords are typed in the terminal and never stored.");
    EXPECT_TRUE(ssh_engine_note(p).starts_with("The built-in engine asks for passwords"));
    // An OpenSSH-only option switches both notes to the OpenSSH wording. Setting the engine to
    // OpenSsh explicitly gives a third, shorter note.
    p.ssh_options = "VisualHostKey=yes";
    EXPECT_EQ(ssh_engine_note(p), "This session uses the OpenSSH client because it needs the OpenSSH option VisualHostKey.");
    EXPECT_TRUE(connection_note(p).starts_with("SSH and SFTP use the system OpenSSH client"));
    p.ssh_engine = config::SshEngine::OpenSsh;
    EXPECT_EQ(ssh_engine_note(p), "The OpenSSH client (ssh) runs in the terminal.");
    p.protocol = Protocol::Sftp;
    EXPECT_TRUE(connection_note(p).starts_with("SSH and SFTP use the system OpenSSH client"));
}

TEST(OptionsPages, ChoiceListsKeepAValueTheyDoNotName) {
    const std::vector<std::pair<std::string, std::string>> bars = {{"b1", "Main"}};
    // The list holds the global entry, "none" and each bar. A current value that names no bar is
    // appended as a fourth entry. "b1" is a listed bar and "" adds nothing, giving 3 and 2
    // entries.
    auto entries = button_bar_entries("gone", bars);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].label, "Use the global selection");
    EXPECT_EQ(entries[1].value, "none");
    EXPECT_EQ(entries[2].label, "Main");
    EXPECT_EQ(entries[3].value, "gone");
    EXPECT_EQ(entries[3].label, "(deleted bar: global selection)");
    EXPECT_EQ(button_bar_entries("b1", bars).size(), 3u);
    EXPECT_EQ(button_bar_entries("", {}).size(), 2u);
    EXPECT_EQ(credential_entries("None (use the fields below)", {}).size(), 1u);

    // enum_choices lists every StopBits value, and the second is labelled "1.5".
    auto stop = enum_choices<config::StopBits>();
    ASSERT_EQ(stop.size(), 3u);
    EXPECT_EQ(stop[1].label, "1.5");
}

TEST(OptionsPages, KeyFileStatusLooksAtTheKindOfPathOnly) {
    tarnwick::testing::TempDir home;
    tarnwick::testing::ScopedEnv env("HOME", home.path().string());
    const auto key = home.write(".ssh/id_ed25519", "secret");
    std::filesystem::create_directories(home / "keys-folder");
    std::filesystem::create_symlink(key, home / "link-to-key");
    std::filesystem::create_symlink(home / "nowhere", home / "dangling");
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        std::string text;
        bool found;
    };
    // "~" is expanded against the HOME set above, and a link to a file counts as found. A
    // directory, a dangling link and a missing path do not.
    for (const Case& c : {Case{"~/.ssh/id_ed25519", true}, Case{key.string(), true},
                          Case{(home / "link-to-key").string(), true}, Case{(home / "keys-folder").string(), false},
                          Case{(home / "dangling").string(), false}, Case{"~/missing", false}}) {
        KeyFileCheck check;
        EXPECT_EQ(key_file_found(check, c.text, now), c.found) << c.text;
    }
    // Kept for a second while the text stays; looked at again after.
    KeyFileCheck check;
    const std::string path = (home / "later").string();
    EXPECT_FALSE(key_file_found(check, path, now));
    home.write("later", "k");
    EXPECT_FALSE(key_file_found(check, path, now + std::chrono::milliseconds(500)));
    EXPECT_TRUE(key_file_found(check, path, now + std::chrono::seconds(2)));
}

}  // namespace
}  // namespace tarnwick::app
