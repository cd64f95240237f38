/*
 * Drives folder sync from the application side. Each background pass, pace_sync first takes back a
 * finished job's result from the sync thread, then hands over at most one new job: a Sync Now,
 * then a requested sync, then a due check. Every job carries copies of the settings and sync state
 * plus a fingerprint, and adopt_sync_result decides whether its result is taken over.
 * SyncWorker::running is the only record of a job in flight and is cleared as its result is taken.
 * save_on_exit sets exiting, which stops pace_sync, then drives the thread itself within a
 * deadline.
 */
#include "app/sync_worker.hpp"

#include "app/app_state.hpp"
#include "app/dialogs/global_options.hpp"
#include "app/menu_entries.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "records/settings_store.hpp"
#include "sync/local_changes.hpp"

#include <algorithm>

namespace tarnwick::app {

namespace {

// The fingerprint is taken from the live settings just before they are copied, so it describes
// exactly the copy the thread works on.
sync::SyncJob copy_job(AppState& state, sync::SyncJobKind kind, std::chrono::steady_clock::time_point now) {
    sync::SyncJob job;
    job.kind = kind;
    job.fingerprint = sync::sync_state_fingerprint(state.settings);
    job.settings = clone_settings(state.settings);
    job.state = state.sync_state;
    job.checked_at = now;
    return job;
}

void submit(AppState& state, sync::SyncJobKind kind, std::chrono::steady_clock::time_point now) {
    // The kind is recorded only when the thread accepted the job, so a refused submit leaves the
    // worker idle.
    if (sync_thread_of(state).submit(copy_job(state, kind, now))) state.sync_worker.running = kind;
}

std::uint64_t unix_ms(const AppState& state) {
    // A negative clock reading becomes 0 instead of wrapping to a huge unsigned value.
    std::int64_t ms = state.services.unix_ms_now ? state.services.unix_ms_now() : base::unix_millis_now();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A finished automatic sync: taken over only when nobody changed the synced settings meanwhile,
// else it runs again from the live ones on the next pass.
void take_background_result(AppState& state, sync::SyncJobResult& result) {
    if (!sync::adopt_sync_result(state.sync_state, state.settings, result)) {
        // Only a result that actually ran asks for a new run; otherwise sync_requested is left as
        // it was.
        if (result.ran) state.sync_requested = true;
        return;
    }
    if (!result.outcome) {
        announce_sync_problem(state);
        return;
    }
    // An adopted result that changed nothing needs neither a save nor a notice.
    if (!result.outcome->changed) return;
    note_sessions_changed(state);
    if (auto saved = save_live_settings(state); !saved) set_status(state, saved.error(), kStatusShort);
    else set_status(state, kSyncUpdatedNotice, kStatusShort);
}

// A finished Sync Now is never dropped: when the settings moved meanwhile it runs again.
void take_sync_now_result(AppState& state, sync::SyncJobResult& result) {
    if (!sync::adopt_sync_result(state.sync_state, state.settings, result)) {
        state.sync_now_requested = true;
        return;
    }
    note_sessions_changed(state);
    // Unlike the automatic path, an adopted Sync Now marks the sessions changed and is reported
    // whatever its outcome.
    report_sync_now(state, result.outcome);
}

}  // namespace

sync::SyncThread& sync_thread_of(AppState& state) {
    SyncWorker& worker = state.sync_worker;
    // The runner is read only here, so setting worker.runner after the first call does not affect
    // the thread.
    if (!worker.thread)
        worker.thread = std::make_shared<sync::SyncThread>(worker.runner ? worker.runner : sync::SyncThread::Runner(sync::run_sync));
    return *worker.thread;
}

bool sync_now_pending(const AppState& state) {
    // The two flags together cover the request from being asked for until its result is taken
    // back.
    return state.sync_now_requested || state.sync_worker.running == sync::SyncJobKind::SyncNow;
}

void announce_sync_problem(AppState& state) {
    if (!state.sync_state.problem || state.sync_state.problem_notified) return;
    state.sync_state.problem_notified = true;
    set_status(state, kSyncProblemNotice, kStatusLong);
}

std::expected<void, std::string> save_live_settings(AppState& state) {
    return state.services.save_settings ? state.services.save_settings(state.settings)
                                        : records::save_settings(state.settings);
}

void pace_sync(AppState& state, std::chrono::steady_clock::time_point now) {
    SyncWorker& worker = state.sync_worker;
    // Once the exit handler owns the thread, the background pass touches neither it nor the
    // request flags.
    if (worker.exiting) return;
    if (worker.running) {
        std::optional<sync::SyncJobResult> result = sync_thread_of(state).poll();
        // While a job is still out, nothing new is submitted and every request flag waits for a
        // later pass.
        if (!result) return;
        const sync::SyncJobKind kind = *worker.running;
        worker.running.reset();
        if (kind == sync::SyncJobKind::SyncNow) take_sync_now_result(state, *result);
        else take_background_result(state, *result);
    }
    // This comes before the enabled test, so Sync Now is handed over even while automatic sync is
    // off.
    if (state.sync_now_requested) {
        state.sync_now_requested = false;
        submit(state, sync::SyncJobKind::SyncNow, now);
        return;
    }
    if (!state.settings.sync.enabled) {
        // While sync is off, requests are dropped rather than held until it is turned on.
        state.sync_requested = false;
        return;
    }
    // With Global Options open, a requested sync keeps its flag and runs after the dialog closes.
    if (state.dialog == Dialog::GlobalOptions) return;
    if (state.sync_requested) {
        state.sync_requested = false;
        submit(state, sync::SyncJobKind::Requested, now);
        return;
    }
    // The due check looks at the file on the sync thread; copying the settings for it is kept
    // to the pace of that check (every 3 s), and a folder left blank is never looked at.
    const auto& last = state.sync_state.last_check;
    // With a 3 s interval and the last check at 10 s, a pass at 12 s returns here and one at 13 s
    // submits; a last check later than now does not block.
    if (last && now >= *last && now - *last < sync::kSyncCheckInterval) return;
    if (sync::sync_folder_of(state.settings).empty()) return;
    submit(state, sync::SyncJobKind::IfDue, now);
}

void save_on_exit(const LockedRun& locked, const SettingsWriter& save, std::chrono::milliseconds limit) {
    // One deadline serves both waits, so the running job and the exit job together take at most
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return std::max(std::chrono::milliseconds(0), rest);
    };
    std::shared_ptr<sync::SyncThread> thread;
    bool running = false, wanted = false, changed = false;
    // Takes a result over; true when it was adopted with changed settings.
    auto take = [&](sync::SyncJobResult& result) {
        locked([&](AppState& state) {
            // A rejected result that ran makes the exit job wanted, even if no request was pending
            // before.
            if (!sync::adopt_sync_result(state.sync_state, state.settings, result)) {
                wanted = wanted || result.ran;
                return;
            }
            changed = changed || (result.outcome && result.outcome->changed);
        });
    };
    locked([&](AppState& state) {
        state.sync_worker.exiting = true;
        sync::record_local_changes(state.sync_state, state.settings, unix_ms(state));
        // The window is closing: a failed write has nowhere to be shown but the log.
        if (auto saved = save(state.settings); !saved)
            base::logger("app")->warn("settings not saved at exit: {}", saved.error());
        running = state.sync_worker.running.has_value();
        wanted = state.settings.sync.enabled && state.sync_requested;
        if (running || wanted) {
            // The thread is made under the lock but kept through a shared pointer, so the waits
            // below run without the lock.
            sync_thread_of(state);
            thread = state.sync_worker.thread;
        }
    });
    if (!thread) return;
    if (running) {
        // The sync that runs now goes first: the thread takes one job at a time.
        std::optional<sync::SyncJobResult> result = thread->wait_for(left());
        // When time runs out here, no exit job is submitted and no second save follows.
        if (!result) return;
        take(*result);
    }
    bool submitted = false;
    if (wanted)
        locked([&](AppState& state) {
            // Enabled is read again under the lock, after any result from the running job was
            // adopted.
            if (state.settings.sync.enabled)
                submitted = thread->submit(copy_job(state, sync::SyncJobKind::Exit, std::chrono::steady_clock::now()));
        });
    if (submitted)
        if (std::optional<sync::SyncJobResult> result = thread->wait_for(left())) take(*result);
    // The second save happens only when an adopted result changed the settings.
    if (!changed) return;
    locked([&](AppState& state) {
        if (auto saved = save(state.settings); !saved)
            base::logger("app")->warn("settings not saved after the exit sync: {}", saved.error());
    });
}

}  // namespace tarnwick::app
