// Reading the sync folder's shared document and its items.
#pragma once

#include "config/sync_file.hpp"
#include "records/json_reader.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::records {

// One item: `uid` required, `modified` 0 when missing, every other member kept by key.
std::expected<config::sync::Entry, std::string> read_sync_entry_json(JsonReader& r);
// The whole document; only white space may follow it. A bad item fails the whole document.
std::expected<config::SyncFile, std::string> read_sync_file_json(std::string_view text);

bool read_record_text(JsonReader& r, config::sync::Entry& out);
bool read_record_value(nlohmann::json& value, config::sync::Entry& out, std::string& error);

}  // namespace tarnwick::records
