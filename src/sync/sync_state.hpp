// The sync bookkeeping of one computer, kept in memory for the whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarnwick::sync {

struct SnapshotItem {
    std::string data;  // entry_data_text of the item's entry
    std::uint64_t modified = 0;
    bool operator==(const SnapshotItem&) const = default;
};
// Keys "s:" + uid, "c:" + uid, "b:" + uid and "defaults".
using SyncSnapshot = std::unordered_map<std::string, SnapshotItem>;

// A file as seen at one moment. Device and inode are part of it, so that a file replaced by
// another of the same size within one clock tick still counts as changed.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::uint64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

struct SyncState {
    std::optional<std::string> problem;  // the last sync problem; none after a success
    std::optional<FileStamp> file_stamp;  // the sync file as last seen by this computer
    std::optional<std::chrono::steady_clock::time_point> last_check;
    std::optional<std::chrono::steady_clock::time_point> last_attempt;
    std::optional<std::chrono::system_clock::time_point> last_sync;
    SyncSnapshot snapshot;  // the synced records as last recorded
    bool problem_notified = false;
};

}  // namespace tarnwick::sync
