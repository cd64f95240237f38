/*
 * Checks import_syncterm_list, which turns SyncTERM dialling-directory text into sessions, each
 * paired with its password, plus readable notes on what was skipped or changed. The first test
 * reads a CR LF fixture through a template carrying per-machine settings. It expects those
 * settings cleared in every imported session and the BBS preset's terminal type and keys applied.
 * The second test covers section names kept as written, lines outside any section, and how empty,
 * malformed and maximum port values come out.
 */
#include "config/syncterm_import.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace tarnwick::config {
namespace {

// A hand-written dialling directory with CR LF line ends (SyncTERM is not packaged here).
TEST(ImportSynctermList, MixedDirectory) {
    std::string text = testing::read_text(std::string(TARNWICK_TEST_DATA) + "/syncterm/mixed.lst");
    ASSERT_FALSE(text.empty());
    SessionProfile tmpl = default_profile();
    tmpl.folder = "BBS";
    tmpl.identity_file = "~/.ssh/id";
    tmpl.forwards = "L|1:h:2";
    tmpl.x11 = true;
    tmpl.agent_forward = true;
    tmpl.logon_script = "x.lua";
    SynctermImport result = import_syncterm_list(text, tmpl);

    // The preset is applied to a copy of the template, giving the values the imported sessions are
    // expected to share.
    SessionProfile preset = clone_session_profile(tmpl);
    apply_bbs_preset(preset);

    struct Expected {
        const char* name;
        Protocol protocol;
        const char* host;
        int port;
        const char* user;
        const char* password;
    };
    const Expected expected[] = {
        {"Vertrauen", Protocol::Telnet, "vert.synchro.net", 23, "", ""},
        {"Spaced Board", Protocol::Ssh2, "ssh.example.org", 22, "ann", "s3cret"},
        {"Reversed", Protocol::Rlogin, "rl.example", 2323, "p", "u"},
        {"Bad User", Protocol::Raw, "raw.example", 23, "", "pw"},
        {"Vertrauen", Protocol::Telnet, "later.example", 23, "", ""},
    };
    ASSERT_EQ(result.sessions.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // The password comes back beside the profile, not inside it.
        const auto& [p, password] = result.sessions[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(p.name, expected[i].name);
        EXPECT_EQ(p.protocol, expected[i].protocol);
        EXPECT_EQ(p.hostname, expected[i].host);
        EXPECT_EQ(p.port, expected[i].port);
        EXPECT_EQ(p.username, expected[i].user);
        EXPECT_EQ(password, expected[i].password);
        EXPECT_EQ(p.folder, "BBS");
        EXPECT_EQ(p.identity_file, "");
        EXPECT_EQ(p.forwards, "");
        EXPECT_EQ(p.logon_script, "");
        EXPECT_FALSE(p.x11 || p.agent_forward);
        // SSH sessions are expected to have bbs_keys off; every other protocol takes the preset's
        // value.
        EXPECT_EQ(p.bbs_keys, p.protocol == Protocol::Ssh2 ? false : preset.bbs_keys);
        EXPECT_EQ(p.terminal_type, preset.terminal_type);
    }
    // Notes are kept in file order. A section's name is quoted exactly, so an empty name gives ":
    // ..." and an empty type leaves two spaces before "connections".
    const std::vector<std::string> notes = {
        "Modem Board: Modem connections are not supported; skipped.",
        "Empty Type:  connections are not supported; skipped.",
        ": no usable address; skipped.",
        "No Address: no usable address; skipped.",
        "Bad User: the user name was not usable and was left out.",
        "Bad User: no usable address; skipped.",
    };
    EXPECT_EQ(result.notes, notes);
    // "pw" is the Bad User entry's password, so no note may contain it.
    for (const auto& note : result.notes) EXPECT_EQ(note.find("pw"), std::string::npos);
}

TEST(ImportSynctermList, NotesKeepTheSectionNameAsWritten) {
    // The name " Odd " keeps its spaces in the note, and an all-blank name appears as two spaces.
    // Lines before the first section header give no session. Both an empty port and "x1" come out
    // as 23, while 65535 is kept.
    SynctermImport result = import_syncterm_list("[ Odd ]\nconnectiontype=Modem\nkey=value\n[  ]", default_profile());
    EXPECT_TRUE(result.sessions.empty());
    EXPECT_EQ(result.notes, (std::vector<std::string>{" Odd : Modem connections are not supported; skipped.",
                                                      "  : no usable address; skipped."}));
    EXPECT_TRUE(import_syncterm_list("address=a\nport=1\n", default_profile()).sessions.empty());
    auto ports = import_syncterm_list("[a]\naddress=h\nport=\n[b]\naddress=h\nport=x1\n[c]\naddress=h\nport=65535",
                                      default_profile());
    ASSERT_EQ(ports.sessions.size(), 3u);
    EXPECT_EQ(ports.sessions[0].first.port, 23);
    EXPECT_EQ(ports.sessions[1].first.port, 23);
    EXPECT_EQ(ports.sessions[2].first.port, 65535);
}

}  // namespace
}  // namespace tarnwick::config
