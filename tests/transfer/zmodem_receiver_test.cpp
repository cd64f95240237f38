// The receiving side against a scripted host, on a stepped clock.
#include "zmodem_rx_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick::transfer {
namespace {

using namespace zharness;
using namespace std::chrono_literals;
using testing::read_text;

// A whole file: ZDATA, the data in one frame, ZEOF.
std::string whole_file(std::string_view data) {
    // For "hello" this gives ZDATA at 0, one ZCRCE subpacket of five bytes, and ZEOF at 5, which
    // is the position the receiver must have reached.
    return bin(ZFrame::ZDATA, 0) + sub(data, zm::ZCRCE) + bin(ZFrame::ZEOF, static_cast<uint32_t>(data.size()));
}

TEST(ZmodemReceiver, StoresUnderTheLastPathComponent) {
    Rx rx;
    // The info string gives size 5; the answer ZRPOS 0 asks for the data from the start.
    EXPECT_EQ(rx.offer("dir/sub/report.txt", "5 0 100644"), std::vector {hex_answer(ZFrame::ZRPOS, 0)});
    auto events = rx.feed(whole_file("hello") + hex(ZFrame::ZFIN) + "OO");
    auto done = finished(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].success);
    // The message names the full stored path, and 0.0 s because the clock never moved.
    EXPECT_EQ(done[0].message, fmt::format("Zmodem: 1 file(s) in 0.0 s: {}", rx.in("report.txt").string()));
    EXPECT_EQ(read_text(rx.in("report.txt")), "hello");
    // The folders in the offered name are dropped, not created.
    EXPECT_EQ(rx.listing(), std::vector<std::string> {"report.txt"});
}

TEST(ZmodemReceiver, OfferedNamesAreCleaned) {
    struct Case {
        std::string offered;
        std::string stored;
    };
    // Backslash paths and parent references keep only the last component, an invalid byte becomes
    // U+FFFD (EF BF BD in UTF-8), and a bare ".." is stored as "download".
    for (const auto& [offered, stored] : {Case {"C:\\Users\\me\\y.txt", "y.txt"}, Case {"../../etc/passwd", "passwd"},
                                          Case {"bad\xff.txt", "bad\xEF\xBF\xBD.txt"}, Case {"..", "download"}}) {
        Rx rx;
        rx.offer(offered);
        rx.feed(whole_file("x"));
        EXPECT_EQ(rx.listing(), std::vector {stored}) << offered;
    }
}

TEST(ZmodemReceiver, SkipThenTheNextFile) {
    Rx rx("Skip");
    rx.dir.write("in/old.txt", "old");
    // Under Skip an offer of an existing name is answered with ZSKIP, and the host goes on to the
    // next file.
    EXPECT_EQ(rx.offer("old.txt", "3"), std::vector {hex_answer(ZFrame::ZSKIP)});
    rx.feed(bin(ZFrame::ZFILE, 0x01000000) + sub(file_info("new.txt", "3"), zm::ZCRCW));
    auto events = rx.feed(whole_file("new") + hex(ZFrame::ZFIN) + "OO");
    ASSERT_EQ(finished(events).size(), 1u);
    EXPECT_EQ(finished(events)[0].message, fmt::format("Zmodem: 1 file(s) in 0.0 s: {}", rx.in("new.txt").string()));
    // The skipped file's old bytes stay untouched.
    EXPECT_EQ(read_text(rx.in("old.txt")), "old");
    EXPECT_EQ(read_text(rx.in("new.txt")), "new");
}

TEST(ZmodemReceiver, SizeField) {
    struct Case {
        const char* info;
        uint64_t total;
    };
    // A leading + is accepted ("+12 0 100644" gives 12); negative, non-numeric, empty, a bare "+"
    // and an overflowing number all give a total of 0.
    for (auto [info, total] : {Case {"+12 0 100644", 12}, Case {"-5", 0}, Case {"abc", 0}, Case {"", 0},
                               Case {"300", 300}, Case {"+", 0}, Case {"99999999999999999999", 0}}) {
        Rx rx;
        // The host's greeting opens the session before the offer.
        rx.feed(hex(ZFrame::ZRQINIT));
        auto events = rx.feed(bin(ZFrame::ZFILE) + sub(file_info("f", info), zm::ZCRCW));
        auto p = progress(events);
        ASSERT_EQ(p.size(), 1u) << info;
        EXPECT_EQ(p[0], (Progress {"f", 0, total})) << info;
    }
}

TEST(ZmodemReceiver, SecondFileOfferDeletesTheFirstPart) {
    Rx rx;
    rx.offer("first.bin");
    rx.feed(bin(ZFrame::ZDATA, 0) + sub("some data", zm::ZCRCE));
    // Data received so far sits under the name plus .part until the file completes.
    EXPECT_EQ(rx.listing(), std::vector<std::string> {"first.bin.part"});
    rx.feed(bin(ZFrame::ZFILE) + sub(file_info("second.bin"), zm::ZCRCW));
    // Offering the next file removes the unfinished part of the previous one.
    EXPECT_EQ(rx.listing(), std::vector<std::string> {"second.bin.part"});
}

TEST(ZmodemReceiver, BadDataAsksForTheLastGoodPosition) {
    Rx rx;
    rx.offer("f.bin");
    // ZCRCQ asks for an acknowledgement, answered with the position reached: 10 after ten bytes.
    EXPECT_EQ(rx.answers(bin(ZFrame::ZDATA, 0) + sub("0123456789", zm::ZCRCQ)),
              std::vector {hex_answer(ZFrame::ZACK, 10)});
    std::string bad = sub("abcdefghij", zm::ZCRCG);
    bad[3] = 'X';
    // The damaged subpacket is dropped and the receiver asks again from 10, its last good
    // position.
    EXPECT_EQ(rx.answers(bad), std::vector {hex_answer(ZFrame::ZRPOS, 10)});
    // A resent frame from the right place goes on; one from elsewhere is redirected.
    EXPECT_EQ(rx.answers(bin(ZFrame::ZDATA, 1000)), std::vector {hex_answer(ZFrame::ZRPOS, 10)});
    rx.feed(bin(ZFrame::ZDATA, 10) + sub("abcdefghij", zm::ZCRCE));
    // ZEOF 5 does not match the 20 bytes held, so it gets no answer; ZEOF 20 completes the file
    // and ZRINIT invites the next.
    EXPECT_TRUE(rx.answers(bin(ZFrame::ZEOF, 5)).empty()) << "a ZEOF at another position is not answered";
    EXPECT_EQ(rx.answers(bin(ZFrame::ZEOF, 20)), std::vector {hex_answer(ZFrame::ZRINIT, kZrinit)});
    EXPECT_EQ(read_text(rx.in("f.bin")), "0123456789abcdefghij");
}

TEST(ZmodemReceiver, DataBeforeAnyFileGetsZrinit) {
    Rx rx;
    // With no file offered there is nothing to resume, so the host is invited again.
    EXPECT_EQ(rx.answers(bin(ZFrame::ZDATA, 1000)), std::vector {hex_answer(ZFrame::ZRINIT, kZrinit)});
}

TEST(ZmodemReceiver, DataAtAnotherPositionAsksForOurs) {
    Rx rx;
    rx.offer("f.bin");
    EXPECT_EQ(rx.answers(bin(ZFrame::ZDATA, 1000)), std::vector {hex_answer(ZFrame::ZRPOS, 0)});
}

TEST(ZmodemReceiver, CommandIsRefusedAndCancelled) {
    Rx rx;
    rx.offer("f.bin");
    // The command's text ends in a NUL byte.
    auto events = rx.feed(bin(ZFrame::ZCOMMAND) + sub(std::string("rm -rf ~") + '\0', zm::ZCRCW));
    auto done = finished(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].success);
    EXPECT_EQ(done[0].message, "Zmodem: The host asked to run a command on this computer; refused.");
    // The cancel sequence closes what is sent, so the host stops.
    EXPECT_TRUE(sent(events).ends_with(kCancelSequence));
    // Nothing remains in the folder, not even a part for the offered f.bin.
    EXPECT_EQ(rx.listing(), std::vector<std::string> {});
}

TEST(ZmodemReceiver, SessionInitAttentionIsAcknowledged) {
    // lrzsz sends ZSINIT as a hex header, so its line end comes before the subpacket.
    Rx rx;
    // The attention string is a single NUL byte.
    std::string attention = std::string(1, '\0');
    EXPECT_EQ(rx.answers(hex(ZFrame::ZSINIT, 0x40000000) + sub(attention, zm::ZCRCW, false)),
              std::vector {hex_answer(ZFrame::ZACK)});
}

TEST(ZmodemReceiver, EndsOneAndAHalfSecondsAfterZfin) {
    Rx rx;
    rx.offer("f.bin");
    rx.feed(whole_file("abc"));
    rx.feed(hex(ZFrame::ZFIN));
    // At 1.4 s after ZFIN the session is still open; at 1.5 s it ends by itself, without any "OO".
    rx.clock.advance(1400ms);
    EXPECT_TRUE(zmodem_check_timeout(rx.s).empty());
    rx.clock.advance(100ms);
    auto done = finished(zmodem_check_timeout(rx.s));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].success) << done[0].message;
    EXPECT_TRUE(done[0].message.starts_with("Zmodem: 1 file(s) in 1.5 s: ")) << done[0].message;
}

TEST(ZmodemReceiver, HostEndingMidFileIsNoSuccess) {
    Rx rx;
    // Size 100 is declared, but only the seven bytes of "partial" arrive before ZFIN.
    rx.offer("f.bin", "100");
    rx.feed(bin(ZFrame::ZDATA, 0) + sub("partial", zm::ZCRCE));
    auto events = rx.feed(hex(ZFrame::ZFIN) + "OO");
    auto done = finished(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].success);
    std::string part = rx.in("f.bin.part").string();
    EXPECT_EQ(done[0].message, fmt::format("Zmodem: The host ended the session before f.bin was complete; "
                                           "the data received is in {}.",
                                           part));
    EXPECT_EQ(read_text(part), "partial");
    // The part is kept and named in the message; the final name is never created.
    EXPECT_FALSE(fs::exists(rx.in("f.bin")));
}

TEST(ZmodemReceiver, HostStopping) {
    for (ZFrame type : {ZFrame::ZABORT, ZFrame::ZFERR, ZFrame::ZCAN}) {
        Rx rx;
        rx.offer("f.bin");
        auto events = rx.feed(hex(type));
        auto done = finished(events);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].message, "Zmodem: The host stopped the transfer.");
        // The host stopped by itself, so no cancel sequence is sent back.
        EXPECT_EQ(sent(events).find(kCancelSequence), std::string::npos);
        EXPECT_EQ(rx.listing(), std::vector<std::string> {});
    }
}

TEST(ZmodemReceiver, EndlessBadDataEndsTheSession) {
    Rx rx;
    rx.offer("f.bin");
    rx.feed(bin(ZFrame::ZDATA, 0) + sub("good", zm::ZCRCE));
    std::string bad = bin(ZFrame::ZDATA, 4) + sub("data", zm::ZCRCE);
    // One bit flipped two bytes before the end spoils the frame's check, so each feed of bad is
    // rejected.
    bad[bad.size() - 2] ^= 0x01;
    TransferEvents events;
    for (int i = 0; i < 10; ++i) events = rx.feed(bad);
    // After ten bad frames the reply is still ZRPOS 4, the position after "good".
    EXPECT_EQ(headers_of(decode(sent(events))), std::vector {hex_answer(ZFrame::ZRPOS, 4)});
    // The eleventh bad frame exceeds the error limit and ends the session.
    events = rx.feed(bad);
    auto done = finished(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "Zmodem: Too many errors.");
    EXPECT_EQ(rx.listing(), std::vector<std::string> {});
}

// lrzsz's sz answers a ZNAK with a ZNAK. Once a damaged header has made us send one, the host's
// ZNAK must bring back our last real request (here the ZRPOS), never another ZNAK; and a host
// that goes on asking while the file does not grow ends the session, though each of its ZNAKs
// is an accepted header that pushes the timer out.
TEST(ZmodemReceiver, ZnakFromTheHostRepeatsOurLastRequestNeverOurZnak) {
    Rx rx;
    rx.offer("f.bin");
    std::string damaged = bin(ZFrame::ZDATA, 0);
    // One flipped bit in the header makes it unreadable, so the receiver answers ZNAK.
    damaged[4] ^= 0x01;
    EXPECT_EQ(rx.answers(damaged), std::vector {hex_answer(ZFrame::ZNAK)});
    EXPECT_EQ(rx.answers(hex(ZFrame::ZNAK)), std::vector {hex_answer(ZFrame::ZRPOS, 0)});
    TransferEvents events;
    // Each turn moves the clock one second and feeds another ZNAK; the session must end within 100
    // turns, and no answer on the way may be a ZNAK.
    for (int turn = 0; turn < 100 && zmodem_active(rx.s); ++turn) {
        rx.clock.advance(std::chrono::seconds(1));
        events = rx.feed(hex(ZFrame::ZNAK));
        for (auto& answer : headers_of(decode(sent(events))))
            EXPECT_NE(answer.type, static_cast<uint8_t>(ZFrame::ZNAK)) << "turn " << turn;
    }
    ASSERT_FALSE(zmodem_active(rx.s)) << "a host's endless ZNAKs kept the session going";
    auto done = finished(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "Zmodem: Too many errors.");
    EXPECT_EQ(rx.listing(), std::vector<std::string> {});
}

TEST(ZmodemReceiver, FolderThatCannotBeMadeCancels) {
    Rx rx;
    // A regular file named blocker makes blocker/in impossible to create as a folder.
    rx.dir.write("blocker", "a file");
    rx.s.download_dir = (rx.dir / "blocker" / "in").string();
    rx.feed(hex(ZFrame::ZRQINIT));
    auto events = rx.feed(bin(ZFrame::ZFILE) + sub(file_info("f"), zm::ZCRCW));
    auto done = finished(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, fmt::format("Zmodem: The download folder {} does not exist and cannot be created.",
                                           (rx.dir / "blocker" / "in").string()));
    EXPECT_TRUE(sent(events).ends_with(kCancelSequence));
}

}  // namespace
}  // namespace tarnwick::transfer
