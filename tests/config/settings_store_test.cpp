/*
 * Checks the settings-store helpers: session id allocation, restoring default switches, repairing
 * record uids, and the fixed-width local timestamp. Each case builds a Settings by hand and checks
 * both the value returned and the fields the call changes. The timestamp test swaps in fixed
 * clocks under TZ=UTC and puts the real clock back at the end.
 */
#include "config/settings_store.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace tarnwick::config {
namespace {

using testing::ScopedEnv;

TEST(AllocateSessionId, NeverRepeatsAnIdInUse) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t next_id;
        std::vector<std::uint64_t> ids;
        std::uint64_t id;
        std::uint64_t next_after;
    };
    // The id is the larger of next_id and the highest id in use plus one, and next_id becomes id +
    // 1. That id is taken only while id + 1 still fits. Otherwise, as when a session holds the top
    // value or next_id is already at it, the smallest unused id is returned and next_id is left as
    // it was. Duplicate ids count once.
    const Case cases[] = {
        {3, {1, 9}, 10, 11},
        {3, {}, 3, 4},
        {20, {1, 2}, 20, 21},
        {kMax - 1, {1}, kMax - 1, kMax},
        {kMax, {1, 2, 4}, 3, kMax},      // nothing larger left: the smallest free id
        {5, {kMax, 1, 1, 2}, 3, 5},      // a session holds the top id
        {5, {kMax - 1, 2}, 1, 5},
    };
    for (const Case& c : cases) {
        Settings s;
        // This clears any sessions the default constructor may create, so only the case's ids are
        // in use.
        s.sessions.clear();
        s.next_id = c.next_id;
        for (auto id : c.ids) {
            s.sessions.emplace_back();
            s.sessions.back().id = id;
        }
        EXPECT_EQ(allocate_session_id(s), c.id) << c.next_id;
        EXPECT_EQ(s.next_id, c.next_after) << c.next_id;
    }
}

TEST(RestoreDefaultSettings, KeepsSessionsAndResetsSwitches) {
    Settings s = default_settings();
    s.show_toolbar = false;
    s.global_button_bar = "Tools";
    s.sessions.resize(3);
    s.default_session.rows = 50;
    s.next_id = 44;
    s.load_error = "x";
    // Only the switches and the default session are reset; the session list, next_id and
    // load_error survive.
    restore_default_settings(s);
    EXPECT_TRUE(s.show_toolbar);
    EXPECT_EQ(s.global_button_bar, "");
    EXPECT_EQ(s.sessions.size(), 3u);
    EXPECT_EQ(s.default_session.rows, 24);
    EXPECT_EQ(s.next_id, 44u);
    EXPECT_EQ(s.load_error, "x");
}

TEST(EnsureRecordUids, ReplacesMalformedAndRepeatedUids) {
    const std::string good = "0123456789abcdef0123456789ABCDEF";
    Settings s;
    s.sessions.resize(3);
    s.sessions[0].uid = good;
    s.sessions[1].uid = good;  // repeated
    s.sessions[1].modified = 9;
    s.sessions[2].uid = "xyz";
    s.sessions[2].modified = 9;
    s.credentials = {{"c", "", good, 4}};
    s.default_session.uid = good;
    // Rules checked here: a valid uid is 32 hex digits, and upper case is kept as given. The first
    // holder of a uid keeps it. Later repeats and malformed uids get fresh lower-case ones, with
    // modified reset to 0. Credentials are checked separately from sessions, and the default
    // session's uid is cleared.
    ensure_record_uids(s);
    EXPECT_EQ(s.sessions[0].uid, good);
    EXPECT_EQ(s.credentials[0].uid, good);  // lists are separate
    EXPECT_EQ(s.credentials[0].modified, 4u);
    for (int i : {1, 2}) {
        EXPECT_EQ(s.sessions[i].uid.size(), 32u);
        EXPECT_EQ(s.sessions[i].uid.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(s.sessions[i].modified, 0u);
    }
    EXPECT_NE(s.sessions[1].uid, s.sessions[2].uid);
    EXPECT_EQ(s.default_session.uid, "");
}

TEST(LocalTimestampText, FifteenCharactersPadded) {
    // Fixing TZ and calling tzset makes local time equal UTC, so the expected texts do not depend
    // on the machine.
    ScopedEnv tz("TZ", "UTC");
    tzset();
    struct Case {
        std::int64_t (*clock)();
        const char* text;
    };
    // A negative clock value prints the same as zero, and every text is fifteen characters: date
    // digits, a dash, then time digits.
    const Case cases[] = {
        {[]() -> std::int64_t { return 0; }, "19700101-000000"},
        {[]() -> std::int64_t { return -5; }, "19700101-000000"},
        {[]() -> std::int64_t { return 1700000000; }, "20231114-221320"},
        {[]() -> std::int64_t { return 978310861; }, "20010101-010101"},
    };
    for (const Case& c : cases) {
        set_timestamp_clock(c.clock);
        EXPECT_EQ(local_timestamp_text(), c.text);
    }
    // A null clock restores the real one, which can only be checked by length.
    set_timestamp_clock(nullptr);
    EXPECT_EQ(local_timestamp_text().size(), 15u);
}

}  // namespace
}  // namespace tarnwick::config
