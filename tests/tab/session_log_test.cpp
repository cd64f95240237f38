/*
 * Tests session logging: expanding log file name templates, opening the file, writing received
 * text with timestamps, prefixes and markers, raw logging, date-driven rotation, and write
 * failures coming back as one notice. Most tests open a log with open_session_log using the
 * fixture's clock, then write through write_session_log or write_log_marker. Each calls
 * flush_session_log before reading the file, because writing happens on the log's own thread. The
 * last tests run a tab through TabHarness to check logging across connect, local echo, logon
 * answers and disconnect.
 */
#include "tab/session_log.hpp"
#include "tab/tab.hpp"
#include "support/fixtures.hpp"
#include "tab_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace tarnwick::tab {
namespace {

using tarnwick::testing::read_text;
using tarnwick::testing::TempDir;

// For texts too long for a readable failure: a failed EXPECT_EQ would print a diff past use.
void expect_long_text(const std::string& written, const std::string& expected) {
    // std::mismatch finds the first differing position, which is reported with both sizes instead
    // of the texts.
    auto differs = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first;
    EXPECT_TRUE(written == expected) << "sizes " << written.size() << " and " << expected.size()
                                     << ", first difference at " << differs - written.begin();
}

constexpr int64_t kNewYear = 1'767'225'600;  // 2026-01-01 00:00:00 UTC

// The fixture pins TZ to UTC so that time escapes and timestamps come out the same on every
// machine.
class SessionLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    WallClock clock() {
        // Captures this, so an open log sees every later change tests make to now.
        return [this] { return now; };
    }
    config::SessionProfile profile(const std::string& templ) {
        auto p = testing::TabHarness::raw_profile();
        p.log_path = templ;
        return p;
    }
    // Three hours, four minutes and five seconds past kNewYear, which shows as 03:04:05 in
    // timestamps and as "030405" for %h%m%s.
    int64_t now = kNewYear + 3 * 3600 + 4 * 60 + 5;
    TempDir dir;
};

TEST_F(SessionLogTest, TemplateEscapes) {
    // The fields fill %S, %H, %U, %R and %P in turn. In file-name mode '/' and ':' become '_' and
    // ".." comes out as a single '_'. Without file-name mode the values stay as given. A slash in
    // the template itself is kept. An unknown %x and a trailing lone % stay as they are, and %%
    // becomes %.
    LogNameContext ctx{"a/b", "h:1", "..", "Raw TCP", 22};
    struct Case {
        const char* templ;
        bool file_name;
        const char* expected;
    } cases[] = {
        {"%S-%Y%M%D.log", true, "a_b-20260101.log"},
        {"%H_%U_%R_%P", true, "h_1___Raw TCP_22"},
        {"%h%m%s", true, "030405"},
        {"%x and %% and %", true, "%x and % and %"},
        {"%S %U", false, "a/b .."},
        {"dir/%S", true, "dir/a_b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand_log_file_name(c.templ, ctx, c.file_name, now), c.expected) << c.templ;
    std::string out;
    // Ten characters are replaced, including the two-byte U+0085, and each becomes one underscore.
    replace_unsafe_file_name_chars("a\x01\\:*?\"<>|\xc2\x85z", out);
    EXPECT_EQ(out, "a__________z");
    EXPECT_EQ(format_log_timestamp(now), "2026-01-01 03:04:05");
    // Five seconds before time zero still reports year 1970.
    EXPECT_EQ(split_local_time(-5).year, 1970);
}

// The missing "logs" folder is created and the file is opened with mode 0600. The connect line's
// %S takes the raw name, not the file-name form.
TEST_F(SessionLogTest, OpensPrivateFileInNewFolderAndWritesConnectLine) {
    auto p = profile((dir.path() / "logs/%S.log").string());
    p.name = "a/b";
    p.log_connect = "open %S";
    auto log = open_session_log(p, std::nullopt, clock());
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->path, (dir.path() / "logs/a_b.log").string());
    struct stat st{};
    ASSERT_EQ(stat(log->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The writes run on the log's thread, so the file is read only after flush_session_log.
    flush_session_log(*log);
    EXPECT_EQ(read_text(log->path), "open a/b\n");

    // A template of only blanks counts as no template.
    auto empty = open_session_log(profile("  "), std::nullopt, clock());
    EXPECT_EQ(empty.error(), "Choose a log file or disable automatic logging.");
}

// A symbolic link at the log path is refused with the system's error text, and its target keeps
// its contents.
TEST_F(SessionLogTest, RefusesSymbolicLinkAtThePath) {
    auto target = dir.write("elsewhere", "keep");
    std::filesystem::create_symlink(target, dir.path() / "link.log");
    auto log = open_session_log(profile((dir.path() / "link.log").string()), std::nullopt, clock());
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error(), "Cannot open session log " + (dir.path() / "link.log").string() +
                               ": Too many levels of symbolic links");
    EXPECT_EQ(read_text(target), "keep");
}

// Each line gets the stamp and prefix except an empty one. The marker first ends the unfinished
// "tw" line and is not stamped. The "o" after it starts a new stamped line, and %S in the marker
// takes the profile name.
TEST_F(SessionLogTest, TextFormTimestampsPrefixAndMarkers) {
    auto p = profile((dir.path() / "t.log").string());
    p.log_timestamp = true;
    p.log_line_prefix = "> ";
    auto log = open_session_log(p, std::nullopt, clock());
    ASSERT_TRUE(log);
    write_session_log(*log, "one\r\n\r\ntw");
    write_log_marker(*log, "bye %S");
    write_session_log(*log, "o\r\n");
    flush_session_log(*log);
    EXPECT_EQ(read_text(log->path),
              "[2026-01-01 03:04:05] > one\n\n[2026-01-01 03:04:05] > tw\nbye test\n[2026-01-01 03:04:05] > o\n");
}

// Every CR is dropped, even those inside "abcdefgh\rijklmnop", and only LF ends a line. A marker
// adds an LF first only when the last written byte left a line open.
TEST_F(SessionLogTest, PlainTextFormDropsEveryCrAndKnowsTheLineEnd) {
    auto log = open_session_log(profile((dir.path() / "plain.log").string()), std::nullopt, clock());
    ASSERT_TRUE(log);
    write_session_log(*log, "0123456\r\n\r\r\r\r\r\r\r\rabcdefgh\rijklmnop\r");
    write_log_marker(*log, "mark");  // the line was not finished: an LF first
    write_session_log(*log, "last line\n\r\r");
    write_log_marker(*log, "end");  // it was
    write_session_log(*log, "\r");
    write_log_marker(*log, "again");  // a lone CR leaves the line end as it was
    flush_session_log(*log);
    EXPECT_EQ(read_text(log->path), "0123456\nabcdefghijklmnop\nmark\nlast line\nend\nagain\n");
}

TEST_F(SessionLogTest, PlainTextFormOverManyBatchesKeepsEveryOtherByte) {
    // CRs at every offset of a word, next to form feeds (one above CR), across several batches,
    // so that the written batches' memory is reused too.
    auto log = open_session_log(profile((dir.path() / "many.log").string()), std::nullopt, clock());
    ASSERT_TRUE(log);
    // Only CR must be dropped. The form feed, LF and other control bytes are kept.
    const std::string alphabet = "ab\r\f\r\r\nc\x01\r\x0e";
    std::string expected;
    uint32_t seed = 7;
    for (int block = 0; block < 40; ++block) {
        std::string text;
        // Each block is one byte longer than the one before, so the CRs fall at shifting offsets
        // from block to block.
        for (size_t i = 0; i < 16'384 + static_cast<size_t>(block); ++i) {
            // A linear congruential step with a fixed seed gives the same text on every run, and
            // its upper bits pick each byte.
            seed = seed * 1'103'515'245u + 12'345u;
            text += alphabet[(seed >> 16) % alphabet.size()];
        }
        for (char c : text)
            if (c != '\r') expected += c;
        write_session_log(*log, text);
        // Pushing after every block hands each batch to the log's thread on its own.
        push_session_log(*log, base::Deadline{}, true);
    }
    flush_session_log(*log);
    expect_long_text(read_text(log->path), expected);
}

TEST_F(SessionLogTest, PlainTextFormDropsSparseCrsOfLinesOfEveryLength) {
    // Lines of 0 to 40 characters ended by CR LF or LF CR: one or two CRs in most sixteen-byte
    // blocks, at every offset, and blocks with none, in pieces of every length up to 70 bytes.
    auto log = open_session_log(profile((dir.path() / "lines.log").string()), std::nullopt, clock());
    ASSERT_TRUE(log);
    std::string text;
    uint32_t seed = 11;
    // Returns a value from 0 to below - 1, using the same generator as the test above.
    auto next = [&](uint32_t below) {
        seed = seed * 1'103'515'245u + 12'345u;
        return (seed >> 16) % below;
    };
    while (text.size() < 200'000) {
        for (uint32_t n = next(41); n > 0; --n) text += static_cast<char>('a' + next(26));
        // Lines end in CR LF or LF CR at random, so CRs fall both before and after the line ends.
        text += next(2) != 0 ? "\r\n" : "\n\r";
    }
    std::string expected;
    for (char c : text)
        if (c != '\r') expected += c;
    for (size_t at = 0, piece = 0; at < text.size(); at += piece) {
        // Piece lengths run from 1 to 70 bytes, and the last piece is cut to what remains.
        piece = std::min<size_t>(1 + next(70), text.size() - at);
        write_session_log(*log, std::string_view(text).substr(at, piece));
    }
    flush_session_log(*log);
    expect_long_text(read_text(log->path), expected);
}

TEST_F(SessionLogTest, RawKeepsBytesTextIgnoresThem) {
    auto p = profile((dir.path() / "raw.log").string());
    p.log_raw = true;
    auto log = open_session_log(p, std::nullopt, clock());
    ASSERT_TRUE(log);
    // The length is given so the trailing NUL is kept. The raw log keeps CR, the escape sequence
    // and NUL, and write_session_log adds nothing to a raw log.
    write_raw_session_log(*log, std::string("a\r\n\x1b[1m\0", 7));
    write_session_log(*log, "text");
    flush_session_log(*log);
    EXPECT_EQ(read_text(log->path), std::string("a\r\n\x1b[1m\0", 7));
}

TEST_F(SessionLogTest, RotationOnSteppedDate) {
    // Without a date escape the same file is appended to even with append off.
    auto same = profile((dir.path() / "same.log").string());
    same.log_rotate = true;
    same.log_append = false;
    auto log = open_session_log(same, std::nullopt, clock());
    ASSERT_TRUE(log);
    write_session_log(*log, "day one\n");
    // A day later with no date escape in the template, so the path stays the same and the text is
    // appended.
    now += 86'400;
    write_session_log(*log, "day two\n");
    flush_session_log(*log);
    EXPECT_EQ(read_text(log->path), "day one\nday two\n");

    // With %D the next day's existing file is truncated.
    dir.write("d02.log", "old contents\n");
    auto daily = profile((dir.path() / "d%D.log").string());
    daily.log_rotate = true;
    daily.log_append = false;
    // Back to the start of the day, so %D gives 01 now and 02 after the step.
    now = kNewYear;
    auto log2 = open_session_log(daily, std::nullopt, clock());
    ASSERT_TRUE(log2);
    write_session_log(*log2, "first");
    now += 86'400;
    write_session_log(*log2, "second\n");
    flush_session_log(*log2);
    // log->path follows the rotation to the new day's file.
    EXPECT_EQ(log2->path, (dir.path() / "d02.log").string());
    EXPECT_EQ(read_text(dir.path() / "d01.log"), "first");
    EXPECT_EQ(read_text(dir.path() / "d02.log"), "second\n");
}

TEST_F(SessionLogTest, WriteFailureGivesOneNoticePerRun) {
    // /dev/full opens, but each write to it fails for lack of space.
    auto log = open_session_log(profile("/dev/full"), std::nullopt, clock());
    ASSERT_TRUE(log) << log.error();
    // The file is written on the log's own thread: the notice comes back from there.
    write_session_log(*log, "a\n");
    // The first flush returns the failure notice. After it, writes, markers and flushes return no
    // further notice.
    auto first = flush_session_log(*log);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "Cannot write session log /dev/full: No space left on device");
    EXPECT_FALSE(write_session_log(*log, "b\n"));
    EXPECT_FALSE(write_log_marker(*log, "end"));
    EXPECT_FALSE(flush_session_log(*log));
}

TEST_F(SessionLogTest, TabLogsEchoDisconnectOnceAndKeepsRunningOnFullDevice) {
    testing::TabHarness h;
    // The harness clock is set to the fixture's time for the tab's log.
    h.wall_seconds = now;
    auto p = profile((dir.path() / "tab.log").string());
    p.log_on_connect = true;
    p.log_disconnect = "-- end --";
    auto tab = h.make(p);
    ASSERT_TRUE(tab);
    h.connect(*tab);
    h.data(*tab, "hello\r\nwor");
    // The disconnect line is written once: the unfinished "wor" gets its LF first, and
    // stop_logging adds nothing more.
    h.post(connection::Disconnected{"Disconnected"});
    poll_tab(*tab);
    stop_logging(*tab);
    EXPECT_EQ(read_text(dir.path() / "tab.log"), "hello\nwor\n-- end --\n");

    auto full = profile("/dev/full");
    full.log_on_connect = true;
    auto tab2 = h.make(full);
    h.connect(*tab2);
    h.data(*tab2, "x\n");
    h.data(*tab2, "y\n");
    // The notice comes from the log's thread; the tab shows it at a poll.
    ASSERT_TRUE(tarnwick::testing::wait_until([&] {
        poll_tab(*tab2);
        return !tab2->notices.empty();
    }));
    h.data(*tab2, "z\n");
    // Exactly one notice, even after a later write. The connection stays up, and the text still
    // reaches the output stream.
    EXPECT_EQ(tab2->notices, std::vector<std::string>{"Cannot write session log /dev/full: No space left on device"});
    EXPECT_EQ(tab2->connection_state, ConnectionState::Connected);
    EXPECT_NE(testing::stream_text(*tab2).find("y"), std::string::npos);
}

TEST_F(SessionLogTest, LogonAnswerEchoedIntoTheTextLogKeepsItsPlaceAcrossBatches) {
    // The received text goes into the log's batch in place; a block that fills the batch hands
    // it to the log's thread while the logon pair still reads that block, and the answer, echoed
    // locally, is logged again within the same poll.
    testing::TabHarness h;
    h.wall_seconds = now;
    auto p = profile((dir.path() / "logon.log").string());
    p.log_on_connect = true;
    p.local_echo = true;
    p.expect_send = "login:\tguest";
    auto tab = h.make(p);
    h.connect(*tab);
    std::string banner;
    while (banner.size() < kLogBatchBytes + 1000) banner += "banner line of the host\r\n";
    h.data(*tab, banner + "login: ");
    // expect_send answers "login:" with "guest" followed by CR.
    EXPECT_EQ(h.written(), "guest\r");
    h.data(*tab, "ok\r\n");
    stop_logging(*tab);
    std::string expected;
    // Each banner line is 25 bytes with CR LF and is logged as 23 characters and an LF. The echoed
    // answer lands on the "login: " line, before "ok".
    for (size_t at = 0; at < banner.size(); at += 25) expected += "banner line of the host\n";
    expect_long_text(read_text(dir.path() / "logon.log"), expected + "login: guest\nok\n");
}

TEST_F(SessionLogTest, ToggleAsksForPathWhenTemplateBlank) {
    testing::TabHarness h;
    auto tab = h.make(profile(""));
    std::string suggested;
    // With a blank template the toggle asks for a path, suggesting the profile's title plus
    // ".log". Returning nullopt cancels.
    auto cancelled = toggle_tab_logging(*tab, [&](const std::string& s) {
        suggested = s;
        return std::nullopt;
    });
    EXPECT_EQ(*cancelled, "Log location not selected");
    EXPECT_EQ(suggested, config::profile_display_title(tab->profile) + ".log");
    auto path = (dir.path() / "chosen.log").string();
    EXPECT_EQ(*toggle_tab_logging(*tab, [&](const std::string&) { return path; }), "Logging to " + path);
    // Stopping needs no path, so a null callback is accepted.
    EXPECT_EQ(*toggle_tab_logging(*tab, nullptr), "Session logging stopped");
}

}  // namespace
}  // namespace tarnwick::tab
