/*
 * Checks the JSON forms of a session profile: a compact and an indented text writer, a writer to
 * an nlohmann::json value, a text reader and a value reader. Round trips through every writer and
 * both readers must reproduce a profile whose members all differ from the defaults. The readers
 * are then held to exact messages for values a member cannot hold, for error positions, for
 * missing, unknown and null members, for the positional array form and for the nesting limit. The
 * enumeration helpers are checked last, in their string and single-key map forms.
 */
#include "records/profile_json.hpp"

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

namespace tarnwick::records {
namespace {

using config::SessionProfile;

// Reads through the text reader: "(read)" marks success, otherwise the message with its position
// is returned.
std::string text_error(std::string_view text) {
    auto p = read_session_profile_json_text(text);
    return p ? "(read)" : p.error();
}

// Parses the text first, then hands the value to the value reader. A parse failure is prefixed
// with "(not JSON)" so it cannot be mistaken for a profile error.
std::string value_error(std::string_view text) {
    auto value = parse_json_value(text);
    if (!value) return "(not JSON) " + value.error();
    auto p = read_session_profile_value(std::move(*value));
    return p ? "(read)" : p.error();
}

// A profile with every member away from its default: texts with quotes, backslashes,
// controls and non-ASCII letters, the largest integers, the last variant of each enumeration.
SessionProfile unusual_profile() {
    SessionProfile p = config::default_profile();
    // Changes one member according to its type. The key is passed so that string members can
    // include their own name.
    auto change = [](auto& member, std::string_view key) {
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, std::string>) {
            // Prefixing the key makes every string member distinct, so a value written under the
            // wrong key would not compare equal.
            member = std::string(key) + " \"q\" \\ \t\n\x01\x1f é 日本 😀";
        } else if constexpr (std::is_same_v<T, bool>) {
            member = !member;
        } else if constexpr (std::is_same_v<T, float>) {
            // As a double, 10.1f has no short decimal form, which tells the float and double
            // number writers apart below.
            member = 10.1f;
        } else if constexpr (std::is_same_v<T, config::Colour>) {
            member = config::Colour{1, 128, 255};
        } else if constexpr (std::is_same_v<T, std::optional<config::Colour>>) {
            member = config::Colour{255, 0, 7};
        } else if constexpr (std::is_enum_v<T>) {
            // The last variant of each enumeration, reached as count minus one.
            member = static_cast<T>(config::variant_count<T>() - 1);
        } else {
            // The remaining integer members take their type's maximum, such as the id that appears
            // as the largest unsigned 64-bit number below.
            member = std::numeric_limits<T>::max();
        }
    };
// The field list macro applies CHANGE to each member, with its key spelled as text.
#define CHANGE(kind, key, def) change(p.key, #key);
    TARNWICK_SESSION_PROFILE_FIELDS(CHANGE)
#undef CHANGE
    return p;
}

TEST(ProfileJsonRoundTrip, ThreeWritersAndBothReadersGiveTheSameProfile) {
    const SessionProfile original = unusual_profile();
    // Confirms that unusual_profile really moved the enumerations off their defaults.
    ASSERT_NE(original.protocol, config::default_profile().protocol);

    std::string pretty;
    PrettyWriter w{pretty, "  ", 2};
    write_session_profile_json_pretty(original, w);
    // After a complete record the writer is back at the depth it started from.
    EXPECT_EQ(w.depth, 2u);
    std::string compact;
    write_session_profile_json_compact(original, compact);
    nlohmann::json value = session_profile_to_value(original);
    std::string printed;
    write_value_json_compact(value, printed);

    // Each of the three texts is read twice, once by the text reader and once by parsing followed
    // by the value reader, and all six results must equal the original.
    for (const std::string* text : {&pretty, &compact, &printed}) {
        auto from_text = read_session_profile_json_text(*text);
        ASSERT_TRUE(from_text.has_value()) << from_text.error();
        EXPECT_EQ(*from_text, original);
        auto parsed = parse_json_value(*text);
        ASSERT_TRUE(parsed.has_value());
        auto from_value = read_session_profile_value(std::move(*parsed));
        ASSERT_TRUE(from_value.has_value()) << from_value.error();
        EXPECT_EQ(*from_value, original);
    }
    // The value reader also takes the writer's value directly, without printing it.
    auto from_value = read_session_profile_value(value);
    ASSERT_TRUE(from_value.has_value());
    EXPECT_EQ(*from_value, original);

    // The value form keeps keys in byte order; both text forms keep declaration order.
    EXPECT_EQ(printed.substr(0, 17), "{\"agent_forward\":");
    EXPECT_NE(printed.find(",\"zmodem_existing\":\"Skip\"}"), std::string::npos);
    // The compact writer begins with id, its first declared member, holding the largest unsigned
    // 64-bit value.
    EXPECT_EQ(compact.substr(0, 26), "{\"id\":18446744073709551615");
    // The text writers print font_size as a 32-bit float while the value form holds it as a
    // double, so the same member prints as 10.1 in one and as 10.100000381469727 in the other.
    EXPECT_NE(compact.find("\"font_size\":10.1,"), std::string::npos);
    EXPECT_NE(printed.find("\"font_size\":10.100000381469727,"), std::string::npos);
    EXPECT_NE(compact.find("\"name\":\"name \\\"q\\\" \\\\ \\t\\n\\u0001\\u001f é 日本 😀\""), std::string::npos);
}

TEST(ProfileJsonWriters, CompactDefaultProfileAndNonFiniteFontSize) {
    SessionProfile p = config::default_profile();
    std::string compact;
    write_session_profile_json_compact(p, compact);
    EXPECT_EQ(compact.substr(0, 60), R"({"id":0,"uid":"","modified":0,"name":"","folder":"Sessions",)");
    // modem_packet is the last declared member.
    EXPECT_EQ(compact.substr(compact.size() - 20), R"("modem_packet":1024})");
    // Colours print as three-element arrays, and an unset optional colour prints as null.
    EXPECT_NE(compact.find(R"("foreground":[0,0,0],"background":[255,255,255],"cursor_color":null,)"),
              std::string::npos);
    EXPECT_NE(compact.find(R"("font_size":14.0,)"), std::string::npos);

    // A font size that is not finite has no readable form; it is written as the default.
    p.font_size = std::numeric_limits<float>::infinity();
    std::string text;
    write_session_profile_json_compact(p, text);
    EXPECT_NE(text.find(R"("font_size":14.0,)"), std::string::npos);
    // The value form makes the same substitution, so both readers see 14.
    EXPECT_EQ(session_profile_to_value(p)["font_size"].get<double>(), 14.0);
    auto back = read_session_profile_json_text(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->font_size, 14.0f);
}

TEST(ProfileJsonWriters, IndentedDefaultProfileInsideTheSessionsList) {
    // HOME is set to a fixed directory only while default_profile runs, then restored or removed.
    // This keeps the profile matching the stored file whoever runs the test, and later tests see
    // the original environment.
    const char* saved = std::getenv("HOME");
    std::string saved_home = saved ? saved : "";
    ::setenv("HOME", "/home/ann", 1);
    SessionProfile p = config::default_profile();
    if (saved) ::setenv("HOME", saved_home.c_str(), 1);
    else ::unsetenv("HOME");

    std::string text;
    PrettyWriter w{text, "  ", 2};
    write_session_profile_json_pretty(p, w);
    // TARNWICK_TEST_DATA names the data directory, and binary mode keeps line endings byte for
    // byte for the comparison.
    std::ifstream golden(std::string(TARNWICK_TEST_DATA) + "/default_profile_depth2.json", std::ios::binary);
    ASSERT_TRUE(golden.good());
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(text, expected.str());
}

// A number with an exponent is a float even when it is whole, and its message shows it
// reformatted, so 2e1 appears as `20.0`. One past the largest unsigned 64-bit value is likewise a
// float.
TEST(ProfileJsonReading, MemberKindsRefuseWhatTheyCannotHold) {
    struct Case {
        const char* member;
        const char* message;
        const char* value_message = nullptr;  // when the value reader words it differently
    } cases[] = {
        {R"("port": 70000)", "invalid value: integer `70000`, expected u16"},
        {R"("port": -1)", "invalid value: integer `-1`, expected u16"},
        {R"("port": 22.0)", "invalid type: floating point `22.0`, expected u16"},
        {R"("port": 2e1)", "invalid type: floating point `20.0`, expected u16"},
        {R"("port": "22")", "invalid type: string \"22\", expected u16"},
        {R"("name": null)", "invalid type: null, expected a string"},
        {R"("name": true)", "invalid type: boolean `true`, expected a string"},
        {R"("name": [1])", "invalid type: sequence, expected a string"},
        {R"("name": {"a": 1})", "invalid type: map, expected a string"},
        {R"("hostname": 5)", "invalid type: integer `5`, expected a string"},
        {R"("agent_forward": 1)", "invalid type: integer `1`, expected a boolean"},
        {R"("agent_forward": "true")", "invalid type: string \"true\", expected a boolean"},
        {R"("data_bits": 256)", "invalid value: integer `256`, expected u8"},
        {R"("baud": 4294967296)", "invalid value: integer `4294967296`, expected u32"},
        {R"("id": -1)", "invalid value: integer `-1`, expected u64"},
        {R"("id": 18446744073709551616)", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"("scrollback": -5)", "invalid value: integer `-5`, expected usize"},
        {R"("font_size": "x")", "invalid type: string \"x\", expected f32"},
        {R"("font_size": null)", "invalid type: null, expected f32"},
        {R"("font_size": 1e39)", "invalid value: floating point `1e39`, expected f32"},
        {R"("font_size": -1e39)", "invalid value: floating point `-1e39`, expected f32"},
        {R"("foreground": [1, 2])", "invalid length 2, expected an array of length 3"},
        {R"("foreground": [])", "invalid length 0, expected an array of length 3"},
        {R"("foreground": [1, 2, 300])", "invalid value: integer `300`, expected u8"},
        {R"("foreground": [256])", "invalid value: integer `256`, expected u8"},
        {R"("foreground": [1, 2, 3, 4])", "trailing characters",
         "invalid length 4, expected fewer elements in array"},
        {R"("foreground": "red")", "invalid type: string \"red\", expected an array of length 3"},
        {R"("foreground": null)", "invalid type: null, expected an array of length 3"},
        {R"("cursor_color": [1, 2])", "invalid length 2, expected an array of length 3"},
        {R"("protocol": "ssh2")",
         "unknown variant `ssh2`, expected one of `Ssh2`, `Sftp`, `Telnet`, `Rlogin`, `LocalShell`, `Serial`, `Raw`, `Rdp`"},
        {R"("protocol": 3)", "expected value", "invalid type: integer `3`, expected string or map"},
        {R"("protocol": null)", "expected value", "invalid type: null, expected string or map"},
        {R"("ssh_engine": "Turbo")", "unknown variant `Turbo`, expected `Builtin` or `OpenSsh`"},
        {R"("stop_bits": {"OnePointFive": 1})", "invalid type: integer `1`, expected unit"},
        {R"("cursor_shape": {})", "expected value", "invalid value: map, expected map with a single key"},
    };
    // Each member is wrapped in an object and run through both readers. The position suffix is cut
    // from the text message before comparing, though it must still be present. The value reader
    // must give the same words unless value_message differs, because the text reader stops at the
    // offending token: a fourth colour element is trailing characters as text but an over-long
    // array as a value.
    for (const Case& c : cases) {
        std::string doc = std::string("{") + c.member + "}";
        std::string text = text_error(doc);
        EXPECT_EQ(text.substr(0, text.find(" at line ")), c.message) << doc;
        EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << doc;
        EXPECT_EQ(value_error(doc), c.value_message ? c.value_message : c.message) << doc;
    }
}

// Positions point at the character where the problem was found. A duplicate key is caught at the
// colon after its second copy, so an escaped spelling of "id" is caught once decoded, at column
// 20. An out-of-range number is caught at its last digit, column 14 on the third line for 22.0.
TEST(ProfileJsonReading, ErrorPositions) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"port": 70000})", "invalid value: integer `70000`, expected u16 at line 1 column 14"},
        {"{\n  \"name\": \"a\",\n  \"port\": 22.0\n}", "invalid type: floating point `22.0`, expected u16 at line 3 column 14"},
        {R"({"foreground": [1, 2]})", "invalid length 2, expected an array of length 3 at line 1 column 21"},
        {R"({"foreground": [1, 2, 3, 4]})", "trailing characters at line 1 column 26"},
        {R"({"id": 1, "id": 1})", "duplicate field `id` at line 1 column 15"},
        {R"({"id": 1, "i\u0064": 2})", "duplicate field `id` at line 1 column 20"},
        {"null", "invalid type: null, expected struct SessionProfile at line 1 column 4"},
        {R"("x")", "invalid type: string \"x\", expected struct SessionProfile at line 1 column 3"},
        {R"({"x": [1, {"y": nul}]})", "expected ident at line 1 column 20"},
        {R"({"name": "a"} {})", "trailing characters at line 1 column 15"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_error(c.text), c.error) << c.text;
    // Messages from the value reader name the kind of value but have no position.
    EXPECT_EQ(value_error("\"x\""), "invalid type: string \"x\", expected struct SessionProfile");
    EXPECT_EQ(value_error("7"), "invalid type: integer `7`, expected struct SessionProfile");
}

// Empty objects, an empty array, padding and members the reader does not know all leave every
// member at its default. Keys match only in exact case, and unknown members may repeat without
// error, unlike known ones.
TEST(ProfileJsonReading, MissingUnknownAndNullMembers) {
    SessionProfile defaults = config::default_profile();
    for (const char* text : {"{}", "[]", " { } ", R"({"Hostname": "x", "host": "y", "extra": {"a": [[[{}]]]}, "extra": 1})"}) {
        auto p = read_session_profile_json_text(text);
        ASSERT_TRUE(p.has_value()) << text << ": " << p.error();
        EXPECT_EQ(*p, defaults) << text;
        // Here nlohmann::json::parse builds the value, so the value reader is also checked on
        // input that did not come from parse_json_value.
        auto v = read_session_profile_value(nlohmann::json::parse(text));
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(*v, defaults) << text;
    }
    auto p = read_session_profile_json_text(
        R"({"upload_dir": "", "cursor_color": null, "font_size": 12, "port": 2222, "protocol": {"Telnet": null}})");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->upload_dir, "");
    EXPECT_EQ(p->download_dir, defaults.download_dir);
    EXPECT_FALSE(p->cursor_color.has_value());
    EXPECT_EQ(p->font_size, 12.0f);
    EXPECT_EQ(p->port, 2222);
    EXPECT_EQ(p->protocol, config::Protocol::Telnet);

    // Values built in code hold signed numbers; those that are not negative count.
    nlohmann::json built = {{"port", 2222}, {"rows", 30}, {"columns", "x"}, {"hostname", 1}};
    EXPECT_EQ(read_session_profile_value(built).error(), "invalid type: string \"x\", expected u16");
    // Removing each bad member in turn exposes the next error, and once both are gone the
    // non-negative signed numbers are read.
    built.erase("columns");
    EXPECT_EQ(read_session_profile_value(built).error(), "invalid type: integer `1`, expected a string");
    built.erase("hostname");
    EXPECT_EQ(read_session_profile_value(built)->rows, 30);
}

// A profile can also be an array whose elements fill members in kSessionProfileKeys order, and
// members past the array's end keep their defaults. Both readers must agree on an 80-element
// array.
TEST(ProfileJsonReading, ArrayShapeOf80And134Elements) {
    SessionProfile source = unusual_profile();
    nlohmann::json value = session_profile_to_value(source);
    nlohmann::json elements = nlohmann::json::array();
    for (std::size_t i = 0; i < config::kSessionProfileFieldCount; ++i)
        elements.push_back(value[std::string(config::kSessionProfileKeys[i])]);

    nlohmann::json first80(elements.begin(), elements.begin() + 80);
    std::string text;
    write_value_json_compact(first80, text);
    auto from_text = read_session_profile_json_text(text);
    auto from_value = read_session_profile_value(first80);
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_EQ(*from_text, *from_value);
    SessionProfile defaults = config::default_profile();
    EXPECT_EQ(from_text->cursor_shape, source.cursor_shape);  // member 80
    EXPECT_EQ(from_text->cursor_blink, defaults.cursor_blink);  // member 81
    EXPECT_EQ(from_text->id, source.id);

    nlohmann::json all = elements;
    // The full list gives back the source exactly, so the profile has 133 members: one more makes
    // the length 134 that is refused below.
    EXPECT_EQ(*read_session_profile_value(all), source);
    all.push_back(1);
    std::string long_text;
    write_value_json_compact(all, long_text);
    EXPECT_EQ(value_error(long_text), "invalid length 134, expected fewer elements in array");
    // The text reader stops at the extra element itself. long_text ends in ",1]", so the 1 sits at
    // column size minus one.
    EXPECT_EQ(text_error(long_text), "trailing characters at line 1 column " + std::to_string(long_text.size() - 1));
    long_text.insert(long_text.size() - 2, "");
    // Dropping the trailing ",1]" and adding ",]" leaves a comma directly before the closing
    // bracket.
    std::string comma_text = long_text.substr(0, long_text.size() - 3) + ",]";
    EXPECT_EQ(text_error(comma_text).substr(0, 14), "trailing comma");
}

// The record itself is one level, so 126 brackets make 127 levels and are read. With 127 brackets
// the last one is refused: the 12-character prefix plus 127 brackets puts it at column 139.
TEST(ProfileJsonReading, NestingLimitCountsTheRecordAndSkippedValues) {
    auto nested = [](int depth) {
        std::string text = "{\"unknown\": ";
        for (int i = 0; i < depth; ++i) text += "[";
        for (int i = 0; i < depth; ++i) text += "]";
        return text + "}";
    };
    EXPECT_EQ(text_error(nested(126)), "(read)");
    EXPECT_EQ(text_error(nested(127)), "recursion limit exceeded at line 1 column 139");
}

// An enumeration reads as its variant name or as a one-key map whose value is null, and names must
// match case exactly.
TEST(EnumerationJson, TextAndValueForms) {
    auto text = [](std::string_view json) {
        JsonReader r(json);
        auto v = read_zmodem_existing_json(r);
        return v ? std::string(config::variant_name(*v)) : v.error();
    };
    EXPECT_EQ(text(R"("Skip")"), "Skip");
    EXPECT_EQ(text(R"( { "Skip" :  null } )"), "Skip");
    EXPECT_EQ(text(R"({"Skip": 1})"), "invalid type: integer `1`, expected unit at line 1 column 10");
    // After one variant the reader wants the closing brace, so the comma at column 14 is reported
    // as expected value.
    EXPECT_EQ(text(R"({"Skip": null, "Rename": null})"), "expected value at line 1 column 14");
    EXPECT_EQ(text("{}"), "expected value at line 1 column 2");
    EXPECT_EQ(text("{1: null}"), "key must be a string at line 1 column 2");
    EXPECT_EQ(text(R"({"Skip" null})"), "expected `:` at line 1 column 9");
    EXPECT_EQ(text(R"({"Skip")"), "EOF while parsing an object at line 1 column 7");
    EXPECT_EQ(text(""), "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(text(R"("skip")"), "unknown variant `skip`, expected one of `Rename`, `Overwrite`, `Skip` at line 1 column 6");
    // Cursor shape accepts no form built from null, numbers, booleans or arrays, and each is
    // refused at its first character.
    for (const char* other : {"null", "0", "true", R"(["Bar"])"}) {
        JsonReader r(other);
        auto v = read_cursor_shape_json(r);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error(), "expected value at line 1 column 1") << other;
    }
    JsonReader r(R"("SSH2")");
    EXPECT_EQ(read_protocol_json(r).error(),
              "unknown variant `SSH2`, expected one of `Ssh2`, `Sftp`, `Telnet`, `Rlogin`, `LocalShell`, `Serial`, "
              "`Raw`, `Rdp` at line 1 column 6");

    // The value helpers take nlohmann::json: a number is the wrong type, and an empty map has no
    // variant key.
    EXPECT_EQ(read_stop_bits_value(2).error(), "invalid type: integer `2`, expected string or map");
    EXPECT_EQ(read_stop_bits_value(nlohmann::json::object()).error(),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(read_parity_value("None").value(), config::Parity::None);
    EXPECT_EQ(read_mouse_paste_value("None").value(), config::MousePaste::None);
    // The single-key map form works for values too.
    EXPECT_EQ(read_flow_control_value(nlohmann::json{{"XonXoff", nullptr}}).value(), config::FlowControl::XonXoff);
    // Writing goes the other way, producing the bare variant name.
    EXPECT_EQ(stop_bits_to_value(config::StopBits::OnePointFive), "OnePointFive");
    EXPECT_EQ(protocol_to_value(config::Protocol::LocalShell), "LocalShell");
    std::string out;
    write_protocol_json_compact(config::Protocol::LocalShell, out);
    EXPECT_EQ(out, "\"LocalShell\"");
}

}  // namespace
}  // namespace tarnwick::records
