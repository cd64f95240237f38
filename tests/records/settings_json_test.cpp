/*
 * Tests that settings and the small record types come back equal after being written to JSON and
 * read again, and that bad input gives exact error messages with a line and column. Readers are
 * used in two ways. One reads from text through a JsonReader, where a successful read must still
 * be followed by finish to reject trailing input. The other reads from an already parsed
 * nlohmann::json value, whose errors carry no position. unusual_settings fills many fields with
 * values other than the defaults, so equality after a round trip shows that those fields are
 * written and read.
 */
#include "records/settings_json.hpp"
#include "records/small_records_json.hpp"

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarnwick::records {
namespace {

using config::BarButton;
using config::ButtonBar;
using config::Credential;

// Turns a text read into one comparable string: the reader's error, then the error from finish, or
// "(read)" when both succeed. finish is only consulted after a successful read, so trailing input
// is reported only when everything before it parsed.
template <class Read>
std::string text_error(std::string_view text, Read read) {
    JsonReader r(text);
    auto result = read(r);
    if (!result) return result.error();
    return r.finish() ? "(read)" : r.error_text();
}

// The values exercise escaping and range edges: quotes and non-ASCII text in names, an all-empty
// credential and button, a bar with no buttons, the largest u64 and a negative window x.
config::Settings unusual_settings() {
    config::Settings s = config::default_settings();
    s.version = 7;
    // Indexes the second default session, so this relies on the defaults holding at least two
    // sessions.
    s.sessions[1].cursor_color = config::Colour{1, 2, 3};
    s.next_id = 99;
    s.show_manager = false;
    s.show_command = true;
    s.last_profile = 2;
    s.default_session.name = "Défaut \"x\"";
    s.credentials = {{"Home", "ann", "0123456789abcdef0123456789abcdef", 17}, {"", "", "", 0}};
    s.button_bars = {{"b1", "Tools", {{"Say \"hi\"", "send", "hi\\r\x1b"}, {"", "", ""}}, "u", 5}, {"b2", "", {}, "", 0}};
    s.global_button_bar = "b1";
    s.update_notifications = false;
    s.last_update_check = std::numeric_limits<std::uint64_t>::max();
    s.skipped_version = "1.2.3";
    s.last_script = "/tmp/a.lua";
    s.last_script_args = "--x";
    s.last_script_dir = "/tmp";
    // Positional order is width, height, x, y, then three flags; the unset y must be written as
    // null.
    s.window = {1120.0f, 760.5f, -3.25f, std::nullopt, true, false, true};
    s.sync = {true, "/mnt/sync"};
    s.tombstones = {{"abc", "session", 12}, {"def", "button_bar", 0}};
    return s;
}

TEST(SettingsJson, IndentedDocumentReadsBackEqual) {
    config::Settings original = unusual_settings();
    std::string text;
    PrettyWriter w{text};
    write_settings_json_pretty(original, w);
    auto back = read_settings_json_text(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, original);

    // The first 17 characters are exactly the opening brace, a newline, two spaces of indent and
    // the version member with its comma, so version is written first.
    EXPECT_EQ(text.substr(0, 17), "{\n  \"version\": 7,");
    EXPECT_NE(text.find("\n  \"last_profile\": 2,\n"), std::string::npos);
    // A whole-number float keeps its ".0", and an unset optional coordinate is written as null,
    // not left out.
    EXPECT_NE(text.find("\n  \"window\": {\n    \"width\": 1120.0,\n    \"height\": 760.5,\n    \"x\": -3.25,\n"
                        "    \"y\": null,\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n  \"sessions\": [\n    {\n      \"id\": 1,\n"), std::string::npos);
    EXPECT_NE(text.find("\n      \"buttons\": [\n        {\n          \"label\": \"Say \\\"hi\\\"\",\n"),
              std::string::npos);
    EXPECT_NE(text.find("\"value\": \"hi\\\\r\\u001b\""), std::string::npos);
    // The second bar has no buttons and is written as an inline empty array rather than an opened
    // and closed block.
    EXPECT_NE(text.find("\"buttons\": [],"), std::string::npos);
    // The pretty document ends with a newline and the closing brace, with no newline after it.
    EXPECT_EQ(text.substr(text.size() - 2), "\n}");
    // load_error is never serialized, even though it is part of Settings.
    EXPECT_EQ(text.find("load_error"), std::string::npos);

    config::Settings empty_lists = config::default_settings();
    std::string plain;
    PrettyWriter pw{plain};
    write_settings_json_pretty(empty_lists, pw);
    // With default values, an absent last_profile is written as null, tombstones is the last
    // member with no trailing comma, and sync is always written as a nested object.
    EXPECT_NE(plain.find("\n  \"last_profile\": null,\n"), std::string::npos);
    EXPECT_NE(plain.find("\n  \"tombstones\": []\n}"), std::string::npos);
    EXPECT_NE(plain.find("\n  \"sync\": {\n    \"enabled\": false,\n    \"folder\": \"\"\n  },\n"), std::string::npos);
}

TEST(SettingsJson, MissingMembersTakeDefaultsButVersionReadsAsZero) {
    auto s = read_settings_json_text("{}");
    ASSERT_TRUE(s.has_value());
    config::Settings expected = config::default_settings();
    // Only version differs from the defaults: when the key is absent it reads as 0 rather than
    // taking the default's value.
    expected.version = 0;
    EXPECT_EQ(*s, expected);
    // Unknown members with nested values are skipped. An explicit empty sessions array stays empty
    // instead of falling back to the default sessions, while the absent default_session takes
    // default_profile.
    auto partial = read_settings_json_text(R"({"version": 2, "next_id": 5, "unknown": {"x": [1]}, "sessions": []})");
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->version, 2u);
    EXPECT_EQ(partial->next_id, 5u);
    EXPECT_TRUE(partial->sessions.empty());
    EXPECT_EQ(partial->default_session, config::default_profile());

    // Positions point at the last character of the offending token: the quoted word spans columns
    // 1 to 10.
    EXPECT_EQ(read_settings_json_text(R"("settings")").error(),
              "invalid type: string \"settings\", expected struct Settings at line 1 column 10");
    // Repeated keys are rejected. The reported column is the colon after the second key: a space,
    // a quoted key of ten characters, then the colon at 12.
    EXPECT_EQ(read_settings_json_text("{\"sessions\": [],\n \"sessions\": []}").error(),
              "duplicate field `sessions` at line 2 column 12");
    // The first array element reads fine and the read stops at the second; column 38 is the "2" of
    // "-2".
    EXPECT_EQ(read_settings_json_text(R"({"sessions": [{"port": 1}, {"port": -2}]})").error(),
              "invalid value: integer `-2`, expected u16 at line 1 column 38");
    // A string holding digits is not coerced to an integer.
    EXPECT_EQ(read_settings_json_text(R"({"last_profile": "3"})").error(),
              "invalid type: string \"3\", expected u64 at line 1 column 20");
    // Unlike x and y, width does not accept null.
    EXPECT_EQ(read_settings_json_text(R"({"window": {"width": null}})").error(),
              "invalid type: null, expected f32 at line 1 column 25");
    // 1e39 exceeds the largest f32, so it is rejected rather than turned into infinity.
    EXPECT_EQ(read_settings_json_text(R"({"window": {"width": 1e39}})").error(),
              "invalid value: floating point `1e39`, expected f32 at line 1 column 25");
    EXPECT_EQ(read_settings_json_text(R"({"credentials": {}})").error(),
              "invalid type: map, expected a sequence at line 1 column 16");
    // Column 4 is the stray "x" after the complete object.
    EXPECT_EQ(read_settings_json_text("{} x").error(), "trailing characters at line 1 column 4");
}

TEST(WindowStateJson, TextAndValueForms) {
    // An integer width is accepted as f32. The missing height takes 0, x given as null becomes
    // nullopt, and flags that are not given are false.
    auto w = read_window_state_value(nlohmann::json::parse(R"({"width": 1120, "x": null, "y": 5.5, "fullscreen": true})"));
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(*w, (config::WindowState{1120.0f, 0.0f, std::nullopt, 5.5f, false, false, true}));
    EXPECT_EQ(read_window_state_value(nlohmann::json::parse(R"({"width": true})")).error(),
              "invalid type: boolean `true`, expected f32");
    // The array form is positional, so the fourth element is y.
    EXPECT_EQ(read_window_state_value(nlohmann::json::parse(R"([900, 600, null, 3])"))->y, 3.0f);
    for (const char* other : {"\"w\"", "3", "null"})
        EXPECT_EQ(read_window_state_value(nlohmann::json::parse(other)).error().substr(0, 13), "invalid type:");
    // A width that is not finite is written as 0.0 so that the file stays readable.
    config::WindowState odd{std::numeric_limits<float>::quiet_NaN(), 600.0f, std::numeric_limits<float>::infinity(),
                            std::nullopt};
    std::string text;
    write_window_state_json_compact(odd, text);
    // The infinite x is also written as null, like an unset position, so the output never holds a
    // value JSON cannot represent.
    EXPECT_EQ(text, R"({"width":0.0,"height":600.0,"x":null,"y":null,"maximized":false,"minimized":false,"fullscreen":false})");
}

TEST(SmallRecordsJson, ReadingRules) {
    // Each wrapper binds one text reader into text_error so that a case is a single string
    // comparison.
    auto read_credential = [](std::string_view t) { return text_error(t, [](JsonReader& r) { return read_credential_json(r); }); };
    auto read_bar = [](std::string_view t) { return text_error(t, [](JsonReader& r) { return read_button_bar_json(r); }); };
    auto read_button = [](std::string_view t) { return text_error(t, [](JsonReader& r) { return read_bar_button_json(r); }); };
    auto read_tomb = [](std::string_view t) { return text_error(t, [](JsonReader& r) { return read_tombstone_json(r); }); };
    auto read_sync = [](std::string_view t) { return text_error(t, [](JsonReader& r) { return read_sync_settings_json(r); }); };

    // The unknown "password" key is skipped and the missing members take defaults.
    EXPECT_EQ(read_credential(R"({"name": "a", "password": "secret"})"), "(read)");
    EXPECT_EQ(read_credential(R"({"name": "a", "name": "a"})"), "duplicate field `name` at line 1 column 21");
    EXPECT_EQ(read_credential("null"), "invalid type: null, expected struct Credential at line 1 column 4");
    // A Credential array takes at most four positional elements; the fifth, at column 20, is
    // reported as trailing characters.
    EXPECT_EQ(read_credential(R"(["a", "b", "c", 1, 2])"), "trailing characters at line 1 column 20");
    // An integral value written with a fraction part is still a floating point and is rejected for
    // u64.
    EXPECT_EQ(read_credential(R"({"modified": 5.0})"), "invalid type: floating point `5.0`, expected u64 at line 1 column 16");
    EXPECT_EQ(read_bar(R"({"buttons": null})"), "invalid type: null, expected a sequence at line 1 column 16");
    // Column 40 is the 3 in the second button, so nested errors keep their position in the whole
    // text.
    EXPECT_EQ(read_bar(R"({"buttons": [{"label": "a"}, {"label": 3}]})"),
              "invalid type: integer `3`, expected a string at line 1 column 40");
    EXPECT_EQ(read_button(R"(["a", "b", "c", "d"])"), "trailing characters at line 1 column 17");
    // The comma before the closing bracket is rejected at its own column, 16.
    EXPECT_EQ(read_button(R"(["a", "b", "c",])"), "trailing comma at line 1 column 16");
    // A negative integer is an "invalid value" for u64, while a fractional number is an "invalid
    // type".
    EXPECT_EQ(read_tomb(R"({"deleted": -5})"), "invalid value: integer `-5`, expected u64 at line 1 column 14");
    EXPECT_EQ(read_tomb(R"({"deleted": 1.5})"), "invalid type: floating point `1.5`, expected u64 at line 1 column 15");
    EXPECT_EQ(read_sync(R"({"enabled": "true"})"), "invalid type: string \"true\", expected a boolean at line 1 column 18");
    // An empty array is accepted for SyncSettings and gives its defaults.
    EXPECT_EQ(read_sync("[]"), "(read)");

    JsonReader r(R"(["Home", "ann"])");
    auto c = read_credential_json(r);
    ASSERT_TRUE(c.has_value());
    // A short array fills the leading members in order and leaves the rest at their defaults.
    EXPECT_EQ(*c, (Credential{"Home", "ann", "", 0}));

    auto button = read_bar_button_value(nlohmann::json::parse(R"(["a", "b", "c", "d"])"));
    // The value form reports an overlong array as a length error, whereas the text form reports
    // trailing characters.
    EXPECT_EQ(button.error(), "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(*read_bar_button_value(nlohmann::json::parse(R"(["a", "b", "c"])")), (BarButton{"a", "b", "c"}));
    EXPECT_EQ(read_button_bar_value(nlohmann::json::parse(R"({"modified": "5"})")).error(),
              "invalid type: string \"5\", expected u64");
    EXPECT_EQ(read_button_bar_value(nlohmann::json::parse(R"({"buttons": {}})")).error(),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(read_button_bar_value(nlohmann::json::parse(R"({"buttons": [{}, 3]})")).error(),
              "invalid type: integer `3`, expected struct BarButton");
    // Keys are case-sensitive: "Name" is skipped as unknown, and the explicit null for "name" is
    // rejected.
    EXPECT_EQ(read_credential_value(nlohmann::json::parse(R"({"Name": "x", "name": null})")).error(),
              "invalid type: null, expected a string");
    // An empty object gives a ButtonBar equal to one built with no arguments.
    EXPECT_EQ(*read_button_bar_value(nlohmann::json::object()), ButtonBar{});
}

TEST(SmallRecordsJson, WrittenFormsReadBackEqual) {
    Credential credential{"Home \"é\"", "ann\t", "0123456789abcdef0123456789abcdef", 1700000000000};
    ButtonBar bar{"id", "Tools", {{"a\x1b", "send", "x\\y"}, {"b", "paste", ""}}, "u", 9};
    config::Tombstone tombstone{"u", "credential", 3};
    config::SyncSettings sync{true, "/s"};

    std::string compact;
    write_credential_json_compact(Credential{"Home", "ann", "", 0}, compact);
    // The compact text writer uses the record's own member order with no whitespace, and it writes
    // an empty uid as an empty string.
    EXPECT_EQ(compact, R"({"name":"Home","username":"ann","uid":"","modified":0})");
    std::string printed;
    // Values built by the to_value functions are nlohmann objects, whose keys are kept sorted, so
    // the compact output starts with "buttons" and ends with "uid". For a credential it starts
    // with "modified".
    write_value_json_compact(button_bar_to_value(bar), printed);
    EXPECT_EQ(printed.substr(0, 11), R"({"buttons":)");
    EXPECT_EQ(printed.substr(printed.size() - 10), R"("uid":"u"})");
    printed.clear();
    write_value_json_compact(credential_to_value(credential), printed);
    EXPECT_EQ(printed.substr(0, 12), R"({"modified":)");

    // Writes one record both pretty and compact, reads each text back and requires equality. The
    // pretty writer here uses a four-space indent and starts one level deep, so nested output must
    // still parse.
    auto through_text = [](const auto& record, auto write_pretty, auto write_compact, auto read) {
        std::string pretty, compact_text;
        PrettyWriter w{pretty, "    ", 1};
        write_pretty(record, w);
        write_compact(record, compact_text);
        for (const std::string* text : {&pretty, &compact_text}) {
            JsonReader r(*text);
            auto back = read(r);
            ASSERT_TRUE(back.has_value()) << back.error();
            EXPECT_EQ(*back, record);
        }
    };
    through_text(credential, write_credential_json_pretty, write_credential_json_compact,
                 [](JsonReader& r) { return read_credential_json(r); });
    through_text(bar, write_button_bar_json_pretty, write_button_bar_json_compact,
                 [](JsonReader& r) { return read_button_bar_json(r); });
    through_text(tombstone, write_tombstone_json_pretty, write_tombstone_json_compact,
                 [](JsonReader& r) { return read_tombstone_json(r); });
    through_text(sync, write_sync_settings_json_pretty, write_sync_settings_json_compact,
                 [](JsonReader& r) { return read_sync_settings_json(r); });
    // The value forms must round-trip too, including the escaped characters in the credential and
    // the bar.
    EXPECT_EQ(*read_credential_value(credential_to_value(credential)), credential);
    EXPECT_EQ(*read_button_bar_value(button_bar_to_value(bar)), bar);
}

TEST(SyncEntryJson, UidAndModifiedFirstThenTheOtherMembersInKeyOrder) {
    config::sync::Entry entry{"abc", 42, {}};
    std::string text;
    PrettyWriter w{text, "  ", 1};
    write_sync_entry_json_pretty(entry, w);
    // With a starting depth of 1, members are indented two levels and the closing brace one level,
    // while the opening brace gets no leading indent.
    EXPECT_EQ(text, "{\n    \"uid\": \"abc\",\n    \"modified\": 42\n  }");
    // The fields come from a bar's value form with uid and modified erased, so those two appear
    // only once, taken from the entry itself. The remaining keys follow in sorted order.
    entry.fields = button_bar_to_value(ButtonBar{"i", "n", {}, "", 0}).get<nlohmann::json::object_t>();
    entry.fields.erase("uid");
    entry.fields.erase("modified");
    text.clear();
    PrettyWriter w0{text};
    write_sync_entry_json_pretty(entry, w0);
    EXPECT_EQ(text, "{\n  \"uid\": \"abc\",\n  \"modified\": 42,\n  \"buttons\": [],\n  \"id\": \"i\",\n  \"name\": \"n\"\n}");
}

}  // namespace
}  // namespace tarnwick::records
