// The sync folder as the application drives it: the background pass hands sync jobs to the
// "sync" thread and adopts their results, Sync Now runs there too, and the exit handler waits a
// bounded time for a last sync. The application lock is never held while the folder is used.
#pragma once

#include "sync/sync_driver.hpp"
#include "sync/sync_thread.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::app {

struct AppState;

inline constexpr const char* kSyncProblemNotice = "Sync problem: see Options > Global Options";
inline constexpr const char* kSyncUpdatedNotice = "Sessions updated from the sync folder";
inline constexpr const char* kSyncingText = "Syncing…";
inline constexpr std::chrono::seconds kExitSyncLimit{10};

// What the application keeps of the sync thread between passes.
struct SyncWorker {
    std::shared_ptr<sync::SyncThread> thread;  // made on first use, with `runner`
    sync::SyncThread::Runner runner;           // empty: sync::run_sync
    std::optional<sync::SyncJobKind> running;  // the job handed over and not yet taken back
    bool exiting = false;                      // the exit handler owns the thread now
};

// The sync thread of this state, made on first use.
sync::SyncThread& sync_thread_of(AppState& state);

// One step of the background pass, holding the lock: takes a finished sync's result over, then
// hands the thread the next job (Sync Now first; automatic syncs only while Global Options is
// closed, a due check at most every 3 s).
void pace_sync(AppState& state, std::chrono::steady_clock::time_point now);

// A Sync Now is asked for or running: Global Options shows "Syncing…".
bool sync_now_pending(const AppState& state);

// Once per problem text: the 20 s status notice that points to Global Options.
void announce_sync_problem(AppState& state);

// Writes the live settings as every save does: through the services' writer, else the store.
std::expected<void, std::string> save_live_settings(AppState& state);

}  // namespace tarnwick::app

namespace tarnwick::app {

using LockedRun = std::function<void(const std::function<void(AppState&)>&)>;
using SettingsWriter = std::function<std::expected<void, std::string>(const config::Settings&)>;

// At exit: records the local changes and saves; then, when sync is on and a sync is wanted (or
// one was running), syncs copies on the sync thread for at most `limit` and saves again when a
// result was taken over. A hung share costs at most `limit`: the settings are already saved.
void save_on_exit(const LockedRun& locked, const SettingsWriter& save, std::chrono::milliseconds limit);

}  // namespace tarnwick::app
