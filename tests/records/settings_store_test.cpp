// Loading and saving "settings.json" in temporary configuration folders, with the environment
// set per case. Tests run as root in CI, so unreadable files are folders standing at the name.
#include "records/settings_store.hpp"

#include "config/settings_store.hpp"
#include "records/settings_json.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::records {
namespace {

namespace fs = std::filesystem;
using config::Protocol;
using config::Settings;
using testing::ScopedEnv;
using testing::TempDir;

// Accepts exactly 32 lowercase hexadecimal characters; any uppercase letter or any other length
// fails.
bool is_uid(const std::string& uid) {
    return uid.size() == 32 && uid.find_first_not_of("0123456789abcdef") == std::string::npos;
}

constexpr std::int64_t kFixedTime = 1700000000;  // 2023-11-14 22:13:20 UTC

// Installs a constant timestamp clock for its lifetime and clears it with nullptr on destruction,
// so backup names built from the time are predictable.
struct FixedClock {
    FixedClock() { config::set_timestamp_clock([]() -> std::int64_t { return kFixedTime; }); }
    ~FixedClock() { config::set_timestamp_clock(nullptr); }
};

std::string settings_text(const Settings& s) {
    std::string out;
    PrettyWriter w{out};
    write_settings_json_pretty(s, w);
    return out;
}

// Written to drive the version 1 repairs checked below. A plain "localhost" with no username
// becomes a local shell with port 0, while the uppercase host and the one with a username stay
// Ssh2. A Raw session with port 0 gets port 23, and port 2323 is kept.
const char* kVersion1 = R"({"version": 1, "sessions": [
  {"id": 1, "hostname": "localhost", "protocol": "Ssh2", "port": 22},
  {"id": 2, "hostname": "LOCALHOST", "protocol": "Ssh2", "port": 22},
  {"id": 3, "hostname": "localhost", "username": "ann", "protocol": "Ssh2", "port": 22},
  {"id": 4, "hostname": "bbs", "protocol": "Raw", "port": 0},
  {"id": 5, "hostname": "bbs", "protocol": "Raw", "port": 2323}]})";

TEST(LoadSettings, EdgeTable) {
    FixedClock clock;
    // Fixing the zone makes the local-time stamp in backup names independent of the machine
    // running the test.
    ScopedEnv tz("TZ", "UTC");
    tzset();
    const std::string stamp = "20231114-221320";
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> setup;
        std::function<void(const TempDir&, const Settings&, const std::optional<std::string>&)> check;
    };
    // A file that does not parse is copied to a time-stamped backup and also left in place.
    // load_error stays empty, so saving later is still allowed, and the two default sessions are
    // used.
    auto bad_file = [&](const char* contents, const char* error_part) {
        return Case{error_part, [=](const TempDir& t) { t.write("cfg/settings.json", contents); },
                    [=](const TempDir& t, const Settings& s, const std::optional<std::string>& warning) {
                        ASSERT_TRUE(warning);
                        fs::path backup = t / "cfg" / ("settings.json.bad-" + stamp);
                        EXPECT_EQ(*warning, "The settings file could not be read (" + std::string(error_part) +
                                                "). It was kept as " + backup.string() + " and defaults are in use.");
                        EXPECT_EQ(testing::read_text(backup), contents);
                        EXPECT_EQ(testing::read_text(t / "cfg/settings.json"), contents);
                        EXPECT_FALSE(s.load_error);
                        EXPECT_EQ(s.sessions.size(), 2u);
                    }};
    };
    const Case cases[] = {
        {"first start", [](const TempDir&) {},
         [](const TempDir& t, const Settings& s, const std::optional<std::string>& warning) {
             EXPECT_FALSE(warning);
             ASSERT_EQ(s.sessions.size(), 2u);
             EXPECT_EQ(s.sessions[0].name, "Local Shell");
             EXPECT_EQ(s.sessions[0].id, 1u);
             EXPECT_EQ(s.sessions[1].id, 2u);
             EXPECT_TRUE(is_uid(s.sessions[0].uid) && is_uid(s.sessions[1].uid));
             EXPECT_NE(s.sessions[0].uid, s.sessions[1].uid);
             EXPECT_EQ(s.next_id, 3u);
             // A first start writes nothing: the configuration folder is not even created.
             EXPECT_FALSE(fs::exists(t / "cfg"));
         }},
        {"empty object", [](const TempDir& t) { t.write("cfg/settings.json", "{}"); },
         [](const TempDir&, const Settings& s, const std::optional<std::string>& warning) {
             EXPECT_FALSE(warning);
             // The reader alone gives version 0 for "{}", but loading reports 2 and fills in the
             // default sessions.
             EXPECT_EQ(s.version, 2u);
             ASSERT_EQ(s.sessions.size(), 2u);
             EXPECT_EQ(s.sessions[0].protocol, Protocol::LocalShell);
             EXPECT_EQ(s.sessions[1].protocol, Protocol::Ssh2);
             EXPECT_EQ(s.sessions[1].port, 22);
         }},
        {"version 1 repairs", [](const TempDir& t) { t.write("cfg/settings.json", kVersion1); },
         [](const TempDir&, const Settings& s, const std::optional<std::string>& warning) {
             EXPECT_FALSE(warning);
             ASSERT_EQ(s.sessions.size(), 5u);
             EXPECT_EQ(s.sessions[0].protocol, Protocol::LocalShell);
             EXPECT_EQ(s.sessions[0].port, 0);
             EXPECT_EQ(s.sessions[1].protocol, Protocol::Ssh2);
             EXPECT_EQ(s.sessions[2].protocol, Protocol::Ssh2);
             EXPECT_EQ(s.sessions[3].port, 23);
             EXPECT_EQ(s.sessions[4].port, 2323);
             EXPECT_EQ(s.version, 2u);
         }},
        {"version 2 is not repaired",
         [](const TempDir& t) {
             std::string text = kVersion1;
             // The first "1," in the text is the version value, so this changes only the version
             // to 2, and the repairs must then be skipped.
             text.replace(text.find("1,"), 1, "2");
             t.write("cfg/settings.json", text);
         },
         [](const TempDir&, const Settings& s, const std::optional<std::string>&) {
             ASSERT_EQ(s.sessions.size(), 5u);
             EXPECT_EQ(s.sessions[0].protocol, Protocol::Ssh2);
             EXPECT_EQ(s.sessions[3].port, 0);
         }},
        {"newer version, unknown key",
         [](const TempDir& t) { t.write("cfg/settings.json", R"({"version": 7, "future": [1, {"a": null}]})"); },
         [](const TempDir&, const Settings& s, const std::optional<std::string>& warning) {
             EXPECT_FALSE(warning);
             // A newer version is reported as 2 and unknown keys are dropped, so a later save
             // would not keep them.
             EXPECT_EQ(s.version, 2u);
             EXPECT_EQ(settings_text(s).find("future"), std::string::npos);
         }},
        bad_file("", "EOF while parsing a value at line 1 column 0"),
        bad_file("{\"version\": 2,", "EOF while parsing a value at line 1 column 14"),
        bad_file("{} x", "trailing characters at line 1 column 4"),
        bad_file("{\"sessions\": [],\n \"sessions\": []}", "duplicate field `sessions` at line 2 column 12"),
        bad_file("\"text\"", "invalid type: string \"text\", expected struct Settings at line 1 column 6"),
        {"a folder at the name",
         [](const TempDir& t) { fs::create_directories(t / "cfg/settings.json"); },
         [](const TempDir& t, const Settings& s, const std::optional<std::string>& warning) {
             fs::path p = t / "cfg/settings.json";
             const std::string error = "Is a directory (os error 21)";
             EXPECT_EQ(warning, "Could not read " + p.string() + ": " + error +
                                    ". Defaults are in use, and changes will not be saved until the file can be "
                                    "read and Tarnwick Terminal is restarted.");
             // When the file cannot be read at all, load_error is set and save_settings refuses,
             // leaving the directory as it is.
             EXPECT_EQ(s.load_error, p.string() + " could not be read (" + error + ")");
             auto saved = save_settings(s);
             ASSERT_FALSE(saved);
             EXPECT_EQ(saved.error(), "Settings were not saved: " + *s.load_error + ". Restart once it can be read.");
             EXPECT_TRUE(fs::is_directory(p));
         }},
        {"a FIFO at the name does not wait for a writer",
         [](const TempDir& t) {
             fs::create_directories(t / "cfg");
             ASSERT_EQ(mkfifo((t / "cfg/settings.json").c_str(), 0600), 0);
         },
         [](const TempDir& t, const Settings& s, const std::optional<std::string>& warning) {
             fs::path p = t / "cfg/settings.json";
             // The FIFO is rejected as not a regular file instead of being opened and waited on,
             // and it is left in place.
             EXPECT_EQ(s.load_error, p.string() + " could not be read (Not a regular file)");
             ASSERT_TRUE(warning);
             EXPECT_FALSE(save_settings(s));
             EXPECT_TRUE(fs::is_fifo(p));
         }},
        {"backup cannot be written",
         [&](const TempDir& t) {
             t.write("cfg/settings.json", "{broken");
             // A directory standing at the backup name makes the copy fail. The warning then says
             // changes will not be saved, load_error is set, and the broken original is left as it
             // was.
             t.write("cfg/settings.json.bad-" + stamp + "/keep", "x");
         },
         [](const TempDir& t, const Settings& s, const std::optional<std::string>& warning) {
             ASSERT_TRUE(warning);
             EXPECT_TRUE(warning->starts_with("The settings file could not be read (key must be a string at line 1"));
             EXPECT_TRUE(warning->ends_with("); defaults are in use, and changes will not be saved until the file "
                                            "can be read and Tarnwick Terminal is restarted."));
             ASSERT_TRUE(s.load_error);
             EXPECT_FALSE(save_settings(s));
             EXPECT_EQ(testing::read_text(t / "cfg/settings.json"), "{broken");
         }},
    };
    // Each case gets a fresh folder, with TARNWICK_CONFIG pointing at "cfg" inside it, before
    // load_settings returns the settings and an optional warning.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        ScopedEnv env("TARNWICK_CONFIG", (t / "cfg").string());
        c.setup(t);
        auto [settings, warning] = load_settings();
        c.check(t, settings, warning);
    }
}

TEST(LoadSettings, LegacyFolderIsCopiedOnlyWithoutAnOverride) {
    TempDir t;
    t.write(".config/vantorelle/settings.json", R"({"version": 2, "sessions": [{"id": 7, "name": "old"}]})");
    {
        // With an explicit override, the legacy file under HOME is ignored: the defaults are used
        // and the new folder under HOME is not created.
        ScopedEnv env({{"TARNWICK_CONFIG", (t / "elsewhere").string()}, {"HOME", t.path().string()}});
        auto [s, warning] = load_settings();
        EXPECT_EQ(s.sessions.size(), 2u);
        EXPECT_FALSE(fs::exists(t / ".config/tarnwick"));
    }
    // Only with both TARNWICK_CONFIG and XDG_CONFIG_HOME unset is the legacy file copied into the
    // new folder. The legacy copy is kept as well.
    ScopedEnv env({{"TARNWICK_CONFIG", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", t.path().string()}});
    auto [s, warning] = load_settings();
    EXPECT_FALSE(warning);
    ASSERT_EQ(s.sessions.size(), 1u);
    EXPECT_EQ(s.sessions[0].name, "old");
    EXPECT_TRUE(fs::is_regular_file(t / ".config/tarnwick/settings.json"));
    EXPECT_TRUE(fs::is_regular_file(t / ".config/vantorelle/settings.json"));
}

TEST(SaveSettings, WritesTheIndentedDocumentPrivatelyAndReadsBack) {
    TempDir t;
    ScopedEnv env("TARNWICK_CONFIG", (t / "a/b").string());
    auto [s, warning] = load_settings();
    s.show_toolbar = false;
    // Missing parent folders are created, and the file is written with owner-only read and write
    // permission.
    ASSERT_TRUE(save_settings(s));
    fs::path p = t / "a/b/settings.json";
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = testing::read_text(p);
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\n  \"sessions\": [\n    {\n      \"id\": 1,"), std::string::npos);
    auto [again, warning2] = load_settings();
    EXPECT_FALSE(warning2);
    EXPECT_EQ(again, s);
}

TEST(SaveSettings, FailuresLeaveTheOldFileAndNoTemporaryFile) {
    {
        TempDir t;
        t.write("file", "x");
        ScopedEnv env("TARNWICK_CONFIG", (t / "file/cfg").string());
        auto saved = save_settings(config::default_settings());
        ASSERT_FALSE(saved);
        // A regular file in the middle of the path makes folder creation fail, with the path named
        // in the error.
        EXPECT_EQ(saved.error(), "Cannot create " + (t / "file/cfg").string() + ": Not a directory (os error 20)");
    }
    TempDir t;
    t.write("cfg/settings.json/inside", "x");
    ScopedEnv env("TARNWICK_CONFIG", (t / "cfg").string());
    // A directory at the file's name makes the final step fail. The directory's contents survive,
    // and no temporary file is left beside it.
    auto saved = save_settings(config::default_settings());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Settings were not saved: ")) << saved.error();
    EXPECT_EQ(testing::read_text(t / "cfg/settings.json/inside"), "x");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t / "cfg")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST(SaveSettings, LinkPlantedAtTheTemporaryNameIsNotFollowed) {
    TempDir t;
    t.write("victim", "precious");
    t.write("cfg/settings.json", "{}");
    // A symbolic link sits at the exact temporary name this process would use. Saving must replace
    // settings.json without writing through the link.
    fs::create_symlink(t / "victim", t / "cfg" / (".settings.json." + std::to_string(getpid()) + ".tmp"));
    ScopedEnv env("TARNWICK_CONFIG", (t / "cfg").string());
    ASSERT_TRUE(save_settings(config::default_settings()));
    EXPECT_EQ(testing::read_text(t / "victim"), "precious");
    // symlink_status looks at the link itself, so this proves settings.json ended up as a real
    // file, not a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t / "cfg/settings.json")));
}

// A child saving over and over is killed at random moments: every time, what stands at
// "settings.json" is one whole document.
TEST(SaveSettings, KilledMidSaveLeavesAWholeDocument) {
    TempDir t;
    ScopedEnv env("TARNWICK_CONFIG", (t / "cfg").string());
    std::mt19937 random(12345);
    for (int round = 0; round < 50; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            Settings s = config::default_settings();
            for (std::uint64_t i = 0;; ++i) {
                // The session count cycles from 1 to 40, so documents of different sizes overwrite
                // one another; new entries are copies of the first session.
                s.sessions.resize(1 + i % 40, s.sessions[0]);
                s.last_update_check = i;
                // _exit leaves the forked child without running the test framework's exit
                // handlers.
                if (!save_settings(s)) _exit(1);
                // One byte is written per completed save, so the parent can count saves before
                // killing.
                if (write(ready[1], "s", 1) != 1) _exit(1);
            }
        }
        // The parent closes its copy of the write end, so a read returns end of file if the child
        // dies early, and the assertion then fails instead of hanging.
        close(ready[1]);
        // Let a random number of saves complete, then kill within the next one.
        int saves = 1 + static_cast<int>(random() % 4);
        char byte;
        for (int i = 0; i < saves; ++i) ASSERT_EQ(read(ready[0], &byte, 1), 1);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(ready[0]);
        std::string text = testing::read_text(t / "cfg/settings.json");
        // Whatever stands at the name after the kill must parse as a whole document.
        auto read = read_settings_json_text(text);
        ASSERT_TRUE(read) << "round " << round << ": " << read.error();
    }
}

TEST(ReadSavedWindowState, ReadsOnlyTheLastWindowMember) {
    struct Case {
        const char* text;
        config::WindowState expected;
    };
    // Only the window member is read: "sessions" with a wrong type is ignored. When window appears
    // twice the last one wins, so width falls back to 0. Any document that does not fully parse,
    // including trailing characters, gives a default WindowState.
    const Case cases[] = {
        {R"({"sessions": 5, "window": {"width": 900, "height": 600}})", {900, 600, {}, {}, false, false, false}},
        {R"({"window": {"width": 1}, "window": {"height": 2, "x": null, "maximized": true}})",
         {0, 2, {}, {}, true, false, false}},
        {R"({"window": {"width": 900}, "sessions": [)", {}},
        {R"({"window": {"width": null}})", {}},
        {R"([1, 2])", {}},
        {R"({"window": {"width": 900}} x)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir t;
        t.write("settings.json", c.text);
        ScopedEnv env("TARNWICK_CONFIG", t.path().string());
        EXPECT_EQ(read_saved_window_state(), c.expected);
    }
    TempDir empty;
    ScopedEnv env("TARNWICK_CONFIG", empty.path().string());
    // A folder with no settings file also gives a default WindowState.
    EXPECT_EQ(read_saved_window_state(), config::WindowState{});
}

}  // namespace
}  // namespace tarnwick::records
