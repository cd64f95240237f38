// One sync with the sync folder: read the sync file and its conflict copies, merge them with
// the local records, and write the merged set back unless the file already holds it.
#pragma once

#include "config/settings.hpp"
#include "sync/sync_state.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick::sync {

// Moments of a pass at which a test may act as another computer writing the folder.
enum class PassStep {
    FileRead,     // the sync file has been read for this attempt
    TempWritten,  // the temporary file is written, flushed and closed; nothing renamed yet
    Renamed,      // the temporary file replaced the sync file; not yet read back
};

struct SyncPass {
    std::filesystem::path sync_file;  // the folder joined with "tarnwick-sync.json"
    std::filesystem::path folder;
    bool sync_now = false;  // only then may an unreadable sync file be moved aside
    std::uint64_t now = 0;  // milliseconds since the epoch, one reading for the whole pass
    bool written = false;  // set when a write of the sync file succeeded; never cleared
    std::uint64_t skipped = 0;  // items that could not become local records, every attempt added
    std::function<void(PassStep)> at_step;
};

// Runs the pass on `settings` (changed in place to the merged result) and sets the
// `file_stamp` and `snapshot` of `state`. None, or the problem text for the user; on a problem
// the caller puts back what it kept of the settings and the state.
std::optional<std::string> sync_pass(SyncPass& pass, config::Settings& settings, SyncState& state);

}  // namespace tarnwick::sync
