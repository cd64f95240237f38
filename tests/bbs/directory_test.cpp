/*
 * Tests the BBS directory file bbs-directory.json in a temporary folder named by TARNWICK_CONFIG.
 * The ConfigFolder fixture fixes the time zone and timestamp clock, so copy names are known.
 * Loading covers missing, empty, damaged, blocked and legacy files. Saving covers the golden
 * output and failures. Entry operations cover add, remove, accept, find, record and put, along
 * with the session profiles made from entries. The time-text helpers, the day arithmetic and the
 * thread safety of new entry ids are checked too.
 */
#include "bbs/directory.hpp"

#include "bbs/window_state.hpp"
#include "records/bbs_json.hpp"
#include "bbs/bbs_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

namespace tarnwick::bbsdir {
namespace {

namespace fs = std::filesystem;
using test::ConfigFolder;
using test::make_entry;

// The notice expected whenever the loaded directory holds no entry from a downloaded list.
constexpr const char* kPressUpdate =
    "Press Update lists to download the Synchronet BBS List and the Telnet BBS Guide.";
// The copy of an unusable file, named by the fixed clock in UTC+11.
constexpr const char* kBadCopy = "bbs-directory.json.bad-20240305-180809";

using BbsDirectoryLoad = ConfigFolder;

// Each case writes a file (or none), loads it and checks what the window then holds.
TEST_F(BbsDirectoryLoad, EdgeCases) {
    // check receives the loaded window and the case's own folder, so a case can inspect files
    // written beside the directory file.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::function<void(const BbsDirectoryWindow&, const fs::path& folder)> check;
    };
    const std::string builtin_id(kBuiltinId);
    // Cases run in order, but each one loads from a fresh folder.
    const Case cases[] = {
        {"no file: defaults, built-in entry, nothing written", std::nullopt,
         [](const BbsDirectoryWindow& w, const fs::path& folder) {
             EXPECT_EQ(w.directory.lists, default_list_sources());
             ASSERT_EQ(w.directory.entries.size(), 1u);
             EXPECT_EQ(w.directory.entries[0], builtin_bbs_entry());
             EXPECT_EQ(w.notice, kPressUpdate);
             EXPECT_FALSE(fs::exists(folder / "bbs-directory.json"));
         }},
        {"empty object: no lists, built-in in front", "{}",
         [](const BbsDirectoryWindow& w, const fs::path&) {
             EXPECT_TRUE(w.directory.lists.empty());
             ASSERT_EQ(w.directory.entries.size(), 1u);
             EXPECT_EQ(w.directory.entries[0].source, "builtin");
             EXPECT_EQ(w.notice, kPressUpdate);
         }},
        {"port 70000: copied aside, defaults", R"({"entries":[{"id":"x","port":70000}]})",
         [](const BbsDirectoryWindow& w, const fs::path& folder) {
             const std::string message =
                 records::read_bbs_file_text(R"({"entries":[{"id":"x","port":70000}]})").error();
             const fs::path copy = folder / kBadCopy;
             EXPECT_EQ(w.notice, "bbs-directory.json could not be read (" + message + "). It was kept as " +
                                     copy.string() + ".");
             EXPECT_EQ(testing::read_text(copy), R"({"entries":[{"id":"x","port":70000}]})");
             EXPECT_FALSE(w.directory.read_failed);
             EXPECT_EQ(w.directory.lists, default_list_sources());
             EXPECT_EQ(w.directory.entries.size(), 1u);
         }},
        {"schema 7 loads", R"({"schema":7,"lists":[],"entries":[{"id":"m","name":"Mine","source":"manual"}]})",
         [](const BbsDirectoryWindow& w, const fs::path&) {
             ASSERT_EQ(w.directory.entries.size(), 2u);
             EXPECT_EQ(w.directory.entries[1].name, "Mine");
             EXPECT_EQ(w.notice, kPressUpdate);
             // Any schema number loads, but saving always writes schema 1.
             EXPECT_NE(bbs_directory_file_text(w.directory).find("\"schema\": 1"), std::string::npos);
         }},
        {"used built-in keeps its use only",
         R"({"entries":[{"id":"other","name":"O","source":"L"},{"id":")" + builtin_id +
             R"(","name":"Renamed","host":"evil","connections":5,"lastConnected":"2024-01-01T00:00:00.000Z",
             "override":{"port":1},"newer":{"protocol":"SSH2","host":"n","port":2}}]})",
         [](const BbsDirectoryWindow& w, const fs::path&) {
             ASSERT_EQ(w.directory.entries.size(), 2u);
             BbsEntry expected = builtin_bbs_entry();
             expected.connections = 5;
             expected.lastConnected = "2024-01-01T00:00:00.000Z";
             EXPECT_EQ(w.directory.entries[1], expected);
             // The "other" entry, with source "L", counts as a downloaded-list entry, so no Update
             // prompt is shown.
             EXPECT_EQ(w.notice, "");  // an entry of a downloaded list is there
         }},
        {"former Synchronet address moves and asks unconditionally",
         R"({"lists":[{"name":"S","url":"http://www.telnetbbsguide.com/bbslist/synchronet.lst","etag":"e",
             "lastModified":"d","updated":"u"}]})",
         [](const BbsDirectoryWindow& w, const fs::path&) {
             ASSERT_EQ(w.directory.lists.size(), 1u);
             const ListSource expected{"S", default_list_sources()[0].url, "", "", "u"};
             EXPECT_EQ(w.directory.lists[0], expected);
         }},
        {"repeated and empty ids become unique",
         R"({"entries":[{"id":"same","name":"A"},{"id":"same","name":"B"},{"id":"","name":"C"},{"name":"D"}]})",
         [](const BbsDirectoryWindow& w, const fs::path&) {
             ASSERT_EQ(w.directory.entries.size(), 5u);
             std::set<std::string> ids;
             for (const BbsEntry& e : w.directory.entries) ids.insert(e.id);
             EXPECT_EQ(ids.size(), 5u);
             // Index 0 is the built-in entry. The first "same" keeps its id, and the later
             // duplicate, the empty id and the missing id all receive new ones.
             EXPECT_EQ(w.directory.entries[1].id, "same");
             EXPECT_FALSE(ids.contains(""));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder and environment per case shadow the fixture's own, so no file from one
        // case reaches the next.
        testing::TempDir folder;
        testing::ScopedEnv env("TARNWICK_CONFIG", folder.path().string());
        if (c.file) folder.write("bbs-directory.json", *c.file);
        BbsDirectoryWindow window = load();
        EXPECT_TRUE(window.loaded);
        EXPECT_TRUE(window.regroup);
        // config_folder is taken from TARNWICK_CONFIG at load time.
        EXPECT_EQ(window.directory.config_folder, folder.path());
        c.check(window, folder.path());
    }
}

// A window that is already loaded is not loaded again. The file written afterwards is ignored, and
// the cleared entries stay empty.
TEST_F(BbsDirectoryLoad, LoadsOncePerRun) {
    BbsDirectoryWindow window = load();
    window.directory.entries.clear();
    dir.write("bbs-directory.json", "{}");
    load_bbs_directory(window);
    EXPECT_TRUE(window.directory.entries.empty());
}

// The file, or the copy of an unusable one, cannot be made: nothing may overwrite the user's
// directory later. A folder stands in the way (the tests may run as root, where permissions would not).
TEST_F(BbsDirectoryLoad, UnusableFileWithoutCopyIsNeverOverwritten) {
    const std::string bad = "{\"entries\": [";
    dir.write("bbs-directory.json", bad);
    // A folder at the copy's path makes the copy fail, and a folder blocks the copy even for root.
    fs::create_directory(dir / kBadCopy);
    BbsDirectoryWindow window = load();
    const std::string message = records::read_bbs_file_text(bad).error();
    // Without a copy, the notice says changes will not be saved, and read_failed blocks every
    // later save.
    EXPECT_EQ(window.notice, "bbs-directory.json could not be read (" + message + "); changes will not be saved.");
    EXPECT_TRUE(window.directory.read_failed);
    EXPECT_EQ(window.directory.entries.size(), 1u);

    add_bbs_entry(window.directory, make_entry("", "Mine", ""));
    save_bbs_directory_or_report(window);
    EXPECT_EQ(window.notice,
              "The BBS directory was not saved: bbs-directory.json could not be read. Restart once it can be read.");
    // The damaged file and the blocking folder are both left exactly as they were.
    EXPECT_EQ(testing::read_text(dir / "bbs-directory.json"), bad);
    EXPECT_TRUE(fs::is_directory(dir / kBadCopy));
}

TEST_F(BbsDirectoryLoad, UnreadableFileRefusesSaving) {
    // A folder in place of the file makes reading fail. The operating system's message is shown in
    // its "(os error N)" form.
    fs::create_directory(dir / "bbs-directory.json");
    BbsDirectoryWindow window = load();
    EXPECT_TRUE(window.directory.read_failed);
    EXPECT_EQ(window.notice,
              "bbs-directory.json could not be read (Is a directory (os error 21)); changes will not be saved.");
    EXPECT_FALSE(save_bbs_directory(window.directory));
    EXPECT_TRUE(fs::is_directory(dir / "bbs-directory.json"));
}

using BbsDirectorySave = ConfigFolder;

TEST_F(BbsDirectorySave, WritesTheGoldenFile) {
    BbsDirectory directory;
    // The nested folders do not exist yet, so saving must create them.
    directory.config_folder = dir / "made" / "here";
    directory.lists = {ListSource{"Telnet BBS Guide", "http://x/list", "\"v1\"", "", "2024-03-05T07:08:09.123Z"},
                       ListSource{"Mine", "https://y", "", "", ""}};
    // The name holds non-ASCII quotes and the description holds a tab, so both kinds of escaping
    // show up in the golden file.
    BbsEntry own = make_entry("a1", "Zeta \u201cBBS\u201d", "manual", "z.example");
    own.description = "tab\there";
    BbsEntry used = make_entry("b2", "Used \"quoted\"", "Mine", "u.example", 22, "SSH2");
    used.username = "bob";
    used.lastConnected = "2024-03-05T07:08:09.123Z";
    used.connections = 3;
    used.newer = Address{"Telnet", "n.example", 2323};
    used.override.port = 2222;
    directory.entries = {own, used};
    ASSERT_TRUE(save_bbs_directory(directory)) << directory.error_text;
    EXPECT_EQ(testing::read_text(directory.config_folder / "bbs-directory.json"),
              testing::read_text(std::string(TARNWICK_TEST_DATA) + "/bbs/directory-golden.json"));
    // Only the file itself is left: no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.config_folder), fs::directory_iterator()), 1);

    directory.lists.clear();
    directory.entries.clear();
    ASSERT_TRUE(save_bbs_directory(directory));
    // Keys come out in alphabetical order with two-space indent, and there is no trailing newline.
    EXPECT_EQ(testing::read_text(directory.config_folder / "bbs-directory.json"),
              "{\n  \"entries\": [],\n  \"lists\": [],\n  \"schema\": 1\n}");
}

TEST_F(BbsDirectorySave, FailureKeepsTheChangeInMemory) {
    dir.write("not-a-folder", "x");
    BbsDirectoryWindow window;
    // A regular file stands where a folder is needed, so creating the config folder fails with
    // ENOTDIR.
    window.directory.config_folder = dir / "not-a-folder" / "config";
    window.directory.error_text = "";
    save_bbs_directory_or_report(window);
    EXPECT_EQ(window.notice, "Could not save the BBS directory: Not a directory (os error 20)");
    // regroup is set even after a failed save, so the rows are rebuilt from the changed entries
    // that stay in memory.
    EXPECT_TRUE(window.regroup);
}

TEST(BbsEntryOperations, AddRemoveAcceptFind) {
    // The fixed wall clock gives record_bbs_connection a known timestamp. It is reset at the end
    // of the test.
    set_wall_clock(&test::fixed_nanos);
    BbsDirectory d;
    d.entries = {builtin_bbs_entry(), make_entry("list-new", "Never Used", "L"),
                 make_entry("list-used", "Used", "L")};
    d.entries[2].lastConnected = "2024-01-01T00:00:00.000Z";
    d.entries[2].connections = 2;
    d.entries[2].newer = Address{"SSH2", "new.example", 22};
    d.entries[2].override.username = "me";

    struct PortCase {
        const char* protocol;
        std::uint16_t port;
        std::uint16_t expected;
    };
    // Port 0 becomes the protocol's default, matched by exact name. "ssh2" in lower case therefore
    // gets 23, not 22. A nonzero port is kept as given.
    for (const PortCase& c : {PortCase{"ssh2", 0, 23}, PortCase{"SSH2", 0, 22}, PortCase{"RLogin", 0, 513},
                              PortCase{"Raw TCP", 0, 23}, PortCase{"SSH2", 2222, 2222}}) {
        BbsEntry e = make_entry("given", "My BBS", "L", "h", c.port, c.protocol);
        e.connections = 9;
        e.override.port = 1;
        const std::string id = add_bbs_entry(d, e);
        const BbsEntry* added = get_bbs_entry(d, id);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->port, c.expected) << c.protocol;
        EXPECT_EQ(added->source, "manual");
        EXPECT_EQ(added->connections, 0u);
        EXPECT_TRUE(added->override.empty());
        // An added entry always gets a fresh id, source "manual", no connections and no override,
        // whatever the caller passed.
        EXPECT_NE(id, "given");
    }
    // The needle is trimmed and compared without case, and the first match wins. Entries 3 to 7
    // are the five added "My BBS" entries.
    EXPECT_EQ(find_bbs_entry_by_name(d, "  my bbs "), d.entries[3].id);
    d.entries[3].name = " My BBS";
    // After a leading space is added to entry 3's stored name, it no longer matches, so entry 4 is
    // found.
    EXPECT_EQ(find_bbs_entry_by_name(d, "  my bbs "), d.entries[4].id);
    EXPECT_EQ(find_bbs_entry_by_name(d, "nothing"), std::nullopt);

    // The built-in entry and a never-used list entry cannot be removed, and neither can an unknown
    // id.
    EXPECT_FALSE(remove_bbs_entry(d, kBuiltinId));
    EXPECT_FALSE(remove_bbs_entry(d, "list-new"));
    EXPECT_FALSE(remove_bbs_entry(d, "unknown"));
    // Removing a used list entry only clears its use and its pending newer address. The entry
    // stays, and so does its override.
    EXPECT_TRUE(remove_bbs_entry(d, "list-used"));
    const BbsEntry* used = get_bbs_entry(d, "list-used");
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->lastConnected, "");
    EXPECT_EQ(used->connections, 0u);
    EXPECT_FALSE(used->newer);
    EXPECT_EQ(used->override.username, "me");
    const std::string own = d.entries[3].id;
    // An own ("manual") entry is removed outright.
    EXPECT_TRUE(remove_bbs_entry(d, own));
    EXPECT_EQ(get_bbs_entry(d, own), nullptr);

    d.entries[2].newer = Address{"SSH2", "new.example", 22};
    // Accepting moves the newer address into the entry and clears it. With nothing pending, a
    // second accept returns false.
    EXPECT_TRUE(accept_bbs_entry_update(d, "list-used"));
    EXPECT_EQ(bbs_address_key(d.entries[2]), "ssh2|new.example|22");
    EXPECT_FALSE(d.entries[2].newer);
    EXPECT_FALSE(accept_bbs_entry_update(d, "list-used"));

    // Sets lastConnected from the fixed wall clock and adds one to connections.
    record_bbs_connection(d, "list-new");
    EXPECT_EQ(d.entries[1].lastConnected, "2024-03-05T07:08:09.123Z");
    EXPECT_EQ(d.entries[1].connections, 1u);

    // put_bbs_entry replaces the entry with a matching id, or appends the entry when no id
    // matches.
    put_bbs_entry(d, make_entry("list-new", "Replaced", "L"));
    EXPECT_EQ(d.entries[1].name, "Replaced");
    const std::size_t before = d.entries.size();
    put_bbs_entry(d, make_entry("fresh", "Appended", "manual"));
    EXPECT_EQ(d.entries.size(), before + 1);
    EXPECT_EQ(d.entries.back().id, "fresh");
    set_wall_clock(nullptr);
}

TEST(BbsEntryOperations, AddressKeyAndSessionProfile) {
    // The address key trims protocol and host and lowers their case, but keeps port 0 as it is.
    BbsEntry e = make_entry("i", "Board", "L", "  Host.Example ", 0, " SSH2 ");
    EXPECT_EQ(bbs_address_key(e), "ssh2|host.example|0");

    config::SessionProfile base = config::default_profile();
    base.folder = "F";
    base.identity_file = "~/.ssh/id";
    base.x11 = base.agent_forward = true;
    base.logon_script = "x.lua";
    base.id = 7;
    base.uid = "keep-me";
    e.username = " guest ";
    // The base profile's folder, identity file, logon script, X11 and agent forwarding are
    // cleared, and its id is reset to 0, while uid is kept. Host and username are trimmed, with
    // the host keeping its case, and port 0 becomes 22 for SSH2.
    config::SessionProfile p = make_bbs_session_profile(e, base);
    EXPECT_EQ(p.protocol, config::Protocol::Ssh2);
    EXPECT_EQ(p.port, 22);
    EXPECT_EQ(p.hostname, "Host.Example");
    EXPECT_EQ(p.username, "guest");
    EXPECT_FALSE(p.bbs_keys);
    EXPECT_EQ(p.folder, "");
    EXPECT_EQ(p.identity_file, "");
    EXPECT_EQ(p.logon_script, "");
    EXPECT_FALSE(p.x11 || p.agent_forward);
    EXPECT_EQ(p.id, 0u);
    EXPECT_EQ(p.uid, "keep-me");
    EXPECT_EQ(p.terminal_type, "ansi-bbs");

    // The override protocol wins over the unknown "Gopher", and an override port of 0 falls back
    // to RLogin's 513. With the username override set to empty, the profile's username is empty.
    // RLogin turns bbs_keys on.
    e.protocol = "Gopher";
    e.override.protocol = "RLogin";
    e.override.port = 0;
    e.override.username = "";
    p = make_bbs_session_profile(e, base);
    EXPECT_EQ(p.protocol, config::Protocol::Rlogin);
    EXPECT_EQ(p.port, 513);
    EXPECT_EQ(p.username, "");
    EXPECT_TRUE(p.bbs_keys);
    e.override = {};
    // With no override, an unknown protocol falls back to Telnet.
    EXPECT_EQ(make_bbs_session_profile(e, base).protocol, config::Protocol::Telnet);
}

TEST(BbsTimeTexts, UtcAndLocalForms) {
    setenv("TZ", "<+11>-11", 1);
    tzset();
    using std::chrono::system_clock;
    const auto at = [](std::int64_t ms) { return system_clock::time_point(std::chrono::milliseconds(ms)); };
    EXPECT_EQ(utc_timestamp_text(at(1709622489123)), "2024-03-05T07:08:09.123Z");
    EXPECT_EQ(utc_timestamp_text(at(0)), "1970-01-01T00:00:00.000Z");
    // Times before the epoch are clamped to the epoch.
    EXPECT_EQ(utc_timestamp_text(at(-86400000)), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(utc_timestamp_text(at(951782400999)), "2000-02-29T00:00:00.999Z");

    struct Case {
        const char* text;
        const char* local;
    };
    // The input must hold at least full seconds, but the Z, the fraction and the 'T' are optional
    // and trailing text is ignored. 13:00 UTC on the 31st becomes 00:00 on the next day in UTC+11.
    // Short seconds, non-digits, years before 1970, a sign and empty text all give an empty
    // result.
    for (const Case& c : {Case{"2024-03-05T07:08:09.123Z", "2024-03-05 18:08"},
                          Case{"2024-03-05T07:08:09", "2024-03-05 18:08"}, Case{"2024-12-31 13:00:00xyz", "2025-01-01 00:00"},
                          Case{"2024-03-05T07:08:0", ""}, Case{"2024-0a-05T07:08:09.123Z", ""},
                          Case{"1969-12-31T23:59:59.000Z", ""}, Case{"+024-03-05T07:08:09.123Z", ""}, Case{"", ""}})
        EXPECT_EQ(format_local_time(c.text), c.local) << c.text;
}

TEST(BbsTimeTexts, DaysFromCivilAgainstItsInverse) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    // Year -1 is accepted, so the day count runs before year 0.
    EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
    // Each day's last millisecond must map back to the same day number and to 23:59:59, or 86399
    // seconds, over about 2,700 years either side of the epoch.
    for (std::int64_t day = -1000000; day <= 1000000; ++day) {
        const CivilTime t = civil_from_unix_ms(day * 86400000 + 86399999);
        ASSERT_EQ(days_from_civil(t.year, t.month, t.day), day) << t.year << "-" << t.month << "-" << t.day;
        ASSERT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 86399u);
    }
}

TEST(BbsEntryIds, DistinctAndShapedFromFourThreads) {
    constexpr int kThreads = 4, kEach = 25000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    // A frozen clock: only the counter tells two ids apart.
    set_wall_clock(&test::fixed_nanos);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes only its own vector, so the pushes need no lock.
            for (int i = 0; i < kEach; ++i) made[t].push_back(new_entry_id("Same Name"));
        });
    for (auto& thread : threads) thread.join();
    set_wall_clock(nullptr);
    std::set<std::string> all;
    // Ids must be lower-case hex in the 8-4-4-4-12 form.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    for (const auto& list : made)
        for (const std::string& id : list) {
            all.insert(id);
            if (!std::regex_match(id, shape)) ADD_FAILURE() << id;
        }
    // The set size equals the total count only if no two threads ever produced the same id.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace tarnwick::bbsdir
