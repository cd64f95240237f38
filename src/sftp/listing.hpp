// Remote folders: turning the server's records into entries, reading and sorting a folder, and
// deleting a folder with everything below it.
#pragma once

#include "base/list_helpers.hpp"
#include "sftp/sftp_client.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::sftp {

// A server that never ends a listing stops here.
inline constexpr std::size_t kMaxFolderEntries = 1'000'000;

// The entry of one folder record, or nothing for a record without a name, a name that is not
// UTF-8, ".", ".." or a name holding "/" (which would lead out of the folder). A link's target is
// asked for to learn whether it is a folder.
std::optional<base::FolderEntry> read_sftp_entry(SftpClient& client, const std::string& folder,
                                                 const RemoteAttributes& record);

// The modification time a record carries, when it carries one that is a valid time.
std::optional<base::FileTime> record_time(const RemoteAttributes& record);

// The entry of a record whose link target (when it is a link) has already been looked up:
// `target` is the answer for the target, nothing when that failed.
std::optional<base::FolderEntry> entry_from_record(const RemoteAttributes& record,
                                                   const std::optional<RemoteAttributes>& target);

// Folders first, then by lower-cased name; "Cannot open " + path + ": " + why.
SftpResult<std::vector<base::FolderEntry>> sftp_list_folder(SftpClient& client, const std::string& path);

// Removes the entry, a folder with everything below it (a link is removed as a link).
SftpResult<void> sftp_delete_tree(SftpClient& client, const std::string& path, bool is_folder);

}  // namespace tarnwick::sftp
