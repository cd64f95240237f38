// The parts of keeping "settings.json" that need no JSON: where it lives, the repairs made
// after reading, the session ids, the record uids and the time stamp of kept copies.
#pragma once

#include "config/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick::config {

// TARNWICK_CONFIG exactly as given; else "tarnwick" under an absolute XDG_CONFIG_HOME; else
// ".config/tarnwick" under the home folder. Neither creates nor checks the folder.
std::filesystem::path config_dir();

// The file of accepted RDP server certificates, "known_rdp_certificates" in `config_dir`.
std::filesystem::path get_rdp_certificates_path();

// A saved session of the first format version: a local shell stored as SSH to "localhost",
// and raw sessions stored without a port.
void repair_version1_profile(SessionProfile& profile);

// 32 lower-case hexadecimal digits from the system random source.
std::string new_sync_uid();

// Gives every session, credential and button bar whose uid is not 32 hexadecimal digits, or
// repeats one met earlier in its list, a new uid and `modified` 0; empties the uid of the
// default session.
void ensure_record_uids(Settings& settings);

// Copies the display switches and the default session of a fresh `default_settings`, and
// clears the global button bar; everything else stays.
void restore_default_settings(Settings& settings);

// An id no saved session has, never below `next_id`; `next_id` then lies above it. When no
// larger id is left the smallest free id from 1 up is handed out instead.
std::uint64_t allocate_session_id(Settings& settings);

// The local date and time as "YYYYMMDD-HHMMSS".
std::string local_timestamp_text();

// The wall clock of `local_timestamp_text`, in seconds since the Unix epoch; tests replace it.
using WallClockSeconds = std::int64_t (*)();
void set_timestamp_clock(WallClockSeconds clock);  // nullptr: the system clock

}  // namespace tarnwick::config
