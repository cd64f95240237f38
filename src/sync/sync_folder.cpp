/*
 * Works on the sync folder through POSIX calls, and uses file stamps to tell whether a file
 * changed. A conflict copy is stamped before and after it is read and is used only if both stamps
 * match. It is removed later only if its stamp still matches the one taken at that read. Moving
 * the sync file aside tries numbered names in turn and never replaces an existing file.
 */
#include "sync/sync_folder.hpp"

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/process.hpp"
#include "sync/sync_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::sync {

namespace fs = std::filesystem;

// `stat` follows symbolic links, so the stamp is that of the file a link points to.
std::optional<FileStamp> file_stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // A nanosecond field outside 0 to 999999999 is treated as unreadable metadata.
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
    return FileStamp {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                      static_cast<std::uint64_t>(st.st_size)};
}

// A file larger than `kSyncReadLimit` fails with an error text instead of being read.
std::expected<std::optional<std::string>, std::string> read_sync_bytes(const fs::path& path) {
    auto bytes = base::read_file(path, kSyncReadLimit);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    // The reader words every failure with the system's text, so a missing file is told apart
    // by that text alone.
    if (bytes.error() == base::os_error_text(ENOENT)) return std::optional<std::string>();
    return std::unexpected(std::move(bytes.error()));
}

bool is_sync_file_copy(const fs::path& path) {
    if (!path.has_filename()) return false;
    std::string name = path.filename().string();
    if (name == "." || name == ".." || name == kSyncFileName) return false;
    // 13 is the length of "tarnwick-sync". A moved-aside "tarnwick-sync.json.bad-…" does not end
    // in ".json", so it never counts as a copy.
    if (name.size() < 13 || !name.starts_with("tarnwick-sync")) return false;
    // The name has at least 13 characters here, so this is always its last five, lowered for the
    // case-blind compare.
    std::string tail = name.substr(name.size() - std::min<std::size_t>(5, name.size()));
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (tail != ".json") return false;
    struct stat st {};
    // `stat` follows links, so a link to a regular file counts; a missing target does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<fs::path> find_sync_file_copies(const fs::path& folder) {
    std::vector<fs::path> copies;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return copies;
    // A listing error partway through ends the loop but keeps the copies already found.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (is_sync_file_copy(it->path())) copies.push_back(it->path());
    }
    return copies;
}

// A copy that cannot be stamped, cannot be read or fails to parse gives none.
std::optional<LoadedCopy> read_sync_conflict_copy(const fs::path& path) {
    auto before = file_stamp_of(path);
    if (!before) return std::nullopt;
    auto bytes = base::read_file(path, kSyncReadLimit);
    if (!bytes) return std::nullopt;
    // A copy still being written (by a file syncer, say) waits for a later pass.
    if (file_stamp_of(path) != before) return std::nullopt;
    auto file = parse_sync_file(*bytes);
    if (!file) return std::nullopt;
    return LoadedCopy {path, *before, collect_file_sync_items(*file)};
}

std::vector<LoadedCopy> load_sync_file_copies(const std::vector<fs::path>& paths) {
    std::vector<LoadedCopy> loaded;
    for (const auto& path : paths)
        if (auto copy = read_sync_conflict_copy(path)) loaded.push_back(std::move(*copy));
    return loaded;
}

void remove_merged_copy(const LoadedCopy& copy) {
    if (file_stamp_of(copy.path) == copy.stamp) ::unlink(copy.path.c_str());
}

// Milliseconds become whole seconds by integer division, so 1999 ms and 1000 ms give the same
// text.
std::string local_time_stamp_text(std::uint64_t now) {
    return base::local_time_text("%Y%m%d-%H%M%S", static_cast<std::int64_t>(now / 1000));
}

namespace {

// Renames without replacing; where the file system cannot, a hard link and an unlink do the same.
int move_no_replace(const fs::path& from, const fs::path& to) {
    // With RENAME_NOREPLACE, an existing target fails with EEXIST instead of being replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only errors meaning the flag is unsupported fall back to linking; EEXIST and any other error
    // are returned.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // `link` also fails with EEXIST when the target exists, so the fallback never replaces a file
    // either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

std::expected<fs::path, std::string> move_sync_file_aside(const fs::path& sync_file, std::uint64_t now) {
    const std::string base_name = sync_file.filename().string() + ".bad-" + local_time_stamp_text(now);
    // Tries "…bad-YYYYMMDD-HHMMSS", then "…-2" up to "…-1000", moving on only while a name is
    // taken.
    for (int n = 1; n <= 1000; ++n) {
        fs::path target = sync_file.parent_path() / (n == 1 ? base_name : base_name + "-" + std::to_string(n));
        int err = move_no_replace(sync_file, target);
        if (err == 0) return target;
        // Any failure other than a taken name stops the search at once.
        if (err != EEXIST) return std::unexpected(base::os_error_text(err));
    }
    // All 1000 names were taken.
    return std::unexpected(base::os_error_text(EEXIST));
}

}  // namespace tarnwick::sync
