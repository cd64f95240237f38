// The "sync" thread with a faked sync: a sync that hangs on the share blocks nobody, and a
// result is taken over only while the live settings are as they were copied.
#include "support/fixtures.hpp"
#include "sync/sync_thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <string>

namespace tarnwick::sync {
namespace {

using namespace std::chrono_literals;

// Copies the default profile and changes only its name, so the sessions built here differ by name
// alone.
config::SessionProfile session(std::string name) {
    config::SessionProfile p = config::default_profile();
    p.name = std::move(name);
    return p;
}

// A sync that waits until the test lets it go, then adds a session named "merged".
struct HeldSync {
    std::mutex mutex;
    std::condition_variable cv;
    // Set only by release; the runner's wait predicate reads it under the mutex, so a release made
    // before the runner starts lets it through without blocking.
    bool released = false;
    // Counted on entry, before the wait, so a test can see a call that is still held.
    int calls = 0;
    bool last_sync_now = false;
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

// Shared with the thread, which may outlive the test's own frame.
SyncThread::Runner runner_of(std::shared_ptr<HeldSync> held) {
    // The lambda keeps its own copy of the shared_ptr, so HeldSync lives as long as the runner
    // does. cv.wait unlocks the mutex while blocked, which lets calls_of and release take it; once
    // released, the runner adds a "merged" session to the settings it was handed and clears the
    // state's problem.
    return [held](SyncState& state, config::Settings& settings, bool sync_now) -> std::expected<SyncOutcome, std::string> {
        std::unique_lock lock(held->mutex);
        ++held->calls;
        held->last_sync_now = sync_now;
        held->cv.wait(lock, [&] { return held->released; });
        settings.sessions.push_back(session("merged"));
        state.problem.reset();
        return SyncOutcome {0, true, true};
    };
}

// Takes the lock because the runner writes calls on the sync thread.
int calls_of(HeldSync& held) {
    std::lock_guard lock(held.mutex);
    return held.calls;
}

// Linux only: each entry of /proc/self/task is a thread of this process and its comm file holds
// that thread's name; true when any of them reads exactly "sync".
bool thread_named_sync_exists() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "sync") return true;
    }
    return false;
}

// Copies live and state into the job and takes live's fingerprint at this moment; the second test
// expects a later edit of live to make adopt_sync_result turn the result down.
SyncJob job_of(const config::Settings& live, const SyncState& state, SyncJobKind kind) {
    return SyncJob {kind, live, state, sync_state_fingerprint(live), {}};
}

TEST(SyncThread, HungSyncBlocksNobodyAndItsResultIsAdoptedWhileNothingMoved) {
    auto held = std::make_shared<HeldSync>();
    auto thread = std::make_unique<SyncThread>(runner_of(held));
    config::Settings live;
    live.sessions = {session("web")};
    SyncState state;
    state.problem = "old";

    ASSERT_TRUE(thread->submit(job_of(live, state, SyncJobKind::SyncNow)));
    ASSERT_TRUE(testing::wait_until([&] { return calls_of(*held) == 1; }));
    EXPECT_TRUE(held->last_sync_now);
    EXPECT_TRUE(thread_named_sync_exists());
    EXPECT_TRUE(thread->busy());
    // While the runner is held, a second job is refused and no result is ready; wait_for returns
    // empty once its 20 ms pass instead of blocking.
    EXPECT_FALSE(thread->submit(job_of(live, state, SyncJobKind::Requested))) << "one sync at a time";
    EXPECT_FALSE(thread->poll().has_value());
    EXPECT_FALSE(thread->wait_for(20ms).has_value()) << "the exit wait gives up at its limit";

    // Once released, the runner finishes and busy turns false; adopting its result takes live from
    // one session to two and clears the "old" problem, since live has not changed since submit.
    held->release();
    ASSERT_TRUE(testing::wait_until([&] { return !thread->busy(); }));
    std::optional<SyncJobResult> result = thread->poll();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ran);
    EXPECT_TRUE(adopt_sync_result(state, live, *result));
    EXPECT_EQ(live.sessions.size(), 2u);
    EXPECT_EQ(state.problem, std::nullopt);

    // A sync hung on the share does not hold up the end of its owner.
    auto hung = std::make_shared<HeldSync>();
    thread = std::make_unique<SyncThread>(runner_of(hung));
    ASSERT_TRUE(thread->submit(job_of(live, state, SyncJobKind::Exit)));
    ASSERT_TRUE(testing::wait_until([&] { return calls_of(*hung) == 1; }));
    // Destroying the thread while its runner still waits must return; release then lets that
    // runner finish on a HeldSync kept alive by its captured pointer.
    thread.reset();
    hung->release();
}

TEST(SyncThread, ResultIsDroppedWhenTheLiveSettingsMovedMeanwhile) {
    struct Case {
        const char* what;
        void (*edit)(config::Settings&);
    };
    const std::vector<Case> cases = {
        {"session edited", [](config::Settings& s) { s.sessions[0].hostname = "other"; }},
        {"sync folder changed", [](config::Settings& s) { s.sync.folder = "/elsewhere"; }},
    };
    for (const Case& c : cases) {
        auto held = std::make_shared<HeldSync>();
        // Released before the thread exists, so the runner never waits.
        held->release();
        SyncThread thread(runner_of(held));
        config::Settings live;
        live.sessions = {session("web")};
        SyncState state;
        state.problem = "kept";
        ASSERT_TRUE(thread.submit(job_of(live, state, SyncJobKind::Requested)));
        // The edit comes after submit copied live, so the result's fingerprint no longer matches
        // live.
        c.edit(live);
        auto result = thread.wait_for(30s);
        ASSERT_TRUE(result.has_value());
        // Copied after the result arrives, so the check shows that the refused adoption neither
        // adds "merged" nor changes anything else, and the problem stays "kept".
        config::Settings before = live;
        EXPECT_FALSE(adopt_sync_result(state, live, *result)) << c.what;
        EXPECT_EQ(live, before) << c.what;
        EXPECT_EQ(state.problem, "kept") << c.what;
    }
}

TEST(SyncThread, DueCheckRunsOnTheThreadAndOnlyItsTimingIsKept) {
    auto held = std::make_shared<HeldSync>();
    held->release();
    SyncThread thread(runner_of(held));
    testing::TempDir dir;
    config::Settings live;
    live.sync = {true, dir.path().string()};
    SyncState state;
    const auto t0 = std::chrono::steady_clock::time_point {} + 1h;
    state.last_check = t0;  // looked a moment ago: not due

    SyncJob job = job_of(live, state, SyncJobKind::IfDue);
    // One second after last_check counts as not due: the runner is never called, the result has
    // ran false and adopting it reports false.
    job.checked_at = t0 + 1s;
    ASSERT_TRUE(thread.submit(std::move(job)));
    auto result = thread.wait_for(30s);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ran);
    EXPECT_FALSE(adopt_sync_result(state, live, *result));
    EXPECT_EQ(calls_of(*held), 0);

    job = job_of(live, state, SyncJobKind::IfDue);
    job.checked_at = t0 + 5s;  // no stamp known: due
    ASSERT_TRUE(thread.submit(std::move(job)));
    result = thread.wait_for(30s);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ran);
    EXPECT_EQ(calls_of(*held), 1);
    EXPECT_FALSE(held->last_sync_now);
    // The due run passed sync_now false, and adopting it stores the job's checked_at, t0 + 5 s, as
    // both last_check and last_attempt.
    EXPECT_TRUE(adopt_sync_result(state, live, *result));
    EXPECT_EQ(state.last_check, t0 + 5s);
    EXPECT_EQ(state.last_attempt, t0 + 5s);
}

}  // namespace
}  // namespace tarnwick::sync
