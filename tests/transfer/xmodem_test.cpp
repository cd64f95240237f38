/*
 * Drives the Xmodem engine through EngineFixture, which provides a manual clock, a temp folder and
 * make() for new engines, and feeds each engine byte strings as if they came from the peer. The
 * sending tests check block kinds, numbering, SUB padding, retries, cancel rules, and how the last
 * ACK or a prompt after it ends a send. The receiving tests check C and NAK requests, split,
 * repeated and damaged blocks, EOT confirmation, destination naming, and removal of the ".part"
 * file on failure or cancel.
 */
#include "transfer/xymodem_engine.hpp"

#include "support/fixtures.hpp"
#include "xymodem_harness.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace harness;
using testing::read_text;

using XmodemTest = EngineFixture;

// ---- sending ----

TEST_F(XmodemTest, SenderBlockSizesFollowTheRequestAndWhatRemains) {
    // one_k allows 1K blocks; request is the receiver's first byte, and kinds lists the expected
    // data blocks.
    struct Case {
        bool one_k;
        char request;
        size_t size;
        std::vector<char> kinds;  // of the data blocks, in order
    };
    const char S = xy::SOH, X = xy::STX;
    // With 1K allowed and a 'C' request, an STX block is used while more than 896 octets remain.
    // For example, 2148 octets become two STX blocks for 2048, then one SOH block padded around
    // the last 100. A NAK request gives only SOH blocks.
    const Case cases[] = {
        {true, 'C', 1000, {X}},
        {true, xy::NAK, 1000, {S, S, S, S, S, S, S, S}},
        {true, 'C', 896, {S, S, S, S, S, S, S}},
        {true, 'C', 897, {X}},
        {true, 'C', 2048 + 100, {X, X, S}},
        {false, 'C', 1000, {S, S, S, S, S, S, S, S}},
        {false, xy::NAK, 129, {S, S}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.one_k << " " << c.request << " " << c.size);
        std::string data = test_bytes(c.size, c.size);
        auto path = dir.write("f.bin", data);
        auto engine = make();
        auto events = xymodem_start_send(*engine, path, c.one_k, "");
        // Progress starts at 0 of the full size before any block is sent.
        EXPECT_EQ(progress(events), (std::vector<Progress> {{"f.bin", 0, c.size}}));
        EXPECT_TRUE(sent(events).empty());
        std::vector<Finished> done;
        auto blocks = acknowledge_all(*engine, engine->receive(std::string(1, c.request)), c.request == 'C', done);
        // One more block than kinds, because the EOT is recorded last.
        ASSERT_EQ(blocks.size(), c.kinds.size() + 1);
        std::string joined;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(blocks[i].kind, c.kinds[i]) << i;
            EXPECT_EQ(blocks[i].number, i + 1);
            joined += blocks[i].data;
        }
        EXPECT_EQ(blocks.back().kind, xy::EOT);
        EXPECT_EQ(joined.substr(0, c.size), data);
        // Everything after the file data up to the end of the last block is SUB.
        EXPECT_EQ(joined.substr(c.size), std::string(joined.size() - c.size, xy::SUB));
        ASSERT_EQ(done.size(), 1u);
        // The clock never moves, so the elapsed time reads 0.0 s.
        EXPECT_EQ(done[0], (Finished {std::string(c.one_k ? "Xmodem-1K" : "Xmodem") + ": 1 file(s) in 0.0 s: f.bin",
                                      "", true}));
    }
}

TEST_F(XmodemTest, EmptyFileIsAnsweredWithEotAtOnce) {
    auto path = dir.write("empty", "");
    auto engine = make();
    auto start = xymodem_start_send(*engine, path, false, "");
    EXPECT_EQ(progress(start), (std::vector<Progress> {{"empty", 0, 0}}));
    // An empty file needs no data block, so the first C is answered with EOT.
    EXPECT_EQ(sent(engine->receive("C")), std::string(1, xy::EOT));
    clock.advance(2500ms);
    EXPECT_EQ(finished(engine->receive(std::string(1, xy::ACK))),
              (std::vector<Finished> {{"Xmodem: 1 file(s) in 2.5 s: empty", "", true}}));
    // After finishing, further input, ticks and cancel all produce nothing.
    EXPECT_TRUE(engine->receive("C").empty());
    EXPECT_TRUE(engine->tick().empty());
    EXPECT_TRUE(engine->cancel("Transfer cancelled.").empty());
}

TEST_F(XmodemTest, BlockNumbersWrapFrom255To0) {
    // 257 blocks of 128 octets numbered from 1, so index 254 is block 255, then the numbers wrap
    // to 0 and 1; the 258th entry is the EOT.
    auto path = dir.write("big", test_bytes(257 * 128, 1));
    auto engine = make();
    xymodem_start_send(*engine, path, false, "");
    std::vector<Finished> done;
    auto blocks = acknowledge_all(*engine, engine->receive("C"), true, done);
    ASSERT_EQ(blocks.size(), 258u);
    EXPECT_EQ(blocks[254].number, 255);
    EXPECT_EQ(blocks[255].number, 0);
    EXPECT_EQ(blocks[256].number, 1);
}

TEST_F(XmodemTest, SenderResendsOnNakAndGivesUpAfterTenErrors) {
    auto path = dir.write("f", test_bytes(300, 2));
    auto engine = make();
    xymodem_start_send(*engine, path, false, "");
    std::string first = sent(engine->receive("C"));
    // Each of ten NAKs resends the first block unchanged.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sent(engine->receive(std::string(1, xy::NAK))), first) << i;
    // A time-out counts like a NAK.
    clock.advance(9s);
    EXPECT_TRUE(engine->tick().empty());
    // No error is counted before 10 s of silence; at 10 s the eleventh error sends cancel bytes
    // and fails the send.
    clock.advance(1s);
    auto events = engine->tick();
    EXPECT_EQ(sent(events), kCancel);
    EXPECT_EQ(finished(events), (std::vector<Finished> {{"Xmodem: Too many errors.", "", false}}));
}

TEST_F(XmodemTest, SenderCancelRules) {
    auto path = dir.write("f", test_bytes(300, 3));
    auto engine = make();
    xymodem_start_send(*engine, path, true, "");
    std::string first = sent(engine->receive("C"));
    // A single CAN followed by anything else does not cancel.
    EXPECT_EQ(sent(engine->receive(std::string {xy::CAN, xy::NAK})), first);
    // Two CANs cancel. Nothing is sent in reply, and the bytes after them come back as leftover
    // "ls".
    auto events = engine->receive(std::string {xy::CAN, xy::CAN, 'l', 's'});
    EXPECT_EQ(sent(events), "");
    EXPECT_EQ(finished(events),
              (std::vector<Finished> {{"Xmodem-1K: The receiver cancelled the transfer.", "ls", false}}));
}

TEST_F(XmodemTest, SenderWaitsSixtySecondsForTheFirstRequest) {
    auto path = dir.write("f", "x");
    auto engine = make();
    xymodem_start_send(*engine, path, false, "");
    // While waiting for the first request, 59 s pass quietly; at 60 s the sender cancels.
    clock.advance(59s);
    EXPECT_TRUE(engine->tick().empty());
    // Bytes that are not a request are ignored while waiting.
    EXPECT_TRUE(engine->receive("garbage").empty());
    clock.advance(1s);
    auto events = engine->tick();
    EXPECT_EQ(sent(events), kCancel);
    EXPECT_EQ(finished(events), (std::vector<Finished> {{"Xmodem: The receiver did not start.", "", false}}));
}

TEST_F(XmodemTest, PromptAfterTheLastAckReachesTheTerminal) {
    auto path = dir.write("f", "hello");
    auto engine = make();
    xymodem_start_send(*engine, path, false, "");
    engine->receive("C");
    EXPECT_EQ(sent(engine->receive(std::string(1, xy::ACK))), std::string(1, xy::EOT));
    // The prompt read in the same chunk as the final ACK is passed on as leftover.
    auto done = finished(engine->receive(std::string(1, xy::ACK) + "user@host:~$ "));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].success);
    EXPECT_EQ(done[0].leftover, "user@host:~$ ");
}

// rx throws away its terminal's queues as it exits, often with its ACK of our EOT still in
// them: the prompt that follows, or else a few unanswered EOTs, end the send. Every block was
// acknowledged, so the file is there.
TEST_F(XmodemTest, LostAckOfEotEndsTheSendWithTheFileDelivered) {
    auto path = dir.write("f", "hello");
    // With a prompt, the send ends as soon as "$ " arrives. Without one, EOT is resent at 10 s and
    // 20 s, nothing happens at 29 s, and at 30 s the send ends with success.
    for (bool prompt : {true, false}) {
        SCOPED_TRACE(prompt);
        auto engine = make();
        xymodem_start_send(*engine, path, false, "");
        engine->receive("C");
        ASSERT_EQ(sent(engine->receive(std::string(1, xy::ACK))), std::string(1, xy::EOT));
        TransferEvents events;
        if (prompt) {
            clock.advance(1s);
            events = engine->receive("$ ");
        } else {
            for (int i = 0; i < 2; ++i) {
                clock.advance(10s);
                EXPECT_EQ(sent(engine->tick()), std::string(1, xy::EOT)) << i;
            }
            clock.advance(9s);
            EXPECT_TRUE(engine->tick().empty());
            clock.advance(1s);
            events = engine->tick();
        }
        EXPECT_EQ(sent(events), "") << "no EOT typed at the shell, no cancel";
        auto done = finished(events);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_TRUE(done[0].success) << done[0].message;
        EXPECT_TRUE(done[0].message.ends_with(" s: f")) << done[0].message;
        EXPECT_EQ(done[0].leftover, prompt ? "$ " : "");
        // No deadline remains once the send has finished.
        EXPECT_FALSE(engine->deadline());
    }
}

TEST_F(XmodemTest, SenderCannotOpenTheFile) {
    auto engine = make();
    auto events = xymodem_start_send(*engine, dir / "missing.bin", false, "");
    // A failed open cancels at once and reports the path and the system error text.
    EXPECT_EQ(sent(events), kCancel);
    EXPECT_EQ(finished(events),
              (std::vector<Finished> {
                  {"Xmodem: Could not open " + (dir / "missing.bin").string() + ": No such file or directory", "",
                   false}}));
}

// ---- receiving ----

TEST_F(XmodemTest, ReceiverAsksWithCThenNakAndGivesUpAt33Seconds) {
    auto engine = make();
    // Starting sends "C" and creates the ".part" file under the final name plus ".part".
    auto start = xymodem_start_receive(*engine, dir / "downloads" / "in.bin", "");
    EXPECT_EQ(sent(start), "C");
    EXPECT_EQ(downloads(), std::set<std::string> {"in.bin.part"});
    clock.advance(2900ms);
    EXPECT_TRUE(engine->tick().empty());
    std::string asked;
    // Ticks come at 3 s steps, 100 ms after each quiet stretch. Counting the start's C, the first
    // three requests are C and the rest, from 9 s on, are NAK.
    for (int second = 3; second <= 30; second += 3) {
        clock.set(clock.now() + 100ms);
        asked += sent(engine->tick());
        clock.advance(2900ms);
    }
    EXPECT_EQ(asked, std::string("CC") + std::string(8, xy::NAK));
    // At 33 s the receiver gives up, sends cancel bytes and removes the ".part" file.
    clock.advance(100ms);
    auto events = engine->tick();
    EXPECT_EQ(sent(events), kCancel);
    EXPECT_EQ(finished(events), (std::vector<Finished> {{"Xmodem: No response from the sender.", "", false}}));
    EXPECT_TRUE(downloads().empty());
}

TEST_F(XmodemTest, ReceiverStoresBlocksOnceAndTrimsThePadding) {
    auto engine = make();
    std::string one = test_bytes(1024, 4);
    std::string two = std::string(100, 'b') + std::string(3, xy::SUB);  // real content ending in SUB
    std::string two_padded = two + std::string(128 - two.size(), xy::SUB);
    std::string wire;
    EXPECT_EQ(sent(xymodem_start_receive(*engine, dir / "downloads" / "in.bin", "")), "C");
    // CAN bytes inside a block are data.
    one[10] = xy::CAN;
    one[11] = xy::CAN;
    auto events = engine->receive(xymodem_frame_block(1, one, true));
    EXPECT_EQ(sent(events), std::string(1, xy::ACK));
    // Progress counts received bytes with a total of 0, because Xmodem carries no file size.
    EXPECT_EQ(progress(events), (std::vector<Progress> {{"in.bin", 1024, 0}}));
    std::string block2 = xymodem_frame_block(2, two_padded, true);
    // Split anywhere: the block is collected across reads.
    EXPECT_EQ(sent(engine->receive(block2.substr(0, 50))), "");
    EXPECT_EQ(sent(engine->receive(block2.substr(50))), std::string(1, xy::ACK));
    // The same block again (our ACK was lost): acknowledged, not written twice.
    EXPECT_EQ(sent(engine->receive(block2)), std::string(1, xy::ACK));
    // A single CAN followed by another byte does not cancel.
    EXPECT_EQ(sent(engine->receive(std::string {xy::CAN, 'x'})), "");
    // The first EOT is doubted; the repeat ends the file.
    EXPECT_EQ(sent(engine->receive(std::string(1, xy::EOT))), std::string(1, xy::NAK));
    clock.advance(1500ms);
    // The "$ " after the confirming EOT is returned as leftover.
    events = engine->receive(std::string(1, xy::EOT) + "$ ");
    EXPECT_EQ(sent(events), std::string(1, xy::ACK));
    auto final_path = (dir / "downloads" / "in.bin").string();
    // All trailing SUB octets of the last block are trimmed, the three that belonged to the
    // content too, so 1024 + 100 = 1124 octets remain.
    EXPECT_EQ(progress(events), (std::vector<Progress> {{"in.bin", 1124, 1124}}));
    EXPECT_EQ(finished(events), (std::vector<Finished> {{"Xmodem: 1 file(s) in 1.5 s: " + final_path, "$ ", true}}));
    EXPECT_EQ(read_text(final_path), one + std::string(100, 'b'));
    // On success the ".part" file is renamed to its final name.
    EXPECT_EQ(downloads(), std::set<std::string> {"in.bin"});
}

TEST_F(XmodemTest, EotConfirmation) {
    // An EOT in the same burst as the first one, or after other bytes, does not end the file.
    auto engine = make();
    xymodem_start_receive(*engine, dir / "downloads" / "in.bin", "");
    engine->receive(xymodem_frame_block(1, std::string(128, 'a'), true));
    // Two EOTs in one read each get a NAK, and an EOT after other bytes is doubted again.
    EXPECT_EQ(sent(engine->receive(std::string(2, xy::EOT))), std::string(2, xy::NAK));
    EXPECT_EQ(sent(engine->receive(std::string {'j', xy::EOT})), std::string(1, xy::NAK));
    // A resent block clears the doubt.
    EXPECT_EQ(sent(engine->receive(xymodem_frame_block(1, std::string(128, 'a'), true))), std::string(1, xy::ACK));
    // After the resent block, a fresh EOT is doubted and the next one ends the file.
    EXPECT_EQ(sent(engine->receive(std::string(1, xy::EOT))), std::string(1, xy::NAK));
    EXPECT_EQ(finished(engine->receive(std::string(1, xy::EOT))).size(), 1u);
    EXPECT_EQ(read_text(dir / "downloads" / "in.bin"), std::string(128, 'a'));
}

TEST_F(XmodemTest, EotBeforeAnyBlockGivesAnEmptyFile) {
    auto engine = make();
    // An EOT passed at start followed by an EOT read later ends the file with nothing written.
    xymodem_start_receive(*engine, dir / "downloads" / "e", std::string(1, xy::EOT));
    auto done = finished(engine->receive(std::string(1, xy::EOT)));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].success);
    EXPECT_EQ(read_text(dir / "downloads" / "e"), "");
}

TEST_F(XmodemTest, ReceiverFailures) {
    struct Case {
        std::string name;
        std::string wire;
        std::string message;
    };
    std::string good = xymodem_frame_block(1, std::string(128, 'a'), true);
    // Two CANs after a good block, or block 3 right after block 1, end the transfer with cancel
    // bytes.
    const Case cases[] = {
        {"sender cancels", good + std::string(2, xy::CAN), "Xmodem: The sender cancelled the transfer."},
        {"block skipped", good + xymodem_frame_block(3, std::string(128, 'c'), true),
         "Xmodem: Block numbers out of sequence."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = make();
        xymodem_start_receive(*engine, dir / "downloads" / "in.bin", "");
        auto events = engine->receive(c.wire);
        EXPECT_TRUE(sent(events).ends_with(kCancel));
        EXPECT_EQ(finished(events), (std::vector<Finished> {{c.message, "", false}}));
        // Either failure also removes the ".part" file.
        EXPECT_TRUE(downloads().empty());
    }
}

TEST_F(XmodemTest, ElevenBadBlocksAreTooManyErrors) {
    std::string good = xymodem_frame_block(1, std::string(128, 'a'), true);
    std::string bad_crc = good, bad_complement = good;
    // Flipping the last octet breaks the CRC; flipping octet 2 breaks the complement of the block
    // number.
    bad_crc.back() ^= 1;
    bad_complement[2] ^= 1;
    for (const auto& bad : {bad_crc, bad_complement}) {
        auto engine = make();
        xymodem_start_receive(*engine, dir / "downloads" / "in.bin", "");
        TransferEvents events;
        // Ten bad blocks are tolerated; the eleventh cancels with "Too many errors."
        for (int i = 0; i < 11; ++i) {
            EXPECT_TRUE(finished(events).empty());
            events = engine->receive(bad);
        }
        EXPECT_EQ(sent(events), kCancel);
        EXPECT_EQ(finished(events), (std::vector<Finished> {{"Xmodem: Too many errors.", "", false}}));
        EXPECT_TRUE(downloads().empty());
    }
}

TEST_F(XmodemTest, WhatFollowsABadBlockInTheSameReadIsDropped) {
    // A lost byte shifts everything after it: the rest of the read must not be taken for a
    // block start, and the resent block that follows in a later read is accepted.
    std::string one = xymodem_frame_block(1, std::string(128, 'a'), true);
    std::string two = xymodem_frame_block(2, std::string(128, 'b'), true);
    auto engine = make();
    xymodem_start_receive(*engine, dir / "downloads" / "in.bin", "");
    engine->receive(one);
    std::string damaged = two;
    // Removing one octet shifts every byte after position 40 in the block.
    damaged.erase(40, 1);
    // The damaged block is completed by the first byte of what follows; the block number 2
    // after it would read as STX.
    EXPECT_EQ(sent(engine->receive(damaged + two.substr(0, 20))), std::string(1, xy::NAK));
    // A whole copy in a later read is accepted, since the dropped bytes left no partial block
    // behind.
    EXPECT_EQ(sent(engine->receive(two)), std::string(1, xy::ACK));
}

TEST_F(XmodemTest, BadBlockBeforeTheFirstGoodOneAsksWithCAfterwardsWithNak) {
    auto engine = make();
    xymodem_start_receive(*engine, dir / "downloads" / "in.bin", "");
    std::string bad = xymodem_frame_block(1, std::string(128, 'a'), true);
    bad[5] ^= 0x40;
    // Before any good block, a bad block is answered with C, so the CRC request stands.
    EXPECT_EQ(sent(engine->receive(bad)), "C");
    EXPECT_EQ(sent(engine->receive(xymodem_frame_block(1, std::string(128, 'a'), true))), std::string(1, xy::ACK));
    bad = xymodem_frame_block(2, std::string(128, 'b'), true);
    bad[5] ^= 0x40;
    // After a good block, a bad one is answered with NAK.
    EXPECT_EQ(sent(engine->receive(bad)), std::string(1, xy::NAK));
    // A partly received block is dropped at the time-out.
    EXPECT_EQ(sent(engine->receive(xymodem_frame_block(2, std::string(128, 'b'), true).substr(0, 60))), "");
    // Ten quiet seconds drop the partial block and bring a NAK.
    clock.advance(10s);
    EXPECT_EQ(sent(engine->tick()), std::string(1, xy::NAK));
    EXPECT_EQ(sent(engine->receive(xymodem_frame_block(2, std::string(128, 'b'), true))), std::string(1, xy::ACK));
}

TEST_F(XmodemTest, ReceiverFallsBackToChecksumsOnTheThirdRequest) {
    auto engine = make();
    xymodem_start_receive(*engine, dir / "downloads" / "in.bin", "");
    std::string asked;
    // The start sends C; then ticks at 3 s, 6 s and 9 s send C, C and NAK, and that NAK switches
    // the receiver to checksums.
    for (int i = 0; i < 3; ++i) {
        clock.advance(3s);
        asked += sent(engine->tick());
    }
    EXPECT_EQ(asked, std::string("CC") + xy::NAK);
    std::string data = test_bytes(128, 5);
    // The block framed with a checksum instead of a CRC is accepted.
    EXPECT_EQ(sent(engine->receive(xymodem_frame_block(1, data, false))), std::string(1, xy::ACK));
    engine->receive(std::string(1, xy::EOT));
    EXPECT_TRUE(finished(engine->receive(std::string(1, xy::EOT)))[0].success);
    EXPECT_EQ(read_text(dir / "downloads" / "in.bin"), data);
}

TEST_F(XmodemTest, ReceiverDestinationRules) {
    dir.write("downloads/taken.bin", "old");
    // With the Skip policy, an existing name cancels the download at once.
    auto skip = make("Skip");
    auto events = xymodem_start_receive(*skip, dir / "downloads" / "taken.bin", "");
    EXPECT_EQ(sent(events), kCancel);
    EXPECT_EQ(finished(events), (std::vector<Finished> {{"Xmodem: taken.bin exists, skipped.", "", false}}));

    // A bare name goes to the download folder; a chosen existing name is numbered.
    auto bare = make();
    xymodem_start_receive(*bare, "taken.bin", "");
    EXPECT_EQ(downloads(), (std::set<std::string> {"taken.bin", "taken (1).bin.part"}));
    EXPECT_EQ(sent(bare->cancel("Transfer cancelled.")), kCancel);
    // Cancel removes the ".part" file and leaves the older file alone.
    EXPECT_EQ(downloads(), std::set<std::string> {"taken.bin"});

    auto plain = dir.write("file", "");
    auto failing = make();
    // A path inside a regular file cannot become a folder.
    events = xymodem_start_receive(*failing, plain / "x", "");
    EXPECT_EQ(finished(events),
              (std::vector<Finished> {
                  {"Xmodem: The download folder " + plain.string() + " does not exist and cannot be created.", "",
                   false}}));
}

TEST_F(XmodemTest, CancelDiscardsThePartialFile) {
    auto engine = make();
    xymodem_start_receive(*engine, dir / "downloads" / "in.bin", "");
    engine->receive(xymodem_frame_block(1, std::string(128, 'a'), true));
    engine->receive(xymodem_frame_block(2, std::string(128, 'b'), true));
    // Cancel after two blocks sends cancel bytes and removes the partial file.
    auto events = engine->cancel("Transfer cancelled.");
    EXPECT_EQ(sent(events), kCancel);
    EXPECT_EQ(finished(events), (std::vector<Finished> {{"Xmodem: Transfer cancelled.", "", false}}));
    EXPECT_TRUE(downloads().empty());
    // A second cancel does nothing.
    EXPECT_TRUE(engine->cancel("again").empty());
}

}  // namespace
}  // namespace tarnwick::transfer
