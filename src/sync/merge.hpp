// Merging the synced records of several sources (this computer, the sync file, its conflict
// copies) into one agreed set, and writing that set back into the local settings. Pure: the
// caller reads the files and passes the time.
#pragma once

#include "config/settings.hpp"
#include "config/sync_file.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::sync {

inline constexpr std::uint64_t kTombstoneRetentionMs = 7'776'000'000;  // 90 days

using EntryMap = std::map<std::string, config::sync::Entry>;

// The synced items of one source, each map ordered by uid.
struct SyncItemSet {
    std::optional<config::sync::Entry> defaults;
    EntryMap sessions;
    EntryMap credentials;
    EntryMap button_bars;
    std::map<std::string, config::Tombstone> tombstones;
    bool operator==(const SyncItemSet&) const = default;
};

// Every local record keyed by its uid (a later record with a repeated uid stands for it) and
// the defaults entry.
SyncItemSet collect_local_sync_items(const config::Settings& settings);
// The file's items whose uid is 32 hexadecimal digits and its tombstones with a uid; of two
// with one uid the later in the file.
SyncItemSet collect_file_sync_items(const config::SyncFile& file);

// The greater `modified` wins; on a tie the greater data text; on full equality `first`.
const config::sync::Entry& pick_newer_entry(const config::sync::Entry& first, const config::sync::Entry& second);
void merge_entry_maps(EntryMap& merged, const EntryMap& incoming);

// The cut-off below which tombstones are forgotten: 90 days before `now`, or 0.
std::uint64_t tombstone_cutoff(std::uint64_t now);

std::vector<config::sync::Entry> sync_entries_to_list(const EntryMap& entries);
std::vector<config::Tombstone> tombstones_to_list(const std::map<std::string, config::Tombstone>& tombstones);

struct MergeOutcome {
    SyncItemSet merged;
    std::uint64_t skipped = 0;  // merged items that could not become local records
};

// Merges `sources` (the local set first, then the file's, then the copies' in file-name order)
// at `now` and rebuilds the local records of `settings` from the result.
MergeOutcome merge_sync_sources(const std::vector<SyncItemSet>& sources, std::uint64_t now,
                                config::Settings& settings);

// The document that writes a merged set.
config::SyncFile sync_file_from_items(const SyncItemSet& items, std::uint64_t written_at);
config::SyncFile sync_file_from_items(SyncItemSet&& items, std::uint64_t written_at);

}  // namespace tarnwick::sync
