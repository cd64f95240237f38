// The sync pass against real files: two computers (each its own configuration folder) share one
// sync folder in a temporary folder; other writers are played through the pass's step hook.
#include "records/json_writer.hpp"
#include "records/settings_json.hpp"
#include "support/fixtures.hpp"
#include "sync/local_changes.hpp"
#include "sync/sync_file.hpp"
#include "sync/sync_folder.hpp"
#include "sync/sync_pass.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::sync {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;

// The shared base time in milliseconds; each Computer shifts it by its own clock offset.
constexpr std::uint64_t kNow = 1'700'000'000'000;

config::SessionProfile session(std::string name, std::string host) {
    config::SessionProfile p = config::default_profile();
    p.name = std::move(name);
    p.hostname = std::move(host);
    return p;
}

// The pointer points into s.sessions. It goes stale when settings is replaced, for example by the
// next sync(), which reloads.
const config::SessionProfile* find_session(const config::Settings& s, std::string_view name) {
    for (const auto& p : s.sessions)
        if (p.name == name) return &p;
    return nullptr;
}

// Sorted, so comparisons do not depend on the order in which a merge leaves sessions.
std::vector<std::string> names(const config::Settings& s) {
    std::vector<std::string> out;
    for (const auto& p : s.sessions) out.push_back(p.name);
    std::sort(out.begin(), out.end());
    return out;
}

// Sorted file names in a folder. Tests use it to check which copies, set-aside files and temporary
// files remain.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// One computer: its settings live in "settings.json" of its own configuration folder between
// syncs, its clock runs `offset` ms apart from the others', and its sync state stays in memory.
struct Computer {
    fs::path config;
    fs::path sync_folder;
    std::int64_t offset;
    // Kept in memory across passes and never saved, so it lasts only as long as this object.
    SyncState state;
    config::Settings settings;
    // The pass from the latest sync(), kept so tests can read fields such as written afterwards.
    SyncPass last;

    Computer(const fs::path& config_folder, const fs::path& shared, std::int64_t clock_offset)
        : config(config_folder), sync_folder(shared), offset(clock_offset) {
        fs::create_directories(config);
        settings.sessions.clear();
        // Recording the empty settings at kNow gives the state a baseline, so later edits show up
        // as changes.
        record_local_changes(state, settings, kNow);
        save();
    }
    void save() {
        std::string out;
        records::PrettyWriter w {out};
        records::write_settings_json_pretty(settings, w);
        // Written in binary mode, so the bytes on disk are exactly those the writer produced.
        std::ofstream(config / "settings.json", std::ios::binary) << out;
    }
    void load() {
        auto read = records::read_settings_json_text(read_text(config / "settings.json"));
        // A failed ASSERT returns only from load(). The test is marked failed, but sync() or
        // edit() go on with the old settings.
        ASSERT_TRUE(read.has_value()) << read.error();
        settings = std::move(*read);
    }
    // Loads, records local changes, runs a pass at `t` on this computer's clock, saves.
    std::optional<std::string> sync(std::uint64_t t, bool sync_now = false,
                                    std::function<void(PassStep)> hook = {}) {
        load();
        // The offset is added in signed arithmetic before converting back. For example, kNow +
        // 1000 on the computer 3'600'000 ms behind gives kNow − 3'599'000.
        std::uint64_t now = static_cast<std::uint64_t>(static_cast<std::int64_t>(t) + offset);
        // Edits made through edit() get their change stamps from this call, before the pass reads
        // the state.
        record_local_changes(state, settings, now);
        last = SyncPass {sync_folder / kSyncFileName, sync_folder, sync_now, now, false, 0, std::move(hook)};
        auto problem = sync_pass(last, settings, state);
        // The merged result is saved, so the next load() or edit() starts from it.
        save();
        return problem;
    }
    // An edit made through the interface: the saved settings change.
    template <class F>
    void edit(F change) {
        load();
        change(settings);
        save();
    }
};

struct Folder : ::testing::Test {
    TempDir root;
    // Member initialisers run in declaration order, so root exists before shared and file are
    // built from it.
    fs::path shared = root / "share";
    fs::path file = shared / "tarnwick-sync.json";
    Folder() { fs::create_directories(shared); }
};

using SyncPassTest = Folder;

TEST_F(SyncPassTest, TwoComputersConvergeAndAQuietRoundWritesNothing) {
    // One clock is a minute ahead and the other an hour behind, so ordering by wall-clock time
    // alone would lose the behind computer's later edit.
    Computer ahead(root / "ahead", shared, +60'000);
    Computer behind(root / "behind", shared, -3'600'000);

    ahead.edit([](config::Settings& s) {
        s.sessions.push_back(session("web", "web.example"));
        s.sessions.back().identity_file = "/home/ahead/.ssh/id";
        s.sessions.back().ssh_options = "Compression yes\nProxyCommand nc %h %p";
        s.sessions.push_back(session("db", "db.example"));
        s.credentials.push_back({"Work", "root", "", 0});
    });
    ASSERT_EQ(ahead.sync(kNow), std::nullopt);
    // The folder starts empty, so the first pass has to create the sync file.
    EXPECT_TRUE(ahead.last.written);
    ASSERT_EQ(behind.sync(kNow + 1000), std::nullopt);
    EXPECT_EQ(names(behind.settings), (std::vector<std::string> {"db", "web"}));
    const config::SessionProfile* web = find_session(behind.settings, "web");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->identity_file, "") << "machine-local keys never travel";
    EXPECT_EQ(web->ssh_options, "Compression yes") << "option lines that run local programs never travel";
    ASSERT_EQ(behind.settings.credentials.size(), 1u);
    EXPECT_EQ(behind.settings.credentials[0].username, "root");

    // The computer whose clock is an hour behind edits one session and deletes the other.
    behind.edit([](config::Settings& s) {
        std::erase_if(s.sessions, [](const auto& p) { return p.name == "db"; });
        s.sessions[0].hostname = "web2.example";
        s.sessions[0].identity_file = "/home/behind/.ssh/id";
    });
    ASSERT_EQ(behind.sync(kNow + 2000), std::nullopt);
    ASSERT_EQ(ahead.sync(kNow + 3000), std::nullopt);
    EXPECT_EQ(names(ahead.settings), (std::vector<std::string> {"web"}));
    web = find_session(ahead.settings, "web");
    EXPECT_EQ(web->hostname, "web2.example") << "an edit on a clock behind still wins";
    // identity_file is machine-local, so behind's value never arrives and ahead keeps its own.
    EXPECT_EQ(web->identity_file, "/home/ahead/.ssh/id");
    // ahead's ProxyCommand line never left it, so the merge keeps it in ahead's local options.
    EXPECT_EQ(web->ssh_options, "Compression yes\nProxyCommand nc %h %p");

    // Nothing new anywhere: neither computer writes, and the stamp is the file's.
    std::string before = read_text(file);
    ASSERT_EQ(behind.sync(kNow + 4000), std::nullopt);
    ASSERT_EQ(ahead.sync(kNow + 5000), std::nullopt);
    EXPECT_FALSE(behind.last.written);
    EXPECT_FALSE(ahead.last.written);
    EXPECT_EQ(read_text(file), before);
    // After a pass that did not write, the recorded stamp still matches the file, so the next
    // check sees no change.
    EXPECT_EQ(ahead.state.file_stamp, file_stamp_of(file));
    EXPECT_EQ(folder_names(shared), (std::vector<std::string> {"tarnwick-sync.json"})) << "no temporary file stays";
}

TEST_F(SyncPassTest, WrittenFileIsTheDocumentOfTheMergedSet) {
    Computer one(root / "one", shared, 0);
    one.edit([](config::Settings& s) { s.sessions.push_back(session("web", "web.example")); });
    ASSERT_EQ(one.sync(kNow), std::nullopt);
    std::string text = read_text(file);
    // The written file begins with format and then version, in fixed pretty layout.
    EXPECT_TRUE(text.starts_with("{\n  \"format\": \"tarnwick-sync\",\n  \"version\": 1,\n")) << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with("}"));
    auto parsed = parse_sync_file(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Offset 0, so the pass's now is kNow and becomes written_at.
    EXPECT_EQ(parsed->written_at, kNow);
    EXPECT_EQ(collect_file_sync_items(*parsed), collect_local_sync_items(one.settings));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read or write the sync file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SyncPassTest, UnreadableFileIsLeftAloneUnlessSyncNowMovesItAside) {
    struct Case {
        const char* bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"not json", "expected ident at line 1 column 2"},
        {R"({"format":"Tarnwick-Sync"})", "it is not a Tarnwick Terminal sync file"},
    };
    for (const Case& c : cases) {
        // Each case gets its own temporary folder, so set-aside copies from one case do not show
        // in the next.
        TempDir here;
        fs::path folder = here / "share";
        fs::create_directories(folder);
        fs::path path = here.write("share/tarnwick-sync.json", c.bytes);
        Computer one(here / "one", folder, 0);
        one.edit([](config::Settings& s) { s.sessions.push_back(session("web", "web.example")); });
        auto problem = one.sync(kNow);
        ASSERT_TRUE(problem.has_value()) << c.bytes;
        EXPECT_EQ(*problem, "The sync file " + path.string() + " could not be read (" + c.error +
                                "). Local settings were not changed. Sync Now replaces it and keeps a copy.");
        // Without Sync Now, the unreadable file keeps its bytes and the local settings keep the
        // new session.
        EXPECT_EQ(read_text(path), c.bytes);
        EXPECT_EQ(names(one.settings), (std::vector<std::string> {"web"}));

        // Two Sync Nows within one second: each keeps its own copy, none replaces the other.
        ASSERT_EQ(one.sync(kNow, true), std::nullopt) << c.bytes;
        EXPECT_TRUE(parse_sync_file(read_text(path)).has_value());
        here.write("share/tarnwick-sync.json", "second broken");
        // kNow is a whole second, so kNow + 400 falls in the same second and gives the same stamp
        // text.
        ASSERT_EQ(one.sync(kNow + 400, true), std::nullopt);
        std::string aside = "tarnwick-sync.json.bad-" + local_time_stamp_text(kNow);
        // The second set-aside file in that second gets the suffix "-2" instead of replacing the
        // first.
        EXPECT_EQ(folder_names(folder), (std::vector<std::string> {"tarnwick-sync.json", aside, aside + "-2"}));
        EXPECT_EQ(read_text(folder / aside), c.bytes);
        EXPECT_EQ(read_text(folder / (aside + "-2")), "second broken");
    }
}

// Whatever sits at the sync file's name, the pass ends with the text at once: it neither waits
// for a writer nor reads without end. (CI runs as root, so a folder stands for a file that may
// not be read.)
TEST_F(SyncPassTest, FileThatCannotBeReadEndsThePassWithTheText) {
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
        const char* error;
    };
    // The cases are a folder, a FIFO (which would block a plain open for reading), a symlink to an
    // endless device, and a file one byte over the size limit.
    const std::vector<Case> cases = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)"},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Not a regular file"},
        {"/dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "Not a regular file"},
        {"file above 256 MiB",
         [](const fs::path& p) {
             int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
             ASSERT_GE(fd, 0);
             // 256 << 20 is 268,435,456 bytes, so the file is 268,435,457 bytes long. ftruncate
             // extends it without writing any data.
             ASSERT_EQ(::ftruncate(fd, (off_t {256} << 20) + 1), 0);
             ::close(fd);
         },
         "File too large (os error 27)"},
    };
    for (const Case& c : cases) {
        // With or without Sync Now, the message is the same and nothing is written, so these files
        // are never moved aside.
        for (bool sync_now : {false, true}) {
            TempDir here;
            fs::path folder = here / "share";
            fs::create_directories(folder);
            c.make(folder / "tarnwick-sync.json");
            Computer one(here / "one", folder, 0);
            auto problem = one.sync(kNow, sync_now);
            EXPECT_EQ(problem, "Could not read " + (folder / "tarnwick-sync.json").string() + ": " + c.error)
                << c.what << (sync_now ? " with Sync Now" : "");
            EXPECT_FALSE(one.last.written);
        }
    }
}

TEST_F(SyncPassTest, ConflictCopiesAreMergedAndRemovedBrokenOnesStay) {
    Computer one(root / "one", shared, 0);
    Computer two(root / "two", shared, 0);
    one.edit([](config::Settings& s) { s.sessions.push_back(session("web", "web.example")); });
    ASSERT_EQ(one.sync(kNow), std::nullopt);
    // What a file syncer makes of a conflicting write by the second computer.
    two.edit([](config::Settings& s) { s.sessions.push_back(session("mail", "mail.example")); });
    ASSERT_EQ(two.sync(kNow + 10), std::nullopt);
    // The odd name and upper-case extension model a file syncer's conflict copy holding two's
    // write, while the sync file itself is gone.
    fs::rename(file, shared / "tarnwick-sync (conflicted copy).JSON");
    // Named like a copy but holding settings, not a sync file, so it is neither merged nor
    // removed.
    fs::copy_file(root / "one" / "settings.json", shared / "tarnwick-sync-laptop.json");  // no sync file
    ASSERT_EQ(one.sync(kNow + 20), std::nullopt);
    EXPECT_TRUE(one.last.written);
    EXPECT_EQ(names(one.settings), (std::vector<std::string> {"mail", "web"}));
    EXPECT_EQ(folder_names(shared), (std::vector<std::string> {"tarnwick-sync-laptop.json", "tarnwick-sync.json"}));

    // A copy equal to the file still makes a write, so that the copy can go.
    fs::copy_file(file, shared / "tarnwick-sync-2.json");
    ASSERT_EQ(one.sync(kNow + 30), std::nullopt);
    EXPECT_TRUE(one.last.written);
    EXPECT_FALSE(fs::exists(shared / "tarnwick-sync-2.json"));
}

TEST_F(SyncPassTest, AtMostSixtyFourCopiesAPass) {
    Computer one(root / "one", shared, 0);
    ASSERT_EQ(one.sync(kNow), std::nullopt);
    std::string text = read_text(file);
    // 65 copies named 000 to 064, each holding the current file's text.
    for (int i = 0; i < 65; ++i) std::ofstream(shared / fmt::format("tarnwick-sync-{:03}.json", i)) << text;
    ASSERT_EQ(one.sync(kNow + 1), std::nullopt);
    // Only 64 copies are taken in one pass. 064, last in sort order, is left for the next pass.
    EXPECT_EQ(folder_names(shared), (std::vector<std::string> {"tarnwick-sync-064.json", "tarnwick-sync.json"}));
    ASSERT_EQ(one.sync(kNow + 2), std::nullopt);
    EXPECT_EQ(folder_names(shared), (std::vector<std::string> {"tarnwick-sync.json"}));
}

// Another computer writes between our read and our rename: its file is merged, not replaced.
TEST_F(SyncPassTest, WriterBetweenReadAndRenameLosesNothing) {
    for (PassStep step : {PassStep::TempWritten, PassStep::Renamed}) {
        TempDir here;
        fs::path folder = here / "share";
        fs::create_directories(folder);
        Computer one(here / "one", folder, 0);
        Computer two(here / "two", folder, 0);
        one.edit([](config::Settings& s) { s.sessions.push_back(session("web", "web.example")); });
        two.edit([](config::Settings& s) { s.sessions.push_back(session("mail", "mail.example")); });
        // The hook fires again on each attempt of the pass, so once keeps two to a single pass.
        bool once = false;
        auto problem = one.sync(kNow, false, [&](PassStep at) {
            if (at != step || once) return;
            once = true;
            // two runs a full pass, load to save, while one is stopped partway through its own.
            ASSERT_EQ(two.sync(kNow + 5), std::nullopt);
        });
        ASSERT_EQ(problem, std::nullopt);
        EXPECT_TRUE(once);
        EXPECT_EQ(names(one.settings), (std::vector<std::string> {"mail", "web"}));
        auto parsed = parse_sync_file(read_text(folder / "tarnwick-sync.json"));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->sessions.size(), 2u);
        // Neither computer leaves a temporary file behind.
        EXPECT_EQ(folder_names(folder), (std::vector<std::string> {"tarnwick-sync.json"}));
    }
}

// A writer that gets in before every rename: after three attempts the pass gives up quietly,
// having written nothing over anyone.
TEST_F(SyncPassTest, EndlessWriterBeforeTheRenameIsNeverOverwritten) {
    Computer one(root / "one", shared, 0);
    one.edit([](config::Settings& s) { s.sessions.push_back(session("web", "web.example")); });
    int writes = 0;
    std::string theirs;
    auto problem = one.sync(kNow, false, [&](PassStep at) {
        // A new foreign file appears after each temporary write, before each rename.
        if (at != PassStep::TempWritten) return;
        ++writes;
        // The doubled braces print as literal braces. The changing written_at makes each foreign
        // file differ from the one before.
        theirs = fmt::format(R"({{"format":"tarnwick-sync","written_at":{}}})", writes);
        std::ofstream(file) << theirs;
    });
    EXPECT_EQ(problem, std::nullopt);
    // One foreign write for each of the three attempts.
    EXPECT_EQ(writes, 3);
    EXPECT_FALSE(one.last.written);
    // The last foreign file is left in place, not overwritten.
    EXPECT_EQ(read_text(file), theirs);
    EXPECT_NE(one.state.file_stamp, file_stamp_of(file)) << "the next due check must see the change";
    EXPECT_EQ(folder_names(shared), (std::vector<std::string> {"tarnwick-sync.json"}));
}

// A copy rewritten after it was read holds changes that were not merged: it stays. So do all
// copies while our write is not the one that stayed.
TEST_F(SyncPassTest, CopiesGoOnlyWhenOurWriteStayedAndTheyAreAsRead) {
    Computer one(root / "one", shared, 0);
    Computer two(root / "two", shared, 0);
    two.edit([](config::Settings& s) { s.sessions.push_back(session("mail", "mail.example")); });
    ASSERT_EQ(two.sync(kNow), std::nullopt);
    fs::rename(file, shared / "tarnwick-sync-a.json");
    fs::copy_file(shared / "tarnwick-sync-a.json", shared / "tarnwick-sync-b.json");
    auto problem = one.sync(kNow + 1, false, [&](PassStep at) {
        // After our rename, b is rewritten with our file's text, so it differs from what was read
        // and stays. a was unchanged and is removed.
        if (at == PassStep::Renamed) std::ofstream(shared / "tarnwick-sync-b.json") << read_text(file);
    });
    ASSERT_EQ(problem, std::nullopt);
    EXPECT_EQ(folder_names(shared), (std::vector<std::string> {"tarnwick-sync-b.json", "tarnwick-sync.json"}));

    // Every rename is followed by another writer's file: no attempt's read-back matches.
    int writes = 0;
    problem = one.sync(kNow + 2, false, [&](PassStep at) {
        // Each rename is followed by a foreign file, so the read-back never matches. The rename
        // still happened, so written is true.
        if (at == PassStep::Renamed) std::ofstream(file) << fmt::format(R"({{"format":"tarnwick-sync","written_at":{}}})", ++writes);
    });
    ASSERT_EQ(problem, std::nullopt);
    EXPECT_EQ(writes, 3);
    EXPECT_TRUE(one.last.written);
    // While our write was not the one that stayed, b is kept.
    EXPECT_TRUE(fs::exists(shared / "tarnwick-sync-b.json"));
}

// A computer killed at random moments of its passes (after a random number of its steps) never
// leaves a sync file that does not parse, and the temporary files it leaves are never merged.
TEST_F(SyncPassTest, KilledAtRandomMomentsTheFileStillParses) {
    Computer one(root / "one", shared, 0);
    one.edit([](config::Settings& s) {
        // Twenty sessions, s00 to s19, give the file enough size to be cut partway through a
        // write.
        for (int i = 0; i < 20; ++i) s.sessions.push_back(session(fmt::format("s{:02}", i), "host.example"));
    });
    ASSERT_EQ(one.sync(kNow), std::nullopt);
    // A fixed seed, so every run kills the child at the same step counts.
    std::mt19937 random(46);
    for (int round = 0; round < 50; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The child runs passes on its own copy of one. The parent only watches the file and the
        // pipe.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            auto tick = [&] {
                // _exit leaves the child without running the forked copy's destructors or the test
                // framework's exit handlers.
                if (::write(fds[1], "x", 1) != 1) ::_exit(1);
            };
            for (std::uint64_t n = 1;; ++n) {
                // A hostname changes on every pass, so each pass has something new to write.
                one.settings.sessions[n % 20].hostname = fmt::format("h{}.example", n);
                record_local_changes(one.state, one.settings, kNow + n);
                SyncPass pass {file, shared, false, kNow + n, false, 0, [&](PassStep) { tick(); }};
                sync_pass(pass, one.settings, one.state);
                // One byte for every step of the pass and one when the pass ends, so the parent
                // can count progress.
                tick();
            }
        }
        ::close(fds[1]);
        // The child keeps running after each byte it writes, so the kill lands some time after
        // that step, not exactly on it.
        int steps = std::uniform_int_distribution<int>(1, 16)(random);
        char c;
        // A short read means the child exited, which it does only when its write to the pipe
        // fails.
        for (int i = 0; i < steps; ++i) ASSERT_EQ(::read(fds[0], &c, 1), 1) << "the syncing child ended early";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        // Whatever moment the kill hits, the file at the sync name still parses and still holds
        // all twenty sessions.
        auto parsed = parse_sync_file(read_text(file));
        ASSERT_TRUE(parsed.has_value()) << "round " << round << ": " << parsed.error();
        EXPECT_EQ(parsed->sessions.size(), 20u) << "round " << round;
    }
    EXPECT_TRUE(find_sync_file_copies(shared).empty()) << "a leftover temporary file is no conflict copy";
    Computer two(root / "two", shared, 0);
    // A new computer joining afterwards still gets all twenty sessions from the file.
    ASSERT_EQ(two.sync(kNow + 1'000'000), std::nullopt);
    EXPECT_EQ(two.settings.sessions.size(), 20u);
}

}  // namespace
}  // namespace tarnwick::sync
