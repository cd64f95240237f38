// Import BBS List with a temporary home folder: where the list is found, reading it (and
// refusing what is not a list file), the preview, and the import with its passwords.
#include "action_fixture.hpp"
#include "app/dialogs/import_bbs_list.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/secret_service.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;

// The fixture uses a temporary HOME with the secret-tool override removed. The vault flag decides
// what the services report about the password store.
struct Import : testing::ActionFixture {
    TempDir home;
    ScopedEnv env{{{"HOME", home.path().string()}, {"TARNWICK_SECRET_TOOL", std::nullopt}}};

    // The lambda reads vault at each call. A test can therefore set vault after SetUp, as long as
    // it does so before the dialog opens and picks its defaults.
    void SetUp() override { state.services.vault_available = [this] { return vault; }; }
    // Opens the dialog first so its defaults are set. It then writes the text to list.lst in HOME
    // and reads it into the form.
    void open_with(const std::string& text) {
        open_import_bbs_list_dialog(state);
        state.import_list_form.path = home.write("list.lst", text).string();
        read_import_list(state);
    }
    // Builds one preview row per read entry, using the settings to compare against saved sessions.
    std::vector<std::string> preview() {
        std::vector<std::string> rows;
        for (const auto& entry : state.import_list_form.entries) rows.push_back(import_preview_row(state.settings, entry));
        return rows;
    }
    // False by default, so keep_passwords starts off and imported passwords are not kept.
    bool vault = false;
};

// With no list anywhere, the default path is empty, and the .config location is found when it is
// the only one. ~/.syncterm/syncterm.lst is checked first, but only as a file: a folder of that
// name is passed over.
TEST_F(Import, TheListIsLookedForInTheUsualPlaces) {
    EXPECT_EQ(default_import_list_path(), "");
    const fs::path config = home.write(".config/syncterm/syncterm.lst", "");
    EXPECT_EQ(default_import_list_path(), config.string());
    // A folder in the first place does not count; a file there wins.
    fs::create_directories(home / ".syncterm/syncterm.lst");
    EXPECT_EQ(default_import_list_path(), config.string());
    fs::remove(home / ".syncterm/syncterm.lst");
    const fs::path first = home.write(".syncterm/syncterm.lst", "");
    // Opening the dialog fills the form from the lookup and the defaults: folder "Imported BBSes"
    // and skip_existing on.
    open_import_bbs_list_dialog(state);
    EXPECT_EQ(state.dialog, Dialog::ImportBbsList);
    EXPECT_EQ(state.import_list_form.path, first.string());
    EXPECT_EQ(state.import_list_form.folder, "Imported BBSes");
    EXPECT_TRUE(state.import_list_form.skip_existing);
    EXPECT_FALSE(state.import_list_form.keep_passwords);  // no password store
}

// A good list is read first so each failing path can be checked against it: every error must leave
// the earlier entries in place.
TEST_F(Import, WhatIsNotAListFileIsRefusedAtOnce) {
    open_with("[Keep]\nAddress=keep.example\n");
    ASSERT_EQ(state.import_list_form.entries.size(), 1u);
    const fs::path fifo = home / "fifo.lst";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = home / "big.lst";
    {
        std::ofstream out(big);
        out << "[Big]\nAddress=big.example\n";
        // Seeking to (17 << 20) - 1 = 17825791 and writing one byte makes a file of exactly 17
        // MiB, which the reader refuses as too large.
        out.seekp((17 << 20) - 1);
        out.put('\n');
    }
    const std::pair<fs::path, std::string> cases[] = {
        {home / "missing.lst", "No such file or directory (os error 2)"},
        {home.path(), "Is a directory (os error 21)"},
        {fifo, "Not a regular file"},  // no writer: a blocking open would wait forever
        {big, "File too large (os error 27)"},
    };
    for (const auto& [path, error] : cases) {
        state.import_list_form.path = path.string();
        read_import_list(state);
        // Each message is "Cannot read <path>: " followed by the system's error text or the
        // reader's own reason.
        EXPECT_EQ(state.import_list_form.message, "Cannot read " + path.string() + ": " + error);
        // The earlier preview stays.
        ASSERT_EQ(state.import_list_form.entries.size(), 1u) << path;
        EXPECT_EQ(state.import_list_form.entries[0].first.name, "Keep");
    }
    // "~" is not expanded: the path is read as typed.
    home.write("~/x.lst", "[Tilde]\nAddress=t.example\n");
    // The current folder moves into HOME, so the relative path "~/x.lst" resolves inside a folder
    // literally named "~". It is moved back right after the read so that later tests run where
    // they started.
    const fs::path cwd = fs::current_path();
    fs::current_path(home.path());
    state.import_list_form.path = "~/x.lst";
    read_import_list(state);
    fs::current_path(cwd);
    EXPECT_EQ(state.import_list_form.message, "");
    EXPECT_EQ(state.import_list_form.entries[0].first.name, "Tilde");
}

// A byte that is not valid UTF-8 in a section name becomes U+FFFD. The entry is still kept, with
// no error message.
TEST_F(Import, NamesInCodePage437AreReadNotRefused) {
    open_with("[Caf\x82 Board]\nAddress=cafe.example\n");
    EXPECT_EQ(state.import_list_form.message, "");
    ASSERT_EQ(state.import_list_form.entries.size(), 1u);
    EXPECT_EQ(state.import_list_form.entries[0].first.name, "Caf\uFFFD Board");
}

// "Saved" matches a saved session and is marked as such. The default ports show as 23 for Telnet
// and 513 for RLogin, and a password is flagged without its text. The Modem entry is left out of
// the preview and becomes a problem line.
TEST_F(Import, ThePreviewNamesPasswordsAndSavedNamesButNeverThePassword) {
    state.settings.sessions.push_back(raw("Saved", 1));
    open_with(
        "[Saved]\nAddress=saved.example\n"
        "[Secret]\nConnectionType=RLogin\nAddress=r.example\nUserName=ann\nPassword=hunter2\n"
        "[Odd]\nConnectionType=Modem\n");
    EXPECT_TRUE(state.import_list_form.loaded);
    EXPECT_EQ(preview(), (std::vector<std::string>{"Saved  —  Telnet saved.example:23  (already saved)",
                                                   "Secret  —  RLogin r.example:513  (password)"}));
    EXPECT_EQ(state.import_list_form.problems, (std::vector<std::string>{"Odd: Modem connections are not supported; skipped."}));

    // An empty file still counts as loaded, with no entries.
    open_with("");
    EXPECT_TRUE(state.import_list_form.loaded);
    EXPECT_TRUE(state.import_list_form.entries.empty());
}

// Of five sections, "Twice" matches the saved session, and the second "New" matches the first once
// that one is imported, giving 2 skipped. New, Login and Other take ids 20, 21 and 22 from
// next_id, leaving 23, while the saved id 7 stays first. The Telnet password is dropped with a
// note, and the RLogin one is not imported because vault is false. The folder is trimmed to "BBS",
// and one save covers the whole import.
TEST_F(Import, ImportSkipsSavedNamesNumbersTheSessionsAndReports) {
    state.settings.sessions.push_back(raw("Twice", 7));
    state.settings.next_id = 20;
    open_with(
        "[Twice]\nAddress=a.example\n"
        "[New]\nAddress=b.example\nPassword=telnetpw\n"
        "[New]\nAddress=c.example\n"
        "[Login]\nConnectionType=RLogin\nAddress=r.example\nPassword=rpw\n"
        "[Other]\nAddress=d.example\n");
    state.import_list_form.folder = "  BBS  ";
    import_bbs_list(state);
    EXPECT_FALSE(state.dialog);
    EXPECT_EQ(state.status,
              "Imported 3 BBS session(s), skipped 2 already saved; New: auto-login passwords are not imported for "
              "Telnet; Login: password not imported");
    ASSERT_EQ(state.settings.sessions.size(), 4u);
    std::vector<std::uint64_t> ids;
    for (const auto& s : state.settings.sessions) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{7, 20, 21, 22}));
    EXPECT_EQ(state.settings.next_id, 23u);
    EXPECT_EQ(state.settings.sessions[1].folder, "BBS");
    EXPECT_EQ(state.settings.sessions[1].hostname, "b.example");
    EXPECT_TRUE(state.settings.credentials.empty());
    ASSERT_EQ(saves.size(), 1u);
    // Nothing of the list's passwords is left behind.
    EXPECT_TRUE(state.import_list_form.entries.empty());

    // Without skipping, a saved name is imported again; an empty folder stays empty.
    open_with("[Twice]\nAddress=a.example\n");
    // With skip_existing off, "Twice" is imported again despite the saved session. An empty folder
    // is kept empty rather than replaced by the default.
    state.import_list_form.skip_existing = false;
    state.import_list_form.folder = "";
    import_bbs_list(state);
    EXPECT_EQ(state.status, "Imported 1 BBS session(s)");
    EXPECT_EQ(state.settings.sessions.back().folder, "");
}

// Closing the dialog drops the read entries, and with them their passwords, without importing
// anything.
TEST_F(Import, TheCloseBoxTakesThePasswordsAlong) {
    open_with("[Secret]\nConnectionType=RLogin\nAddress=r.example\nPassword=hunter2\n");
    ASSERT_EQ(state.import_list_form.entries.size(), 1u);
    close_import_bbs_list(state);
    EXPECT_FALSE(state.dialog);
    EXPECT_TRUE(state.import_list_form.entries.empty());
    EXPECT_TRUE(state.settings.sessions.empty());
}

// With vault on before the dialog opens, keep_passwords starts on. The tool reads and discards the
// password, prints a reason and exits with failure. The session is still imported, but with an
// empty rlogin_credential and no credential added, and the tool's reason goes into the status.
TEST_F(Import, AStoreThatRefusesLeavesTheSessionWithoutItsCredential) {
    // A stand-in: the real store cannot be made to refuse one password on demand.
    const fs::path tool = home.write("refuse", "#!/bin/sh\ncat >/dev/null\necho 'locked collection' >&2\nexit 1\n");
    fs::permissions(tool, fs::perms::owner_all);
    ScopedEnv stand_in("TARNWICK_SECRET_TOOL", tool.string());
    vault = true;
    open_with("[Login]\nConnectionType=RLogin\nAddress=r.example\nPassword=rpw\n");
    ASSERT_TRUE(state.import_list_form.keep_passwords);
    import_bbs_list(state);
    EXPECT_EQ(state.status,
              "Imported 1 BBS session(s); Login: password not kept (The password store refused the password: "
              "locked collection)");
    EXPECT_EQ(state.settings.sessions.at(0).rlogin_credential, "");
    EXPECT_TRUE(state.settings.credentials.empty());
}

// Runs against a private keyring with the real secret-tool. The existing credential "Board" forces
// free names: the two imports become "Board (2)" and "Board (3)", each keeping its own username
// and named by its session.
TEST(PeerImport, RloginPasswordsGoToThePasswordStoreUnderFreeNames) {
    tarnwick::testing::PrivateKeyring keyring;
    ScopedEnv no_override("TARNWICK_SECRET_TOOL", std::nullopt);
    // start returns an empty string when the keyring came up.
    ASSERT_EQ(keyring.start(), "");
    testing::ActionWorld world;
    AppState& state = world.state;
    state.settings.credentials.push_back({"Board", "someone", "", 0});
    open_import_bbs_list_dialog(state);
    ASSERT_TRUE(state.import_list_form.keep_passwords);
    state.import_list_form.path =
        keyring.dir().write("l.lst",
                            "[Board]\nConnectionType=RLogin\nAddress=one.example\nUserName=ann\nPassword=first pw\n"
                            "[Board]\nConnectionType=RLogin\nAddress=two.example\nUserName=bob\nPassword=second\n")
            .string();
    read_import_list(state);
    // Both sections are named "Board", so with skipping on, the second would count as already
    // saved.
    state.import_list_form.skip_existing = false;
    import_bbs_list(state);
    EXPECT_EQ(state.status, "Imported 2 BBS session(s)");
    ASSERT_EQ(state.settings.credentials.size(), 3u);
    EXPECT_EQ(state.settings.credentials[1].name, "Board (2)");
    EXPECT_EQ(state.settings.credentials[1].username, "ann");
    EXPECT_EQ(state.settings.credentials[2].name, "Board (3)");
    EXPECT_EQ(state.settings.credentials[2].username, "bob");
    EXPECT_EQ(state.settings.sessions.at(0).rlogin_credential, "Board (2)");
    EXPECT_EQ(state.settings.sessions.at(1).rlogin_credential, "Board (3)");
    const std::pair<const char*, const char*> stored[] = {{"Board (2)", "first pw"}, {"Board (3)", "second"}};
    // Each password is read back by its credential name. secret-tool's trailing newlines are
    // stripped before comparing.
    for (const auto& [name, password] : stored) {
        auto found = tarnwick::testing::run_program({"secret-tool", "lookup", "application", "tarnwick", "credential", name});
        ASSERT_TRUE(found) << name;
        while (!found->empty() && found->back() == '\n') found->pop_back();
        EXPECT_EQ(*found, password) << name;
    }
}

}  // namespace
}  // namespace tarnwick::app
