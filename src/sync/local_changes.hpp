// Keeping `modified` times and tombstones up to date as the user edits, by comparing the
// records with a snapshot of them as last recorded.
#pragma once

#include "config/settings.hpp"
#include "sync/sync_state.hpp"

#include <cstdint>
#include <vector>

namespace tarnwick::sync {

SyncSnapshot build_sync_snapshot(const config::Settings& settings);

// Keeps, in order, the tombstones deleted at or after the cut-off.
void prune_tombstones(std::vector<config::Tombstone>& tombstones, std::uint64_t cutoff);

// Repairs uids, stamps changed items with `now` (milliseconds since the epoch), turns vanished
// items into tombstones, forgets tombstones older than 90 days and renews the snapshot.
void record_local_changes(SyncState& state, config::Settings& settings, std::uint64_t now);

}  // namespace tarnwick::sync
