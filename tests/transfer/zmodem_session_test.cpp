// The session's life: time-outs and retries, result texts, cancelling.
#include "zmodem_rx_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick::transfer {
namespace {

using namespace zharness;
using namespace std::chrono_literals;

TEST(ZmodemSession, SilentHostTimesOutAfterFourWaits) {
    Rx rx;
    auto offered = rx.offer("f.bin");
    // The only answer to the ZFILE is a hex ZRPOS 0, asking for the file from its start; each
    // time-out repeats it.
    ASSERT_EQ(offered, std::vector {hex_answer(ZFrame::ZRPOS, 0)});
    // Every 30 seconds of silence resends that answer, and 29 seconds is not yet enough. After
    // three resends, a fourth wait of 30 seconds gives up.
    for (int resend = 1; resend <= 3; ++resend) {
        rx.clock.advance(29s);
        EXPECT_TRUE(zmodem_check_timeout(rx.s).empty());
        rx.clock.advance(1s);
        EXPECT_EQ(headers_of(decode(sent(zmodem_check_timeout(rx.s)))), offered) << "resend " << resend;
    }
    rx.clock.advance(30s);
    auto events = zmodem_check_timeout(rx.s);
    auto done = finished(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "Zmodem: The transfer timed out.");
    // Ending on a time-out sends the cancel sequence last and leaves no file in the folder.
    EXPECT_TRUE(sent(events).ends_with(kCancelSequence));
    EXPECT_EQ(rx.listing(), std::vector<std::string> {});
}

// A download started on a header that then never parses must not wait for ever.
TEST(ZmodemSession, DownloadThatHearsNothingEnds) {
    // Rx starts the download before any ZRQINIT, so only the clock can end this session.
    Rx rx;
    rx.clock.advance(29s);
    EXPECT_TRUE(zmodem_check_timeout(rx.s).empty());
    rx.clock.advance(1s);
    auto done = finished(zmodem_check_timeout(rx.s));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "Zmodem: The transfer timed out.");
    EXPECT_FALSE(zmodem_active(rx.s));
}

TEST(ZmodemSession, GarbageKeepsTheSessionAlive) {
    Rx rx;
    rx.offer("f.bin");
    // Twenty rounds of 20 seconds add up to 400, far past the 30-second wait, yet bytes that parse
    // as nothing still count as hearing from the host.
    for (int i = 0; i < 20; ++i) {
        rx.clock.advance(20s);
        EXPECT_TRUE(rx.feed("noise that is no header").empty());
        EXPECT_TRUE(zmodem_check_timeout(rx.s).empty());
    }
}

TEST(ZmodemSession, ElapsedTimeInTheResult) {
    struct Case {
        std::chrono::milliseconds elapsed;
        const char* shown;
    };
    // The time shows with one decimal, so 2040 ms gives 2.0. The message names the received file
    // by its full path.
    for (auto [elapsed, shown] : {Case {2040ms, "2.0"}, Case {0ms, "0.0"}, Case {99s, "99.0"}}) {
        Rx rx;
        rx.offer("f.bin");
        rx.feed(bin(ZFrame::ZDATA, 0) + sub("x", zm::ZCRCE) + bin(ZFrame::ZEOF, 1));
        rx.clock.advance(elapsed);
        auto done = finished(rx.feed(hex(ZFrame::ZFIN) + "OO"));
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].message, fmt::format("Zmodem: 1 file(s) in {} s: {}", shown, rx.in("f.bin").string()));
    }
}

TEST(ZmodemSession, CancelDeletesThePartAndEndsOnce) {
    Rx rx;
    rx.offer("f.bin");
    rx.feed(bin(ZFrame::ZDATA, 0) + sub("abc", zm::ZCRCE));
    // Cancelling sends the cancel sequence, deletes the three bytes received so far and ends the
    // session. A second cancel and a later time check then yield no events.
    zmodem_cancel(rx.s, "Transfer cancelled.");
    auto events = zmodem_take_events(rx.s);
    EXPECT_EQ(sent(events), kCancelSequence);
    auto done = finished(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "Zmodem: Transfer cancelled.");
    EXPECT_EQ(rx.listing(), std::vector<std::string> {});
    zmodem_cancel(rx.s, "again");
    EXPECT_TRUE(zmodem_take_events(rx.s).empty());
    EXPECT_TRUE(zmodem_check_timeout(rx.s).empty());
}

TEST(ZmodemSession, TwoFilesKeptWhenTheThirdFails) {
    Rx rx;
    rx.feed(hex(ZFrame::ZRQINIT));
    for (const char* name : {"one", "two"})
        rx.feed(bin(ZFrame::ZFILE) + sub(file_info(name), zm::ZCRCW) + bin(ZFrame::ZDATA, 0) + sub(name, zm::ZCRCE) +
                bin(ZFrame::ZEOF, 3));
    rx.feed(bin(ZFrame::ZFILE) + sub(file_info("three"), zm::ZCRCW) + bin(ZFrame::ZDATA, 0) + sub("th", zm::ZCRCE));
    // Five ZDLE bytes in a row are the host's cancel, since ZDLE is the CAN character in ZMODEM.
    // The two finished files stay and the third's part is removed.
    auto done = finished(rx.feed(std::string(5, zm::ZDLE)));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "Zmodem: The host cancelled the transfer.");
    EXPECT_EQ(rx.listing(), (std::vector<std::string> {"one", "two"}));
}

TEST(ZmodemSession, ProgressLinesInOneListShrinkToTheLast) {
    Rx rx;
    // The information "6" gives the length, so two 3-byte subpackets fed in one call fold into one
    // progress entry of 6 of 6.
    rx.offer("f.bin", "6");
    auto events = rx.feed(bin(ZFrame::ZDATA, 0) + sub("abc", zm::ZCRCG) + sub("def", zm::ZCRCG));
    EXPECT_EQ(progress(events), (std::vector {Progress {"f.bin", 6, 6}}));
}

}  // namespace
}  // namespace tarnwick::transfer
