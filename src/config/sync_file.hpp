// The shared document of the sync folder, as read.
#pragma once

#include "config/records.hpp"
#include "config/sync_entry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::config {

struct SyncFile {
    std::string format;
    std::uint32_t version = 0;
    std::string written_by;
    std::uint64_t written_at = 0;  // milliseconds since the Unix epoch
    std::optional<sync::Entry> defaults;
    std::vector<sync::Entry> sessions;
    std::vector<sync::Entry> credentials;
    std::vector<sync::Entry> button_bars;
    std::vector<Tombstone> tombstones;
    bool operator==(const SyncFile&) const = default;
};

}  // namespace tarnwick::config
