/*
 * Checks the default session profile and settings, plus the profile helpers: upload and download
 * folders taken from the home folder, default field values and counts, key lookup by member name,
 * the BBS preset, the display title and cloning. HomeEnvironment swaps the two home variables for
 * one case and restores them when it is destroyed, so cases run in sequence without affecting each
 * other. The boolean count walks every profile member through the TARNWICK_SESSION_PROFILE_FIELDS
 * macro list, so adding or changing a boolean field changes the totals checked here.
 */
#include "config/session_profile.hpp"
#include "config/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarnwick::config {
namespace {

// Sets or unsets HOME and USERPROFILE for one test and puts them back afterwards.
class HomeEnvironment {
public:
    // Both current values are saved before either is changed, so the destructor can restore the
    // earlier state, including a variable that was unset.
    HomeEnvironment(const char* home, const char* userprofile) {
        save("HOME", saved_home_);
        save("USERPROFILE", saved_profile_);
        set("HOME", home);
        set("USERPROFILE", userprofile);
    }
    ~HomeEnvironment() {
        set("HOME", saved_home_ ? saved_home_->c_str() : nullptr);
        set("USERPROFILE", saved_profile_ ? saved_profile_->c_str() : nullptr);
    }

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        // An unset variable leaves the slot empty, and the destructor turns that back into
        // unsetenv.
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void set(const char* name, const char* value) {
        // The last argument 1 overwrites an existing value; a null value removes the variable
        // instead of setting it to empty.
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_profile_;
};

// HOME is used whenever it is set, even when empty: an empty HOME gives empty folders instead of
// falling back to USERPROFILE. A trailing slash is kept in the upload folder but not doubled
// before Downloads. Bytes in HOME that are not valid UTF-8 come out as replacement characters.
TEST(SessionProfileDefaults, FoldersFollowTheHomeFolder) {
    struct Case {
        const char* home;
        const char* userprofile;
        const char* upload;
        const char* download;
    } cases[] = {
        {"/home/ann", nullptr, "/home/ann", "/home/ann/Downloads"},
        {"/home/ann/", nullptr, "/home/ann/", "/home/ann/Downloads"},
        {nullptr, "/users/bob", "/users/bob", "/users/bob/Downloads"},
        {"", "/users/bob", "", ""},
        {nullptr, nullptr, "", ""},
        {"/home/\xe9t\xe9", nullptr, "/home/\ufffdt\ufffd", "/home/\ufffdt\ufffd/Downloads"},
    };
    // The HomeEnvironment lives inside the loop body, so the variables are restored before the
    // next case sets them.
    for (const Case& c : cases) {
        HomeEnvironment env(c.home, c.userprofile);
        SessionProfile p = default_profile();
        // The home value goes into the failure message so a failing row can be identified.
        EXPECT_EQ(p.upload_dir, c.upload) << (c.home ? c.home : "(unset)");
        EXPECT_EQ(p.download_dir, c.download) << (c.home ? c.home : "(unset)");
    }
}

TEST(SessionProfileDefaults, TableValues) {
    SessionProfile p = default_profile();
    EXPECT_EQ(p.folder, "Sessions");
    EXPECT_EQ(p.protocol, Protocol::Ssh2);
    EXPECT_EQ(p.port, 22);
    EXPECT_EQ(p.auth_order, "publickey,keyboard-interactive,password");
    EXPECT_EQ(p.word_delimiters, " `~!@#$%^&*()+=:;,?[]{}|\\\"'");
    // The count of 27 confirms that the escaped backslash and double quote each stand for one
    // character.
    EXPECT_EQ(p.word_delimiters.size(), 27u);
    EXPECT_EQ(p.scrollback, 500u);
    EXPECT_EQ(p.font_size, 14.0f);
    EXPECT_EQ(p.background, (Colour{255, 255, 255}));
    EXPECT_FALSE(p.cursor_color.has_value());
    EXPECT_EQ(p.mouse_paste, MousePaste::Middle);
    EXPECT_EQ(p.modem_packet, 1024);
    EXPECT_EQ(p.paste_wait_ms, 10000u);
    // Indexes 0 and 132 pin the order of the key table; moving members in the field list shifts
    // them.
    EXPECT_EQ(kSessionProfileKeys[0], "id");
    EXPECT_EQ(kSessionProfileKeys[132], "modem_packet");

    // Thirteen booleans default to true, the other 38 to false.
    int true_count = 0, bool_count = 0;
    // A generic lambda: for a member whose decayed type is bool it counts the member and tallies
    // true values, and for any other type it compiles to nothing.
    auto count = [&](const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
            ++bool_count;
            if (value) ++true_count;
        }
    };
// The X-macro passes kind, key and default for each member; only key is used, to reach p.key.
#define COUNT_BOOL(kind, key, def) count(p.key);
    TARNWICK_SESSION_PROFILE_FIELDS(COUNT_BOOL)
#undef COUNT_BOOL
    EXPECT_EQ(bool_count, 51);
    EXPECT_EQ(true_count, 13);
}

TEST(SessionProfileKeys, MatchExactlyAndOnlyTheMemberNames) {
    // Every key maps back to the enum value with the same index, so the key table and ProfileField
    // agree in order.
    for (std::size_t i = 0; i < kSessionProfileFieldCount; ++i)
        EXPECT_EQ(match_session_profile_key(kSessionProfileKeys[i]), static_cast<ProfileField>(i));
    // Matching is exact: a different case, a prefix, the empty string, a trailing space, and a
    // known key with an extra character all fail.
    for (const char* other : {"Hostname", "host", "", "id ", "zzz", "agent_forwardx"})
        EXPECT_FALSE(match_session_profile_key(other).has_value()) << other;
}

// The preset overwrites its own fields (columns goes from 132 to 80) but leaves ice_colours and
// font_size as the caller set them. Applying it to its own result changes nothing.
TEST(SessionProfileBbsPreset, SetsOnlyItsTwelveMembersAndIsIdempotent) {
    SessionProfile p = default_profile();
    p.columns = 132;
    p.ice_colours = true;
    p.font_size = 11.5f;
    apply_bbs_preset(p);
    EXPECT_EQ(p.columns, 80);
    EXPECT_EQ(p.rows, 25);
    EXPECT_EQ(p.encoding, "CP437");
    EXPECT_EQ(p.terminal_type, "ansi-bbs");
    EXPECT_EQ(p.foreground, (Colour{170, 170, 170}));
    EXPECT_EQ(p.background, (Colour{0, 0, 0}));
    EXPECT_EQ(p.resize_mode, ResizeMode::ScaleFont);
    EXPECT_FALSE(p.backspace_delete);
    EXPECT_EQ(p.scrollback, 2000u);
    EXPECT_TRUE(p.ice_colours);
    EXPECT_EQ(p.font_size, 11.5f);
    SessionProfile twice = p;
    apply_bbs_preset(twice);
    EXPECT_EQ(twice, p);
}

// A tab title that trims to nothing, including a lone no-break space, falls back to the name, and
// so does an empty one. The name is returned untrimmed, and an empty name gives an empty title.
TEST(SessionProfileTitle, TrimmedTabTitleElseNameAsStored) {
    SessionProfile p;
    p.name = " Router ";
    p.tab_title = "  Work  ";
    EXPECT_EQ(profile_display_title(p), "Work");
    for (const char* blank : {"   ", "\t", "\u00a0", ""}) {
        p.tab_title = blank;
        EXPECT_EQ(profile_display_title(p), " Router ");
    }
    p.name = "";
    EXPECT_EQ(profile_display_title(p), "");
}

// A name this long exceeds common small-string buffers, so shared storage would show when the copy
// is appended to. The original must stay unchanged in both the string and the optional colour.
TEST(SessionProfileClone, CopyIsIndependent) {
    SessionProfile original = default_profile();
    original.uid = "0123456789abcdef0123456789abcdef";
    original.id = 7;
    original.name = "a name long enough to live outside the small-string buffer";
    SessionProfile copy = clone_session_profile(original);
    EXPECT_EQ(copy, original);
    copy.name += " changed";
    copy.cursor_color = Colour{1, 2, 3};
    EXPECT_EQ(original.name, "a name long enough to live outside the small-string buffer");
    EXPECT_FALSE(original.cursor_color.has_value());
}

// The defaults hold a local shell with port 0 and an SSH session whose name equals its hostname,
// with ids 1 and 2, so next_id starts at 3. The default session template equals default_profile().
TEST(SettingsDefaults, TwoSampleSessions) {
    Settings s = default_settings();
    ASSERT_EQ(s.sessions.size(), 2u);
    EXPECT_EQ(s.sessions[0].id, 1u);
    EXPECT_EQ(s.sessions[0].name, "Local Shell");
    EXPECT_EQ(s.sessions[0].protocol, Protocol::LocalShell);
    EXPECT_EQ(s.sessions[0].port, 0);
    EXPECT_EQ(s.sessions[0].folder, "Sessions");
    EXPECT_EQ(s.sessions[1].id, 2u);
    EXPECT_EQ(s.sessions[1].folder, "Sessions/Network");
    EXPECT_EQ(s.sessions[1].name, s.sessions[1].hostname);
    EXPECT_EQ(s.sessions[1].protocol, Protocol::Ssh2);
    EXPECT_EQ(s.sessions[1].port, 22);
    EXPECT_EQ(s.next_id, 3u);
    EXPECT_EQ(s.version, 2u);
    EXPECT_EQ(s.default_session, default_profile());
    EXPECT_FALSE(s.load_error.has_value());
}

}  // namespace
}  // namespace tarnwick::config
