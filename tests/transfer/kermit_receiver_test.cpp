// The Kermit receiver on a stepped clock, fed the packets a sender would send.
#include "transfer/kermit_engine.hpp"

#include "kermit_harness.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace kermit_harness;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;

// A sender's Send-Init that settles check type 1, no prefixing, no long packets.
constexpr std::string_view kPlainInit = "~* @-#N1";

// Fixture that drives one receiving engine on a manual clock. Every event that comes back passes
// through watch(), so each test checks packet framing and the single-end rule without extra code.
class KermitReceiver : public ::testing::Test {
protected:
    TempDir dir;
    ManualClock clock;
    std::unique_ptr<KermitEngine> engine;
    // Finished events gathered over the whole run; the engine must report at most one.
    std::vector<Finished> ends;

    // policy chooses what happens to an existing file, as the Rename and Skip tests show.
    void start(std::string policy = "Rename", std::string_view initial = "") {
        engine = kermit_new((dir / "in").string(), std::move(policy), clock);
        watch(kermit_start_receive(*engine, initial));
    }
    // Every answer is checked; none travels in the extended form unless long packets were agreed.
    TransferEvents watch(TransferEvents events) {
        // Output is read with the check type in force after the call. packets() also accepts type
        // 1, which covers the Send-Init acknowledgement and error packets.
        for (auto& p : packets(sent(events), engine->params().check_type))
            EXPECT_TRUE(!p.extended || engine->params().long_packets) << "extended " << p.type;
        for (auto& f : finished(events)) ends.push_back(f);
        EXPECT_LE(ends.size(), 1u);
        return events;
    }
    TransferEvents feed(std::string_view bytes) { return watch(engine->receive(bytes)); }
    // Sends one packet with the check type in force and returns the single answer.
    Packet answer(char type, unsigned seq, std::string_view data = "") {
        // The peer's packet carries a type-1 check until the exchange settles a type, and for any
        // Send-Init.
        int check = engine->mode() == KermitMode::Idle ? 1 : engine->params().check_type;
        if (type == 'S') check = 1;
        return only_packet(feed(peer_packet(type, seq, data, check)), engine->params().check_type);
    }
    void send_init(std::string_view init = kPlainInit) {
        Packet ack = answer('S', 0, init);
        EXPECT_EQ(ack.type, 'Y');
    }
    TransferEvents tick_after(std::chrono::seconds s) {
        clock.advance(s);
        return watch(engine->tick());
    }
};

// There is no NAK at 4 s. Each further 5 s then brings a NAK for sequence 0, ten in all, and the
// eleventh time-out sends an error instead. Once ended, the engine stays silent.
TEST_F(KermitReceiver, WaitsWithNaksThenTimesOut) {
    start();
    EXPECT_TRUE(tick_after(4s).empty());
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(sent(tick_after(5s)), "\x01# N3\r") << i;
    auto last = tick_after(5s);
    auto error = only_packet(last, 1);
    EXPECT_EQ(error.type, 'E');
    EXPECT_EQ(error.data, "The transfer timed out.");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, "Kermit: The transfer timed out.");
    EXPECT_FALSE(ends[0].success);
    EXPECT_TRUE(tick_after(60s).empty());
}

TEST_F(KermitReceiver, SohRestartsAndShortLengthsAreDropped) {
    start();
    std::string init = peer_packet('S', 0, kPlainInit, 1);
    // A doubled SOH restarts the packet at the second one, so the Send-Init is still read whole.
    EXPECT_EQ(only_packet(feed("\x01\x01" + init.substr(1)), 1).type, 'Y');
    // LEN values of 1 and 2 leave no room for SEQ, TYPE and a check together, so those packets are
    // dropped without an answer.
    EXPECT_TRUE(sent(feed("\x01!\x01\"  junk\r")).empty());
    // A packet broken off by a new SOH is forgotten; the new one counts.
    std::string file = peer_packet('F', 1, "a.txt", 1);
    EXPECT_EQ(only_packet(feed(file.substr(0, 5) + file), 1).type, 'Y');
}

TEST_F(KermitReceiver, BadChecksAreNakedUntilTooMany) {
    start();
    send_init();
    std::string bad = peer_packet('F', 1, "a.txt", 1);
    // The octet before the CR is the check, so one flipped bit spoils it.
    bad[bad.size() - 2] ^= 1;
    for (int i = 1; i <= 10; ++i) {
        Packet nak = only_packet(feed(bad), 1);
        EXPECT_EQ(nak.type, 'N');
        EXPECT_EQ(nak.seq, 1u);
    }
    // The eleventh bad copy goes past the error limit: an error packet goes out and the run ends.
    EXPECT_EQ(only_packet(feed(bad), 1).type, 'E');
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, "Kermit: Too many errors.");
}

TEST_F(KermitReceiver, ErrorPacketWithTypeOneCheckAfterCrcWasAgreed) {
    start();
    send_init(kKermitOurInit);
    EXPECT_EQ(engine->params().check_type, 3);
    // The error packet is accepted with a type-1 check although type 3 was agreed, and it gets no
    // answer. Its '#M' decodes to CR in the message.
    EXPECT_TRUE(sent(feed(peer_packet('E', 7, "disk #Mfull", 1))).empty());
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, "Kermit: The other Kermit reported an error: disk \rfull");
}

TEST_F(KermitReceiver, OneFileIsStoredAndNamedAndRepeatsAreAnsweredNotStoredTwice) {
    start();
    std::string init_ack = sent(feed(peer_packet('S', 0, kPlainInit, 1)));
    EXPECT_EQ(sent(feed(peer_packet('S', 0, kPlainInit, 1))), init_ack);
    Packet f = answer('F', 1, "DATA.BIN");
    EXPECT_EQ(f.data, "data.bin");
    // '$' is a count of four, so '1234' becomes the total in the progress report below.
    EXPECT_EQ(answer('A', 2, "1$1234").type, 'Y');
    std::string d = peer_packet('D', 3, "ab#Mc", 1);
    std::string ack = sent(feed(d));
    // A repeated data packet is acknowledged the same way but not written twice. The file ends as
    // 7 octets: four from 'ab#Mc' ('#M' is CR) and three from 'xyz'.
    EXPECT_EQ(sent(feed(d)), ack);
    auto events = feed(peer_packet('D', 4, "xyz", 1));
    ASSERT_EQ(progress(events).size(), 1u);
    EXPECT_EQ(progress(events)[0], (Progress {"data.bin", 7, 1234}));
    EXPECT_EQ(answer('Z', 5).type, 'Y');
    EXPECT_EQ(answer('B', 6).type, 'Y');
    auto stored = dir / "in" / "data.bin";
    EXPECT_EQ(read_text(stored), "ab\rcxyz");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].success);
    EXPECT_TRUE(ends[0].message.starts_with("Kermit: 1 file(s) in ")) << ends[0].message;
    EXPECT_TRUE(ends[0].message.ends_with(" s: " + stored.string())) << ends[0].message;
}

TEST_F(KermitReceiver, NamesWithoutLowerCaseAreLowered) {
    start();
    send_init();
    unsigned seq = 1;
    // Only names with no lower-case letter are lowered, non-ASCII capitals included; a name made
    // of digits stays as it is.
    for (auto [offered, stored] : {std::pair {"DATA.BIN", "data.bin"}, {"Data.bin", "Data.bin"}, {"123", "123"},
                                   {"ÉTÉ.TXT", "été.txt"}}) {
        EXPECT_EQ(answer('F', seq++, offered).data, stored);
        EXPECT_EQ(answer('Z', seq++).type, 'Y');
        EXPECT_TRUE(fs::exists(dir / "in" / stored)) << stored;
    }
}

TEST_F(KermitReceiver, SkipRefusesTheFileAndCountsNothing) {
    dir.write("in/keep.txt", "old");
    start("Skip");
    send_init();
    EXPECT_EQ(answer('F', 1, "keep.txt").data, "keep.txt");
    // With Skip and an existing file, the attribute packet is refused with 'N' and each data
    // packet is answered with 'X'. The end-of-file packet carries 'D'. The old contents remain.
    EXPECT_EQ(answer('A', 2, "1!3").data, "N");
    EXPECT_EQ(answer('D', 3, "new").data, "X");
    EXPECT_EQ(answer('D', 4, "new").data, "X");
    EXPECT_EQ(answer('Z', 5, "D").type, 'Y');
    EXPECT_EQ(answer('B', 6).type, 'Y');
    EXPECT_EQ(read_text(dir / "in" / "keep.txt"), "old");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, "Kermit: nothing transferred.");
    EXPECT_TRUE(part_files(dir / "in").empty());
}

TEST_F(KermitReceiver, BreakFirstAndTheTerminalGetsWhatFollows) {
    start();
    send_init();
    auto events = feed(peer_packet('B', 1, "", 1) + "$ prompt");
    ASSERT_EQ(finished(events).size(), 1u);
    // The packet's own line end was still on its way when the run ended: it goes too.
    EXPECT_EQ(finished(events)[0], (Finished {"Kermit: nothing transferred.", "\r$ prompt", true}));
    EXPECT_TRUE(feed("more").empty());
}

TEST_F(KermitReceiver, BreakInsideAFileFailsAndLeavesNoPart) {
    start();
    send_init();
    answer('F', 1, "cut.bin");
    answer('D', 2, "partial");
    EXPECT_EQ(answer('B', 3).type, 'Y');
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].success);
    EXPECT_EQ(ends[0].message, "Kermit: The sender ended the batch before cut.bin was complete.");
    // The partial file is removed, so the folder is left empty.
    EXPECT_TRUE(fs::is_empty(dir / "in"));
}

TEST_F(KermitReceiver, CancelSendsErrorAndLeavesNoPart) {
    start();
    send_init();
    answer('F', 1, "c.bin");
    answer('D', 2, "some");
    auto events = watch(engine->cancel("Transfer cancelled."));
    Packet e = only_packet(events, 1);
    EXPECT_EQ(e.type, 'E');
    EXPECT_EQ(e.data, "Transfer cancelled.");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, "Kermit: Transfer cancelled.");
    EXPECT_TRUE(fs::is_empty(dir / "in"));
    EXPECT_TRUE(watch(engine->cancel("again")).empty());
}

TEST_F(KermitReceiver, InitBeforeSendInitIsAnsweredAndSettlesNothing) {
    start();
    Packet i = answer('I', 0, kKermitOurInit);
    EXPECT_EQ(i.type, 'Y');
    EXPECT_EQ(i.data, kermit_build_init_ack(kKermitOurInit));
    EXPECT_EQ(engine->params(), KermitParams {});
    EXPECT_TRUE(sent(feed(peer_packet('F', 0, "x", 1))).empty()) << "only S counts before the exchange";
    Packet s = answer('S', 0, kKermitOurInit);
    EXPECT_EQ(s.seq, 0u);
    EXPECT_EQ(s.data, i.data);
    // The later S at sequence 0 gets the same answer and settles check type 3 from both sides'
    // inits.
    EXPECT_EQ(engine->params().check_type, 3);
}

TEST_F(KermitReceiver, LongNameAckFitsThePeersPacketSize) {
    start();
    send_init("^* @-#N1");  // MAXL 62, no long packets
    std::string name(150, 'n');
    Packet ack = answer('F', 1, name);
    EXPECT_FALSE(ack.extended);
    // '^' sets MAXL to 62, so the name echoed in the acknowledgement is cut to 58 octets and sent
    // in the short form. The file is already open as a .part.
    EXPECT_EQ(ack.data, std::string(62 - 1 - 3, 'n'));
    EXPECT_EQ(part_files(dir / "in").size(), 1u);
}

TEST_F(KermitReceiver, StartWithTheBytesFromTheSoh) {
    // The tab hands over the received bytes from the Send-Init's SOH on.
    start("Rename", peer_packet('S', 0, kPlainInit, 1) + peer_packet('F', 1, "x", 1));
    // Both packets in the initial bytes are consumed at start, so the next packet in sequence, Z
    // at 2, is acknowledged.
    EXPECT_EQ(ends.size(), 0u);
    EXPECT_EQ(answer('Z', 2).type, 'Y');
    EXPECT_TRUE(fs::exists(dir / "in" / "x"));
}

TEST_F(KermitReceiver, DownloadFolderThatCannotBeMadeEndsTheRun) {
    // A plain file where the download folder should be makes creating that folder fail.
    dir.write("in", "a file, not a folder");
    start();
    send_init();
    Packet e = only_packet(feed(peer_packet('F', 1, "x", 1)), 1);
    EXPECT_EQ(e.type, 'E');
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, "Kermit: The download folder " + (dir / "in").string() +
                                   " does not exist and cannot be created.");
}

}  // namespace
}  // namespace tarnwick::transfer
