// The sync document, the update manifest and the BBS directory file: what reads, what fails,
// and the exact messages with their positions.
#include "records/bbs_json.hpp"
#include "records/release_json.hpp"
#include "records/sync_file_json.hpp"

#include <gtest/gtest.h>

namespace tarnwick::records {
namespace {

// Reduces a reader's result to one string: "(read)" on success, so a case that unexpectedly parses
// fails with that visible marker, otherwise the error message. It works for any record type the
// readers return.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? "(read)" : result.error();
}

// An empty object gives a default SyncFile. Members the reader does not know, like "newer" with
// its nested value, are skipped, and a null "defaults" leaves it absent.
TEST(ReadSyncFile, Reads) {
    auto empty = read_sync_file_json(" {} ");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, config::SyncFile{});

    auto doc = read_sync_file_json(R"({"format": "tarnwick-sync", "version": 1, "newer": {"x": [1]},
        "written_at": 18446744073709551615, "defaults": null,
        "sessions": [{"uid": "a"}, {"name": "n", "uid": "b", "modified": 5, "folder": "f"},
                     {"z": 1, "uid": "c", "a": 2, "name": "first", "name": "second"}],
        "tombstones": [{"uid": "d", "kind": "session", "deleted": 3}]})");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->format, "tarnwick-sync");
    EXPECT_EQ(doc->written_at, UINT64_MAX);
    EXPECT_FALSE(doc->defaults);
    ASSERT_EQ(doc->sessions.size(), 3u);
    EXPECT_EQ(doc->sessions[0].modified, 0u);
    // Only uid and modified are pulled out of a session and every other member lands in fields, so
    // a session holding just a uid has no fields and modified stays 0.
    EXPECT_TRUE(doc->sessions[0].fields.empty());
    EXPECT_EQ(doc->sessions[1].modified, 5u);
    EXPECT_EQ(nlohmann::json(doc->sessions[1].fields), (nlohmann::json{{"folder", "f"}, {"name", "n"}}));
    // Within fields a repeated key keeps its later value and the map prints in key order. A
    // repeated uid, by contrast, is refused in the error cases below.
    EXPECT_EQ(nlohmann::json(doc->sessions[2].fields), (nlohmann::json{{"a", 2}, {"name", "second"}, {"z", 1}}));
    EXPECT_EQ(doc->tombstones, (std::vector<config::Tombstone>{{"d", "session", 3}}));

    auto with_defaults = read_sync_file_json(R"({"defaults": {"uid": "x", "rows": 30}})");
    ASSERT_TRUE(with_defaults);
    ASSERT_TRUE(with_defaults->defaults);
    // Defaults are read the same way as a session, so "rows" ends up in fields rather than in a
    // member of its own.
    EXPECT_EQ(with_defaults->defaults->fields.at("rows"), 30);
}

// Each message ends with the position where reading stopped. A missing uid is noticed at the
// closing brace of the third session, column 55. A duplicate key is noticed at the colon after its
// second copy, which is the 33rd character in the duplicate uid case. Numbers out of range or of
// the wrong kind point at their last character, as -1 ending at column 41.
TEST(ReadSyncFile, Errors) {
    const std::pair<const char*, const char*> cases[] = {
        {"5", "invalid type: integer `5`, expected struct SyncFile at line 1 column 1"},
        {R"({"sessions": [{"uid": "a"}, {"uid": "b"}, {"name": "c"}]})",
         "missing field `uid` at line 1 column 55"},
        {R"({"sessions": [], "sessions": []})", "duplicate field `sessions` at line 1 column 28"},
        {R"({"sessions": [{"uid": "a", "uid": "b"}]})", "duplicate field `uid` at line 1 column 33"},
        {R"({"sessions": [{"uid": "a", "modified": -1}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 41"},
        {R"({"sessions": [{"uid": "a", "modified": 1.5}]})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 42"},
        {R"({"version": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
        {R"({"sessions": [null]})", "invalid type: null, expected struct Entry at line 1 column 18"},
        {R"({"sessions": {}})", "invalid type: map, expected a sequence at line 1 column 13"},
        {R"({"tombstones": [{"uid": 5}]})", "invalid type: integer `5`, expected a string at line 1 column 25"},
        {R"({} {})", "trailing characters at line 1 column 4"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(error_of(read_sync_file_json(text)), error) << text;
}

// A top-level array counts as the empty positional form, and keys match only in their exact case,
// so "Version" is ignored. All three texts give default_release.
TEST(ReadRelease, Reads) {
    for (const char* text : {"{}", " [ ] ", R"({"Version": "9"})"}) {
        auto r = read_release_json(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, config::default_release());
    }
    // Unknown members such as "beta" are skipped whatever they hold. In "downloads" the repeated
    // key keeps the later value, unlike a repeated top-level "version", which is an error.
    auto r = read_release_json(R"({"version": "1.9.4", "beta": [{"a": [1, {}]}],
        "downloads": {"linux-deb": "a", "linux-deb": "b", "windows-setup": "w"}, "sha256": {"linux-deb": "00"}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version, "1.9.4");
    EXPECT_EQ(r->downloads, (std::map<std::string, std::string>{{"linux-deb", "b"}, {"windows-setup", "w"}}));
    EXPECT_EQ(r->sha256.at("linux-deb"), "00");
    // The array form fills members by position, and the second element is released.
    auto array = read_release_json(R"(["2", "today"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->released, "today");
}

TEST(ReadRelease, Errors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n", "EOF while parsing a value at line 2 column 0"},
        {R"({"version": "1", "version": "2"})", "duplicate field `version` at line 1 column 27"},
        {R"({"version": 5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {R"({"version": null})", "invalid type: null, expected a string at line 1 column 16"},
        {R"({"downloads": []})", "invalid type: sequence, expected a map at line 1 column 14"},
        {R"({"sha256": {"linux-deb": null}})", "invalid type: null, expected a string at line 1 column 29"},
        {R"({} x)", "trailing characters at line 1 column 4"},
        {R"(["", "", "", "", {}, {}, 7])", "trailing characters at line 1 column 26"},
        {R"("text")", "invalid type: string \"text\", expected struct Release at line 1 column 6"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(error_of(read_release_json(text)), error) << text;
}

// An entry may be an object or a positional array. Entries whose members are unknown, differ in
// case, or are null come out equal to a default Entry; only exact keys such as "lastConnected" are
// read.
TEST(BbsRecords, ReadsAndWrites) {
    auto empty = read_bbs_file_text("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, config::bbsdir::FileData{});

    auto doc = read_bbs_file_text(R"({"schema": 7, "extra": 1,
        "lists": [["Big list", "https://example.org/list"]],
        "entries": [{}, ["id1", "Name", "Telnet", "host", 23],
                    {"ID": "x", "LastConnected": "y", "newer": null, "override": {"protocol": null, "port": null}},
                    {"connections": 3, "lastConnected": "2024", "override": {"port": 2323},
                     "newer": ["SSH2", "new.example", 22]}]})");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->schema, 7u);
    ASSERT_EQ(doc->lists.size(), 1u);
    EXPECT_EQ(doc->lists[0].url, "https://example.org/list");
    ASSERT_EQ(doc->entries.size(), 4u);
    EXPECT_EQ(doc->entries[0], config::bbsdir::Entry{});
    // In the array form the fifth element is the port.
    EXPECT_EQ(doc->entries[1].port, 23);
    EXPECT_EQ(doc->entries[2], config::bbsdir::Entry{});

    // Both entries show the eight plain members even when they are empty. connections,
    // lastConnected, newer and override appear only when set, and an override prints only its set
    // parts.
    EXPECT_EQ(write_bbs_entry_value(doc->entries[0]).dump(),
              R"({"description":"","host":"","id":"","name":"","port":0,"protocol":"","source":"","username":""})");
    EXPECT_EQ(write_bbs_entry_value(doc->entries[3]).dump(),
              R"({"connections":3,"description":"","host":"","id":"","lastConnected":"2024","name":"",)"
              R"("newer":{"host":"new.example","port":22,"protocol":"SSH2"},"override":{"port":2323},"port":0,)"
              R"("protocol":"","source":"","username":""})");
    EXPECT_EQ(write_list_source_value(doc->lists[0]).dump(),
              R"({"name":"Big list","url":"https://example.org/list"})");

    // Writing and reading back keeps entries and lists but not the schema number: the written file
    // carries 1 though 7 was read.
    auto back = read_bbs_file_text(write_bbs_file_text(*doc));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->schema, 1u);
    EXPECT_EQ(back->entries, doc->entries);
    EXPECT_EQ(back->lists, doc->lists);
}

// A null override is refused, while null parts inside an override were accepted above. The text
// reader reports a thirteenth positional element as trailing characters and the value reader below
// as a length error, so twelve is the most an entry array holds.
TEST(BbsRecords, Errors) {
    const std::pair<const char*, const char*> text_cases[] = {
        {R"({"entries": [{"override": null}]})", "invalid type: null, expected struct Override at line 1 column 30"},
        {R"({"entries": [{"name": "a", "name": "a"}]})", "duplicate field `name` at line 1 column 34"},
        {R"({"entries": [{"port": 65536}]})", "invalid value: integer `65536`, expected u16 at line 1 column 27"},
        {R"({"entries": [{"port": -1}]})", "invalid value: integer `-1`, expected u16 at line 1 column 24"},
        {R"({"entries": [{"port": 23.0}]})", "invalid type: floating point `23.0`, expected u16 at line 1 column 26"},
        {R"({"entries": [{"port": "23"}]})", "invalid type: string \"23\", expected u16 at line 1 column 26"},
        {R"({"entries": [["", "", "", "", 0, "", "", "", "", 0, null, {}, 1]]})",
         "trailing characters at line 1 column 63"},
        {R"({"entries": null})", "invalid type: null, expected a sequence at line 1 column 16"},
        {R"({"schema": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"lists": [{"etag": 1}]})", "invalid type: integer `1`, expected a string at line 1 column 21"},
        {R"({"entries": [null]})", "invalid type: null, expected struct Entry at line 1 column 17"},
    };
    for (const auto& [text, error] : text_cases) EXPECT_EQ(error_of(read_bbs_file_text(text)), error) << text;

    // Values that are already parsed carry no text, so these messages have no position.
    const std::pair<nlohmann::json, const char*> value_cases[] = {
        {nlohmann::json::array({"", "", "", "", 0, "", "", "", "", 0, nullptr, nlohmann::json::object(), 1}),
         "invalid length 13, expected fewer elements in array"},
        {nlohmann::json("x"), "invalid type: string \"x\", expected struct Entry"},
        {nlohmann::json{{"override", nullptr}}, "invalid type: null, expected struct Override"},
        {nlohmann::json{{"port", 70000}}, "invalid value: integer `70000`, expected u16"},
    };
    for (const auto& [value, error] : value_cases) EXPECT_EQ(error_of(read_bbs_entry_value(value)), error) << value;
    // The override may also be positional: its second element is the port. The unknown member is
    // skipped.
    auto entry = read_bbs_entry_value(nlohmann::json{{"name", "n"}, {"override", {nullptr, 2323}}, {"unknown", 1}});
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->override.port, 2323);
}

}  // namespace
}  // namespace tarnwick::records
