// One sync with the folder as the rest of the program asks for it: the folder checks, the local
// changes, the pass and the roll-back on a problem; when a sync is due on its own; the status
// line; and the fingerprint that lets a sync run on copies without the application lock.
#pragma once

#include "config/settings.hpp"
#include "sync/sync_pass.hpp"
#include "sync/sync_state.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace tarnwick::sync {

inline constexpr std::chrono::seconds kSyncCheckInterval {3};
inline constexpr std::chrono::seconds kSyncForceInterval {30};

struct SyncOutcome {
    std::uint64_t skipped = 0;  // items of the file that could not become local records
    bool changed = false;  // the synced settings differ from before the sync
    bool written = false;  // the sync file was written
};

// Runs a sync of `settings` with the sync folder now; on a problem the settings are as before
// the pass (local changes recorded) and the problem is kept in `state`.
std::expected<SyncOutcome, std::string> run_sync(SyncState& state, config::Settings& settings, bool sync_now);

// The same at a given wall-clock time (milliseconds since the epoch), with a step hook for tests.
std::expected<SyncOutcome, std::string> run_sync_at(SyncState& state, config::Settings& settings, bool sync_now,
                                                    std::uint64_t now, std::chrono::system_clock::time_point wall,
                                                    const std::function<void(PassStep)>& at_step = {});

// Whether a sync should run on its own: at most one look at the file every 3 s, and then when
// the file changed, cannot be examined, or 30 s passed since the last yes.
bool sync_due(SyncState& state, const config::Settings& settings, std::chrono::steady_clock::time_point now);

// "Not synced yet.", "Last sync: 2025-03-07 09:05:03", "Problem: …" or both.
std::string sync_status_text(const SyncState& state);

// Everything a sync can change, as one compact text; empty when it cannot be written.
std::string sync_content_text(const config::Settings& settings);
// The content text and the sync settings: equal before and after a sync on copies means nobody
// changed what the sync works on meanwhile.
std::string sync_state_fingerprint(const config::Settings& settings);

// Takes over the synced records of `merged`; every other setting stays.
void apply_synced_settings(config::Settings& settings, const config::Settings& merged);

// The folder setting as used: white space trimmed at both ends.
std::string sync_folder_of(const config::Settings& settings);

}  // namespace tarnwick::sync
