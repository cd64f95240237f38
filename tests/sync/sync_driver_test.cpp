// One sync as the program asks for it: folder checks, roll-back on a problem, the due check,
// the status line and the fingerprint.
#include "support/fixtures.hpp"
#include "sync/local_changes.hpp"
#include "sync/sync_driver.hpp"
#include "sync/sync_file.hpp"
#include "sync/sync_folder.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnwick::sync {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::TempDir;

constexpr std::uint64_t kNow = 1'700'000'000'000;
// The wall-clock instant matching kNow is passed separately to run_sync_at; on success it ends up
// in state.last_sync.
const std::chrono::system_clock::time_point kWall {std::chrono::milliseconds(kNow)};

config::SessionProfile session(std::string name) {
    config::SessionProfile p = config::default_profile();
    p.name = std::move(name);
    p.hostname = "host.example";
    return p;
}

// One computer: its own temporary sync folder, a state, and settings.
struct Here {
    TempDir dir;
    SyncState state;
    config::Settings settings;
    Here() {
        // The folder is given with spaces around it, and syncs with it succeed. Recording at
        // construction takes the first snapshot, so sessions added later count as local changes.
        settings.sync = {true, "  " + dir.path().string() + " "};
        record_local_changes(state, settings, kNow);
    }
    fs::path file() const { return dir / "tarnwick-sync.json"; }
};

TEST(RunSync, FolderProblemsChangeNothing) {
    TempDir dir;
    fs::path not_a_folder = dir.write("plain", "x");
    struct Case {
        std::string folder;
        std::string problem;
    };
    // A blank folder, a plain file and a missing path each give their own message, and that
    // message is kept in state.problem.
    const std::vector<Case> cases = {
        {"   ", "Choose a sync folder."},
        {not_a_folder.string(), "The sync folder " + not_a_folder.string() + " was not found."},
        {(dir / "missing").string(), "The sync folder " + (dir / "missing").string() + " was not found."},
    };
    for (const Case& c : cases) {
        SyncState state;
        config::Settings settings;
        settings.sync = {true, c.folder};
        settings.sessions = {session("web")};
        config::Settings before = settings;
        // With a blank folder, sync_due never reports a sync as due.
        if (c.folder == "   ") EXPECT_FALSE(sync_due(state, settings, std::chrono::steady_clock::now()));
        auto result = run_sync_at(state, settings, true, kNow, kWall);
        ASSERT_FALSE(result.has_value()) << c.folder;
        EXPECT_EQ(result.error(), c.problem);
        EXPECT_EQ(state.problem, c.problem);
        EXPECT_EQ(settings, before) << "no local changes recorded: " << c.folder;
    }
}

TEST(RunSync, ProblemNoticeIsOncePerTextAndASuccessResetsIt) {
    Here h;
    // Text that is not JSON fails, and problem_notified stays false; setting it is the caller's
    // job once the notice is shown.
    std::ofstream(h.file()) << "broken";
    auto first = run_sync_at(h.state, h.settings, false, kNow, kWall);
    ASSERT_FALSE(first.has_value());
    EXPECT_FALSE(h.state.problem_notified);
    h.state.problem_notified = true;  // the caller showed the notice
    EXPECT_FALSE(run_sync_at(h.state, h.settings, false, kNow, kWall).has_value());
    EXPECT_TRUE(h.state.problem_notified) << "the same problem again: no second notice";
    // "{}" is valid JSON but not a valid sync file, so it gives a different error, and the notice
    // flag is cleared.
    std::ofstream(h.file()) << "{}";
    auto other = run_sync_at(h.state, h.settings, false, kNow, kWall);
    ASSERT_FALSE(other.has_value());
    EXPECT_NE(other.error(), first.error());
    EXPECT_FALSE(h.state.problem_notified) << "a different problem is told again";
    EXPECT_EQ(sync_status_text(h.state), "Problem: " + other.error());
    // A failed pass still records the file's current stamp.
    EXPECT_EQ(h.state.file_stamp, file_stamp_of(h.file()));

    h.state.problem_notified = true;
    fs::remove(h.file());
    // With the file gone the pass writes a new one, clears the problem and the notice flag, and
    // records kWall as the last sync.
    auto ok = run_sync_at(h.state, h.settings, false, kNow, kWall);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_TRUE(ok->written);
    EXPECT_EQ(h.state.problem, std::nullopt);
    EXPECT_FALSE(h.state.problem_notified);
    EXPECT_EQ(h.state.last_sync, kWall);
}

// The write fails after the merge took the other computer's items in: those leave again, the
// local edit stays stamped and recorded.
TEST(RunSync, PassFailingAfterTheMergeRollsTheMergeBack) {
    Here h;
    // `other` writes "db" to the shared file first, so h's pass merges it in before the hook
    // removes the whole folder.
    Here other;
    other.settings.sync = h.settings.sync;
    other.settings.sessions = {session("db")};
    ASSERT_TRUE(run_sync_at(other.state, other.settings, false, kNow, kWall).has_value());

    h.settings.sessions = {session("web")};
    // The hook runs at TempWritten, after the merge and the temporary file and before the final
    // write, so the failure happens late in the pass.
    auto result = run_sync_at(h.state, h.settings, false, kNow + 5, kWall, [&](PassStep step) {
        if (step == PassStep::TempWritten) fs::remove_all(h.dir.path());
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "Could not write " + h.file().string() + ": No such file or directory (os error 2)");
    ASSERT_EQ(h.settings.sessions.size(), 1u);
    EXPECT_EQ(h.settings.sessions[0].name, "web");
    EXPECT_EQ(h.settings.sessions[0].modified, kNow + 5) << "the local change stays recorded";
    EXPECT_TRUE(h.state.snapshot.contains("s:" + h.settings.sessions[0].uid));
    // The snapshot holds h's own "web" entry and nothing of "db", with two entries in all.
    EXPECT_EQ(h.state.snapshot.size(), 2u) << "nothing of the merged session in the snapshot";
    EXPECT_EQ(h.state.file_stamp, std::nullopt);
    fs::create_directories(h.dir.path());  // for the folder's own clean-up
}

// `changed` reports whether this computer's synced settings moved, and `written` whether it
// rewrote the file.
TEST(RunSync, ChangedTellsWhetherTheSyncedSettingsMoved) {
    Here one;
    Here two;
    two.settings.sync = one.settings.sync;
    one.settings.sessions = {session("web")};
    auto first = run_sync_at(one.state, one.settings, false, kNow, kWall);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(first->written);
    EXPECT_TRUE(first->changed) << "the new session was stamped";
    // `two` takes in "web" (changed) but has nothing to add, so it does not write.
    auto second = run_sync_at(two.state, two.settings, false, kNow + 1, kWall);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->changed);
    EXPECT_FALSE(second->written);
    // `one` syncing again finds nothing new: no change, no write and nothing skipped.
    auto third = run_sync_at(one.state, one.settings, false, kNow + 2, kWall);
    ASSERT_TRUE(third.has_value());
    EXPECT_FALSE(third->changed);
    EXPECT_FALSE(third->written);
    EXPECT_EQ(third->skipped, 0u);
}

TEST(SyncDue, LooksEveryThreeSecondsAndSyncsOnChangeOrAfterThirty) {
    Here h;
    ASSERT_TRUE(run_sync_at(h.state, h.settings, false, kNow, kWall).has_value());
    // Steady-clock times start an hour past that clock's epoch; each step adds its offset to this.
    const auto t0 = std::chrono::steady_clock::time_point {} + std::chrono::hours(1);
    struct Step {
        seconds at;
        bool due;
        void (*before)(Here&);
    };
    const std::vector<Step> steps = {
        {seconds(0), true, nullptr},
        {seconds(1), false, nullptr},
        {seconds(3), false, nullptr},  // file as stamped
        {seconds(4), false, [](Here& h) { std::ofstream(h.file(), std::ios::app) << " "; }},  // too soon to look
        {seconds(6), true, nullptr},   // the file changed since the stamp
        {seconds(9), false, nullptr},
        {seconds(36), true, nullptr},  // 30 s since the last yes
        {seconds(40), true, [](Here& h) { h.state.file_stamp.reset(); }},  // nothing known of the file
        {seconds(50), false, [](Here& h) { h.settings.sync.enabled = false; }},
    };
    // A step's `before` edit runs first, so the check sees the new file or settings state.
    for (const Step& s : steps) {
        if (s.before) s.before(h);
        bool due = sync_due(h.state, h.settings, t0 + s.at);
        EXPECT_EQ(due, s.due) << "at " << s.at.count() << " s";
        // The sync that a yes starts renews the stamp.
        if (due) ASSERT_TRUE(run_sync_at(h.state, h.settings, false, kNow + 1, kWall).has_value());
    }
}

TEST(SyncStatus, TextForEachState) {
    // mktime reads the fields as local time, matching the local-time text; tm_mon 2 is March, and
    // tm_isdst = -1 lets mktime choose daylight saving.
    std::tm tm {};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 3;
    tm.tm_isdst = -1;
    auto last = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    SyncState state;
    EXPECT_EQ(sync_status_text(state), "Not synced yet.");
    state.last_sync = last;
    EXPECT_EQ(sync_status_text(state), "Last sync: 2025-03-07 09:05:03");
    state.problem = "Choose a sync folder.";
    EXPECT_EQ(sync_status_text(state), "Last sync: 2025-03-07 09:05:03. Problem: Choose a sync folder.");
    state.last_sync.reset();
    // With no last sync, only the problem is shown.
    EXPECT_EQ(sync_status_text(state), "Problem: Choose a sync folder.");
}

// Synced data and the sync settings move the fingerprint, including machine-local session options
// and tombstones, but display-only settings do not.
TEST(SyncFingerprint, MovesWithSyncedAndSyncSettingsOnly) {
    config::Settings base;
    base.sessions = {session("web")};
    const std::string before = sync_state_fingerprint(base);
    struct Case {
        const char* what;
        void (*edit)(config::Settings&);
        bool moves;
    };
    const std::vector<Case> cases = {
        {"machine-local option", [](config::Settings& s) { s.sessions[0].identity_file = "/k"; }, true},
        {"tombstone", [](config::Settings& s) { s.tombstones.push_back({std::string(32, 'a'), "session", 1}); }, true},
        {"global button bar", [](config::Settings& s) { s.global_button_bar = "main"; }, true},
        {"sync folder", [](config::Settings& s) { s.sync.folder = "/elsewhere"; }, true},
        {"sync switched on", [](config::Settings& s) { s.sync.enabled = true; }, true},
        {"toolbar shown", [](config::Settings& s) { s.show_toolbar = !s.show_toolbar; }, false},
        {"last script", [](config::Settings& s) { s.last_script = "x.lua"; }, false},
    };
    for (const Case& c : cases) {
        config::Settings edited = base;
        c.edit(edited);
        EXPECT_EQ(sync_state_fingerprint(edited) != before, c.moves) << c.what;
    }

    config::Settings live = base;
    live.show_toolbar = false;
    live.next_id = 40;
    config::Settings merged = base;
    merged.sessions.push_back(session("mail"));
    merged.next_id = 7;
    // apply_synced_settings takes the merged sessions but keeps live's next_id (40, not 7) and its
    // show_toolbar.
    apply_synced_settings(live, merged);
    EXPECT_EQ(live.sessions.size(), 2u);
    EXPECT_EQ(live.next_id, 40u);
    EXPECT_FALSE(live.show_toolbar);
}

}  // namespace
}  // namespace tarnwick::sync
