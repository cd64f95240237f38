// The JSON forms of the settings document and its window geometry, and the writer of one
// sync-file entry.
#pragma once

#include "config/settings.hpp"
#include "config/sync_entry.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::records {

// Member index by exact key, or nothing for a key to skip.
std::optional<std::size_t> match_settings_key(std::string_view key);
std::optional<std::size_t> match_window_state_key(std::string_view key);

// The 25 members in declaration order; `load_error` is never written.
void write_settings_json_pretty(const config::Settings& settings, PrettyWriter& w);
// Missing members take the defaults, except `version`, which reads as 0.
std::expected<config::Settings, std::string> read_settings_json(JsonReader& r);
std::expected<config::Settings, std::string> read_settings_json_text(std::string_view text);

void write_window_state_json_pretty(const config::WindowState& window, PrettyWriter& w);
void write_window_state_json_compact(const config::WindowState& window, std::string& out);
nlohmann::json window_state_to_value(const config::WindowState& window);
std::expected<config::WindowState, std::string> read_window_state_json(JsonReader& r);
std::expected<config::WindowState, std::string> read_window_state_value(nlohmann::json value);

void write_json_field_window_state_pretty(PrettyObject& o, std::string_view key, const config::WindowState& window);
void write_json_field_session_profile_pretty(PrettyObject& o, std::string_view key,
                                             const config::SessionProfile& profile);
void write_json_field_sessions_pretty(PrettyObject& o, std::string_view key,
                                      const std::vector<config::SessionProfile>& sessions);
std::expected<std::vector<config::SessionProfile>, std::string> read_session_profile_list_json(JsonReader& r);

// "uid" and "modified" first, then the other members in key byte order.
void write_sync_entry_json_pretty(const config::sync::Entry& entry, PrettyWriter& w);
void write_json_field_sync_entries_pretty(PrettyObject& o, std::string_view key,
                                          const std::vector<config::sync::Entry>& entries);

bool read_record_text(JsonReader& r, config::Settings& out);
bool read_record_value(nlohmann::json& value, config::Settings& out, std::string& error);
void write_record_pretty(const config::Settings& settings, PrettyWriter& w);
void write_record_compact(const config::Settings& settings, std::string& out);
nlohmann::json record_to_value(const config::Settings& settings);
bool read_record_text(JsonReader& r, config::WindowState& out);
bool read_record_value(nlohmann::json& value, config::WindowState& out, std::string& error);
void write_record_pretty(const config::WindowState& window, PrettyWriter& w);
void write_record_compact(const config::WindowState& window, std::string& out);
nlohmann::json record_to_value(const config::WindowState& window);

}  // namespace tarnwick::records
