// Opening sessions, credentials, Quick Connect, tab switching, the Session Manager's search and
// selection, the serial device cache, the dialog openers and saving, on a headless state.
#include "action_fixture.hpp"

#include "app/session_list.hpp"
#include "support/fixtures.hpp"

#include <cstdlib>
#include <filesystem>

namespace tarnwick::app {
namespace {

using config::Protocol;
using testing::ActionFixture;
using tarnwick::testing::TempDir;

using SessionActions = ActionFixture;

// Builds a profile from default_profile with port 0, so any port found in a tab comes from the
// protocol's default at open time. Id 0 marks a session that is not saved.
config::SessionProfile session(Protocol protocol, const std::string& name, const std::string& host,
                               std::uint64_t id = 0) {
    auto p = config::default_profile();
    p.protocol = protocol;
    p.name = name;
    p.hostname = host;
    p.id = id;
    p.port = 0;
    return p;
}

// This is the request the tab was opened with: the resolved profile, the terminal size and the
// login users.
const connection::ConnectRequest& request_of(const TabEntry& entry) { return entry.tab->connection_request; }

// Defaults are filled into the tab's own request. The saved entry keeps port 0, and opening a
// saved session records its id as last_profile.
TEST_F(SessionActions, DefaultPortsFillTheTabAndLeaveTheSavedSessionAlone) {
    struct Case {
        Protocol protocol;
        std::uint16_t port;
    };
    // Raw shares Telnet's 23, and Local Shell gets 0. Local Shell is given no host, since it needs
    // none.
    for (Case c : {Case{Protocol::Telnet, 23}, Case{Protocol::Raw, 23}, Case{Protocol::Rlogin, 513},
                   Case{Protocol::Ssh2, 22}, Case{Protocol::LocalShell, 0}}) {
        auto saved = session(c.protocol, "s", c.protocol == Protocol::LocalShell ? "" : "farpoint", 7);
        state.settings.sessions = {saved};
        TabEntry& entry = open(state.settings.sessions.front());
        EXPECT_EQ(request_of(entry).profile.port, c.port) << config::protocol_display_name(c.protocol);
        EXPECT_EQ(state.settings.sessions.front().port, 0);
        EXPECT_EQ(state.settings.last_profile, 7u);
    }
    // A serial session with no name takes its device path as the name and gets no port.
    auto serial = session(Protocol::Serial, "", "");
    serial.device = "/dev/ttyS0";
    TabEntry& entry = open(serial);
    EXPECT_EQ(request_of(entry).profile.port, 0);
    EXPECT_EQ(request_of(entry).profile.name, "/dev/ttyS0");
}

// A name made only of spaces counts as blank. It becomes user@host when a user is set, the host
// otherwise, or "Local Shell"; the status announces the resulting name.
TEST_F(SessionActions, BlankNamesAreCompletedAndAnnounced) {
    auto p = session(Protocol::Rlogin, "   ", "farpoint");
    p.username = "bob";
    EXPECT_EQ(open(p).tab->profile.name, "bob@farpoint");
    EXPECT_EQ(state.status, "Opening bob@farpoint");
    p.username.clear();
    EXPECT_EQ(open(p).tab->profile.name, "farpoint");
    EXPECT_EQ(open(session(Protocol::LocalShell, "", "")).tab->profile.name, "Local Shell");
}

// Only SSH sessions check identity_file. A folder fails, while a blank path or a real file passes.
TEST_F(SessionActions, KeyFileIsCheckedOnlyForSshSessions) {
    TempDir dir;
    auto ssh = session(Protocol::Ssh2, "ssh", "farpoint");
    // A folder as identity_file stops the SSH open: no tab is made, and kMissingKeyFile goes to
    // the status.
    ssh.identity_file = dir.path().string();  // a folder
    open_session_tab(state, ssh);
    EXPECT_TRUE(state.tabs.empty());
    EXPECT_EQ(state.status, kMissingKeyFile);

    // The same folder does not stop Telnet, a blank path is ignored for SSH, and a real file
    // passes, so all three opens succeed.
    auto telnet = ssh;
    telnet.protocol = Protocol::Telnet;
    open(telnet);
    ssh.identity_file = "   ";
    open(ssh);
    ssh.identity_file = dir.write("id_test", "key").string();
    open(ssh);
    EXPECT_EQ(state.tabs.size(), 3u);
}

// A profile that fails validation opens no tab. Its message goes to the status and into Quick
// Connect, which opens only when no other dialog is showing.
TEST_F(SessionActions, ValidationFailureReportsAndOpensQuickConnectOnlyWhenNoDialogIsOpen) {
    // A Telnet session with an empty host fails validation.
    auto bad = session(Protocol::Telnet, "bad", "");
    open_session_tab(state, bad);
    EXPECT_TRUE(state.tabs.empty());
    // With no dialog open, the failure opens Quick Connect; its message is also copied to the
    // status.
    EXPECT_EQ(state.dialog, Dialog::QuickConnect);
    EXPECT_FALSE(state.quick_connect.message.empty());
    EXPECT_EQ(state.status, state.quick_connect.message);

    // With Session Options already open, that dialog stays, and only the status and the message
    // are set.
    state.dialog = Dialog::SessionOptions;
    state.quick_connect.message.clear();
    open_session_tab(state, bad);
    EXPECT_EQ(state.dialog, Dialog::SessionOptions);
    EXPECT_EQ(state.status, state.quick_connect.message);
    EXPECT_FALSE(state.status.empty());
}

// The requested terminal size is clamped from above, and ordinary sizes pass unchanged.
TEST_F(SessionActions, TerminalSizeIsBoundedBothWays) {
    struct Case {
        std::uint16_t columns, rows, want_columns, want_rows;
    };
    // 65535 by 65535 becomes kMaxTabColumns by kMaxTabRows. 20 by 4 and 132 by 50 are kept, so any
    // lower limit is no more than 20 columns and 4 rows.
    for (Case c : {Case{65535, 65535, kMaxTabColumns, kMaxTabRows}, Case{20, 4, 20, 4}, Case{132, 50, 132, 50}}) {
        auto p = ActionFixture::raw();
        p.columns = c.columns;
        p.rows = c.rows;
        TabEntry& entry = open(p);
        EXPECT_EQ(request_of(entry).columns, c.want_columns);
        EXPECT_EQ(request_of(entry).rows, c.want_rows);
        // The emulator's grid is created with the same clamped column count as the request.
        EXPECT_EQ(entry.tab->emulator->screen.active_grid().size.cols, c.want_columns);
    }
}

// When tab creation fails, no tab is added; the error text fills the status and Quick Connect, and
// Quick Connect opens.
TEST_F(SessionActions, CreateTabFailureGoesToStatusAndQuickConnect) {
    // A failing check_child_command makes the Local Shell tab fail to create with "no shell".
    state.services.tab.check_child_command = [](const config::SessionProfile&) -> std::expected<void, std::string> {
        return std::unexpected("no shell");
    };
    open_session_tab(state, session(Protocol::LocalShell, "", ""));
    EXPECT_TRUE(state.tabs.empty());
    EXPECT_EQ(state.status, "no shell");
    EXPECT_EQ(state.quick_connect.message, "no shell");
    EXPECT_EQ(state.dialog, Dialog::QuickConnect);
}

// The password store is a stand-in script named by TARNWICK_SECRET_TOOL: it knows one password,
// for the credential "Home", and fails every other lookup as secret-tool does.
struct Credentials : ActionFixture {
    // previous and had_previous remember any earlier TARNWICK_SECRET_TOOL, so the destructor can
    // restore it or unset it.
    TempDir dir;
    std::string previous;
    bool had_previous = false;
    Credentials() {
        // The script succeeds for --version. For the exact lookup of "Home" it prints a password
        // followed by an empty line, and it exits 1 for any other call.
        auto tool = dir.write("secret-tool", "#!/bin/sh\n"
                                             "[ \"$1\" = --version ] && exit 0\n"
                                             "if [ \"$1 $2 $3 $4 $5 $6\" = \"lookup -- application tarnwick credential Home\" ]; then\n"
                                             "  printf 'pass word\\n\\n'; exit 0; fi\n"
                                             "exit 1\n");
        // owner_all makes the script executable by the user running the test.
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        if (const char* old = std::getenv("TARNWICK_SECRET_TOOL")) previous = old, had_previous = true;
        setenv("TARNWICK_SECRET_TOOL", tool.c_str(), 1);
    }
    ~Credentials() override {
        if (had_previous) setenv("TARNWICK_SECRET_TOOL", previous.c_str(), 1);
        else unsetenv("TARNWICK_SECRET_TOOL");
    }
};

// Two credentials exist, Home for alice and Work for bob, but the password store knows only Home's
// password.
TEST_F(Credentials, RloginAndRdpResolveNamedCredentialsExactly) {
    state.settings.credentials = {{"Home", "alice", "", 0}, {"Work", "bob", "", 0}};
    auto rlogin = session(Protocol::Rlogin, "r", "farpoint");
    rlogin.username = "server-bob";
    rlogin.rlogin_client_user = "client-bob";

    // Without rlogin_credential the profile's own users are used: client_user from
    // rlogin_client_user and server_user from username.
    auto plain = resolve_session_credential(state.settings, rlogin);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->client_user, "client-bob");
    EXPECT_EQ(plain->server_user, "server-bob");

    // The credential name is trimmed before the lookup. A named credential supplies the stored
    // password as client_user and the credential's user as server_user.
    rlogin.rlogin_credential = "  Home  ";
    auto named = resolve_session_credential(state.settings, rlogin);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named->client_user, "pass word");  // trailing line feeds removed
    EXPECT_EQ(named->server_user, "alice");

    // Lookup is case-sensitive, so "home" is reported as missing. Work exists but has no stored
    // password, which gives a different message.
    rlogin.rlogin_credential = "home";
    EXPECT_EQ(resolve_session_credential(state.settings, rlogin).error(), "The credential \"home\" no longer exists.");
    rlogin.rlogin_credential = "Work";
    EXPECT_EQ(resolve_session_credential(state.settings, rlogin).error(),
              "No password is stored for the credential \"Work\". Set it in Tools > Credentials.");

    // An RDP session without a credential resolves to no RDP login. With one, it gets the
    // credential's user, the stored password and the session's domain.
    auto rdp = session(Protocol::Rdp, "d", "desk");
    auto none = resolve_session_credential(state.settings, rdp);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->rdp);
    rdp.rdp_credential = "Home";
    rdp.rdp_domain = "CORP";
    auto login = resolve_session_credential(state.settings, rdp);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->rdp, (RdpLogin{"alice", "pass word", "CORP"}));
}

// The resolved login reaches the tab's request, but the status shows only the session name. A
// missing credential stops the open.
TEST_F(Credentials, OpeningHandsTheLoginToTheTabAndKeepsThePasswordOutOfTheStatus) {
    state.settings.credentials = {{"Home", "alice", "", 0}};
    auto rlogin = session(Protocol::Rlogin, "bbs", "farpoint");
    rlogin.rlogin_credential = "Home";
    // The rlogin password goes to the request as client_user.
    TabEntry& entry = open(rlogin);
    EXPECT_EQ(request_of(entry).client_user, "pass word");
    EXPECT_EQ(request_of(entry).server_user, "alice");
    EXPECT_EQ(state.status, "Opening bbs");

    auto rdp = session(Protocol::Rdp, "desk", "desk");
    // rdp_logins records what each RDP open received: no login the first time, the stored password
    // the second.
    open(rdp);
    rdp.rdp_credential = "Home";
    open(rdp);
    ASSERT_EQ(rdp_logins.size(), 2u);
    EXPECT_FALSE(rdp_logins[0]);
    EXPECT_EQ(rdp_logins[1]->password, "pass word");

    // An unknown credential stops this open with the message in the status. The tab count stays at
    // the three opened before.
    rlogin.rlogin_credential = "Gone";
    open_session_tab(state, rlogin);
    EXPECT_EQ(state.status, "The credential \"Gone\" no longer exists.");
    EXPECT_EQ(state.tabs.size(), 3u);
}

// Port text is trimmed and may start with '+'. Negative, too large, non-numeric, empty or bare '+'
// text falls back to the protocol default: 22 SSH, 513 Rlogin, 3389 RDP, 23 Telnet. "0" is kept,
// and Serial and Local Shell always get 0.
TEST_F(SessionActions, QuickConnectPortTexts) {
    struct Case {
        std::string text;
        Protocol protocol;
        std::uint16_t port;
    };
    const Case cases[] = {
        {" 2222 ", Protocol::Ssh2, 2222}, {"+23", Protocol::Ssh2, 23},   {"-1", Protocol::Ssh2, 22},
        {"70000", Protocol::Rlogin, 513}, {"22a", Protocol::Rdp, 3389},  {"", Protocol::Ssh2, 22},
        {"+", Protocol::Telnet, 23},      {"0", Protocol::Ssh2, 0},      {"65535", Protocol::Raw, 65535},
        {"2222", Protocol::Serial, 0},    {"2222", Protocol::LocalShell, 0},
    };
    // The profile starts from default_session, so it takes that name. Host and user are trimmed,
    // the id stays 0, and Serial and Local Shell drop the host.
    state.settings.default_session.name = "defaults";
    for (const Case& c : cases) {
        state.quick_connect.port_text = c.text;
        state.quick_connect.protocol = c.protocol;
        state.quick_connect.host = "  host.example ";
        state.quick_connect.username = " amy ";
        auto p = build_quick_connect_profile(state);
        EXPECT_EQ(p.port, c.port) << "'" << c.text << "'";
        EXPECT_EQ(p.id, 0u);
        EXPECT_EQ(p.name, "defaults");
        EXPECT_EQ(p.username, "amy");
        const bool no_host = c.protocol == Protocol::Serial || c.protocol == Protocol::LocalShell;
        EXPECT_EQ(p.hostname, no_host ? "" : "host.example");
    }
}

// Tabs shown in detached windows are skipped when cycling, in both directions.
TEST_F(SessionActions, SelectNextTabSkipsDetachedTabs) {
    TabEntry& a = open(ActionFixture::raw("A"));
    TabEntry& b = open(ActionFixture::raw("B"));
    open(ActionFixture::raw("C"));
    // With B detached, index 1 is never chosen.
    state.detached_windows.push_back({b.id});
    (void)a;
    state.active_tab = 0;
    // Forward from 0 lands on 2 and forward again wraps to 0; backward from 0 wraps to 2.
    select_next_tab(state, true);
    EXPECT_EQ(state.active_tab, 2u);
    select_next_tab(state, true);
    EXPECT_EQ(state.active_tab, 0u);
    select_next_tab(state, false);
    EXPECT_EQ(state.active_tab, 2u);

    // An active index past the end counts as the last tab.
    state.active_tab = 9;
    // Starting from 9, read as the last tab at index 2, a step forward wraps to 0.
    select_next_tab(state, true);
    EXPECT_EQ(state.active_tab, 0u);
}

// When every tab is detached, or there are no tabs, there is nowhere to move and active_tab stays
// 0.
TEST_F(SessionActions, SelectNextTabWithOnlyADetachedTabChangesNothing) {
    TabEntry& only = open(ActionFixture::raw("A"));
    state.detached_windows.push_back({only.id});
    state.active_tab = 0;
    select_next_tab(state, true);
    EXPECT_EQ(state.active_tab, 0u);
    state.tabs.clear();
    select_next_tab(state, false);
    EXPECT_EQ(state.active_tab, 0u);
}

// Four sessions: 3 in folder Sessions/Network, 7 with description "Ethernet switch", 5 with user
// name "network", and 9, named Delta, in folder BBS.
struct SessionSearch : SessionActions {
    SessionSearch() {
        auto a = session(Protocol::Ssh2, "beta", "b.example", 3);
        a.folder = "Sessions/Network";
        auto b = session(Protocol::Ssh2, "alpha", "a.example", 7);
        b.description = "Ethernet switch";
        auto c = session(Protocol::Ssh2, "gamma", "c.example", 5);
        c.username = "network";
        auto d = session(Protocol::Telnet, "Delta", "d.example", 9);
        d.folder = "BBS";
        state.settings.sessions = {a, b, c, d};
    }
    // Gives the ids of the visible sessions in display order.
    std::vector<std::uint64_t> visible() {
        std::vector<std::uint64_t> ids;
        for (const auto& s : list_visible_sessions(state)) ids.push_back(s.id);
        return ids;
    }
};

TEST_F(SessionSearch, MatchesNameHostFolderAndDescriptionButNotUserName) {
    EXPECT_EQ(visible(), (std::vector<std::uint64_t>{9, 7, 5, 3}));  // by folder, then name
    // The search ignores case. "NET" matches 7's description and 3's folder; 5 has it only in its
    // user name and is hidden.
    state.session_search = "NET";
    EXPECT_EQ(visible(), (std::vector<std::uint64_t>{7, 3}));
    // The hostname is searched too, so only d.example matches.
    state.session_search = "d.EX";
    EXPECT_EQ(visible(), (std::vector<std::uint64_t>{9}));
    state.session_search = " ";  // not trimmed
    // The only session text containing a space is 7's description.
    EXPECT_EQ(visible(), (std::vector<std::uint64_t>{7}));
    // An empty search matches any session.
    EXPECT_TRUE(matches_session_search("", state.settings.sessions[2]));
}

// The order of choice is: selected sessions that are visible, then last_profile, then the first
// visible session. If the search hides everything there is none.
TEST_F(SessionSearch, TheSelectedSessionFallsBackToTheFirstVisibleOne) {
    // With nothing selected and no last_profile, the first visible session is chosen: 9, first by
    // folder.
    EXPECT_EQ(find_selected_session(state)->id, 9u);
    state.settings.last_profile = 5;
    // last_profile 5 is visible, so it is chosen over the first visible session.
    EXPECT_EQ(find_selected_session(state)->id, 5u);
    state.selected_sessions = {7, 3};
    // A selection outranks last_profile; of 7 and 3 the result here is 3.
    EXPECT_EQ(find_selected_session(state)->id, 3u);
    state.session_search = "alpha";  // hides session 3
    // A selected session hidden by the search is passed over, which leaves 7.
    EXPECT_EQ(find_selected_session(state)->id, 7u);
    state.session_search = "nothing like it";
    // With every session hidden there is no selected session.
    EXPECT_FALSE(find_selected_session(state));
}

TEST_F(SessionSearch, ConnectSelectedOpensInAscendingIdOrderWithoutFallingBack) {
    // The selected ids open as 3 then 9, so the status names the last one opened, Delta.
    state.selected_sessions = {9, 3};
    connect_selected_sessions(state);
    ASSERT_EQ(state.tabs.size(), 2u);
    EXPECT_EQ(state.tabs[0].tab->profile.id, 3u);
    EXPECT_EQ(state.tabs[1].tab->profile.id, 9u);
    EXPECT_EQ(state.status, "Opening Delta");

    // Ids with no saved session open nothing, and nothing else opens in their place.
    state.selected_sessions = {40, 41};
    connect_selected_sessions(state);
    EXPECT_EQ(state.tabs.size(), 2u);

    // An empty selection opens one session, 9 here.
    state.selected_sessions.clear();
    connect_selected_sessions(state);
    EXPECT_EQ(state.tabs.size(), 3u);
    EXPECT_EQ(state.tabs[2].tab->profile.id, 9u);
}

// The serial device list is read once and reused for three seconds after that read, measured with
// the injected clock.
TEST_F(SessionActions, SerialDevicesAreReadAtMostOnceInThreeSeconds) {
    auto now = std::chrono::steady_clock::now();
    int reads = 0;
    std::vector<std::string> devices = {"/dev/ttyS0"};
    // Time and the device list both come from injected services, so `reads` counts real listings.
    state.services.monotonic_now = [&] { return now; };
    state.services.list_serial_ports = [&] {
        ++reads;
        return devices;
    };
    // The first call reads the devices and caches them.
    EXPECT_EQ(list_serial_ports_cached(state), devices);
    devices.push_back("/dev/ttyUSB0");
    now += std::chrono::seconds(3);  // exactly 3 s: still fresh
    EXPECT_EQ(list_serial_ports_cached(state).size(), 1u);
    now -= std::chrono::seconds(10);  // a clock reading earlier counts as fresh
    EXPECT_EQ(list_serial_ports_cached(state).size(), 1u);
    EXPECT_EQ(reads, 1);
    // The clock now stands 6.001 s after the first read, past the three seconds, so the list is
    // read again and includes /dev/ttyUSB0.
    now += std::chrono::seconds(13) + std::chrono::milliseconds(1);
    EXPECT_EQ(list_serial_ports_cached(state), devices);
    EXPECT_EQ(reads, 2);
}

// Each opener resets its form before showing the dialog. Opening Session Options also drops any
// open key generator form.
TEST_F(SessionActions, OpenersStartFromFreshStateAndCloseTheKeyGenerator) {
    auto boards = session(Protocol::Ssh2, "board", "bbs.example", 4);
    boards.folder = "Boards";
    auto other = session(Protocol::Ssh2, "other", "o.example", 5);
    state.settings.sessions = {boards, other};
    state.selected_sessions = {4};

    // With true, the wizard starts a BBS session: Telnet on port 23, a fixed name, no host, and
    // the folder of the selected session 4.
    open_new_session_wizard(state, true);
    EXPECT_EQ(state.dialog, Dialog::NewSession);
    EXPECT_EQ(state.wizard_profile.protocol, Protocol::Telnet);
    EXPECT_EQ(state.wizard_profile.port, 23);
    EXPECT_EQ(state.wizard_profile.name, "New BBS session");
    EXPECT_EQ(state.wizard_profile.folder, "Boards");
    EXPECT_TRUE(state.wizard_profile.hostname.empty());

    // A key generator form is set here so that closing it can be observed.
    state.key_gen_form = default_key_path();
    // With several ids, the first one, 5, is loaded as both profile and baseline. editing_id stays
    // empty, and edit_ids keeps every id in the order given.
    open_session_options_for_selection(state, {5, 4});
    EXPECT_EQ(state.dialog, Dialog::SessionOptions);
    EXPECT_EQ(state.options_editor.profile.id, 5u);
    EXPECT_EQ(state.options_editor.edit_ids, (std::vector<std::uint64_t>{5, 4}));
    EXPECT_EQ(state.options_editor.baseline->id, 5u);
    EXPECT_FALSE(state.options_editor.editing_id);
    EXPECT_FALSE(state.key_gen_form);  // its Generate would write into session 5's copy

    state.dialog.reset();
    open_session_options_for_selection(state, {6, 4});  // the first one is gone
    EXPECT_FALSE(state.dialog);

    // With an id that exists, that session is edited. An unknown id gives a blank profile with id
    // 0 and no editing_id.
    open_session_options(state, true, 4);
    EXPECT_EQ(state.options_editor.editing_id, 4u);
    open_session_options(state, true, 99);
    EXPECT_FALSE(state.options_editor.editing_id);
    EXPECT_EQ(state.options_editor.profile.id, 0u);
    EXPECT_TRUE(state.options_editor.profile.name.empty());

    // With use_wizard off, New Session opens the options dialog instead of the wizard.
    state.settings.use_wizard = false;
    open_new_session(state);
    EXPECT_EQ(state.dialog, Dialog::SessionOptions);

    int probes = 0;
    // Opening Credentials probes the vault exactly once, stores the answer in vault_usable and
    // clears the typed form.
    state.services.vault_available = [&] {
        ++probes;
        return false;
    };
    state.credential_form.name = "typed";
    open_credentials_dialog(state);
    EXPECT_EQ(state.dialog, Dialog::Credentials);
    EXPECT_EQ(state.vault_usable, false);
    EXPECT_TRUE(state.credential_form.name.empty());
    EXPECT_EQ(probes, 1);
}

TEST_F(SessionActions, OptionsForTabEditTheSavedSessionOrTheTabsOwnCopy) {
    state.settings.sessions = {session(Protocol::Telnet, "saved", "s.example", 4)};
    TabEntry& saved = open(state.settings.sessions.front());
    // A tab opened from saved session 4 edits that saved entry and remembers which tab it came
    // from.
    open_session_options_for_tab(state);
    EXPECT_EQ(state.options_editor.editing_id, 4u);
    EXPECT_EQ(state.options_editor.tab_id, saved.id);

    // A tab from an unsaved profile edits that tab's own profile, and editor_target_tab points at
    // its entry.
    TabEntry& quick = open(session(Protocol::Telnet, "quick", "q.example"));
    open_session_options_for_tab(state);
    EXPECT_FALSE(state.options_editor.editing_id);
    EXPECT_EQ(state.options_editor.profile.name, "quick");
    EXPECT_EQ(editor_target_tab(state), &state.tabs.back());
    EXPECT_EQ(state.options_editor.tab_id, quick.id);

    // With no tabs there is no target tab, and the options fall back to the selected session, 4.
    state.tabs.clear();
    EXPECT_EQ(editor_target_tab(state), nullptr);
    open_session_options_for_tab(state);  // no tab: the selected session
    EXPECT_EQ(state.options_editor.editing_id, 4u);
}

TEST_F(SessionActions, SaveReplacesTheSavedSessionOrAsksForAName) {
    state.settings.sessions = {session(Protocol::Telnet, "saved", "s.example", 4)};
    TabEntry& saved = open(state.settings.sessions.front());
    saved.tab->profile.hostname = "changed.example";
    // A tab of a saved session replaces the saved entry with its profile and persists once through
    // save_settings.
    save_active_tab_session(state);
    EXPECT_EQ(state.settings.sessions.front().hostname, "changed.example");
    EXPECT_EQ(state.status, "Session saved");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].sessions.front().hostname, "changed.example");

    TabEntry& quick = open(session(Protocol::Telnet, "quick", "q.example"));
    // An unsaved tab opens Save Session As, filled in with its name and tab id.
    save_active_tab_session(state);
    EXPECT_EQ(state.dialog, Dialog::SaveSessionAs);
    EXPECT_EQ(state.save_as_name, "quick");
    EXPECT_EQ(state.save_as_tab, quick.id);

    // A name of only spaces is refused with a status message.
    state.save_as_name = "   ";
    EXPECT_FALSE(save_session_as(state));
    EXPECT_EQ(state.status, "Enter a session name");
    // With next_id at 3 and session 4 saved, the new entry gets id 5 and the trimmed name. The tab
    // takes that id and shows the name as its title, and a second save is made.
    state.settings.next_id = 3;
    state.save_as_name = "  kept  ";
    EXPECT_TRUE(save_session_as(state));
    ASSERT_EQ(state.settings.sessions.size(), 2u);
    EXPECT_EQ(state.settings.sessions[1].name, "kept");
    EXPECT_EQ(state.settings.sessions[1].id, 5u);
    EXPECT_EQ(quick.tab->profile.id, 5u);
    EXPECT_EQ(quick.tab->title, "kept");
    EXPECT_EQ(saves.size(), 2u);

    state.tabs.clear();
    save_active_tab_session(state);  // no tab: New Session
    EXPECT_EQ(state.dialog, Dialog::NewSession);
}

TEST_F(SessionActions, PersistRequestsASyncBeforeWritingAndStampsChanges) {
    std::vector<std::string> order;
    // `order` records the timestamp each change is stamped with and whether a sync had been
    // requested by the time of the save.
    state.services.record_local_changes = [&](AppState&, std::int64_t ms) { order.push_back("record " + std::to_string(ms)); };
    // The wall clock reads -5 ms, and the change is stamped with 0 ms.
    state.services.unix_ms_now = [] { return std::int64_t{-5}; };
    state.services.save_settings = [&](const config::Settings&) -> std::expected<void, std::string> {
        order.push_back(state.sync_requested ? "save after request" : "save");
        return {};
    };
    persist_settings(state);
    // Changes are recorded before the save. With sync off, no sync request comes before the save.
    EXPECT_EQ(order, (std::vector<std::string>{"record 0", "save"}));
    state.settings.sync.enabled = true;
    // With sync on, sync_requested is already set when save_settings runs.
    persist_settings(state);
    EXPECT_EQ(order.back(), "save after request");
}

// The real settings store, over a configuration folder where "settings.json" is a folder: the
// write fails even for root, which ignores file modes.
TEST_F(SessionActions, AFailedWriteKeepsItsTextTwentySecondsAndTheSyncRequest) {
    // Creating settings.json as a folder makes the settings write fail.
    TempDir dir;
    std::filesystem::create_directory(dir / "settings.json");
    const char* old = std::getenv("TARNWICK_CONFIG");
    std::string previous = old ? old : "";
    setenv("TARNWICK_CONFIG", dir.path().c_str(), 1);
    // With save_settings cleared, persist_settings writes through the real store into the folder
    // named by TARNWICK_CONFIG.
    state.services.save_settings = nullptr;
    state.settings.sync.enabled = true;
    state.settings.sessions = {session(Protocol::Telnet, "kept", "k.example", 4)};
    const auto before = std::chrono::steady_clock::now();
    persist_settings(state);
    // The variable is restored right after the write so later tests see its old value.
    if (old) setenv("TARNWICK_CONFIG", previous.c_str(), 1);
    else unsetenv("TARNWICK_CONFIG");
    EXPECT_FALSE(state.status.empty());
    // The error stays in the status for at least 20 s from before the call. The sync request stays
    // set, and the in-memory sessions are left as they were.
    EXPECT_GE(state.status_until, before + std::chrono::seconds(20));
    EXPECT_TRUE(state.sync_requested);
    EXPECT_EQ(state.settings.sessions.size(), 1u);
}

TEST_F(SessionActions, ReconnectDisconnectsALiveTabFirst) {
    TabEntry& entry = open(ActionFixture::raw());
    const std::size_t attempts = harness.attempts.size();
    // Reconnecting a live tab makes exactly one new connection attempt and leaves the tab
    // Connecting.
    reconnect_active_tab(state);
    EXPECT_EQ(harness.attempts.size(), attempts + 1);
    EXPECT_EQ(entry.tab->connection_state, tab::ConnectionState::Connecting);
    state.tabs.clear();
    reconnect_active_tab(state);  // no tab: nothing
}

}  // namespace
}  // namespace tarnwick::app
