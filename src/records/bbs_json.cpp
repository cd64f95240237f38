/*
 * Gives each BBS directory record type (Address, Override, Entry, ListSource, FileData) a
 * RecordSchema that ties members to JSON keys and value kinds, so the generic forms readers can
 * fill records from JSON text or from an nlohmann value. The public read functions are thin
 * forwards to those readers, either as bool overloads or wrapped in std::expected. Writing does
 * not use the schemas: each writer builds an nlohmann object by hand, nesting Address and Override
 * inside Entry, and lists and entries inside the file root. Text output pretty-prints that root
 * value.
 */
#include "records/bbs_json.hpp"

#include "records/extra_kinds.hpp"

namespace tarnwick::records {

using config::bbsdir::Address;
using config::bbsdir::Entry;
using config::bbsdir::FileData;
using config::bbsdir::ListSource;
using config::bbsdir::Override;

// Each schema names the record in expected and lists its fields as member, kind and JSON key.
// missing() gives a default record, and match() finds a key's field by linear search.
template <>
struct RecordSchema<Address> {
    static constexpr std::string_view expected = "struct Address";
    static constexpr auto fields = std::tuple{
        Field<&Address::protocol, KString>{"protocol"},
        Field<&Address::host, KString>{"host"},
        Field<&Address::port, KU16>{"port"},
    };
    static Address missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<Address>(key); }
};

template <>
struct RecordSchema<Override> {
    static constexpr std::string_view expected = "struct Override";
    static constexpr auto fields = std::tuple{
        Field<&Override::protocol, KOptionalString>{"protocol"},
        Field<&Override::port, KOptionalU16>{"port"},
        Field<&Override::username, KOptionalString>{"username"},
    };
    static Override missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<Override>(key); }
};

template <>
struct RecordSchema<Entry> {
    static constexpr std::string_view expected = "struct Entry";
    // newer is an optional nested Address and override a nested Override, so both are read through
    // the schemas above.
    static constexpr auto fields = std::tuple{
        Field<&Entry::id, KString>{"id"},
        Field<&Entry::name, KString>{"name"},
        Field<&Entry::protocol, KString>{"protocol"},
        Field<&Entry::host, KString>{"host"},
        Field<&Entry::port, KU16>{"port"},
        Field<&Entry::username, KString>{"username"},
        Field<&Entry::description, KString>{"description"},
        Field<&Entry::source, KString>{"source"},
        Field<&Entry::lastConnected, KString>{"lastConnected"},
        Field<&Entry::connections, KU32>{"connections"},
        Field<&Entry::newer, KOptionalRecord<Address>>{"newer"},
        Field<&Entry::override, KRecord<Override>>{"override"},
    };
    static Entry missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<Entry>(key); }
};

template <>
struct RecordSchema<ListSource> {
    static constexpr std::string_view expected = "struct ListSource";
    static constexpr auto fields = std::tuple{
        Field<&ListSource::name, KString>{"name"},
        Field<&ListSource::url, KString>{"url"},
        Field<&ListSource::etag, KString>{"etag"},
        Field<&ListSource::lastModified, KString>{"lastModified"},
        Field<&ListSource::updated, KString>{"updated"},
    };
    static ListSource missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<ListSource>(key); }
};

template <>
struct RecordSchema<FileData> {
    static constexpr std::string_view expected = "struct FileData";
    // schema is read as a number, but write_bbs_file_value always writes 1, whatever this member
    // holds.
    static constexpr auto fields = std::tuple{
        Field<&FileData::schema, KU32>{"schema"},
        Field<&FileData::lists, KList<ListSource>>{"lists"},
        Field<&FileData::entries, KList<Entry>>{"entries"},
    };
    static FileData missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<FileData>(key); }
};

// Lets other code map a key to an Entry field position without reaching the schema itself.
std::optional<std::size_t> match_bbs_entry_key(std::string_view key) { return RecordSchema<Entry>::match(key); }

// Overloads are chosen by the output type; each hands the reader or value to the generic forms
// code, which uses this file's schemas.
bool read_record_text(JsonReader& r, FileData& out) { return forms::read_text(r, out); }
bool read_record_text(JsonReader& r, ListSource& out) { return forms::read_text(r, out); }
bool read_record_text(JsonReader& r, Entry& out) { return forms::read_text(r, out); }
bool read_record_text(JsonReader& r, Address& out) { return forms::read_text(r, out); }
bool read_record_text(JsonReader& r, Override& out) { return forms::read_text(r, out); }
bool read_record_value(nlohmann::json& v, Entry& out, std::string& e) { return forms::read_value(v, out, e); }
bool read_record_value(nlohmann::json& v, Address& out, std::string& e) { return forms::read_value(v, out, e); }
bool read_record_value(nlohmann::json& v, Override& out, std::string& e) { return forms::read_value(v, out, e); }
bool read_record_value(nlohmann::json& v, ListSource& out, std::string& e) { return forms::read_value(v, out, e); }

// These forms return the record, or the error text as the unexpected value.
std::expected<FileData, std::string> read_bbs_file_data_json(JsonReader& r) { return forms::read_text_expected<FileData>(r); }
std::expected<ListSource, std::string> read_list_source_json(JsonReader& r) {
    return forms::read_text_expected<ListSource>(r);
}
std::expected<Entry, std::string> read_bbs_entry_json(JsonReader& r) { return forms::read_text_expected<Entry>(r); }
std::expected<Address, std::string> read_bbs_address_json(JsonReader& r) { return forms::read_text_expected<Address>(r); }
std::expected<Override, std::string> read_bbs_override_json(JsonReader& r) {
    return forms::read_text_expected<Override>(r);
}

// The whole-document check is left to read_json_document; the lambda only reads the root as
// FileData.
std::expected<FileData, std::string> read_bbs_file_text(std::string_view text) {
    return read_json_document<FileData>(text, [](JsonReader& r) { return read_bbs_file_data_json(r); });
}

// The value is taken by value and moved on into the generic reader.
std::expected<Entry, std::string> read_bbs_entry_value(nlohmann::json value) {
    return forms::read_value_expected<Entry>(std::move(value));
}
std::expected<Address, std::string> read_bbs_address_value(nlohmann::json value) {
    return forms::read_value_expected<Address>(std::move(value));
}
std::expected<Override, std::string> read_bbs_override_value(nlohmann::json value) {
    return forms::read_value_expected<Override>(std::move(value));
}

namespace {

// Unset optional text is left out, while set text is written even if it is empty. This differs
// from write_value_field_nonempty, which drops any empty string, such as a blank etag.
void write_value_field_optional_text(JsonObject& obj, std::string_view key, const std::optional<std::string>& v) {
    if (v) write_value_field_string(obj, key, *v);
}
void write_value_field_nonempty(JsonObject& obj, std::string_view key, const std::string& v) {
    if (!v.empty()) write_value_field_string(obj, key, v);
}

}  // namespace

nlohmann::json write_bbs_address_value(const Address& a) {
    nlohmann::json value = nlohmann::json::object();
    // The value was just made an object, so get_ref to its object type cannot fail, and the
    // helpers insert into it directly.
    auto& obj = value.get_ref<JsonObject&>();
    // All three Address members are written, even when host is empty or port is 0.
    write_value_field_string(obj, "protocol", a.protocol);
    write_value_field_string(obj, "host", a.host);
    write_value_field_u16(obj, "port", a.port);
    return value;
}

nlohmann::json write_bbs_override_value(const Override& o) {
    nlohmann::json value = nlohmann::json::object();
    auto& obj = value.get_ref<JsonObject&>();
    write_value_field_optional_text(obj, "protocol", o.protocol);
    // Only set members appear, so an Override with nothing set becomes {}.
    if (o.port) write_value_field_u16(obj, "port", *o.port);
    write_value_field_optional_text(obj, "username", o.username);
    return value;
}

nlohmann::json write_bbs_entry_value(const Entry& e) {
    nlohmann::json value = nlohmann::json::object();
    auto& obj = value.get_ref<JsonObject&>();
    write_value_field_string(obj, "id", e.id);
    write_value_field_string(obj, "name", e.name);
    write_value_field_string(obj, "protocol", e.protocol);
    write_value_field_string(obj, "host", e.host);
    write_value_field_u16(obj, "port", e.port);
    write_value_field_string(obj, "username", e.username);
    write_value_field_string(obj, "description", e.description);
    write_value_field_string(obj, "source", e.source);
    // The eight members above are always written. From here on, each member is written only when
    // set: lastConnected when not empty, connections when not 0, newer when present, and override
    // when its empty() is false.
    write_value_field_nonempty(obj, "lastConnected", e.lastConnected);
    if (e.connections != 0) write_value_field_u32(obj, "connections", e.connections);
    if (e.newer) obj.insert_or_assign("newer", write_bbs_address_value(*e.newer));
    if (!e.override.empty()) obj.insert_or_assign("override", write_bbs_override_value(e.override));
    return value;
}

nlohmann::json write_list_source_value(const ListSource& l) {
    nlohmann::json value = nlohmann::json::object();
    auto& obj = value.get_ref<JsonObject&>();
    write_value_field_string(obj, "name", l.name);
    write_value_field_string(obj, "url", l.url);
    // name and url are always written; etag, lastModified and updated only when they are not
    // empty.
    write_value_field_nonempty(obj, "etag", l.etag);
    write_value_field_nonempty(obj, "lastModified", l.lastModified);
    write_value_field_nonempty(obj, "updated", l.updated);
    return value;
}

nlohmann::json write_bbs_file_value(const FileData& data) {
    // Lists and entries keep their order from data; each array is built in full and then moved
    // into the root.
    nlohmann::json lists = nlohmann::json::array();
    for (const auto& l : data.lists) lists.push_back(write_list_source_value(l));
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& e : data.entries) entries.push_back(write_bbs_entry_value(e));
    nlohmann::json root = nlohmann::json::object();
    root["schema"] = 1;
    root["lists"] = std::move(lists);
    root["entries"] = std::move(entries);
    return root;
}

std::string write_bbs_file_text(const FileData& data) {
    std::string out;
    // The writer appends to out, which is returned once the root has been printed.
    PrettyWriter w{out};
    write_value_json_pretty(write_bbs_file_value(data), w);
    return out;
}

}  // namespace tarnwick::records
