/*
 * Tests the script API's view of a session profile: key aliasing, reading and writing one setting
 * by key, and the plain session list. Each table case starts from a fresh default profile with a
 * fixed name, host, port and foreground and no cursor colour. It may write one key through
 * patch_profile_from_json, then reads a key back through profile_to_api_json. A failed write must
 * leave the profile equal to the copy taken before it, so a rejected value never half-applies.
 */
#include "script/api_profile.hpp"

#include "config/session_profile.hpp"

#include <gtest/gtest.h>

namespace tarnwick::script {
namespace {

using nlohmann::json;

// Known aliases map to profile field names, camelCase spellings become snake_case, and snake_case
// keys pass unchanged. A leading capital gains a leading underscore, so HostName gives _host_name
// rather than the hostname alias.
TEST(ApiProfile, AliasesAndCamelCase) {
    EXPECT_EQ(api_key_alias("host"), "hostname");
    EXPECT_EQ(api_key_alias("sshEngine"), "ssh_engine");
    EXPECT_EQ(api_key_alias("logPath"), "log_path");
    EXPECT_EQ(api_key_alias("log_append"), "log_append");
    EXPECT_EQ(api_key_alias("HostName"), "_host_name");
    EXPECT_EQ(api_key_alias("Host"), "_host");  // aliases match case and all
}

// With `write` false and an error, the case is a read that must fail with exactly that text. With
// `write` true the error is only the start of the write's failure, so messages such as the port
// one may carry more text after the expected part.
TEST(ApiProfile, ReadsAndWritesOneSettingAsScriptsDo) {
    struct Case {
        const char* name;
        const char* key;
        json written;                     // null with `write` false: a read only
        bool write;
        std::optional<std::string> error;  // of the write
        const char* read_key;
        json read_back;
    } cases[] = {
        {"host alias reads hostname", "host", nullptr, false, {}, "hostname", "localhost"},
        {"unknown camel key", "HostName", nullptr, false, "Unknown option: HostName", "HostName", nullptr},
        {"new session's engine", "ssh_engine", nullptr, false, {}, "sshEngine", "Built-in (libssh)"},
        {"openssh in any case", "sshEngine", "use OpenSSH please", true, {}, "ssh_engine", "OpenSSH client"},
        {"a boolean chooses the built-in engine", "ssh_engine", true, true, {}, "ssh_engine", "Built-in (libssh)"},
        {"six-digit colour", "foreground", "#336699", true, {}, "foreground", "#336699"},
        {"not a colour", "foreground", "mauvish", true, "Not a colour: mauvish", "foreground", "#c0c0c0"},
        {"colour list stored as it is", "background", json::array({1, 2, 3}), true, {}, "background", "#010203"},
        {"unset cursor colour", "cursor_color", nullptr, false, {}, "cursor_color", nullptr},
        {"port from a float", "port", 22.0, true, {}, "port", 22},
        {"port fraction", "port", 22.5, true, "Invalid value for option port: ", "port", 22},
        {"port as text", "port", "22", true, "Invalid value for option port: ", "port", 22},
        {"port out of range", "port", 70000, true, "Invalid value for option port: ", "port", 22},
        {"uid is protected", "uid", "x", true, "The session id cannot be changed.", "name", "s"},
        {"id is protected", "id", 5, true, "The session id cannot be changed.", "name", "s"},
        {"raw tcp in any case with blanks", "protocol", "  RAW tcp ", true, {}, "protocol", "Raw TCP"},
        {"ssh is no protocol name", "protocol", "ssh", true, "Unknown protocol: ssh", "protocol", "SSH2"},
        {"unknown option on write", "noSuchThing", 1, true, "Unknown option: noSuchThing", "name", "s"},
        {"label alias", "label", "T", true, {}, "tab_title", "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config::SessionProfile profile = config::default_profile();
        profile.name = "s";
        profile.hostname = "localhost";
        profile.port = 22;
        profile.foreground = {0xc0, 0xc0, 0xc0};
        profile.cursor_color.reset();
        // Taken before the write so that a failed write can be shown to leave every field as it
        // was.
        const config::SessionProfile before = profile;
        if (c.write) {
            auto patched = patch_profile_from_json(profile, c.key, c.written);
            if (c.error) {
                ASSERT_FALSE(patched);
                EXPECT_TRUE(patched.error().starts_with(*c.error)) << patched.error();
                EXPECT_TRUE(profile == before) << "a failed write changed the profile";
            } else {
                EXPECT_TRUE(patched) << patched.error();
            }
        }
        // The read runs whether or not the write succeeded, so rejected writes also show the kept
        // value; e.g. port stays 22 after 22.5 is refused.
        auto read = profile_to_api_json(profile, c.read_key);
        // A read expected to fail ends the case here, with no value to compare.
        if (!c.write && c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.read_back);
    }
}

// Each session becomes an object with its numeric id as text, its name, folder, protocol display
// name and hostname under the key host, in the order the list gives.
TEST(ApiProfile, SessionListKeepsSavedOrderWithIdsAsText) {
    config::SessionProfile a = config::default_profile(), b = config::default_profile();
    a.id = 1, a.name = "one", a.folder = "f", a.hostname = "h1", a.protocol = config::Protocol::Telnet;
    b.id = 5, b.name = "five", b.folder = "", b.hostname = "h5", b.protocol = config::Protocol::LocalShell;
    json expected = json::array({
        {{"id", "1"}, {"name", "one"}, {"folder", "f"}, {"protocol", "Telnet"}, {"host", "h1"}},
        {{"id", "5"}, {"name", "five"}, {"folder", ""}, {"protocol", "Local Shell"}, {"host", "h5"}},
    });
    EXPECT_EQ(list_profiles_for_api({a, b}), expected);
    // Only non-negative integers are kept: -2, the float 3.5 and the string "4" are dropped,
    // leaving 1 and 5.
    EXPECT_EQ(collect_json_unsigned_ints(json::array({1, -2, 3.5, "4", 5})), (std::vector<std::uint64_t>{1, 5}));
    // Non-string entries (1 and null) are skipped, and the strings keep their order.
    EXPECT_EQ(collect_json_strings(json::array({"a", 1, nullptr, "b"})), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tarnwick::script
