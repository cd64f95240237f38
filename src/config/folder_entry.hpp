// One entry of a local or remote folder listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::config {

struct FolderTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const FolderTime&) const = default;
};

struct FolderEntry {
    std::string name;
    std::optional<std::uint32_t> mode;  // Unix mode bits
    std::optional<FolderTime> modified;
    std::uint64_t size = 0;
    bool is_dir = false;
    bool is_symlink = false;  // the entry itself is a symbolic link
    bool operator==(const FolderEntry&) const = default;
};

}  // namespace tarnwick::config
