// The shared document of the sync folder: how local records become its items and back, the
// two texts compared between versions of an item, reading with the format check, and writing.
#pragma once

#include "config/settings.hpp"
#include "config/sync_file.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::sync {

inline constexpr std::string_view kSyncFileName = "tarnwick-sync.json";
inline constexpr std::string_view kSyncFormat = "tarnwick-sync";
inline constexpr std::uint32_t kSyncFileVersion = 1;
inline constexpr std::string_view kDefaultsUid = "defaults";

// The last millisecond of the year 9999. Times read from synced items above it count as it,
// so that a file stamped near 2^64 cannot outrank every later edit and deletion for ever.
inline constexpr std::uint64_t kLatestSyncTime = 253402300799999;
inline std::uint64_t clamp_sync_time(std::uint64_t t) { return t > kLatestSyncTime ? kLatestSyncTime : t; }
// t + 1 without wrapping round to 0.
inline std::uint64_t time_after(std::uint64_t t) { return t == UINT64_MAX ? t : t + 1; }

// Session settings that belong to one computer (its session number, local programs, paths and
// devices): they never travel and are never taken from the file.
inline constexpr std::array<std::string_view, 18> kMachineLocalKeys = {
    "id",          "shell",          "shell_args",   "working_directory", "environment",  "device",
    "identity_file", "certificate_file", "known_hosts_file", "proxy_command", "pre_connect", "logon_script",
    "log_path",    "upload_dir",     "download_dir", "rdp_external",      "rdp_program",  "rlogin_client_user"};
// The same and "name": the default session keeps its own name.
inline constexpr std::array<std::string_view, 19> kDefaultsKeepKeys = {
    "id",          "shell",          "shell_args",   "working_directory", "environment",  "device",
    "identity_file", "certificate_file", "known_hosts_file", "proxy_command", "pre_connect", "logon_script",
    "log_path",    "upload_dir",     "download_dir", "rdp_external",      "rdp_program",  "rlogin_client_user",
    "name"};

// Exactly 32 ASCII hexadecimal digits, either case.
bool is_valid_sync_uid(std::string_view uid);

// Every key of the session's value form but `uid`, `modified` and the machine-local keys.
// `ssh_options` carries only its lines that may travel: the others can run local programs.
nlohmann::json::object_t session_sync_fields(const config::SessionProfile& profile);

config::sync::Entry session_to_sync_entry(const config::SessionProfile& profile);
config::sync::Entry credential_to_sync_entry(const config::Credential& credential, std::string uid,
                                             std::uint64_t modified);
config::sync::Entry button_bar_to_sync_entry(const config::ButtonBar& bar, std::string uid, std::uint64_t modified);
// "defaults": the default session's `modified`, `global_button_bar` and `session` (without
// `name`).
config::sync::Entry defaults_to_sync_entry(const config::Settings& settings);

// The base profile with the entry's fields laid over it, keys of `keep` excepted; nothing when
// the result cannot be read as a profile. This computer's own `ssh_options` lines that may not
// travel are kept.
std::optional<config::SessionProfile> apply_sync_entry_to_profile(const config::SessionProfile& base,
                                                                  const config::sync::Entry& entry,
                                                                  std::span<const std::string_view> keep);
std::optional<config::Credential> apply_sync_entry_to_credential(const config::Credential& base,
                                                                 const config::sync::Entry& entry);
std::optional<config::ButtonBar> apply_sync_entry_to_button_bar(const config::ButtonBar& base,
                                                                const config::sync::Entry& entry);

// The data fields as one compact object, keys in byte order; "{}" without any.
std::string entry_data_text(const config::sync::Entry& entry);
// The compact text of one data field's value; empty when the entry has no such field.
std::string entry_key_text(const config::sync::Entry& entry, std::string_view key);

// Reads a document; anything but a Tarnwick Terminal sync file is an error text.
std::expected<config::SyncFile, std::string> parse_sync_file(std::string_view bytes);

// The document as written: key order, list order and indented layout of the format, no
// newline after the closing brace. `format`, `version` and `written_by` are written as this
// program's, whatever the record holds.
std::string write_sync_file_text(const config::SyncFile& file);
// The same, sorting the lists in place rather than copying them (a document of thousands of
// sessions is large).
std::string write_sync_file_text(config::SyncFile&& file);

}  // namespace tarnwick::sync
