// The JSON forms of the BBS directory's records: read from text (the document) and from a
// value (entries handed over by scripts), written as values with members in key byte order.
#pragma once

#include "config/bbs_records.hpp"
#include "records/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::records {

std::optional<std::size_t> match_bbs_entry_key(std::string_view key);

std::expected<config::bbsdir::FileData, std::string> read_bbs_file_data_json(JsonReader& r);
std::expected<config::bbsdir::ListSource, std::string> read_list_source_json(JsonReader& r);
std::expected<config::bbsdir::Entry, std::string> read_bbs_entry_json(JsonReader& r);
std::expected<config::bbsdir::Address, std::string> read_bbs_address_json(JsonReader& r);
std::expected<config::bbsdir::Override, std::string> read_bbs_override_json(JsonReader& r);
// The whole "bbs-directory.json": only white space may follow the root object.
std::expected<config::bbsdir::FileData, std::string> read_bbs_file_text(std::string_view text);

std::expected<config::bbsdir::Entry, std::string> read_bbs_entry_value(nlohmann::json value);
std::expected<config::bbsdir::Address, std::string> read_bbs_address_value(nlohmann::json value);
std::expected<config::bbsdir::Override, std::string> read_bbs_override_value(nlohmann::json value);

// Empty texts of optional meaning, a zero count and absent parts are left out, never null.
nlohmann::json write_bbs_entry_value(const config::bbsdir::Entry& entry);
nlohmann::json write_list_source_value(const config::bbsdir::ListSource& list);
nlohmann::json write_bbs_address_value(const config::bbsdir::Address& address);
nlohmann::json write_bbs_override_value(const config::bbsdir::Override& override_);
// The document root: `schema` 1, the lists and the entries; printed with two-space indents.
nlohmann::json write_bbs_file_value(const config::bbsdir::FileData& data);
std::string write_bbs_file_text(const config::bbsdir::FileData& data);

bool read_record_text(JsonReader& r, config::bbsdir::FileData& out);
bool read_record_text(JsonReader& r, config::bbsdir::ListSource& out);
bool read_record_text(JsonReader& r, config::bbsdir::Entry& out);
bool read_record_text(JsonReader& r, config::bbsdir::Address& out);
bool read_record_text(JsonReader& r, config::bbsdir::Override& out);
bool read_record_value(nlohmann::json& value, config::bbsdir::Entry& out, std::string& error);
bool read_record_value(nlohmann::json& value, config::bbsdir::Address& out, std::string& error);
bool read_record_value(nlohmann::json& value, config::bbsdir::Override& out, std::string& error);
bool read_record_value(nlohmann::json& value, config::bbsdir::ListSource& out, std::string& error);

}  // namespace tarnwick::records
