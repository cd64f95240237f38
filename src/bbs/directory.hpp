// The BBS directory in memory and in "bbs-directory.json": loading (with the built-in entry and
// the handling of an unusable file), saving, the operations on single entries, and the small
// time and identifier helpers they share.
#pragma once

#include "config/bbs_records.hpp"
#include "config/session_profile.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::bbsdir {

// Inside this namespace `Entry` would read as the layer's own; the records live in config.
using config::bbsdir::Address;
using config::bbsdir::FileData;
using config::bbsdir::ListSource;
using config::bbsdir::Override;
using BbsEntry = config::bbsdir::Entry;

struct BbsDirectoryWindow;

inline constexpr std::string_view kDirectoryFileName = "bbs-directory.json";
inline constexpr std::string_view kBuiltinSource = "builtin";
inline constexpr std::string_view kManualSource = "manual";
inline constexpr std::string_view kBuiltinId = "9d1c3e52-7a4b-4f0e-b8a6-2c5d0f7e1a39";
// The directory file is read whole; anything larger is not a directory we wrote.
inline constexpr std::size_t kDirectoryFileLimit = 64u << 20;

struct BbsDirectory {
    std::filesystem::path config_folder;
    std::vector<ListSource> lists;
    std::vector<BbsEntry> entries;
    std::string error_text;
    bool read_failed = false;  // the file exists but could not be used: nothing is saved
};

std::vector<ListSource> default_list_sources();
BbsEntry builtin_bbs_entry();

// Loads once per run; does nothing while `loaded` is set.
void load_bbs_directory(BbsDirectoryWindow& window);

// The pure part of loading parsed bytes: the file's lists and entries, the migrated list address,
// the built-in entry in place and every id unique. The error is the parser's text.
std::expected<void, std::string> adopt_bbs_file_text(BbsDirectory& directory, std::string_view bytes);

// The file's text as saved: schema 1, keys sorted, pretty.
std::string bbs_directory_file_text(const BbsDirectory& directory);

bool save_bbs_directory(BbsDirectory& directory);
void save_bbs_directory_or_report(BbsDirectoryWindow& window);

// Creates the missing parent folders, then replaces the file atomically (flushed, links never
// followed). The error is the system's text.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

BbsEntry* get_bbs_entry(BbsDirectory& directory, std::string_view id);
const BbsEntry* get_bbs_entry(const BbsDirectory& directory, std::string_view id);
std::optional<std::string> find_bbs_entry_by_name(const BbsDirectory& directory, std::string_view name);
std::string add_bbs_entry(BbsDirectory& directory, BbsEntry entry);
void put_bbs_entry(BbsDirectory& directory, BbsEntry entry);
bool remove_bbs_entry(BbsDirectory& directory, std::string_view id);
bool accept_bbs_entry_update(BbsDirectory& directory, std::string_view id);
void record_bbs_connection(BbsDirectory& directory, std::string_view id);
BbsEntry apply_bbs_entry_override(const BbsEntry& entry);
std::string bbs_address_key(const BbsEntry& entry);
// Trimmed and lower-cased (full Unicode); plain ASCII, nearly every name, skips the Unicode mapping.
std::string lower_trimmed(std::string_view text);
config::SessionProfile make_bbs_session_profile(const BbsEntry& entry, const config::SessionProfile& base);

// "2024-03-05T07:08:09.123Z" → "2024-03-05 18:08" in local time; empty when unreadable.
std::string format_local_time(std::string_view utc_text);
std::string utc_timestamp_text(std::chrono::system_clock::time_point when);
std::string utc_timestamp_now();
std::string new_entry_id(std::string_view name);
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

struct CivilTime {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};
// The inverse of days_from_civil over whole milliseconds since 1970.
CivilTime civil_from_unix_ms(std::int64_t unix_ms);

// The wall clock of the directory (time texts and ids), in nanoseconds since the Unix epoch;
// tests replace it.
using WallClockNanos = std::int64_t (*)();
void set_wall_clock(WallClockNanos clock);  // nullptr: the system clock

}  // namespace tarnwick::bbsdir
