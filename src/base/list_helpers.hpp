// Functions that build one list from another: a local folder's entries, the numbers of a
// version text, the bytes behind byte-valued characters, and bulleted lines.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::base {

// Seconds and nanoseconds since the Unix epoch.
struct FileTime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// One entry of a folder listing (local or remote).
struct FolderEntry {
    std::string name;                 // valid UTF-8 (U+FFFD for bytes that were not)
    std::optional<uint32_t> mode;     // file type and permission bits
    std::optional<FileTime> modified;
    uint64_t size = 0;
    bool is_dir = false;              // follows symbolic links
    bool is_symlink = false;          // the entry itself is a link
    // The bytes the folder holds for a local entry, kept only when they are not `name` (a
    // name that is not UTF-8): paths on this computer are built from them.
    std::string raw_name;
    bool operator==(const FolderEntry&) const = default;
};

// The name by which a local entry is found on disk.
inline const std::string& local_name(const FolderEntry& entry) {
    return entry.raw_name.empty() ? entry.name : entry.raw_name;
}

// One entry of the open folder `dir_fd`. `d_type` is the type the folder reader reported
// (DT_UNKNOWN when it reported none). Details come from the target of a link, else from the
// entry itself; when neither can be examined (it vanished) there is no mode and no time.
FolderEntry next_local_folder_entry(int dir_fd, std::string_view raw_name, unsigned char d_type);

// Every readable entry of a folder ("." and ".." left out) in the order the system lists them.
// Fails only when the folder cannot be opened: the system's reason, " (os error N)".
std::expected<std::vector<FolderEntry>, std::string> collect_local_folder_entries(const std::filesystem::path& folder);

// The leading numbers of a version text (already trimmed, without a leading "v"): pieces split at
// ".", "-" and "+" are read as unsigned 64-bit decimals until one is empty or not a number.
std::vector<uint64_t> collect_version_numbers(std::string_view version);

// One byte per character of UTF-8 text: the low eight bits of its code point (text whose
// characters stand for the bytes 0 to 255 gives those bytes back).
std::string narrow_chars_to_bytes(std::string_view text);

// "• " before each of the first `limit` items, unchanged otherwise.
std::vector<std::string> format_bullet_lines(const std::vector<std::string>& items, std::size_t limit);

}  // namespace tarnwick::base
