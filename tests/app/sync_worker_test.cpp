// The sync folder as the running application drives it: jobs on the sync thread, results taken
// over only while nobody changed the settings, Sync Now under Global Options, notices, and the
// exit sync. Most tests fake the runner to hold a sync at will; those on a real folder say so.
#include "app/application.hpp"
#include "app/dialogs/global_options.hpp"
#include "app/session_actions.hpp"
#include "app/sync_worker.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using testing::RecordingToolkit;
using testing::TempDir;
using testing::wait_until;

// Default profile with the given name and a fixed host name.
config::SessionProfile session(std::string name) {
    config::SessionProfile p = config::default_profile();
    p.name = std::move(name);
    p.hostname = "host.example";
    return p;
}

// A runner that stands in for the folder: each call waits while the gate is shut, records what
// it was given and adds the session "from-folder" as another computer's merge would.
struct FakeFolder {
    std::mutex mutex;
    std::condition_variable opened;
    // While true, each runner call blocks after recording itself; set_shut(false) releases it.
    bool shut = false;
    struct Call {
        bool sync_now;
        std::vector<std::string> names;
    };
    std::vector<Call> calls;
    // When set, every call fails with this text instead of merging.
    std::optional<std::string> problem;
    std::uint64_t skipped = 0;
    // Cleared while the application starts, so the first sync adds nothing.
    bool adds = true;  // the other computer's session is in the folder

    // The call is recorded before the wait, so a test can see that a sync has started while the
    // gate holds it. A problem resets problem_notified only when its text differs from the last
    // one. On success the problem is cleared, the sync is stamped, and "from-folder" is added
    // once, when it is not already in the snapshot; both outcome flags are true only then.
    sync::SyncThread::Runner runner() {
        return [this](sync::SyncState& state, config::Settings& settings, bool sync_now)
                   -> std::expected<sync::SyncOutcome, std::string> {
            std::unique_lock lock(mutex);
            std::vector<std::string> names;
            for (const auto& s : settings.sessions) names.push_back(s.name);
            calls.push_back({sync_now, names});
            // The wait releases the mutex while blocked, so set_shut and the counters stay usable
            // from the test thread.
            opened.wait(lock, [&] { return !shut; });
            if (problem) {
                if (state.problem != problem) state.problem_notified = false;
                state.problem = problem;
                return std::unexpected(*problem);
            }
            state.problem.reset();
            state.problem_notified = false;
            state.last_sync = std::chrono::system_clock::now();
            bool there = false;
            for (const auto& s : settings.sessions) there = there || s.name == "from-folder";
            if (there || !adds) return sync::SyncOutcome{skipped, false, false};
            settings.sessions.push_back(session("from-folder"));
            return sync::SyncOutcome{skipped, true, true};
        };
    }
    // Each accessor takes the folder's mutex, because the runner reads and writes these members on
    // the sync thread.
    void set_problem(std::string text) {
        std::lock_guard lock(mutex);
        problem = std::move(text);
    }
    void forget_calls() {
        std::lock_guard lock(mutex);
        calls.clear();
    }
    void set_shut(bool value) {
        std::lock_guard lock(mutex);
        shut = value;
        opened.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    Call call(std::size_t i) {
        std::lock_guard lock(mutex);
        return calls.at(i);
    }
};

// Runs a real Application over the fake folder, keeps a copy of each settings save, and counts the
// background passes.
struct SyncApp {
    RecordingToolkit toolkit;
    FakeFolder folder;
    std::mutex saves_mutex;
    std::vector<config::Settings> saves;
    std::atomic<std::uint64_t> passes{0};
    std::unique_ptr<Application> app;

    explicit SyncApp(std::chrono::milliseconds exit_limit = kExitSyncLimit, bool enabled = true) {
        StartOptions options;
        // The runner never reads this path; only the enabled flag matters here.
        options.settings.sync = {enabled, "/stand-in/folder"};
        options.settings.sessions = {session("mine")};
        options.run_sync = folder.runner();
        options.exit_sync_limit = exit_limit;
        options.idle_wait = 10ms;
        // Each save is copied under saves_mutex, so tests can count saves and look at the last
        // one.
        options.save_settings = [this](const config::Settings& s) -> std::expected<void, std::string> {
            std::lock_guard lock(saves_mutex);
            saves.push_back(s);
            return {};
        };
        // Atomic because the application's background pass increments it while the test thread
        // reads it.
        options.after_background_pass = [this](AppState&) { ++passes; };
        folder.adds = false;
        app = std::make_unique<Application>(std::move(options), toolkit);
        // The first automatic sync runs at start (no stamp is known yet); the tests begin after it.
        if (enabled)
            EXPECT_TRUE(wait_until([&] {
                bool running = true;
                app->with_state([&](AppState& s) { running = s.sync_worker.running.has_value(); });
                // Waits until the startup sync was called once and the worker no longer holds a
                // running job.
                return folder.count() == 1 && !running;
            }));
        // Calls are forgotten so each test counts from zero; adds is set under the folder mutex
        // because the runner reads it.
        folder.forget_calls();
        std::lock_guard lock(folder.mutex);
        folder.adds = true;
    }
    ~SyncApp() {
        // The gate is opened first, so a held runner can return and shutdown does not wait on it.
        folder.set_shut(false);
        app->shutdown();
    }
    template <class F>
    auto read(F body) {
        // out is default-constructed, so body must return a default-constructible type, copied out
        // of the state.
        decltype(body(std::declval<AppState&>())) out{};
        app->with_state([&](AppState& state) { out = body(state); });
        return out;
    }
    void passes_go_by(std::uint64_t n = 5) {
        // Counts from the current value: with passes at 12, the default n of 5 waits until 17.
        std::uint64_t until = passes + n;
        ASSERT_TRUE(wait_until([&] { return passes >= until; }));
    }
    std::size_t save_count() {
        std::lock_guard lock(saves_mutex);
        return saves.size();
    }
    std::vector<std::string> names() {
        return read([](AppState& s) {
            std::vector<std::string> out;
            for (const auto& p : s.settings.sessions) out.push_back(p.name);
            return out;
        });
    }
    // An empty string stands for no visible status.
    std::string status() { return read([](AppState& s) { return visible_status(s).value_or(""); }); }
};

void rename_first_session(AppState& state, const std::string& name) {
    state.settings.sessions[0].name = name;
    // Persisting the edit also requests a sync, as the tests below show.
    persist_settings(state);
}

// The first sync is held with the "mine-1" snapshot while the name changes again; its result is
// dropped and a second sync runs on "mine-2", so only one "from-folder" ends up in the list.
TEST(SyncWorker, AnEditWhileASyncRunsDropsItsResultAndSyncsAgainWithTheEdit) {
    SyncApp app;
    app.folder.set_shut(true);
    app.app->with_state([](AppState& s) { rename_first_session(s, "mine-1"); });
    ASSERT_TRUE(wait_until([&] { return app.folder.count() == 1; }));
    app.app->with_state([](AppState& s) { rename_first_session(s, "mine-2"); });
    app.folder.set_shut(false);
    ASSERT_TRUE(wait_until([&] { return app.folder.count() >= 2; }));
    EXPECT_EQ(app.folder.call(0).names, std::vector<std::string>{"mine-1"});
    EXPECT_EQ(app.folder.call(1).names, std::vector<std::string>{"mine-2"});
    ASSERT_TRUE(wait_until([&] { return app.names().size() == 2; }));
    EXPECT_EQ(app.names(), (std::vector<std::string>{"mine-2", "from-folder"}));
    EXPECT_EQ(app.status(), kSyncUpdatedNotice);
    // The merged result was saved, not just shown.
    ASSERT_TRUE(wait_until([&] { return app.save_count() >= 3; }));
    std::lock_guard lock(app.saves_mutex);
    EXPECT_EQ(app.saves.back().sessions.size(), 2u);
}

// While Global Options is open, a requested automatic sync does not run over five passes, but Sync
// Now does, flagged as such and shown as syncing while the gate holds it.
TEST(SyncWorker, GlobalOptionsHoldsAutomaticSyncsButNotSyncNow) {
    SyncApp app;
    app.app->with_state([](AppState& s) {
        open_global_options(s);
        s.sync_requested = true;
    });
    app.passes_go_by();
    EXPECT_EQ(app.folder.count(), 0u);
    app.folder.set_shut(true);
    app.app->with_state([](AppState& s) { request_sync_now(s); });
    ASSERT_TRUE(wait_until([&] { return app.folder.count() == 1; }));
    EXPECT_TRUE(app.folder.call(0).sync_now);
    EXPECT_EQ(app.read([](AppState& s) { return sync_status_line(s); }), kSyncingText);
    app.folder.set_shut(false);
    ASSERT_TRUE(wait_until([&] { return app.status() == "Synced"; }));
    EXPECT_TRUE(app.read([](AppState& s) { return sync_status_line(s).starts_with("Last sync: "); }));
    app.passes_go_by();
    EXPECT_EQ(app.folder.count(), 1u);  // the save's own request still waits for the window
    // Applying the dialog lets the held automatic request through as a second call that is not a
    // Sync Now.
    app.app->with_state([](AppState& s) { apply_global_options(s, false, false, false); });
    ASSERT_TRUE(wait_until([&] { return app.folder.count() == 2; }));
    EXPECT_FALSE(app.folder.call(1).sync_now);
}

// The hostname changes while the first Sync Now is held; that result is dropped and a second Sync
// Now runs with the edit, which survives next to the merged session.
TEST(SyncWorker, ASyncNowWhoseSettingsMovedRunsAgainAndReportsOnce) {
    SyncApp app;
    app.folder.set_shut(true);
    app.app->with_state([](AppState& s) { request_sync_now(s); });
    ASSERT_TRUE(wait_until([&] { return app.folder.count() == 1; }));
    app.app->with_state([](AppState& s) { s.settings.sessions[0].hostname = "typed.example"; });
    app.folder.set_shut(false);
    ASSERT_TRUE(wait_until([&] { return app.folder.count() == 2 && app.status() == "Synced"; }));
    EXPECT_TRUE(app.folder.call(1).sync_now);
    EXPECT_EQ(app.read([](AppState& s) { return s.settings.sessions[0].hostname; }), "typed.example");
    EXPECT_EQ(app.names(), (std::vector<std::string>{"mine", "from-folder"}));
}

// The first failure shows the notice and a red line; the same text again stays silent; a new text
// is announced again.
TEST(SyncWorker, AProblemIsAnnouncedOncePerTextAndAgainAfterItChanges) {
    SyncApp app;
    app.folder.set_problem("The sync folder /x was not found.");
    // While the problem lasts the automatic syncs go on every 3 s as well; each counts.
    auto sync_once = [&] {
        const std::size_t before = app.folder.count();
        app.app->with_state([](AppState& s) {
            // The status is cleared first, so each check sees only what that sync set.
            set_status(s, "", 0s);
            s.sync_requested = true;
        });
        ASSERT_TRUE(wait_until([&] { return app.folder.count() > before; }));
        app.passes_go_by();
    };
    sync_once();
    EXPECT_EQ(app.status(), kSyncProblemNotice);
    EXPECT_TRUE(app.read([](AppState& s) { return sync_status_is_problem(s); }));
    sync_once();
    EXPECT_EQ(app.status(), "");
    app.folder.set_problem("Could not write the sync file: No space left on device");
    sync_once();
    EXPECT_EQ(app.status(), kSyncProblemNotice);
    EXPECT_TRUE(app.read([](AppState& s) { return sync_status_line(s); })
                    .ends_with(". Problem: Could not write the sync file: No space left on device"));
}

TEST(SyncWorker, AHungSyncLeavesFramesAndBackgroundPassesGoingAndExitStillSaves) {
    // A 300 ms exit limit with the gate never opened stands for a folder that hangs.
    SyncApp app(300ms);
    app.folder.set_shut(true);
    app.app->with_state([](AppState& s) { s.sync_requested = true; });
    ASSERT_TRUE(wait_until([&] { return app.folder.count() == 1; }));
    // Background passes serve tabs and the API; they must go on while the folder hangs.
    app.passes_go_by(20);
    // Each with_state call still gets the state while the sync thread is blocked.
    for (int i = 0; i < 20; ++i) app.app->with_state([](AppState& s) { ++s.frame_count; });
    app.app->with_state([](AppState& s) { rename_first_session(s, "before-exit"); });
    const auto start = std::chrono::steady_clock::now();
    // Exit must give up on the held sync within the limit and still save the renamed session.
    app.app->app_exit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    std::lock_guard lock(app.saves_mutex);
    ASSERT_FALSE(app.saves.empty());
    EXPECT_EQ(app.saves.back().sessions[0].name, "before-exit");
}

// Global Options holds the request, so the exit handler runs the only sync, on the edited name.
TEST(SyncWorker, ExitSyncsWhatWasRequestedAndSavesTheResult) {
    SyncApp app;
    app.app->with_state([](AppState& s) {
        s.dialog = Dialog::GlobalOptions;  // holds the background sync: the exit handler runs it
        s.settings.sessions[0].name = "edited";
        s.sync_requested = true;
    });
    app.app->app_exit();
    ASSERT_EQ(app.folder.count(), 1u);
    EXPECT_EQ(app.folder.call(0).names, std::vector<std::string>{"edited"});
    std::lock_guard lock(app.saves_mutex);
    ASSERT_EQ(app.saves.size(), 2u);
    // The first save happens before the runner is called, the second carries the merged two
    // sessions.
    EXPECT_EQ(app.saves[0].sessions.size(), 1u);  // saved before the folder was touched
    EXPECT_EQ(app.saves[1].sessions.size(), 2u);
}

TEST(SyncWorker, ExitWithSyncOffOrNothingRequestedLeavesTheFolderAlone) {
    for (bool enabled : {false, true}) {
        SyncApp app(kExitSyncLimit, enabled);
        app.app->with_state([](AppState& s) {
            s.dialog = Dialog::GlobalOptions;  // holds the automatic syncs
            // A request is made only when sync is off, so one run checks a request that sync off
            // ignores and the other a sync that is on with nothing requested.
            s.sync_requested = !s.settings.sync.enabled;
        });
        app.app->app_exit();
        EXPECT_EQ(app.folder.count(), 0u) << enabled;
        // The exit save happens either way.
        EXPECT_EQ(app.save_count(), 1u);
    }
}

// Without a sync runner: after a change, only the edited session gets a newer stamp than the
// loaded 1000, and erasing a loaded session leaves a tombstone with its uid.
TEST(SyncWorker, TheLoadedSettingsAreTheFirstSnapshot) {
    RecordingToolkit toolkit;
    StartOptions options;
    config::SessionProfile loaded = session("loaded");
    loaded.uid = "0123456789abcdef0123456789abcdef";
    loaded.modified = 1000;
    options.settings.sessions = {loaded, session("other")};
    options.settings.sessions[1].uid = "fedcba9876543210fedcba9876543210";
    options.settings.sessions[1].modified = 1000;
    options.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
    Application app(std::move(options), toolkit);
    app.with_state([](AppState& s) {
        s.settings.sessions[1].hostname = "changed.example";
        persist_settings(s);
        EXPECT_EQ(s.settings.sessions[0].modified, 1000u);  // untouched: keeps its stamp
        EXPECT_GT(s.settings.sessions[1].modified, 1000u);
        s.settings.sessions.erase(s.settings.sessions.begin());
        persist_settings(s);
        ASSERT_EQ(s.settings.tombstones.size(), 1u);
        EXPECT_EQ(s.settings.tombstones[0].uid, "0123456789abcdef0123456789abcdef");
    });
}

// Sync Now's report on a real temporary folder, through the real sync.
TEST(SyncNowReport, TextsForARealFolder) {
    TempDir dir;
    // Three sessions whose port is text: for i = 0 the uid is 31 zeros then 1 and the name n0,
    // with commas between items.
    std::string bad = R"({"format":"tarnwick-sync","version":1,"sessions":[)";
    for (int i = 0; i < 3; ++i)
        bad += fmt::format(R"({}{{"uid":"{:032x}","modified":5,"name":"n{}","port":"not a number"}})", i ? "," : "", i + 1, i);
    bad += "]}";
    struct Case {
        std::string name;
        std::string file;  // "" : no sync file yet
        bool write_fails;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"first sync", "", false, "Synced"},
        {"three unreadable items", bad, false, "Synced; 3 item(s) in the sync file could not be read and were skipped"},
        {"settings write fails", "", true, "Could not write settings.json: Permission denied"},
    };
    for (const Case& c : cases) {
        // The sync file is removed before each case, so each case starts from its own file.
        std::filesystem::remove_all(dir / "tarnwick-sync.json");
        if (!c.file.empty()) dir.write("tarnwick-sync.json", c.file);
        AppState state;
        state.settings.sync = {true, dir.path().string()};
        // The failure text returned here is what the status shows.
        state.services.save_settings = [&](const config::Settings&) -> std::expected<void, std::string> {
            if (c.write_fails) return std::unexpected(std::string("Could not write settings.json: Permission denied"));
            return {};
        };
        // Runs the real sync as a Sync Now on the calling thread and reports its result.
        report_sync_now(state, sync::run_sync(state.sync_state, state.settings, true));
        EXPECT_EQ(visible_status(state).value_or(""), c.status) << c.name;
        // None of these counts as a sync problem, and each stamps a last sync, the failed settings
        // write included.
        EXPECT_FALSE(sync_status_is_problem(state)) << c.name;
        EXPECT_TRUE(sync_status_line(state).starts_with("Last sync: ")) << c.name;
    }
}

TEST(SyncNowReport, AMissingFolderIsAnnouncedOnceAndShownInRed) {
    TempDir dir;
    AppState state;
    state.settings.sync = {true, (dir / "gone").string()};
    int saves = 0;
    state.services.save_settings = [&](const config::Settings&) -> std::expected<void, std::string> {
        ++saves;
        return {};
    };
    // The folder does not exist, so the report shows the notice, marks the line as a problem and
    // names the path.
    report_sync_now(state, sync::run_sync(state.sync_state, state.settings, true));
    EXPECT_EQ(visible_status(state).value_or(""), kSyncProblemNotice);
    EXPECT_TRUE(sync_status_is_problem(state));
    EXPECT_EQ(sync_status_line(state), "Problem: The sync folder " + (dir / "gone").string() + " was not found.");
    // After the status is cleared, the same problem again shows nothing, and no save was made.
    set_status(state, "", 0s);
    report_sync_now(state, sync::run_sync(state.sync_state, state.settings, true));
    EXPECT_EQ(visible_status(state).value_or(""), "");
    EXPECT_EQ(saves, 0);
    std::filesystem::create_directory(dir / "gone");
    report_sync_now(state, sync::run_sync(state.sync_state, state.settings, true));
    EXPECT_EQ(visible_status(state).value_or(""), "Synced");
    std::filesystem::remove_all(dir / "gone");
    report_sync_now(state, sync::run_sync(state.sync_state, state.settings, true));
    // The success in between re-arms the notice, so the same missing folder is announced again.
    EXPECT_EQ(visible_status(state).value_or(""), kSyncProblemNotice);  // a success in between re-arms it
    // With sync off the line says so and no longer counts as a problem, even though the last
    // problem remains.
    state.settings.sync.enabled = false;
    EXPECT_EQ(sync_status_line(state), "Sync is off.");
    EXPECT_FALSE(sync_status_is_problem(state));
}

}  // namespace
}  // namespace tarnwick::app
