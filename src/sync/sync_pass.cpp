#include "sync/sync_pass.hpp"

#include "base/atomic_file.hpp"
#include "base/process.hpp"
#include "base/random.hpp"
#include "sync/local_changes.hpp"
#include "sync/merge.hpp"
#include "sync/sync_file.hpp"
#include "sync/sync_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::sync {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 3;

void at(const SyncPass& pass, PassStep step) {
    if (pass.at_step) pass.at_step(step);
}

// Writes, flushes and closes a new temporary file in the folder. A name that exists already
// fails: it may be another writer's.
std::expected<void, int> write_temporary(const fs::path& temp, std::string_view bytes) {
    int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(err);
    };
    if (!base::write_all(fd, bytes)) return fail(errno);
    while (::fsync(fd) != 0)
        if (errno != EINTR) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(err);
    }
    return {};
}

void flush_folder(const fs::path& folder) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

}  // namespace

std::optional<std::string> sync_pass(SyncPass& pass, config::Settings& settings, SyncState& state) {
    const std::string path_text = pass.sync_file.string();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // P1, P2: what the file is now; `on_disk` is what a write may replace without losing
        // anyone's changes.
        std::optional<FileStamp> stamp = file_stamp_of(pass.sync_file);
        auto read = read_sync_bytes(pass.sync_file);
        if (!read) return "Could not read " + path_text + ": " + read.error();
        std::optional<std::string> on_disk = std::move(*read);
        at(pass, PassStep::FileRead);

        // P3
        std::optional<SyncItemSet> file_items;
        if (on_disk) {
            auto parsed = parse_sync_file(*on_disk);
            if (parsed) {
                file_items = collect_file_sync_items(*parsed);
            } else if (!pass.sync_now) {
                return "The sync file " + path_text + " could not be read (" + parsed.error() +
                       "). Local settings were not changed. Sync Now replaces it and keeps a copy.";
            } else {
                auto moved = move_sync_file_aside(pass.sync_file, pass.now);
                if (!moved) return "Could not move the unreadable sync file aside: " + moved.error();
                on_disk.reset();
            }
        }

        // P4: copies in name order, a bounded number per pass.
        std::vector<fs::path> copy_paths = find_sync_file_copies(pass.folder);
        std::sort(copy_paths.begin(), copy_paths.end());
        if (copy_paths.size() > kMaxCopiesPerPass) copy_paths.resize(kMaxCopiesPerPass);
        std::vector<LoadedCopy> copies = load_sync_file_copies(copy_paths);

        // P5 to P7. The sets move into the source list (they are large); the file's stays
        // there for the comparison below.
        std::vector<SyncItemSet> sources;
        sources.reserve(2 + copies.size());
        sources.push_back(collect_local_sync_items(settings));
        const bool have_file = file_items.has_value();
        if (have_file) sources.push_back(std::move(*file_items));
        for (LoadedCopy& copy : copies) sources.push_back(std::move(copy.items));
        MergeOutcome merged = merge_sync_sources(sources, pass.now, settings);
        pass.skipped += merged.skipped;
        state.snapshot = build_sync_snapshot(settings);

        // P8
        if (have_file && copies.empty() && merged.merged == sources[1]) {
            state.file_stamp = stamp;
            return std::nullopt;
        }

        // P9, P10
        const std::string text = write_sync_file_text(sync_file_from_items(std::move(merged.merged), pass.now));
        const fs::path temp = pass.folder / ("." + std::string(kSyncFileName) + "." + std::to_string(::getpid()) + "." +
                                             base::new_uid().substr(0, 8) + ".tmp");
        if (auto w = write_temporary(temp, text); !w)
            return "Could not write " + path_text + ": " + base::os_error_text(w.error());
        at(pass, PassStep::TempWritten);
        // Someone else wrote since the read: renaming now would throw their changes away, so
        // merge again with what they wrote.
        auto again = read_sync_bytes(pass.sync_file);
        if (!again || *again != on_disk) {
            ::unlink(temp.c_str());
            state.file_stamp = stamp;
            continue;
        }
        if (::rename(temp.c_str(), pass.sync_file.c_str()) != 0) {
            int err = errno;
            ::unlink(temp.c_str());
            return "Could not write " + path_text + ": " + base::os_error_text(err);
        }
        flush_folder(pass.folder);

        // P11: the copies are part of the file only once the read-back shows that our file is
        // the one that stayed.
        pass.written = true;
        state.file_stamp = file_stamp_of(pass.sync_file);
        at(pass, PassStep::Renamed);
        auto back = read_sync_bytes(pass.sync_file);
        if (back && *back && **back == text) {
            for (const LoadedCopy& copy : copies) remove_merged_copy(copy);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace tarnwick::sync
