/*
 * Tests for the sync file format. parse_sync_file must accept only documents whose "format" is
 * exactly "tarnwick-sync", and must report each refusal with its line and column. Entries must
 * keep unknown fields and default "modified" to 0. Converting profiles, settings, credentials and
 * button bars into entries must drop machine-local keys and ssh option lines that run local
 * programs, and applying an entry must never bring those in. write_sync_file_text must produce a
 * fixed layout and order, checked by parsing it back and against a golden file byte for byte.
 */
#include "base/atomic_file.hpp"
#include "config/ssh_options_split.hpp"
#include "records/profile_json.hpp"
#include "sync/merge.hpp"
#include "sync/sync_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::sync {
namespace {

using config::sync::Entry;
using nlohmann::json;

// kUidA sorts before kUidB. ListsAreWrittenInTheirOrder uses this to show that credentials come
// back in uid order while sessions do not.
const std::string kUidA(32, 'a');
const std::string kUidB(32, 'b');

// Starts from default_profile(), so every other field keeps its default and only name, folder and
// uid differ between test sessions.
config::SessionProfile session(std::string name, std::string folder, std::string uid) {
    config::SessionProfile p = config::default_profile();
    p.name = std::move(name);
    p.folder = std::move(folder);
    p.uid = std::move(uid);
    return p;
}

TEST(SyncFileFormat, ReadingChecksTheFormatAndReportsPositions) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    // Case and a trailing space both fail the format check. Unknown top-level keys and a null
    // "defaults" are accepted. Duplicate keys, wrong types, a negative u64 and trailing text fail
    // at the column where reading stopped.
    const std::vector<Case> cases = {
        {"{}", "it is not a Tarnwick Terminal sync file"},
        {R"({"format":"Tarnwick-Sync"})", "it is not a Tarnwick Terminal sync file"},
        {R"({"format":"tarnwick-sync "})", "it is not a Tarnwick Terminal sync file"},
        {R"({"format":"tarnwick-sync","version":2})", ""},
        {R"({"format":"tarnwick-sync"})", ""},
        {"{\"format\":\"tarnwick-sync\",\n\"sessions\":[{\"modified\":1}]}", "missing field `uid` at line 2 column 26"},
        {R"({"format":"tarnwick-sync","format":"tarnwick-sync"})", "duplicate field `format` at line 1 column 35"},
        {R"({"format":"tarnwick-sync"} x)", "trailing characters at line 1 column 28"},
        {R"({"format":"tarnwick-sync","defaults":5})", "invalid type: integer `5`, expected struct Entry at line 1 column 38"},
        {R"({"format":"tarnwick-sync","sessions":[{"uid":"a","uid":"b"}]})", "duplicate field `uid` at line 1 column 55"},
        {R"({"format":"tarnwick-sync","tombstones":[{"deleted":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 53"},
        {R"({"format":"tarnwick-sync","unknown":{"a":[1]},"defaults":null})", ""},
        // 127 levels of objects and lists are read; one more is refused.
        {R"({"format":"tarnwick-sync","x":)" + std::string(126, '[') + std::string(126, ']') + "}", ""},
        {R"({"format":"tarnwick-sync","x":)" + std::string(127, '[') + std::string(127, ']') + "}",
         "recursion limit exceeded at line 1 column 157"},
    };
    for (const Case& c : cases) {
        auto file = parse_sync_file(c.text);
        // gtest evaluates the streamed file.error() only when the expectation fails, that is when
        // file holds an error, so error() is never read on a value.
        if (c.error.empty()) EXPECT_TRUE(file.has_value()) << c.text << ": " << file.error();
        else {
            // ASSERT ends the whole test, so a case that is wrongly accepted never reaches
            // file.error() on a value.
            ASSERT_FALSE(file.has_value()) << c.text;
            EXPECT_EQ(file.error(), c.error) << c.text;
        }
    }
}

TEST(SyncFileFormat, EntriesKeepUnknownFieldsAndDefaultModified) {
    auto file = parse_sync_file(
        R"({"format":"tarnwick-sync","sessions":[{"uid":")" + kUidA + R"(","name":"x","not_a_setting":[1,{"b":2}]}]})");
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_EQ(file->sessions.size(), 1u);
    const Entry& e = file->sessions[0];
    // The entry has no "modified" key, so it reads as 0.
    EXPECT_EQ(e.modified, 0u);
    // The data text leaves out uid and modified, keeps the unknown key with its nested list and
    // object unchanged, and is written compact.
    EXPECT_EQ(entry_data_text(e), R"({"name":"x","not_a_setting":[1,{"b":2}]})");
    EXPECT_EQ(entry_key_text(e, "name"), R"("x")");
    // An absent key yields the empty string rather than an error.
    EXPECT_EQ(entry_key_text(e, "absent"), "");

    // The name comes from the entry's fields, and the uid comes from the Entry's uid member.
    auto profile = apply_sync_entry_to_profile(config::default_profile(), e, kMachineLocalKeys);
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->name, "x");
    EXPECT_EQ(profile->uid, kUidA);
}

TEST(SyncFileFormat, MachineLocalKeysNeverTravelNorArrive) {
    config::SessionProfile local = session("web", "", kUidA);
    local.id = 7;
    local.shell = "/bin/zsh";
    local.log_path = "/home/me/log";
    Entry entry = session_to_sync_entry(local);
    // uid and modified are separate Entry members, so they never appear among the fields either.
    for (std::string_view key : kMachineLocalKeys) EXPECT_FALSE(entry.fields.contains(key)) << key;
    EXPECT_FALSE(entry.fields.contains("uid"));
    EXPECT_FALSE(entry.fields.contains("modified"));
    // The exact count is asserted, so any change to the set of exported profile keys fails here.
    EXPECT_EQ(entry.fields.size(), 113u);

    // A foreign file that carries them anyway changes nothing here.
    entry.fields["id"] = 99;
    entry.fields["shell"] = "/bin/evil";
    entry.fields["log_path"] = "/tmp/x";
    entry.fields["hostname"] = "example.org";
    // id, shell and log_path are ignored on arrival and keep their local values, while hostname is
    // a key that travels and is taken.
    auto applied = apply_sync_entry_to_profile(local, entry, kMachineLocalKeys);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->id, 7u);
    EXPECT_EQ(applied->shell, "/bin/zsh");
    EXPECT_EQ(applied->log_path, "/home/me/log");
    EXPECT_EQ(applied->hostname, "example.org");
}

TEST(SyncFileFormat, SshOptionsCarryOnlyTheLinesThatMayTravel) {
    config::SessionProfile here = session("s", "", kUidA);
    here.ssh_options = "Compression yes\nProxyCommand nc %h %p\nServerAliveInterval 30";
    Entry entry = session_to_sync_entry(here);
    // The ProxyCommand line is dropped on export and the other lines keep their order.
    EXPECT_EQ(entry.fields.at("ssh_options"), json("Compression yes\nServerAliveInterval 30"));

    // A file that carries lines running local programs: they never reach this computer, and
    // its own machine-local lines stay.
    config::SessionProfile local = session("s", "", kUidA);
    local.ssh_options = "IdentityFile ~/.ssh/work\nCompression no";
    entry.fields["ssh_options"] = "Compression yes\nLocalCommand rm -rf ~\nPermitLocalCommand yes";
    auto once = apply_sync_entry_to_profile(local, entry, kMachineLocalKeys);
    ASSERT_TRUE(once.has_value());
    // The expected text is built by the same merge the apply step uses. The checks below then pin
    // what it must do: drop LocalCommand and keep the local IdentityFile line.
    const std::string expected = config::merge_synced_ssh_options(entry.fields.at("ssh_options").get<std::string>(),
                                                                  local.ssh_options);
    EXPECT_EQ(once->ssh_options, expected);
    EXPECT_EQ(once->ssh_options.find("LocalCommand"), std::string::npos);
    EXPECT_NE(once->ssh_options.find("IdentityFile ~/.ssh/work"), std::string::npos);
    // Applying the same entry again changes nothing.
    auto twice = apply_sync_entry_to_profile(*once, entry, kMachineLocalKeys);
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->ssh_options, once->ssh_options);
    // The defaults' session travels the same way.
    config::Settings settings;
    settings.default_session.ssh_options = "ProxyJump bastion\nProxyCommand ssh -W %h:%p x";
    // The default session is nested under "session" and its ssh_options is filtered like any
    // session's, so ProxyCommand is removed.
    Entry defaults = defaults_to_sync_entry(settings);
    EXPECT_EQ(defaults.fields.at("session").at("ssh_options"), json("ProxyJump bastion"));
}

TEST(SyncFileFormat, DefaultsEntryLeavesTheNameHome) {
    config::Settings settings;
    settings.default_session.name = "My defaults";
    settings.default_session.modified = 5;
    settings.global_button_bar = "main";
    Entry e = defaults_to_sync_entry(settings);
    // The defaults entry uses the fixed uid "defaults" and takes modified from the default
    // session.
    EXPECT_EQ(e.uid, "defaults");
    EXPECT_EQ(e.modified, 5u);
    ASSERT_TRUE(e.fields.at("session").is_object());
    EXPECT_FALSE(e.fields.at("session").contains("name"));
    EXPECT_EQ(e.fields.at("global_button_bar"), json("main"));

    // Built from the exported session object with modified 9. The added name and hostname stand in
    // for another computer's values.
    Entry incoming {"", 9, e.fields.at("session").get<json::object_t>()};
    incoming.fields["name"] = "Theirs";
    incoming.fields["hostname"] = "h";
    // kDefaultsKeepKeys keeps the local name, while hostname is taken from the entry.
    auto applied = apply_sync_entry_to_profile(settings.default_session, incoming, kDefaultsKeepKeys);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->name, "My defaults");
    EXPECT_EQ(applied->hostname, "h");
}

TEST(SyncFileFormat, RecordEntriesAndTheirTexts) {
    Entry cred = credential_to_sync_entry(config::Credential {"Work", "root", "x", 3}, kUidA, 3);
    // Only name and username appear in the data text; the other two constructor values do not.
    EXPECT_EQ(entry_data_text(cred), R"({"name":"Work","username":"root"})");
    config::ButtonBar bar {"main", "Main", {{"Hi", "send", "hi\r"}}, kUidB, 4};
    Entry bar_entry = button_bar_to_sync_entry(bar, kUidB, 4);
    EXPECT_EQ(entry_data_text(bar_entry),
              R"({"buttons":[{"action":"send","label":"Hi","value":"hi\r"}],"id":"main","name":"Main"})");
    // Empty fields give an empty object, not an empty string.
    EXPECT_EQ(entry_data_text(Entry {kUidA, 0, {}}), "{}");

    config::SyncFile file;
    file.credentials = {cred};
    file.button_bars = {bar_entry};
    std::string text = write_sync_file_text(file);
    // In the written file each entry starts with uid and then modified, followed by its data keys,
    // indented six spaces inside the list.
    EXPECT_NE(text.find("\"uid\": \"" + kUidA + "\",\n      \"modified\": 3,\n      \"name\": \"Work\",\n"
                        "      \"username\": \"root\"\n"),
              std::string::npos)
        << text;
    // The same alphabetical key order holds in the pretty-printed file.
    EXPECT_LT(text.find("\"buttons\""), text.find("\"id\": \"main\""));
    EXPECT_LT(text.find("\"id\": \"main\""), text.find("\"name\": \"Main\""));
    // The document ends at the closing brace with no trailing newline.
    EXPECT_EQ(text.back(), '}');
}

TEST(SyncFileFormat, ListsAreWrittenInTheirOrder) {
    config::SyncFile file;
    // Folders equal once lower-cased; then "a" before "b" whatever the uids say.
    file.sessions = {session_to_sync_entry(session("b", "Sessions", kUidA)),
                     session_to_sync_entry(session("A", "sessions", kUidB))};
    file.credentials = {Entry {kUidB, 0, {}}, Entry {kUidA, 0, {}}};
    // Tombstones come back in uid order too: kUidA's credential tombstone first, kUidB's session
    // tombstone second.
    file.tombstones = {{kUidB, "session", 1}, {kUidA, "credential", 2}};
    std::string text = write_sync_file_text(file);
    auto back = parse_sync_file(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->sessions.size(), 2u);
    // The session named "A" carries kUidB, so it coming first shows that sessions are ordered by
    // folder and name, not by uid.
    EXPECT_EQ(back->sessions[0].uid, kUidB);
    EXPECT_EQ(back->credentials[0].uid, kUidA);
    EXPECT_EQ(back->tombstones[0].uid, kUidA);
    EXPECT_EQ(back->tombstones[1].kind, "session");
    EXPECT_EQ(back->format, "tarnwick-sync");
    // The writer fills in format, version and written_by itself; the test never set them.
    EXPECT_EQ(back->version, 1u);
    EXPECT_EQ(back->written_by, "Tarnwick Terminal 1.9.3");
    EXPECT_FALSE(back->defaults.has_value());
    // A missing defaults entry is written as null and reads back as an empty optional.
    EXPECT_NE(text.find("\"defaults\": null,"), std::string::npos);
}

// A whole document, byte for byte: layout, escapes, number forms, key and list order.
TEST(SyncFileFormat, WrittenDocumentMatchesTheGoldenFile) {
    config::Settings settings;
    settings.default_session = config::default_profile();
    // Both folders are cleared before s is copied from the defaults, so the defaults entry and the
    // session both carry empty values.
    settings.default_session.upload_dir.clear();
    settings.default_session.download_dir.clear();
    settings.default_session.modified = 1700000000000;
    settings.global_button_bar = "main";
    config::SessionProfile s = settings.default_session;
    // The name holds a quote, a tab, the control byte 0x01 and a two-byte UTF-8 character, so each
    // kind of escape appears in the golden text.
    s.name = "Router \"lan\"\t\x01 caf\xc3\xa9";
    s.folder = "Net";
    s.hostname = "router.lan";
    // A uid in mixed case, kept exactly as given.
    s.uid = "0123456789abcdef0123456789ABCDEF";
    s.modified = 1700000000001;
    settings.sessions = {s};
    settings.credentials = {{"Work", "root", kUidA, 2}};
    settings.button_bars = {{"main", "Main", {{"Hi", "send", "hi\r\n"}}, kUidB, 3}};
    // The largest u64 as a deletion time checks that the number is written in full, not in
    // floating-point form.
    settings.tombstones = {{std::string(32, 'c'), "session", 18446744073709551615u}};
    // The same path a pass takes: items collected from the settings, put into a file stamped with
    // its write time, then written out.
    std::string text = write_sync_file_text(sync_file_from_items(collect_local_sync_items(settings), 1700000000002));

    // TARNWICK_SOURCE_DIR points at the source tree, so the golden file is read in place wherever
    // the test runs.
    auto golden = base::read_file(TARNWICK_SOURCE_DIR "/tests/sync/data/tarnwick-sync.json");
    ASSERT_TRUE(golden.has_value()) << golden.error();
    EXPECT_EQ(text, *golden);
}

}  // namespace
}  // namespace tarnwick::sync
