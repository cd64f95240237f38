/*
 * Runs sync jobs one at a time on a single worker thread, started by the first `submit` and
 * detached. A job travels from `submit` through the shared block to the worker, which calls
 * `carry_out` without holding the mutex. The worker stores the result, wakes waiters, and asks for
 * a repaint and a background wake-up. `poll` or `wait_for` takes the result and clears `running`;
 * only after that does `submit` accept another job. `adopt_sync_result` then merges the result
 * into the live records.
 */
#include "sync/sync_thread.hpp"

#include "base/hooks.hpp"
#include "base/thread.hpp"

#include <condition_variable>
#include <mutex>

namespace tarnwick::sync {

// Both the object and the worker lambda own this block through a `shared_ptr`, so it outlives a
// destroyed `SyncThread` while a hung sync is still running.
struct SyncThread::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    Runner runner;
    std::optional<SyncJob> job;
    std::optional<SyncJobResult> result;
    bool running = false;  // a job was handed over and its result not yet taken
    bool started = false;
    bool closed = false;
};

namespace {

// A not-due IfDue job comes back with `ran` false and its copies untouched; the runner's force
// flag is true only for SyncNow.
SyncJobResult carry_out(const SyncThread::Runner& runner, SyncJob job) {
    SyncJobResult result;
    if (job.kind == SyncJobKind::IfDue && !sync_due(job.state, job.settings, job.checked_at)) {
        result.job = std::move(job);
        return result;
    }
    result.ran = true;
    result.outcome = runner(job.state, job.settings, job.kind == SyncJobKind::SyncNow);
    result.job = std::move(job);
    return result;
}

}  // namespace

SyncThread::SyncThread(Runner runner) : shared_(std::make_shared<Shared>()) { shared_->runner = std::move(runner); }

// Only marks the block closed and wakes the worker; the worker exits at its next wait once no job
// is pending.
SyncThread::~SyncThread() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->changed.notify_all();
}

// `running` stays true until `poll` or `wait_for` takes the result, so a second submit fails even
// after the worker has finished.
bool SyncThread::submit(SyncJob job) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->running) return false;
    shared_->running = true;
    shared_->job = std::move(job);
    shared_->changed.notify_all();
    if (!shared_->started) {
        shared_->started = true;
        base::spawn_detached("sync", [shared = shared_] {
            std::unique_lock lock(shared->mutex);
            while (true) {
                // A job that was handed over before closing still runs, because `job` is tested
                // first on wake.
                shared->changed.wait(lock, [&] { return shared->job || shared->closed; });
                if (!shared->job) return;
                SyncJob job = std::move(*shared->job);
                shared->job.reset();
                // The runner runs unlocked, so `busy`, `poll` and the destructor never wait on a
                // slow share.
                lock.unlock();
                SyncJobResult result = carry_out(shared->runner, std::move(job));
                lock.lock();
                shared->result = std::move(result);
                shared->changed.notify_all();
                // The repaint and wake calls run outside the mutex.
                lock.unlock();
                base::request_repaint();
                base::wake_background();
                lock.lock();
            }
        });
    }
    return true;
}

bool SyncThread::busy() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running && !shared_->result;
}

std::optional<SyncJobResult> SyncThread::poll() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->result) return std::nullopt;
    std::optional<SyncJobResult> out = std::move(shared_->result);
    shared_->result.reset();
    shared_->running = false;
    return out;
}

std::optional<SyncJobResult> SyncThread::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mutex);
    // On timeout `running` stays set and the result stays stored, so a later `poll` can still take
    // it.
    if (!shared_->changed.wait_for(lock, limit, [&] { return shared_->result.has_value(); })) return std::nullopt;
    std::optional<SyncJobResult> out = std::move(shared_->result);
    shared_->result.reset();
    shared_->running = false;
    return out;
}

bool adopt_sync_result(SyncState& live_state, config::Settings& live, SyncJobResult& result) {
    // The check timing is copied before either early return, so a dropped or not-due result still
    // records it.
    live_state.last_check = result.job.state.last_check;
    live_state.last_attempt = result.job.state.last_attempt;
    if (!result.ran) return false;
    if (sync_state_fingerprint(live) != result.job.fingerprint) return false;
    apply_synced_settings(live, result.job.settings);
    live_state = std::move(result.job.state);
    return true;
}

}  // namespace tarnwick::sync
