// The files of the sync folder: stamps, bounded reads, the conflict copies and moving an
// unreadable sync file aside. Everything here may block on a slow or hung share, so none of
// it runs under the application lock.
#pragma once

#include "sync/merge.hpp"
#include "sync/sync_state.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::sync {

// Far above any real sync file; a file swapped for something huge fails instead of filling memory.
inline constexpr std::size_t kSyncReadLimit = std::size_t {256} << 20;
// Conflict copies merged in one pass; the rest wait for later passes.
inline constexpr std::size_t kMaxCopiesPerPass = 64;

// The file's stamp (links followed); none when its metadata cannot be read or its time is not valid.
std::optional<FileStamp> file_stamp_of(const std::filesystem::path& path);

// The whole file, or none when it does not exist; any other failure (a folder, a FIFO, a device,
// a file above the limit) is the system's error text. Never blocks on a FIFO.
std::expected<std::optional<std::string>, std::string> read_sync_bytes(const std::filesystem::path& path);

// A regular file beside the sync file whose name begins with "tarnwick-sync" and ends with
// ".json" in any letter case, other than the sync file itself.
bool is_sync_file_copy(const std::filesystem::path& path);
// The copies in the folder in listing order; none when it cannot be listed.
std::vector<std::filesystem::path> find_sync_file_copies(const std::filesystem::path& folder);

struct LoadedCopy {
    std::filesystem::path path;
    FileStamp stamp;  // as it was read: a copy rewritten since is not ours to remove
    SyncItemSet items;
};
// None when the copy cannot be read whole and unchanged, or is no sync file.
std::optional<LoadedCopy> read_sync_conflict_copy(const std::filesystem::path& path);
std::vector<LoadedCopy> load_sync_file_copies(const std::vector<std::filesystem::path>& paths);
// Removes the copy only if it is still the file that was read; errors are ignored.
void remove_merged_copy(const LoadedCopy& copy);

// "YYYYMMDD-HHMMSS" of `now` (milliseconds since the epoch) in local time.
std::string local_time_stamp_text(std::uint64_t now);

// Moves the sync file to "tarnwick-sync.json.bad-" + the local time of `now`, never over an
// existing file: a name already taken gets "-2", "-3" and so on. The new path, or the system's
// error text.
std::expected<std::filesystem::path, std::string> move_sync_file_aside(const std::filesystem::path& sync_file,
                                                                       std::uint64_t now);

}  // namespace tarnwick::sync
