// The "sync" thread: every look at the sync folder (the due check's stat and the sync itself)
// runs there, on copies of the settings and the sync state, so that a slow or hung share never
// holds the application lock or the "background" thread. The caller adopts a result only when
// the fingerprint of its live settings is unchanged since it made the copies.
#pragma once

#include "config/settings.hpp"
#include "sync/sync_driver.hpp"
#include "sync/sync_state.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::sync {

enum class SyncJobKind {
    IfDue,       // look at the file first; sync only when `sync_due` says so
    Requested,   // a save of the settings asked for a sync
    SyncNow,     // the user's Sync Now: may move an unreadable file aside
    Exit,        // the last sync before the program ends
};

struct SyncJob {
    SyncJobKind kind = SyncJobKind::Requested;
    config::Settings settings;  // a copy of the live settings
    SyncState state;            // a copy of the live sync state
    std::string fingerprint;    // `sync_state_fingerprint` of the live settings when copied
    std::chrono::steady_clock::time_point checked_at {};  // IfDue: the monotonic time of the check
};

struct SyncJobResult {
    SyncJob job;       // the settings and state as the sync left them
    bool ran = false;  // false: an IfDue job found no sync due
    std::expected<SyncOutcome, std::string> outcome = SyncOutcome {};
};

class SyncThread {
public:
    using Runner = std::function<std::expected<SyncOutcome, std::string>(SyncState&, config::Settings&, bool)>;

    // `runner` is `run_sync` but for tests, which fake it.
    explicit SyncThread(Runner runner = run_sync);
    // Never waits: a sync hung on the share keeps its thread, which ends when the sync returns.
    ~SyncThread();
    SyncThread(const SyncThread&) = delete;
    SyncThread& operator=(const SyncThread&) = delete;

    // Hands a job to the thread (started on first use); false while one is running or its
    // result has not been taken.
    bool submit(SyncJob job);
    bool busy() const;
    // The finished job's result, if there is one; never blocks.
    std::optional<SyncJobResult> poll();
    // Waits at most `limit` for the running job's result (the exit sync).
    std::optional<SyncJobResult> wait_for(std::chrono::milliseconds limit);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Takes a finished job over into the live records, holding the application lock. The due
// check's timing is always kept; a sync's settings and state only when `sync_state_fingerprint`
// of `live` still equals the job's, and then true. False: someone changed the synced or sync
// settings meanwhile, and the result is dropped (the caller syncs again); also false for a due
// check that found nothing to do (`ran` false).
bool adopt_sync_result(SyncState& live_state, config::Settings& live, SyncJobResult& result);

}  // namespace tarnwick::sync
