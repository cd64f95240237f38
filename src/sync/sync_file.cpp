/*
 * Turns local records into sync items and back through their JSON value forms, and reads and
 * writes the shared document. Each conversion to an entry renders the record and drops `uid` and
 * `modified`, which travel as the entry's own members; session entries also lose the machine-local
 * keys and the `ssh_options` lines that may not travel. Each apply goes the other way: it renders
 * the local base record, lays the entry's fields over it and reads the result back, so keys the
 * entry lacks keep their local values. Writing sorts every list first, so the in-memory order of
 * distinct uids does not change the text.
 */
#include "sync/sync_file.hpp"

#include "base/version.hpp"
#include "config/ordering.hpp"
#include "config/ssh_options_split.hpp"
#include "records/json_writer.hpp"
#include "records/profile_json.hpp"
#include "records/settings_json.hpp"
#include "records/small_records_json.hpp"
#include "records/sync_file_json.hpp"

#include <algorithm>
#include <utility>

namespace tarnwick::sync {

using config::sync::Entry;
using nlohmann::json;

namespace {

// A linear search, which is enough for keep lists of at most 19 keys.
bool is_kept(std::span<const std::string_view> keep, std::string_view key) {
    return std::find(keep.begin(), keep.end(), key) != keep.end();
}

// The value form of a record with the entry laid over it, ready to be read back.
void lay_entry_over(json& value, const Entry& entry, std::span<const std::string_view> keep) {
    // The value must be an object: `get_ref` throws a type error otherwise.
    auto& obj = value.get_ref<json::object_t&>();
    for (const auto& [key, field] : entry.fields)
        if (!is_kept(keep, key)) obj.insert_or_assign(key, field);
    // Set after the fields, so the entry's own `uid` and `modified` win over any data field of the
    // same name.
    obj.insert_or_assign("uid", json(entry.uid));
    obj.insert_or_assign("modified", json(entry.modified));
}

// A missing or non-string field gives an empty text, as if there were no lines.
std::string ssh_options_of(const json::object_t& fields) {
    auto it = fields.find("ssh_options");
    if (it == fields.end() || !it->second.is_string()) return {};
    return it->second.get<std::string>();
}

}  // namespace

// "defaults" (8 characters) fails this check, like any text not exactly 32 long.
bool is_valid_sync_uid(std::string_view uid) {
    if (uid.size() != 32) return false;
    return std::all_of(uid.begin(), uid.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

json::object_t session_sync_fields(const config::SessionProfile& profile) {
    json value = records::session_profile_to_value(profile);
    // A value form that is not an object gives no fields at all.
    if (!value.is_object()) return {};
    auto fields = std::move(value.get_ref<json::object_t&>());
    fields.erase("uid");
    fields.erase("modified");
    for (std::string_view key : kMachineLocalKeys) fields.erase(std::string(key));
    // A non-string `ssh_options` is left as it is; a string keeps only its shared part.
    if (auto it = fields.find("ssh_options"); it != fields.end() && it->second.is_string())
        it->second = config::split_machine_local_ssh_options(it->second.get<std::string>()).shared;
    return fields;
}

Entry session_to_sync_entry(const config::SessionProfile& profile) {
    return Entry {profile.uid, profile.modified, session_sync_fields(profile)};
}

// The entry's uid and time come from the arguments, not from the record's value form.
Entry credential_to_sync_entry(const config::Credential& credential, std::string uid, std::uint64_t modified) {
    json value = records::credential_to_value(credential);
    auto fields = std::move(value.get_ref<json::object_t&>());
    fields.erase("uid");
    fields.erase("modified");
    return Entry {std::move(uid), modified, std::move(fields)};
}

Entry button_bar_to_sync_entry(const config::ButtonBar& bar, std::string uid, std::uint64_t modified) {
    json value = records::button_bar_to_value(bar);
    auto fields = std::move(value.get_ref<json::object_t&>());
    fields.erase("uid");
    fields.erase("modified");
    return Entry {std::move(uid), modified, std::move(fields)};
}

// The session fields are nested under "session" rather than laid out flat, and carry no `name`, so
// the default session keeps its own.
Entry defaults_to_sync_entry(const config::Settings& settings) {
    json::object_t session = session_sync_fields(settings.default_session);
    session.erase("name");
    Entry entry {std::string(kDefaultsUid), settings.default_session.modified, {}};
    entry.fields.emplace("global_button_bar", json(settings.global_button_bar));
    entry.fields.emplace("session", json(std::move(session)));
    return entry;
}

// A shallow overlay: a field the entry carries replaces the base's whole value for that key.
std::optional<config::SessionProfile> apply_sync_entry_to_profile(const config::SessionProfile& base,
                                                                  const Entry& entry,
                                                                  std::span<const std::string_view> keep) {
    json value = records::session_profile_to_value(base);
    if (!value.is_object()) return std::nullopt;
    lay_entry_over(value, entry, keep);
    // Reading back is what checks the overlaid fields; a field of the wrong type makes the whole
    // result none.
    auto profile = records::read_session_profile_value(std::move(value));
    if (!profile) return std::nullopt;
    // Lines that run local programs or name local files never come from elsewhere; this
    // computer's own stay. Applying the result again gives the same text.
    if (entry.fields.contains("ssh_options") && !is_kept(keep, "ssh_options"))
        profile->ssh_options = config::merge_synced_ssh_options(ssh_options_of(entry.fields), base.ssh_options);
    return std::move(*profile);
}

std::optional<config::Credential> apply_sync_entry_to_credential(const config::Credential& base, const Entry& entry) {
    json value = records::credential_to_value(base);
    // An empty keep list: every field of the entry is laid over the base.
    lay_entry_over(value, entry, {});
    auto credential = records::read_credential_value(std::move(value));
    if (!credential) return std::nullopt;
    return std::move(*credential);
}

std::optional<config::ButtonBar> apply_sync_entry_to_button_bar(const config::ButtonBar& base, const Entry& entry) {
    json value = records::button_bar_to_value(base);
    lay_entry_over(value, entry, {});
    auto bar = records::read_button_bar_value(std::move(value));
    if (!bar) return std::nullopt;
    return std::move(*bar);
}

// Fields are written in the map's key order, so equal field sets always give equal texts.
std::string entry_data_text(const Entry& entry) {
    std::string out;
    records::CompactObject o(out);
    for (const auto& [key, value] : entry.fields) records::write_json_map_entry_compact(o, key, value);
    o.close();
    return out;
}

// An empty text rather than "null", so a missing field and a field that holds null compare as
// different.
std::string entry_key_text(const Entry& entry, std::string_view key) {
    auto it = entry.fields.find(key);
    if (it == entry.fields.end()) return {};
    std::string out;
    records::write_value_json_compact(it->second, out);
    return out;
}

// Only the `format` member is checked here; `version` is read but not compared.
std::expected<config::SyncFile, std::string> parse_sync_file(std::string_view bytes) {
    auto file = records::read_sync_file_json(bytes);
    if (!file) return std::unexpected(std::move(file.error()));
    if (file->format != kSyncFormat) return std::unexpected(std::string("it is not a Tarnwick Terminal sync file"));
    return std::move(*file);
}

// Copies the record once, then sorts and writes the copy through the moving overload.
std::string write_sync_file_text(const config::SyncFile& file) { return write_sync_file_text(config::SyncFile(file)); }

std::string write_sync_file_text(config::SyncFile&& file) {
    std::vector<Entry>& sessions = file.sessions;
    // Sessions use their own ordering; the other lists go by uid, and `stable_sort` keeps entries
    // of equal uid in their input order.
    config::sort_sync_sessions(sessions);
    auto by_uid = [](const auto& a, const auto& b) { return a.uid < b.uid; };
    std::vector<Entry>& credentials = file.credentials;
    std::stable_sort(credentials.begin(), credentials.end(), by_uid);
    std::vector<Entry>& bars = file.button_bars;
    std::stable_sort(bars.begin(), bars.end(), by_uid);
    std::vector<config::Tombstone>& tombstones = file.tombstones;
    std::stable_sort(tombstones.begin(), tombstones.end(), by_uid);

    std::string out;
    records::PrettyWriter w {out};
    records::PrettyObject o(w);
    // Written from the program's constants, not from the record's `format`, `version` or
    // `written_by`.
    records::write_json_field_string_pretty(o, "format", kSyncFormat);
    records::write_json_field_u32_pretty(o, "version", kSyncFileVersion);
    records::write_json_field_string_pretty(o, "written_by",
                                            std::string(base::PROGRAM_NAME) + " " + std::string(base::PROGRAM_VERSION));
    records::write_json_field_u64_pretty(o, "written_at", file.written_at);
    o.member("defaults");
    // A document without a defaults entry holds `"defaults": null`.
    if (file.defaults) records::write_sync_entry_json_pretty(*file.defaults, w);
    else out += "null";
    records::write_json_field_sync_entries_pretty(o, "sessions", sessions);
    records::write_json_field_sync_entries_pretty(o, "credentials", credentials);
    records::write_json_field_sync_entries_pretty(o, "button_bars", bars);
    records::write_json_field_tombstones_pretty(o, "tombstones", tombstones);
    o.close();
    return out;
}

}  // namespace tarnwick::sync
