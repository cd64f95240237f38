/*
 * Drives single tabs through TabHarness, where the test makes every connection attempt, its events
 * and the clock advance by hand. Each check therefore sees exactly the state one poll_tab leaves
 * behind. The tests cover the limits applied on creation, the series of reconnect delays and how
 * it is scheduled, and every way a session ends. They also cover disconnecting during or after a
 * connection, and what apply_profile_to_tab rebuilds, announces or leaves alone. Events are posted
 * on the latest attempt and are read by the next poll_tab.
 */
#include "tab/tab.hpp"
#include "tab/tab_transfers.hpp"
#include "tab_fixture.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace tarnwick::tab {
namespace {

using namespace std::chrono_literals;
using testing::TabHarness;

// A 5×1 size and a scrollback of five million are raised and lowered to 10×2 and 1,000,000. The
// connect request still carries the 5 columns that were asked for.
TEST(TabLifecycleTest, CreateClampsSizeAndScrollback) {
    TabHarness h;
    auto p = TabHarness::raw_profile();
    p.scrollback = 5'000'000;
    auto tab = create_tab(p, "", "", 5, 1, h.services());
    ASSERT_TRUE(tab);
    const auto& grid = (*tab)->emulator->screen.grid;
    EXPECT_EQ(grid.size.cols, 10);
    EXPECT_EQ(grid.size.rows, 2);
    EXPECT_EQ(grid.scrollback_len, 1'000'000u);
    EXPECT_EQ((*tab)->status_text, "Connecting to 127.0.0.1:2323");
    EXPECT_EQ(h.requests.at(0).columns, 5);
    // The last bell is set one second before creation time.
    EXPECT_EQ((*tab)->last_bell_sound, h.clock.now() - 1s);
}

// The delay doubles with each attempt, starting from the base, and stops at 300 s. A base of 0
// behaves like 1. With base 5, attempt 5 gives 160, and attempt 6 would give 320, so it is cut to
// 300. A huge base with attempt 40 still yields 300.
TEST(TabLifecycleTest, ReconnectDelays) {
    std::vector<uint64_t> one, five;
    for (uint32_t n = 0; n < 12; ++n) {
        one.push_back(reconnect_delay_seconds(0, n));
        five.push_back(reconnect_delay_seconds(5, n));
    }
    EXPECT_EQ(one, (std::vector<uint64_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
    EXPECT_EQ(five, (std::vector<uint64_t>{5, 10, 20, 40, 80, 160, 300, 300, 300, 300, 300, 300}));
    EXPECT_EQ(reconnect_delay_seconds(4'000'000'000u, 40), 300u);
}

// Every way a session ends, on a stepped clock.
TEST(TabLifecycleTest, EndSessionTable) {
    // One row per way a session can end. ran is how long the session was up before it ended. user
    // means disconnect_tab is used instead of a Disconnected event. reconnect_in is the expected
    // time from now to the reconnect deadline. close is the expected close_requested.
    struct Case {
        const char* name;
        bool auto_reconnect;
        bool close_on_disconnect;
        bool connect_first;
        std::chrono::seconds ran;
        bool user;
        std::string status;
        std::vector<std::string> notices;
        std::optional<std::chrono::seconds> reconnect_in;
        bool close;
    } cases[] = {
        {"first connect fails", true, false, false, 0s, false, "refused", {"refused"}, {}, false},
        {"long session reconnects", true, false, true, 10s, false, "gone; reconnecting in 5 s", {}, 5s, false},
        {"short session ends series", true, false, true, 9s, false,
         "gone; it closed straight away, so it was not reconnected",
         {"gone; it closed straight away, so it was not reconnected"}, {}, false},
        {"no auto reconnect", false, false, true, 60s, false, "gone", {"gone"}, {}, false},
        {"user disconnect", true, false, true, 60s, true, "Disconnected", {}, {}, false},
        {"close on disconnect without reconnect", false, true, true, 60s, false, "gone", {"gone"}, {}, true},
        {"close on disconnect keeps tab while reconnecting", true, true, true, 60s, false,
         "gone; reconnecting in 5 s", {}, 5s, false},
    };
    for (const auto& c : cases) {
        TabHarness h;
        auto p = TabHarness::raw_profile();
        p.auto_reconnect = c.auto_reconnect;
        p.close_on_disconnect = c.close_on_disconnect;
        auto tab = h.make(p);
        // Without connecting first, the attempt fails with "refused" and that text becomes both
        // status and notice.
        if (!c.connect_first) {
            h.post(connection::Failed{"refused"});
            poll_tab(*tab);
        } else {
            h.connect(*tab);
            // Sets the session's length before it ends, which decides between the long-session and
            // short-session rows.
            h.clock.advance(c.ran);
            if (c.user)
                disconnect_tab(*tab);
            else
                h.post(connection::Disconnected{"gone"});
            poll_tab(*tab);
        }
        EXPECT_EQ(tab->status_text, c.status) << c.name;
        EXPECT_EQ(tab->notices, c.notices) << c.name;
        EXPECT_EQ(tab->connection_state, ConnectionState::Disconnected) << c.name;
        ASSERT_EQ(tab->reconnect_deadline.has_value(), c.reconnect_in.has_value()) << c.name;
        if (c.reconnect_in) EXPECT_EQ(*tab->reconnect_deadline, h.clock.now() + *c.reconnect_in) << c.name;
        EXPECT_EQ(tab->close_requested, c.close) << c.name;
    }
}

// reconnect_seconds of 0 starts the series at 1 s. After a 20 s session, each wait is stepped
// exactly to its deadline and the new attempt is failed at once. Failed attempts inside a series
// keep doubling the wait up to 300 s. The 12 requests are the first connection plus 11 reconnects.
TEST(TabLifecycleTest, FailingReconnectsBackOffToCap) {
    TabHarness h;
    auto p = TabHarness::raw_profile();
    p.auto_reconnect = true;
    p.reconnect_seconds = 0;
    auto tab = h.make(p);
    h.connect(*tab);
    h.clock.advance(20s);
    h.post(connection::Disconnected{"gone"});
    poll_tab(*tab);
    std::vector<int64_t> waits;
    for (int i = 0; i < 11; ++i) {
        // The time left to the deadline is exactly the next delay, because the clock moves only
        // when advanced.
        auto wait = *tab->reconnect_deadline - h.clock.now();
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        h.clock.advance(wait);
        poll_tab(*tab);  // the deadline starts a new attempt
        ASSERT_EQ(tab->connection_state, ConnectionState::Connecting);
        h.post(connection::Failed{"refused"});
        poll_tab(*tab);
    }
    EXPECT_EQ(waits, (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300}));
    EXPECT_EQ(h.requests.size(), 12u);
}

// A user disconnect with close_on_disconnect asks for the tab to close. A later reconnect
// withdraws that request and starts connecting again.
TEST(TabLifecycleTest, ReconnectClearsCloseRequest) {
    TabHarness h;
    auto p = TabHarness::raw_profile();
    p.close_on_disconnect = true;
    auto tab = h.make(p);
    h.connect(*tab);
    reconnect_tab(*tab);  // through the user's Disconnect as the application does
    disconnect_tab(*tab);
    EXPECT_TRUE(tab->close_requested);
    reconnect_tab(*tab);
    EXPECT_FALSE(tab->close_requested);
    EXPECT_EQ(tab->connection_state, ConnectionState::Connecting);
}

TEST(TabLifecycleTest, DisconnectWhileConnectingIgnoresLateConnected) {
    TabHarness h;
    auto tab = h.make(TabHarness::raw_profile());
    disconnect_tab(*tab);
    EXPECT_FALSE(h.attempts.back().receiver_alive());
    h.connect(*tab);  // the attempt finishes late
    EXPECT_EQ(tab->connection_state, ConnectionState::Disconnected);
    EXPECT_FALSE(tab->connection);
    EXPECT_EQ(tab->status_text, "Disconnected");
}

TEST(TabLifecycleTest, ExitStatusNamesTheEnd) {
    TabHarness h;
    auto tab = h.make(TabHarness::raw_profile());
    // A pty handle whose child reports exit status 3; the status text gains that status after the
    // end reason.
    h.connect(*tab, 3, true);
    h.post(connection::Disconnected{"Disconnected"});
    poll_tab(*tab);
    EXPECT_EQ(tab->status_text, "Disconnected (exit status 3)");
    // A second end of the same session changes nothing.
    end_session(*tab, "again", true);
    EXPECT_EQ(tab->status_text, "Disconnected (exit status 3)");
}

// The host's bytes set upload_wanted and upload_start_bytes. A three-line paste with a 1000 ms
// line delay sends only "one\r" at first, with each newline sent as CR. Ending the session clears
// both upload fields and the paste queue. So after the reconnect at 6 s, two more seconds, longer
// than one line delay, still bring no bytes on the new handle.
TEST(TabLifecycleTest, SessionEndForgetsUploadStateAndPaste) {
    TabHarness h;
    auto p = TabHarness::raw_profile();
    p.auto_reconnect = true;
    p.line_delay_ms = 1000;
    auto tab = h.make(p);
    h.connect(*tab);
    h.data(*tab, std::string("**\x18" "B0100000000000000\r\n", 22));
    EXPECT_TRUE(tab->upload_wanted);
    EXPECT_FALSE(tab->upload_start_bytes.empty());
    paste_text(*tab, "one\ntwo\nthree\n");
    poll_tab(*tab);
    EXPECT_EQ(h.written(), "one\r");
    h.clock.advance(20s);
    h.post(connection::Disconnected{"gone"});
    poll_tab(*tab);
    EXPECT_TRUE(tab->upload_start_bytes.empty());
    EXPECT_FALSE(tab->upload_wanted);
    EXPECT_FALSE(tab->paste_queue.pasting());
    // Six seconds passes the default 5 s reconnect delay, so this poll starts the new attempt that
    // h.connect then completes.
    h.clock.advance(6s);
    poll_tab(*tab);
    h.connect(*tab);
    h.clock.advance(2s);
    poll_tab(*tab);
    EXPECT_EQ(h.written(), "");
}

// Changing scrollback, encoding and name gives one notice, about scrollback only. The new encoding
// applies to the very next byte, which decodes to a full block. The stream is not restarted: it
// still begins with "abc", and start plus length is 4.
TEST(TabLifecycleTest, ApplyProfileNoticesAndKeepsStream) {
    TabHarness h;
    auto tab = h.make(TabHarness::raw_profile());
    h.connect(*tab);
    h.data(*tab, "abc");
    auto p = tab->profile;
    p.scrollback = 9000;
    p.encoding = "CP437";
    p.name = "renamed";
    apply_profile_to_tab(*tab, p);
    EXPECT_EQ(tab->notices, std::vector<std::string>{"The new scrollback length applies from the next connection."});
    h.data(*tab, "\xdb");
    EXPECT_EQ(testing::stream_text(*tab), "abc\u2588");
    EXPECT_EQ(tab->output_stream.start + tab->output_stream.length, 4u);
}

// Keyword lines are text, a tab, then a colour. The line with an unknown colour is dropped, so
// only "error" becomes a highlight. The keymap line "F5\tsend\tls\r" gives one mapping.
TEST(TabLifecycleTest, ApplyProfileRebuildsKeywordsAndKeyMappings) {
    TabHarness h;
    auto p = TabHarness::raw_profile();
    p.keywords = "error\tred\nbad\tnot-a-colour";
    p.keymap = "F5\tsend\tls\\r";
    auto tab = h.make(p);
    ASSERT_EQ(tab->keyword_highlights.size(), 1u);
    ASSERT_EQ(tab->key_mappings.size(), 1u);
    EXPECT_EQ(tab->key_mappings[0].key, config::KeyId::F5);
    auto compiled = tab->keyword_highlights[0].regex;

    // Other settings change: the compiled expressions stay the same objects.
    p.name = "renamed";
    apply_profile_to_tab(*tab, p);
    ASSERT_EQ(tab->keyword_highlights.size(), 1u);
    EXPECT_EQ(tab->keyword_highlights[0].regex, compiled);

    // Case sensitivity alone changes how the same text compiles.
    p.keyword_case = true;
    apply_profile_to_tab(*tab, p);
    ASSERT_EQ(tab->keyword_highlights.size(), 1u);
    EXPECT_NE(tab->keyword_highlights[0].regex, compiled);
    // With case sensitivity on, the upper-case text no longer matches.
    EXPECT_FALSE(RE2::PartialMatch("ERROR", *tab->keyword_highlights[0].regex));

    p.keywords = "warn\t#ff0\nfail\tblue";
    // The blank line and the line with no tab separators give no mappings, so only the
    // Ctrl+Shift+K entry remains.
    p.keymap = "Ctrl+Shift+K\tsendline\tuptime\n\nnonsense";
    apply_profile_to_tab(*tab, p);
    ASSERT_EQ(tab->keyword_highlights.size(), 2u);
    EXPECT_TRUE(RE2::PartialMatch("fail", *tab->keyword_highlights[1].regex));
    ASSERT_EQ(tab->key_mappings.size(), 1u);
    EXPECT_EQ(tab->key_mappings[0].action, "sendline");
    EXPECT_EQ(tab->key_mappings[0].value, "uptime");
    EXPECT_TRUE(tab->key_mappings[0].ctrl && tab->key_mappings[0].shift);

    // Empty texts clear both lists rather than keeping the previous ones.
    p.keywords.clear();
    p.keymap.clear();
    apply_profile_to_tab(*tab, p);
    EXPECT_TRUE(tab->keyword_highlights.empty());
    EXPECT_TRUE(tab->key_mappings.empty());
}

}  // namespace
}  // namespace tarnwick::tab
