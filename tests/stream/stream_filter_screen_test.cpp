// The filter in front of the real screen model: answers read the screen, and what the session
// forbids never changes it.
#include "filter_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::stream {
namespace {

using testing::Fed;
using testing::feed_pieces;
using testing::RecordingTerminal;
using testing::settings_for;

// Serves only as a prototype. feed_pieces gives every call a fresh 24x80 emulator, so no test case
// sees the screen state of another.
const RecordingTerminal kScreen(24, 80);

// Eighty x's written from column 1 of row 3 leave the cursor past the last column. The report
// gives column 81, not 80, so a pending wrap stays visible.
TEST(FilterOnScreen, CursorReportWithPendingWrap) {
    StreamSettings s = settings_for(Charset::utf8());
    Fed fed = feed_pieces(s, {"\x1b[3;1H" + std::string(80, 'x') + "\x1b[6n"}, kScreen);
    EXPECT_EQ(fed.out.replies, "\x1b[3;81R");
    // The private form CSI ? 6 n is answered with a "?" in the reply. The alternate screen has its
    // own cursor at 2;3, and leaving it brings back 5;7.
    Fed alt = feed_pieces(s, {"\x1b[5;7H\x1b[?1049h\x1b[2;3H\x1b[?6n\x1b[?1049l\x1b[6n"}, kScreen);
    EXPECT_EQ(alt.out.replies, "\x1b[?2;3R\x1b[5;7R");
    // Origin mode and margins do not change the numbers.
    Fed origin = feed_pieces(s, {"\x1b[5;10r\x1b[?6h\x1b[2;2H\x1b[6n"}, kScreen);
    // With the margins at rows 5 to 10 and origin mode on, row 2 of the region is screen row 6 (5
    // + 2 − 1). The report gives 6;2, counted from the screen's top.
    EXPECT_EQ(origin.out.replies, "\x1b[6;2R");
}

// Each reply gives 1 for set, 2 for reset and 0 for a mode the filter does not know, as with 9999.
TEST(FilterOnScreen, ModeRequestsReadTheScreen) {
    struct Case {
        std::string setup;
        std::string request;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"", "\x1b[?2004$p", "\x1b[?2004;2$y"},
        {"\x1b[?2004h", "\x1b[?2004$p", "\x1b[?2004;1$y"},
        {"", "\x1b[4$p", "\x1b[4;2$y"},
        {"\x1b[4h", "\x1b[4$p", "\x1b[4;1$y"},
        {"\x1b[20h", "\x1b[20$p", "\x1b[20;1$y"},
        {"\x1b[?1h", "\x1b[?1$p", "\x1b[?1;1$y"},
        {"\x1b[?5h", "\x1b[?5$p", "\x1b[?5;1$y"},
        {"\x1b[?6h", "\x1b[?6$p", "\x1b[?6;1$y"},
        {"", "\x1b[?7$p", "\x1b[?7;1$y"},
        {"\x1b[?7l", "\x1b[?7$p", "\x1b[?7;2$y"},
        {"\x1b[?9h", "\x1b[?9$p", "\x1b[?9;1$y"},
        {"", "\x1b[?25$p", "\x1b[?25;1$y"},
        {"\x1b[?25l", "\x1b[?25$p", "\x1b[?25;2$y"},
        {"\x1b[?1049h", "\x1b[?47$p\x1b[?1047$p\x1b[?1049$p", "\x1b[?47;1$y\x1b[?1047;1$y\x1b[?1049;1$y"},
        {"\x1b[?66h", "\x1b[?66$p", "\x1b[?66;1$y"},
        {"\x1b[?69h", "\x1b[?69$p", "\x1b[?69;1$y"},
        {"\x1b[?80h", "\x1b[?80$p", "\x1b[?80;1$y"},
        {"\x1b[?1000h", "\x1b[?1000$p\x1b[?1002$p", "\x1b[?1000;1$y\x1b[?1002;2$y"},
        {"\x1b[?1002h", "\x1b[?1002$p", "\x1b[?1002;1$y"},
        {"\x1b[?1003h", "\x1b[?1003$p", "\x1b[?1003;1$y"},
        {"\x1b[?1005h", "\x1b[?1005$p", "\x1b[?1005;1$y"},
        {"\x1b[?1006h", "\x1b[?1006$p\x1b[?1005$p", "\x1b[?1006;1$y\x1b[?1005;2$y"},
        {"", "\x1b[?9999$p", "\x1b[?9999;0$y"},
        {"", "\x1b[?3$p", "\x1b[?3;2$y"},
    };
    // The setup and the request go in as two reads, so the request is answered from the screen the
    // setup left behind.
    for (const Case& c : cases) {
        Fed fed = feed_pieces(settings_for(Charset::utf8()), {c.setup, c.request}, kScreen);
        EXPECT_EQ(fed.out.replies, c.reply) << c.setup.substr(1) << " then " << c.request.substr(1);
    }
}

// These settings make the filter drop alternate-screen requests and CSI ? 7 h before they reach
// the emulator.
TEST(FilterOnScreen, ForbiddenModesLeaveTheScreenAlone) {
    StreamSettings s = settings_for(Charset::utf8());
    s.allow_alternate = false;
    s.line_wrap = false;
    RecordingTerminal terminal(24, 80);
    StreamFilter filter(s);
    FilterOutput out;
    feed_host_bytes(filter, "\x1b[?1049h", terminal, out);
    EXPECT_FALSE(terminal.emulator->screen.has_mode(vt100::alternate_screen));
    // Only 1049 is taken out of the combined request, so application cursor mode (1) still takes
    // effect.
    feed_host_bytes(filter, "\x1b[?1;1049h", terminal, out);
    EXPECT_FALSE(terminal.emulator->screen.has_mode(vt100::alternate_screen));
    EXPECT_TRUE(terminal.emulator->screen.has_mode(vt100::application_cursor));
    // The reset passes through and the set is dropped, so autowrap ends off.
    feed_host_bytes(filter, "\x1b[?7l\x1b[?7h", terminal, out);
    EXPECT_FALSE(terminal.emulator->screen.autowrap);
}

// Checks the rows the emulator ends with, which shows whether bytes the filter rewrites, holds
// back or drops reach the screen as the host intended.
TEST(FilterOnScreen, ScreenShowsWhatTheHostMeant) {
    struct Case {
        std::string name;
        StreamSettings settings;
        std::vector<std::string_view> pieces;
        std::vector<std::string> top;  // the first rows of the screen
    };
    StreamSettings translate = settings_for(Charset::utf8());
    translate.translate_cr = true;
    StreamSettings bbs = settings_for(Charset::cp437());
    bbs.ansi_bbs = true;
    // In "bbs clear homes", the form feed and CSI 2 J each clear and home, so only "z" remains at
    // the top left, followed by ☺ for 0x01. In "latin1 c1", 0x9B acts as CSI, so the é goes to 1;1
    // over the "a".
    const std::vector<Case> cases = {
        {"utf-8 split", settings_for(Charset::utf8()), {"a\xe2\x82", "\xac" "b"}, {"a€b", ""}},
        {"translate cr", translate, {"one\r", "\ntwo\r"}, {"one", "two", ""}},
        {"cancelled osc", settings_for(Charset::utf8()), {"\x1b]0;unfinished\x18", "after"}, {"after", ""}},
        {"queries hidden", settings_for(Charset::utf8()), {"a\x1b[c\x1b", "[6n\x1b[?2004$pb"}, {"ab", ""}},
        {"bbs clear homes", bbs, {"\x1b[5;5Hx\x1b[2Jy\x0cz\x01"}, {"z☺", ""}},
        {"latin1 c1", settings_for(Charset::latin1()), {"ab\x9b" "1;1H\xe9"}, {"éb", ""}},
    };
    for (const Case& c : cases) {
        StreamFilter filter(c.settings);
        RecordingTerminal terminal(24, 80);
        FilterOutput out;
        for (std::string_view piece : c.pieces) feed_host_bytes(filter, piece, terminal, out);
        std::vector<std::string> lines = terminal.screen_lines();
        // Only the first rows named in each case are compared; the rest of the screen is ignored.
        lines.resize(c.top.size());
        EXPECT_EQ(lines, c.top) << c.name;
    }
}

}  // namespace
}  // namespace tarnwick::stream
