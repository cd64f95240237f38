/*
 * Turns the server's folder records into folder entries, lists and sorts a remote folder, and
 * deletes a remote tree. `sftp_list_folder` reads every record through the client and passes each
 * to `read_sftp_entry`, which stats a link's target first and leaves the building and filtering to
 * `entry_from_record`; rejected records drop out silently before sorting. `sftp_delete_tree` lists
 * a folder, recurses into each entry and removes the folder only after its contents, so the folder
 * is empty by then.
 */
#include "sftp/listing.hpp"

#include "base/utf8.hpp"
#include "config/ordering.hpp"
#include "sftp/messages.hpp"

#include <limits>

namespace tarnwick::sftp {

// Prefers the 64-bit time, with nanoseconds when the subsecond flag is also set; only the older
// access-and-modify flag falls back to the 32-bit `mtime`, with nanoseconds 0.
std::optional<base::FileTime> record_time(const RemoteAttributes& record) {
    if (record.flags & kAttrModifyTime) {
        // Casting a value above the int64 maximum would wrap to a negative second count, so e.g.
        // 2^63 yields no time at all.
        if (record.mtime64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        base::FileTime time{static_cast<std::int64_t>(record.mtime64), 0};
        if (record.flags & kAttrSubsecondTimes) {
            // A nanosecond count of a second or more is no time.
            if (record.mtime_nseconds >= 1'000'000'000u) return std::nullopt;
            time.nanoseconds = record.mtime_nseconds;
        }
        return time;
    }
    if (record.flags & kAttrAccessModifyTime) return base::FileTime{static_cast<std::int64_t>(record.mtime), 0};
    return std::nullopt;
}

std::optional<base::FolderEntry> entry_from_record(const RemoteAttributes& record,
                                                   const std::optional<RemoteAttributes>& target) {
    // A record without a name yields nothing, and so does a name that is empty, "." or "..", holds
    // "/" or NUL, or is not valid UTF-8.
    if (!record.name) return std::nullopt;
    const std::string& name = *record.name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || !base::is_valid_utf8(name))
        return std::nullopt;
    base::FolderEntry entry;
    entry.name = name;
    // The type is read only when the permissions flag is set; otherwise the entry keeps its
    // defaults (no mode, not a folder, not a link).
    if (record.flags & kAttrPermissions) {
        entry.mode = record.permissions;
        if (record.type == kTypeDirectory) entry.is_dir = true;
        if (record.type == kTypeSymlink) {
            entry.is_symlink = true;
            // A link counts as a folder only when its target was looked up, carries permissions
            // and is a directory; a failed stat or a broken link leaves it a non-folder link.
            entry.is_dir = target && (target->flags & kAttrPermissions) && target->type == kTypeDirectory;
        }
    }
    if (record.flags & kAttrSize) entry.size = record.size;
    entry.modified = record_time(record);
    return entry;
}

std::optional<base::FolderEntry> read_sftp_entry(SftpClient& client, const std::string& folder,
                                                 const RemoteAttributes& record) {
    std::optional<RemoteAttributes> target;
    const bool link = (record.flags & kAttrPermissions) && record.type == kTypeSymlink;
    // Names with "/" are not statted, since `entry_from_record` drops them anyway; a failed stat
    // leaves `target` empty rather than failing the entry.
    if (link && record.name && record.name->find('/') == std::string::npos) {
        if (auto answer = client.stat(join_remote_path(folder, *record.name))) target = std::move(*answer);
    }
    return entry_from_record(record, target);
}

SftpResult<std::vector<base::FolderEntry>> sftp_list_folder(SftpClient& client, const std::string& path) {
    // `read_folder` fails once the listing goes past `kMaxFolderEntries` records, so the whole
    // listing fails with it.
    auto records = client.read_folder(path, kMaxFolderEntries);
    if (!records) return std::unexpected("Cannot open " + path + ": " + records.error());
    std::vector<base::FolderEntry> entries;
    entries.reserve(records->size());
    for (const auto& record : *records)
        if (auto entry = read_sftp_entry(client, path, record)) entries.push_back(std::move(*entry));
    config::sort_folder_entries(entries);
    return entries;
}

SftpResult<void> sftp_delete_tree(SftpClient& client, const std::string& path, bool is_folder) {
    if (is_folder) {
        auto entries = sftp_list_folder(client, path);
        if (!entries) return std::unexpected(entries.error());
        for (const auto& entry : *entries)
            if (auto done = sftp_delete_tree(client, join_remote_path(path, entry.name), entry.is_dir && !entry.is_symlink);
                !done)
                return done;
        if (auto removed = client.remove_folder(path); !removed)
            return std::unexpected("Cannot delete " + path + ": " + removed.error());
        return {};
    }
    if (auto removed = client.unlink(path); !removed)
        return std::unexpected("Cannot delete " + path + ": " + removed.error());
    return {};
}

}  // namespace tarnwick::sftp
