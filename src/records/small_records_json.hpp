// The JSON forms of credentials, bar buttons, button bars, the sync-folder settings and
// tombstones.
#pragma once

#include "config/records.hpp"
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
std::optional<std::size_t> match_credential_key(std::string_view key);
std::optional<std::size_t> match_bar_button_key(std::string_view key);
std::optional<std::size_t> match_button_bar_key(std::string_view key);

#define TARNWICK_SMALL_RECORD_FORMS(name, R)                                                     \
    std::expected<config::R, std::string> read_##name##_json(JsonReader& r);                     \
    void write_##name##_json_pretty(const config::R& record, PrettyWriter& w);                   \
    void write_##name##_json_compact(const config::R& record, std::string& out);                 \
    bool read_record_text(JsonReader& r, config::R& out);                                        \
    bool read_record_value(nlohmann::json& value, config::R& out, std::string& error);           \
    void write_record_pretty(const config::R& record, PrettyWriter& w);                          \
    void write_record_compact(const config::R& record, std::string& out);                        \
    nlohmann::json record_to_value(const config::R& record);
TARNWICK_SMALL_RECORDS(TARNWICK_SMALL_RECORD_FORMS)
#undef TARNWICK_SMALL_RECORD_FORMS

// Value forms (object members in key byte order) and readers of values (object or array,
// taken over; errors carry no position).
nlohmann::json credential_to_value(const config::Credential& credential);
nlohmann::json bar_button_to_value(const config::BarButton& button);
nlohmann::json button_bar_to_value(const config::ButtonBar& bar);
std::expected<config::Credential, std::string> read_credential_value(nlohmann::json value);
std::expected<config::BarButton, std::string> read_bar_button_value(nlohmann::json value);
std::expected<config::ButtonBar, std::string> read_button_bar_value(nlohmann::json value);

// Whole documents holding one record.
std::expected<config::Credential, std::string> read_credential_json_text(std::string_view text);
std::expected<config::ButtonBar, std::string> read_button_bar_json_text(std::string_view text);

// Lists: an array whose elements are read one by one; the first bad one fails the list.
std::expected<std::vector<config::Tombstone>, std::string> read_tombstone_list_json(JsonReader& r);
std::expected<std::vector<config::BarButton>, std::string> read_bar_button_list_value(nlohmann::json value);

// Field writers of the lists and nested records.
void write_json_field_bar_buttons_pretty(PrettyObject& o, std::string_view key,
                                         const std::vector<config::BarButton>& buttons);
void write_json_field_bar_buttons_compact(CompactObject& o, std::string_view key,
                                          const std::vector<config::BarButton>& buttons);
void write_value_field_bar_buttons(JsonObject& obj, std::string_view key,
                                   const std::vector<config::BarButton>& buttons);
void write_json_field_credentials_pretty(PrettyObject& o, std::string_view key,
                                         const std::vector<config::Credential>& credentials);
void write_json_field_button_bars_pretty(PrettyObject& o, std::string_view key,
                                         const std::vector<config::ButtonBar>& bars);
void write_json_field_tombstones_pretty(PrettyObject& o, std::string_view key,
                                        const std::vector<config::Tombstone>& tombstones);
void write_json_field_sync_settings_pretty(PrettyObject& o, std::string_view key, const config::SyncSettings& sync);

}  // namespace tarnwick::records
