// The Kermit sender on a stepped clock, answered the way a receiver would answer.
#include "transfer/kermit_engine.hpp"

#include "base/utf8.hpp"
#include "kermit_harness.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace kermit_harness;
using namespace std::chrono_literals;
using testing::TempDir;

// Receiver answers to our "S": everything we offer, or plain type 1 with repeat "~" only.
constexpr std::string_view kFullAck = "~* @-#Y3~*!J*";
constexpr std::string_view kRepeatOnlyAck = "~* @-#N1~";

// Fixture that plays the receiver one packet at a time against a single KermitEngine on a
// ManualClock. It records every packet the sender emits and every Finished it reports, so tests
// can check both the packets and how the run ended.
class KermitSender : public ::testing::Test {
protected:
    // Holds the files to send and also forms the receive folder handed to kermit_new, which these
    // sending tests never use.
    TempDir dir;
    // Time moves only when a test advances this clock, so resends and time-outs happen exactly
    // where the test puts them.
    ManualClock clock;
    // Replaced by each start call, so tests that loop over cases get a fresh engine per case.
    std::unique_ptr<KermitEngine> engine;
    // Collects Finished events across all calls; only() fails the test as soon as a second one
    // appears.
    std::vector<Finished> ends;
    std::vector<Packet> seen;  // every packet the sender sent, in order

    // Starts a send of the given paths and checks that the single packet kermit_start_send
    // produces is an S carrying kKermitOurInit. Missing paths are accepted here and only skipped
    // later.
    void start(std::vector<fs::path> paths) {
        // "Rename" is passed through as the name-clash policy string; no file is ever received in
        // these tests.
        engine = kermit_new((dir / "unused").string(), "Rename", clock);
        Packet s = only(kermit_start_send(*engine, std::move(paths), ""));
        EXPECT_EQ(s.type, 'S');
        EXPECT_EQ(s.data, kKermitOurInit);
    }
    // Records any Finished first, then returns the one packet the events carry, parsed with the
    // engine's current check type. When nothing was sent it returns a default Packet whose type is
    // 0, which tests use to assert silence.
    Packet only(TransferEvents events) {
        for (auto& f : finished(events)) ends.push_back(f);
        EXPECT_LE(ends.size(), 1u);
        if (sent(events).empty()) return Packet {};
        Packet p = only_packet(events, engine->params().check_type);
        // Extended packets may only appear once the negotiated parameters allow long packets.
        EXPECT_TRUE(!p.extended || engine->params().long_packets) << "extended " << p.type;
        seen.push_back(p);
        return p;
    }
    // The receiver's answer to the packet waiting; returns our next packet.
    Packet ack(std::string_view data = "") {
        // Answers with the sequence number of the last packet seen, so the ack targets exactly
        // that packet; with nothing seen it uses 0.
        unsigned seq = seen.empty() ? 0 : seen.back().seq;
        // While only the S has been seen, its answer must use check type 1, as init exchanges do;
        // every later answer uses the check type both sides agreed on.
        int check = seen.size() <= 1 ? 1 : engine->params().check_type;
        return only(engine->receive(peer_packet('Y', seq, data, check)));
    }
    // Acknowledges everything until "B" has been answered; returns the decoded data of each file.
    std::vector<std::string> ack_to_the_end() {
        std::vector<std::string> files;
        // Stops at the first Finished; the 10000 guard turns a sender that never ends into a
        // failure instead of a hang.
        for (int guard = 0; guard < 10000 && ends.empty(); ++guard) {
            Packet p = ack();
            // Each F opens a new entry. A D with no entry yet also opens one, for tests that
            // already took the F and first D themselves: after reading F and one D, the next D
            // starts files[0].
            if (p.type == 'F' || (p.type == 'D' && files.empty())) files.emplace_back();
            // Data fields are decoded with the negotiated parameters, so prefixes and repeat units
            // are undone before comparing with file contents.
            if (p.type == 'D') files.back() += kermit_decode_data(engine->params(), p.data);
        }
        return files;
    }
};

// Neither path opens, so the answer to the init is followed straight away by B, and the run still
// ends with success and leftover "\r".
TEST_F(KermitSender, NothingOpensSoBreakFollowsTheInit) {
    start({dir / "missing", dir / "also-missing"});
    EXPECT_EQ(ack(kFullAck).type, 'B');
    // Answering B brings no further packet, only the Finished.
    EXPECT_EQ(ack().type, 0);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], (Finished {"Kermit: nothing transferred.", "\r", true}));
}

// The missing path before it is skipped. The zero-byte file still gets an F, an A and an empty Z,
// with no D between them.
TEST_F(KermitSender, EmptyFileGoesAsHeaderAttributesAndEnd) {
    auto empty = dir.write("empty", "");
    start({dir / "missing", empty});
    EXPECT_EQ(ack(kFullAck).data, "empty");
    EXPECT_EQ(ack().type, 'A');
    Packet z = ack();
    EXPECT_EQ(z.type, 'Z');
    EXPECT_EQ(z.data, "");
    EXPECT_EQ(ack().type, 'B');
    ack();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].message.starts_with("Kermit: 1 file(s) in ")) << ends[0].message;
    EXPECT_TRUE(ends[0].message.ends_with(" s: empty")) << ends[0].message;
}

// An empty data field in the answer to S leaves every option off and check type 1, so data packets
// carry at most 76 octets.
TEST_F(KermitSender, EmptyInitAckLeavesPlainPacketsOfSeventySixOctets) {
    std::string text(500, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    start({dir.write("t.txt", text)});
    EXPECT_EQ(ack("").type, 'F');
    const KermitParams& p = engine->params();
    EXPECT_EQ(p.check_type, 1);
    EXPECT_FALSE(p.eighth_bit || p.repeat || p.long_packets || p.attributes);
    Packet d = ack();
    EXPECT_EQ(d.type, 'D');
    // Lower-case letters need no prefixing, so the first D holds exactly the first 76 file octets.
    EXPECT_EQ(d.data, text.substr(0, 76));
    auto rest = ack_to_the_end();
    // The F and first D were read above, so rest.at(0) begins at octet 76 of the file.
    EXPECT_EQ(text.substr(0, 76) + rest.at(0), text);
}

// With every option agreed, data travels in extended packets whose data field stays at or below
// 3988 octets.
TEST_F(KermitSender, LongPacketsOfCrcDataCarry3988Octets) {
    std::string data = runs_and_noise(20000, 3);
    start({dir.write("big", data)});
    EXPECT_EQ(ack(kFullAck).type, 'F');
    EXPECT_EQ(ack().type, 'A');
    Packet d = ack();
    EXPECT_TRUE(d.extended);
    EXPECT_LE(d.data.size(), 3988u);
    EXPECT_GT(d.data.size(), 3980u) << "a unit of up to five octets may not fit at the end";
    auto files = ack_to_the_end();
    ASSERT_EQ(files.size(), 1u);
    // The first D was taken here, so files[0] starts at the second D; joined, they rebuild all
    // 20000 octets.
    EXPECT_EQ(kermit_decode_data(engine->params(), d.data) + files[0], data);
}

TEST_F(KermitSender, RunsAreCompressedFromThreeOctetsOn) {
    struct Case {
        std::string file, field;
    };
    // With only repeat compression agreed, two equal octets stay literal, three become a repeat
    // unit, and 200 NUL octets need several units.
    for (const Case& c : {Case {std::string(200, '\0'), "~~#@~~#@~,#@"}, Case {"AA", "AA"}, Case {"AAA", "~#A"}}) {
        // The fixture is reused across cases, so the records are cleared before each new start.
        seen.clear();
        ends.clear();
        start({dir.write("r", c.file)});
        // This answer enables no attributes, so the next ack returns the first D with no A packet
        // before it.
        ack(kRepeatOnlyAck);
        EXPECT_EQ(ack().data, c.field);
    }
}

TEST_F(KermitSender, NakForTheNextSequenceCountsAsAck) {
    start({dir.write("n", "hello")});
    ack(kRepeatOnlyAck);
    Packet f = seen.back();
    // A NAK for the sequence after the F acknowledges the F. The % 64 keeps the number in range,
    // so after sequence 63 the NAK names 0.
    Packet by_nak = only(engine->receive(peer_packet('N', (f.seq + 1) % 64, "", 1)));
    EXPECT_EQ(by_nak.type, 'D');
    EXPECT_EQ(by_nak.data, "hello");
    // A NAK for the packet waiting sends it again, unchanged.
    Packet again = only(engine->receive(peer_packet('N', by_nak.seq, "", 1)));
    EXPECT_EQ(again.type, 'D');
    EXPECT_EQ(again.seq, by_nak.seq);
}

// Answering the first D with "X" refuses that file. The sender closes it with a Z whose data is
// "D" and moves on, and only the second file is named in the final message.
TEST_F(KermitSender, RefusedFileEndsWithDiscardAndTheNextFollows) {
    start({dir.write("one", std::string(300, 'x') + "y"), dir.write("two", "second")});
    ack(kRepeatOnlyAck);
    EXPECT_EQ(ack().type, 'D');
    Packet z = ack("X");
    EXPECT_EQ(z.type, 'Z');
    EXPECT_EQ(z.data, "D");
    EXPECT_EQ(ack().data, "two");
    auto files = ack_to_the_end();
    // The F for "two" was consumed above, so its first D opens the only entry.
    EXPECT_EQ(files, std::vector<std::string> {"second"});
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].message.ends_with(" s: two")) << ends[0].message;
}

// A "Z" in the answer to a D stops the whole batch. The current file is closed with a discarding
// Z, B follows, and nothing counts as transferred.
TEST_F(KermitSender, ZInAnAckStopsTheBatch) {
    start({dir.write("one", std::string(300, 'x') + "y"), dir.write("two", "second")});
    ack(kRepeatOnlyAck);
    ack();
    EXPECT_EQ(ack("Z").data, "D");
    EXPECT_EQ(ack().type, 'B');
    ack();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, "Kermit: nothing transferred.");
}

// 30 pairs of a 2-octet and a 3-octet character make 150 octets, twice the 76-octet field. The
// name must be cut at a character boundary while still keeping more than 40 octets.
TEST_F(KermitSender, LongNameIsCutAtACharacter) {
    std::string name;
    for (int i = 0; i < 30; ++i) name += "é日";  // 2 and 3 octets
    start({dir.write(name, "x")});
    Packet f = ack("");  // 76 octets at most
    EXPECT_LE(f.data.size(), 76u);
    EXPECT_GT(f.data.size(), 70u);
    std::string cut = kermit_decode_data(engine->params(), f.data);
    EXPECT_TRUE(name.starts_with(cut));
    EXPECT_TRUE(base::is_valid_utf8(cut));
    EXPECT_GT(cut.size(), 40u);
}

TEST_F(KermitSender, AttributesAnnounceSizeAndKilobytes) {
    // Each case pairs a file size with the exact attribute field expected in the A packet.
    for (auto [size, field] : {std::pair {3000, "\"\"B81$3000!!3"}, {1024, "\"\"B81$1024!!1"}}) {
        // Clearing seen makes the first ack of the new engine use sequence 0 and check type 1
        // again.
        seen.clear();
        start({dir.write("a", std::string(static_cast<size_t>(size), 'q'))});
        ack(kFullAck);
        EXPECT_EQ(ack().data, field);
    }
}

// A directory passes the open step but fails the read, so after F the sender sends E and reports
// the system's EISDIR text.
TEST_F(KermitSender, FolderOpensButCannotBeRead) {
    fs::create_directory(dir / "folder");
    start({dir / "folder"});
    EXPECT_EQ(ack(kRepeatOnlyAck).data, "folder");
    Packet e = ack();
    EXPECT_EQ(e.type, 'E');
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, "Kermit: Could not read folder: " + std::system_category().message(EISDIR));
}

TEST_F(KermitSender, SilenceResendsThenTimesOut) {
    start({dir.write("s", "x")});
    // A tick at the start time resends nothing.
    std::string s_packet = sent(engine->tick());
    EXPECT_TRUE(s_packet.empty());
    // Each 5 s of silence resends S, ten times in all; the eleventh time-out sends E and ends the
    // run.
    for (int i = 1; i <= 10; ++i) {
        clock.advance(5s);
        EXPECT_EQ(only(engine->tick()).type, 'S') << i;
    }
    clock.advance(5s);
    EXPECT_EQ(only(engine->tick()).type, 'E');
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, "Kermit: The transfer timed out.");
}

TEST_F(KermitSender, ErrorFromTheReceiverEndsTheRun) {
    start({dir.write("e", "x")});
    ack(kFullAck);
    // An E from the receiver ends the run with success false and leftover "\r", and no E is sent
    // back.
    EXPECT_EQ(only(engine->receive(peer_packet('E', 1, "refused", 3))).type, 0) << "no E goes back";
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], (Finished {"Kermit: The other Kermit reported an error: refused", "\r", false}));
    // Once finished, the engine ignores further input.
    EXPECT_TRUE(engine->receive("x").empty());
}

}  // namespace
}  // namespace tarnwick::transfer
