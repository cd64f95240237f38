#include "transfer/xymodem_engine.hpp"

#include "support/fixtures.hpp"
#include "xymodem_harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace harness;
using testing::read_text;

const std::string kAck(1, xy::ACK);
const std::string kAckC = std::string(1, xy::ACK) + "C";

void set_mtime(const fs::path& path, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class YmodemTest : public EngineFixture {
protected:
    static std::string header(std::string_view name, std::string_view rest) {
        std::string data(name);
        data += '\0';
        data += rest;
        data.resize(128, '\0');
        return xymodem_frame_block(0, data, true);
    }
    // Sends one EOT twice, as a sender answers our doubt.
    static TransferEvents end_file(XymodemEngine& engine) {
        auto events = engine.receive(std::string(1, xy::EOT));
        EXPECT_EQ(sent(events), std::string(1, xy::NAK));
        append(events, engine.receive(std::string(1, xy::EOT)));
        return events;
    }
};

// ---- sending ----

TEST_F(YmodemTest, HeaderBlockBytes) {
    std::string data = ymodem_header_data("a.txt", 1000, 1700000000);
    std::string expected = std::string("a.txt") + '\0' + "1000 14524770400 100644" + '\0';
    expected.resize(128, '\0');
    EXPECT_EQ(data, expected);
    EXPECT_EQ(ymodem_header_data("b", 1, -5).substr(0, 13), std::string("b\0" "1 0 100644\0", 13));

    // Through the engine: the header is framed as block 0 in the mode the receiver asked for.
    auto path = dir.write("a.txt", test_bytes(1000, 1));
    set_mtime(path, 1700000000);
    auto engine = make();
    EXPECT_TRUE(sent(ymodem_start_batch_send(*engine, {path}, "")).empty());
    auto events = engine->receive("C");
    EXPECT_EQ(sent(events), xymodem_frame_block(0, expected, true));
    EXPECT_EQ(progress(events), (std::vector<Progress> {{"a.txt", 0, 1000}}));

    // Long enough that the terminator would not fit in 128 bytes: a 1024-byte block.
    std::string size_part = "1000 14524770400 100644";
    std::string long_name(128 - 1 - size_part.size(), 'n');
    EXPECT_EQ(ymodem_header_data(long_name, 1000, 1700000000).size(), 1024u);
    EXPECT_EQ(ymodem_header_data(long_name.substr(1), 1000, 1700000000).size(), 128u);
    EXPECT_EQ(ymodem_header_data(std::string(2000, 'n'), 0, 0), std::string(1024, 'n'));
}

TEST_F(YmodemTest, SenderMovesABatch) {
    auto a = dir.write("a.txt", test_bytes(1000, 2));
    auto b = dir.write("b.bin", "");
    auto engine = make();
    ymodem_start_batch_send(*engine, {a, dir / "missing", b}, "");
    std::string wire = sent(engine->receive("C"));
    EXPECT_EQ(parse_packet(wire, true).number, 0);
    EXPECT_EQ(sent(engine->receive(kAck)), "");  // now waits for the request of the data
    EXPECT_EQ(parse_packet(sent(engine->receive("C")), true).kind, xy::STX);
    EXPECT_EQ(sent(engine->receive(kAck)), std::string(1, xy::EOT));
    EXPECT_EQ(sent(engine->receive(std::string(1, xy::NAK))), std::string(1, xy::EOT));
    EXPECT_EQ(sent(engine->receive(kAck)), "");
    Block second = parse_packet(sent(engine->receive("C")), true);  // "missing" is left out
    EXPECT_EQ(ymodem_read_header(second.data).name, "b.bin");
    EXPECT_EQ(ymodem_read_header(second.data).size, 0u);
    engine->receive(kAck);
    EXPECT_EQ(sent(engine->receive("C")), std::string(1, xy::EOT));
    engine->receive(kAck);
    std::string end = sent(engine->receive("C"));
    EXPECT_EQ(end, xymodem_frame_block(0, std::string(128, '\0'), true));
    EXPECT_EQ(end.size(), 133u);
    clock.advance(1s);
    EXPECT_EQ(finished(engine->receive(kAck)),
              (std::vector<Finished> {{"Ymodem: 2 file(s) in 1.0 s: a.txt, b.bin", "", true}}));
}

// rb writes its ACK of our EOT and then empties its terminal; on a pseudo-terminal the ACK is
// sometimes lost, and the next thing heard is its 'C' for the next header.
TEST_F(YmodemTest, CAfterOurEotWithTheAckLostGoesOnWithTheNextHeader) {
    auto a = dir.write("a.txt", test_bytes(1000, 2));
    auto b = dir.write("b.txt", test_bytes(10, 4));
    const std::string eot(1, xy::EOT);
    auto data_then_eot = [&](XymodemEngine& engine) {
        engine.receive(kAck);
        EXPECT_EQ(parse_packet(sent(engine.receive("C")), true).number, 1);
        EXPECT_EQ(sent(engine.receive(kAck)), eot);
    };
    {
        auto engine = make();
        ymodem_start_batch_send(*engine, {a, b}, "C");
        data_then_eot(*engine);
        auto events = engine->receive("C");  // no ACK: the file was taken all the same
        EXPECT_EQ(ymodem_read_header(parse_packet(sent(events), true).data).name, "b.txt");
        EXPECT_EQ(progress(events), (std::vector<Progress> {{"b.txt", 0, 10}}));
        data_then_eot(*engine);
        EXPECT_EQ(sent(engine->receive("C")), xymodem_frame_block(0, std::string(128, '\0'), true));
        EXPECT_EQ(finished(engine->receive(kAck)),
                  (std::vector<Finished> {{"Ymodem: 2 file(s) in 0.0 s: a.txt, b.txt", "", true}}));
    }
    {
        // The last file: the 'C' asks for the end of the batch, and no EOT goes again.
        auto engine = make();
        ymodem_start_batch_send(*engine, {a}, "C");
        data_then_eot(*engine);
        const std::string end = xymodem_frame_block(0, std::string(128, '\0'), true);
        EXPECT_EQ(sent(engine->receive("C")), end);
        // Unanswered, it gets a poke, which rb answers with 'C' for it again.
        clock.advance(200ms);
        EXPECT_EQ(sent(engine->tick()), std::string(1, '\0'));
        EXPECT_EQ(sent(engine->receive("C")), end);
        EXPECT_EQ(finished(engine->receive(kAck)),
                  (std::vector<Finished> {{"Ymodem: 1 file(s) in 0.2 s: a.txt", "", true}}));
        // rb's exit often throws away its last ACK: a poke unanswered for 3 s means it has gone.
        auto gone = make();
        ymodem_start_batch_send(*gone, {a}, "C");
        data_then_eot(*gone);
        EXPECT_EQ(sent(gone->receive("C")), end);
        clock.advance(200ms);
        EXPECT_EQ(sent(gone->tick()), std::string(1, '\0'));
        clock.advance(2999ms);
        EXPECT_TRUE(gone->tick().empty());
        clock.advance(1ms);
        EXPECT_EQ(finished(gone->tick()).at(0).message, "Ymodem: 1 file(s) in 3.2 s: a.txt");
    }
    {
        // An empty file sends no block: a 'C' then still asks for its data, so our EOT went
        // missing and goes again; the receiver answers it in either case.
        auto engine = make();
        ymodem_start_batch_send(*engine, {dir.write("empty", "")}, "C");
        engine->receive(kAck);
        EXPECT_EQ(sent(engine->receive("C")), eot);
        EXPECT_EQ(sent(engine->receive("C")), eot);
        engine->receive(kAck);
        EXPECT_EQ(sent(engine->receive("C")).size(), 133u);
        EXPECT_EQ(finished(engine->receive(kAck)).at(0).message, "Ymodem: 1 file(s) in 0.0 s: empty");
    }
}

// A receiver that empties its input right after asking would lose an instant answer: each
// answer waits for a tick a little later, and what arrives meanwhile answers nothing.
TEST_F(YmodemTest, SenderHoldsEachAnswerUntilALaterTick) {
    auto a = dir.write("a.txt", test_bytes(2000, 3));
    auto engine = make();
    engine->set_answer_hold(2ms);
    ymodem_start_batch_send(*engine, {a}, "");
    EXPECT_EQ(sent(engine->receive("C")), "");
    EXPECT_EQ(engine->deadline(), clock.now() + 2ms);
    clock.advance(1ms);
    EXPECT_EQ(sent(engine->tick()), "");
    clock.advance(1ms);
    EXPECT_EQ(parse_packet(sent(engine->tick()), true).number, 0);
    EXPECT_EQ(engine->deadline(), clock.now() + 10s);  // the usual wait starts once it is out
    engine->receive(kAck);
    EXPECT_EQ(sent(engine->receive("C")), "");
    EXPECT_EQ(sent(engine->receive(kAck)), "");  // nothing sent yet, so nothing acknowledged
    clock.advance(2ms);
    Block first = parse_packet(sent(engine->tick()), true);
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(sent(engine->tick()), "");
    EXPECT_EQ(sent(engine->receive(std::string(1, xy::NAK))), "");  // a resend waits too
    clock.advance(2ms);
    EXPECT_EQ(parse_packet(sent(engine->tick()), true).number, 1);
    EXPECT_EQ(finished(engine->receive(std::string(2, xy::CAN))).size(), 1u);
    EXPECT_EQ(sent(engine->tick()), "");
}

// Left to itself the sender answers at once; a loss makes later answers wait, and good blocks
// shorten the wait again. A block left unanswered long past the usual answer time gets one
// stray byte after it, which rb answers with a NAK a second later.
TEST_F(YmodemTest, SenderPacesItselfByItsLosses) {
    auto a = dir.write("a.bin", test_bytes(600 * 1024, 5));
    auto engine = xymodem_new(dir / "downloads", "Rename", clock);
    ymodem_start_batch_send(*engine, {a}, "");
    // What comes once per file waits 20 ms, so that a loss there is rare.
    EXPECT_EQ(sent(engine->receive("C")), "");
    clock.advance(20ms);
    EXPECT_EQ(parse_packet(sent(engine->tick()), true).number, 0);
    clock.advance(1ms);
    engine->receive(kAck);
    EXPECT_EQ(sent(engine->receive("C")), "");
    clock.advance(20ms);
    EXPECT_EQ(parse_packet(sent(engine->tick()), true).number, 1);
    // No answer: the poke comes well before the ten-second resend, and only once.
    EXPECT_EQ(engine->deadline(), clock.now() + 200ms);
    clock.advance(200ms);
    EXPECT_EQ(sent(engine->tick()), std::string(1, '\0'));
    EXPECT_EQ(engine->deadline(), clock.now() + 9800ms);
    EXPECT_EQ(sent(engine->receive(std::string(1, xy::NAK))), "");
    clock.advance(20ms);
    EXPECT_EQ(parse_packet(sent(engine->tick()), true).number, 1);
    std::vector<std::chrono::microseconds> holds;
    for (int block = 2; block <= 513; ++block) {
        auto events = engine->receive(kAck);
        std::chrono::microseconds hold {0};
        if (sent(events).empty()) {
            hold = std::chrono::duration_cast<std::chrono::microseconds>(*engine->deadline() - clock.now());
            clock.advance(hold);
            events = engine->tick();
        }
        EXPECT_EQ(parse_packet(sent(events), true).number, block % 256);
        holds.push_back(hold);
    }
    EXPECT_EQ(holds[0], 500us);  // two losses (the poke and the NAK) made it 500 us
    EXPECT_EQ(holds[254], 500us);
    EXPECT_EQ(holds[255], 250us);  // 256 good blocks halve it
    EXPECT_EQ(holds[510], 250us);
    EXPECT_EQ(holds[511], 0us);    // and below 250 us it is none
}

TEST_F(YmodemTest, EmptyBatchSendsTheEndBlockAndTransfersNothing) {
    auto engine = make();
    ymodem_start_batch_send(*engine, {}, "");
    std::string end = sent(engine->receive(std::string(1, xy::NAK)));
    EXPECT_EQ(end.size(), 132u);
    EXPECT_EQ(end, xymodem_frame_block(0, std::string(128, '\0'), false));
    EXPECT_EQ(sent(engine->receive("C")), end);  // asked again: sent again
    EXPECT_EQ(finished(engine->receive(kAck)), (std::vector<Finished> {{"Ymodem: nothing transferred.", "", true}}));
}

TEST_F(YmodemTest, ShellBytesAfterTheEndBlockEndTheRunAndReachTheTerminal) {
    auto engine = make();
    ymodem_start_batch_send(*engine, {}, "C");
    auto done = finished(engine->receive("$ ls"));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].success);
    EXPECT_EQ(done[0].leftover, "$ ls");
}

TEST_F(YmodemTest, SenderTimeOuts) {
    auto a = dir.write("a", "first");
    auto b = dir.write("b", "second");
    struct Case {
        std::vector<fs::path> files;
        std::string message;
        bool success;
    };
    const Case cases[] = {
        {{a}, "Ymodem: 1 file(s) in 90.0 s: a", true},
        // The receiver went quiet with a file still to send: not a success.
        {{a, b}, "Ymodem: The receiver stopped before all files were sent.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto engine = make();
        clock.set(base::Deadline {});
        ymodem_start_batch_send(*engine, c.files, "C");
        engine->receive(kAck);
        // The data request is missed twice; the third time-out sends the data unasked.
        clock.advance(10s);
        EXPECT_EQ(sent(engine->tick()), "");
        clock.advance(10s);
        EXPECT_EQ(sent(engine->tick()), "");
        clock.advance(10s);
        EXPECT_EQ(parse_packet(sent(engine->tick()), true).number, 1);
        EXPECT_EQ(sent(engine->receive(kAck)), std::string(1, xy::EOT));
        engine->receive(kAck);
        clock.advance(59s);
        EXPECT_TRUE(engine->tick().empty());
        clock.advance(1s);
        auto events = engine->tick();
        EXPECT_EQ(finished(events), (std::vector<Finished> {{c.message, "", c.success}}));
        EXPECT_EQ(sent(events), c.success ? "" : kCancel);
    }
    auto silent = make();
    ymodem_start_batch_send(*silent, {a}, "");
    clock.advance(60s);
    EXPECT_EQ(finished(silent->tick()), (std::vector<Finished> {{"Ymodem: The receiver did not start.", "", false}}));
}

// ---- receiving ----

TEST_F(YmodemTest, ReceiverStoresTheAnnouncedSize) {
    std::string data = test_bytes(1024, 3);
    data[999] = xy::SUB;  // the announced size, not the padding byte, decides the end
    auto blocks_of = [&](size_t size) {
        std::vector<std::string> out;
        for (size_t at = 0; at < data.size(); at += size) out.push_back(data.substr(at, size));
        return out;
    };
    struct Case {
        std::string name;
        std::string size_field;
        std::vector<std::string> blocks;
        std::string stored;
    };
    const Case cases[] = {
        {"eight-small", "1000 14524770400 100644", blocks_of(128), data.substr(0, 1000)},
        {"one-large", "1000", blocks_of(1024), data.substr(0, 1000)},
        {"plus-sign", "+1000 0", blocks_of(1024), data.substr(0, 1000)},
        {"empty", "0 0 100644", blocks_of(128), ""},
        {"no-size", "", {std::string(100, 'q') + std::string(28, xy::SUB)}, std::string(100, 'q')},
        {"not-a-number", "12ab 0", {std::string(100, 'q') + std::string(28, xy::SUB)}, std::string(100, 'q')},
        {"beyond-64-bits", "99999999999999999999 0", {std::string(100, 'q') + std::string(28, xy::SUB)},
         std::string(100, 'q')},
        {"leading-space", " 50", {std::string(100, 'q') + std::string(28, xy::SUB)}, std::string(100, 'q')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = make();
        EXPECT_EQ(sent(ymodem_start_batch_receive(*engine, "")), "C");
        auto events = engine->receive(header(c.name, c.size_field));
        EXPECT_EQ(sent(events), kAckC);
        uint64_t size = c.name == "no-size" || c.name == "not-a-number" || c.name == "beyond-64-bits" ||
                                c.name == "leading-space"
                            ? 0
                            : c.stored.size();
        EXPECT_EQ(progress(events), (std::vector<Progress> {{c.name, 0, size}}));
        uint8_t number = 1;
        for (const auto& block : c.blocks) EXPECT_EQ(sent(engine->receive(xymodem_frame_block(number++, block, true))), kAck);
        events = end_file(*engine);
        EXPECT_EQ(sent(events), std::string(1, xy::NAK) + kAckC);
        EXPECT_EQ(progress(events).back(), (Progress {c.name, c.stored.size(), c.stored.size()}));
        events = engine->receive(xymodem_frame_block(0, std::string(128, '\0'), true));
        EXPECT_EQ(sent(events), kAck);
        auto done = finished(events);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].message, "Ymodem: 1 file(s) in 0.0 s: " + (dir / "downloads" / c.name).string());
        EXPECT_EQ(read_text(dir / "downloads" / c.name), c.stored);
    }
}

TEST_F(YmodemTest, ProgressNeverPassesTheAnnouncedSize) {
    auto engine = make();
    ymodem_start_batch_receive(*engine, "");
    engine->receive(header("p", "200"));
    EXPECT_EQ(progress(engine->receive(xymodem_frame_block(1, std::string(128, 'a'), true))),
              (std::vector<Progress> {{"p", 128, 200}}));
    EXPECT_EQ(progress(engine->receive(xymodem_frame_block(2, std::string(128, 'a'), true))),
              (std::vector<Progress> {{"p", 200, 200}}));
}

TEST_F(YmodemTest, RepeatedHeaderIsAnsweredAgainWithoutASecondFile) {
    auto engine = make();
    ymodem_start_batch_receive(*engine, "");
    EXPECT_EQ(sent(engine->receive(header("r.txt", "5"))), kAckC);
    EXPECT_EQ(sent(engine->receive(header("r.txt", "5"))), kAckC);
    EXPECT_EQ(downloads(), std::set<std::string> {"r.txt.part"});
    engine->receive(xymodem_frame_block(1, std::string("hello") + std::string(123, xy::SUB), true));
    end_file(*engine);
    // The sender missed our answer to its EOT and sends it again.
    EXPECT_EQ(sent(engine->receive(std::string(1, xy::EOT))), kAckC);
    engine->receive(xymodem_frame_block(0, std::string(128, '\0'), true));
    EXPECT_EQ(read_text(dir / "downloads" / "r.txt"), "hello");
    EXPECT_EQ(downloads(), std::set<std::string> {"r.txt"});
}

TEST_F(YmodemTest, BatchWithNamesToCleanAndFilesToSkip) {
    dir.write("downloads/exists.txt", "old");
    auto engine = make("Skip");
    ymodem_start_batch_receive(*engine, "");
    engine->receive(header("../../etc/passwd", "4"));
    engine->receive(xymodem_frame_block(1, std::string("root") + std::string(124, xy::SUB), true));
    end_file(*engine);
    auto events = engine->receive(header("exists.txt", "3"));
    EXPECT_EQ(progress(events), (std::vector<Progress> {{"exists.txt", 0, 3}}));
    EXPECT_EQ(sent(engine->receive(xymodem_frame_block(1, std::string(128, 'n'), true))), kAck);
    EXPECT_EQ(sent(end_file(*engine)), std::string(1, xy::NAK) + kAckC);
    auto done = finished(engine->receive(xymodem_frame_block(0, std::string(128, '\0'), true)));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "Ymodem: 1 file(s) in 0.0 s: " + (dir / "downloads" / "passwd").string());
    EXPECT_EQ(read_text(dir / "downloads" / "passwd"), "root");
    EXPECT_EQ(read_text(dir / "downloads" / "exists.txt"), "old");
    EXPECT_EQ(downloads(), (std::set<std::string> {"passwd", "exists.txt"}));
}

TEST_F(YmodemTest, EmptyBatchIsNothingTransferred) {
    auto engine = make();
    ymodem_start_batch_receive(*engine, "");
    auto events = engine->receive(xymodem_frame_block(0, std::string(128, '\0'), true) + "prompt");
    EXPECT_EQ(sent(events), kAck);
    EXPECT_EQ(finished(events), (std::vector<Finished> {{"Ymodem: nothing transferred.", "prompt", true}}));
}

TEST_F(YmodemTest, XmodemSenderIsRefused) {
    auto engine = make();
    ymodem_start_batch_receive(*engine, "");
    auto events = engine->receive(xymodem_frame_block(1, std::string(128, 'x'), true));
    EXPECT_EQ(sent(events), kCancel);
    EXPECT_EQ(finished(events),
              (std::vector<Finished> {
                  {"Ymodem: The sender did not send a Ymodem header (is it sending Xmodem?).", "", false}}));
}

TEST_F(YmodemTest, ReceiverKeepsAskingWithCAndGivesUpAt33Seconds) {
    auto engine = make();
    std::string asked = sent(ymodem_start_batch_receive(*engine, ""));
    TransferEvents last;
    for (int i = 0; i < 11; ++i) {
        clock.advance(3s);
        last = engine->tick();
        if (i < 10) asked += sent(last);
    }
    EXPECT_EQ(asked, std::string(11, 'C'));
    EXPECT_EQ(sent(last), kCancel);
    EXPECT_EQ(finished(last), (std::vector<Finished> {{"Ymodem: No response from the sender.", "", false}}));
}

TEST_F(YmodemTest, FailureKeepsFilesCompletedEarlier) {
    auto engine = make();
    ymodem_start_batch_receive(*engine, "");
    engine->receive(header("one", "3"));
    engine->receive(xymodem_frame_block(1, std::string(128, '1'), true));
    end_file(*engine);
    engine->receive(header("two", "300"));
    engine->receive(xymodem_frame_block(1, std::string(128, '2'), true));
    auto done = finished(engine->cancel("Transfer cancelled."));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "Ymodem: Transfer cancelled.");
    EXPECT_EQ(downloads(), std::set<std::string> {"one"});
    EXPECT_EQ(read_text(dir / "downloads" / "one"), "111");
}

TEST_F(YmodemTest, TimeOutsAfterAFileAskForTheNextHeader) {
    auto engine = make();
    ymodem_start_batch_receive(*engine, "");
    engine->receive(header("one", "3"));
    engine->receive(xymodem_frame_block(1, std::string(128, '1'), true));
    end_file(*engine);
    clock.advance(10s);
    EXPECT_EQ(sent(engine->tick()), "C");
    // While data are expected a time-out is a NAK.
    engine->receive(header("two", "3"));
    clock.advance(10s);
    EXPECT_EQ(sent(engine->tick()), std::string(1, xy::NAK));
}

}  // namespace
}  // namespace tarnwick::transfer
