/*
 * Reads the sync folder's document. The SyncFile schema names its header members and lists, and
 * each list item is an Entry read by one of the two hand-written readers here. An Entry keeps
 * `uid` and `modified` as typed members and stores every other member as raw JSON under its key,
 * so items keep members this code does not interpret. The text reader works on the streaming
 * JsonReader, the value reader on a parsed nlohmann value; both assign `out` only on success.
 */
#include "records/sync_file_json.hpp"

#include "records/extra_kinds.hpp"

namespace tarnwick::records {

using config::SyncFile;
using config::sync::Entry;

template <>
struct RecordSchema<SyncFile> {
    static constexpr std::string_view expected = "struct SyncFile";
    // `defaults` is an optional single Entry, the three item lists are lists of Entry, and
    // tombstones use the typed Tombstone form.
    static constexpr auto fields = std::tuple{
        Field<&SyncFile::format, KString>{"format"},
        Field<&SyncFile::version, KU32>{"version"},
        Field<&SyncFile::written_by, KString>{"written_by"},
        Field<&SyncFile::written_at, KU64>{"written_at"},
        Field<&SyncFile::defaults, KOptionalRecord<Entry>>{"defaults"},
        Field<&SyncFile::sessions, KList<Entry>>{"sessions"},
        Field<&SyncFile::credentials, KList<Entry>>{"credentials"},
        Field<&SyncFile::button_bars, KList<Entry>>{"button_bars"},
        Field<&SyncFile::tombstones, KList<config::Tombstone>>{"tombstones"},
    };
    static SyncFile missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<SyncFile>(key); }
};

bool read_record_text(JsonReader& r, Entry& out) {
    int c = r.peek();
    // The brace is checked here so that end of input and a non-object each get their own error
    // before any member is read.
    if (c < 0) return r.fail("EOF while parsing a value");
    if (c != '{') return r.fail_invalid_type("struct Entry");
    Entry entry;
    bool have_uid = false, have_modified = false;
    bool ok = read_object_members(r, [&](std::string_view key) {
        // A second `uid` or `modified` fails as a duplicate; `seen` refers to whichever flag
        // matches, and its address chooses between the string reader and the u64 reader.
        if (key == "uid" || key == "modified") {
            bool& seen = key == "uid" ? have_uid : have_modified;
            if (seen) return r.fail(fmt::format("duplicate field `{}`", key));
            seen = true;
            return &seen == &have_uid ? read_string_text(r, entry.uid)
                                      : read_unsigned_text(r, entry.modified, UINT64_MAX, "u64");
        }
        // Other members are kept whole; a repeated one keeps its later value.
        std::string name(key);
        nlohmann::json value;
        if (!r.read_value(value)) return false;
        entry.fields.insert_or_assign(std::move(name), std::move(value));
        return true;
    });
    if (!ok) return false;
    // Only `uid` is required; without `modified` the item keeps Entry's default value.
    if (!have_uid) return r.fail("missing field `uid`");
    out = std::move(entry);
    return true;
}

bool read_record_value(nlohmann::json& value, Entry& out, std::string& error) {
    if (!value.is_object()) {
        error = invalid_type(describe_value(value), "struct Entry");
        return false;
    }
    Entry entry;
    bool have_uid = false;
    // The parsed object holds each key once, so no duplicate check is needed here; the raw members
    // are moved out of the caller's `value`.
    for (auto& [key, member] : value.get_ref<nlohmann::json::object_t&>()) {
        if (key == "uid") {
            if (!read_string_value(member, entry.uid, error)) return false;
            have_uid = true;
        } else if (key == "modified") {
            if (!read_unsigned_value(member, entry.modified, UINT64_MAX, "u64", error)) return false;
        } else {
            entry.fields.insert_or_assign(key, std::move(member));
        }
    }
    if (!have_uid) {
        error = "missing field `uid`";
        return false;
    }
    out = std::move(entry);
    return true;
}

std::expected<Entry, std::string> read_sync_entry_json(JsonReader& r) {
    Entry entry;
    if (!read_record_text(r, entry)) return std::unexpected(r.error_text());
    return entry;
}

std::expected<SyncFile, std::string> read_sync_file_json(std::string_view text) {
    return read_json_document<SyncFile>(text, [](JsonReader& r) { return forms::read_text_expected<SyncFile>(r); });
}

}  // namespace tarnwick::records
