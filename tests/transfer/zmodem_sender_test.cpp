// The sending side against a scripted receiver, on a stepped clock.
#include "zmodem_rx_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <thread>

namespace tarnwick::transfer {
namespace {

using namespace zharness;

// The ZRINIT value of a receiver that can take CRC-32: the CANFC32 flag shifted into the value's
// top byte. A zrinit of 0 in ChecksumFollowsTheReceiver stands for a receiver without it.
constexpr uint32_t kCrc32Receiver = zm::CANFC32 << 24;

// A sending session with its own temporary folder and stepped clock. Each helper hands the session
// bytes or a time check and decodes what it sent back.
struct Tx {
    testing::TempDir dir;
    ManualClock clock;
    ZmodemSession s = zmodem_new("", "Rename", clock);

    // The receiver's ZRINIT header goes in together with the paths, so the session answers at once
    // with its first offer. The returned items are that offer.
    std::vector<Item> start(std::vector<fs::path> paths, uint32_t zrinit = kCrc32Receiver) {
        return decode(sent(zmodem_start_upload(s, std::move(paths), hex(ZFrame::ZRINIT, zrinit))));
    }
    TransferEvents feed(std::string_view bytes) { return zmodem_feed(s, bytes); }
    std::vector<Item> items(std::string_view bytes) { return decode(sent(feed(bytes))); }
    // A time check is also what lets a waiting sender push its next burst, as
    // WindowWaitsForAcknowledgement shows.
    std::vector<Item> tick() { return decode(sent(zmodem_check_timeout(s))); }
    // The receiver's ZFIN: answered with "OO", and the session ends.
    Finished zfin() {
        auto events = feed(hex(ZFrame::ZFIN));
        EXPECT_EQ(sent(events), "OO");
        auto done = finished(events);
        EXPECT_EQ(done.size(), 1u);
        // A default Finished stands in when no end came, so callers can read its fields after a
        // failed expectation without indexing an empty vector.
        return done.empty() ? Finished {} : done[0];
    }
};

// The data subpackets and their frame ends, with the data joined.
struct Data {
    std::string bytes;
    std::vector<std::pair<uint64_t, char>> ends;  // offset of each subpacket and its end
};

// Skips headers and joins each subpacket's data, and every subpacket must pass its CRC check. The
// recorded offset is `from` plus the bytes joined so far, so two 1024-byte subpackets from 0 give
// offsets 0 and 1024.
Data data_of(const std::vector<Item>& items, uint64_t from = 0) {
    Data d;
    for (auto& item : items) {
        if (item.header) continue;
        EXPECT_TRUE(item.crc_ok);
        d.ends.emplace_back(from + d.bytes.size(), item.end);
        d.bytes += item.data;
    }
    return d;
}

// A binary header with CRC-32, marked 'C' like ZMODEM's ZBIN32 frame, where hex_answer gives hex
// headers marked 'B'.
Item bin_item(ZFrame type, uint32_t value) { return header_item(type, value, 'C'); }

TEST(ZmodemSender, EmptyFile) {
    Tx tx;
    auto path = tx.dir.write("empty.bin", "");
    // The offer is the ZFILE header and one subpacket ending in ZCRCW, which asks the receiver to
    // answer before anything more is sent.
    auto offer = tx.start({path});
    ASSERT_EQ(offer.size(), 2u);
    EXPECT_EQ(offer[0], header_item(ZFrame::ZFILE, 0x01000000, 'C'));
    EXPECT_EQ(offer[1].end, zm::ZCRCW);
    auto data = tx.items(hex(ZFrame::ZRPOS, 0));
    // Even an empty file gets a ZDATA header, then one empty ZCRCE subpacket, then ZEOF at 0.
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0], bin_item(ZFrame::ZDATA, 0));
    EXPECT_EQ(data[1].data, "");
    EXPECT_EQ(data[1].end, zm::ZCRCE);
    EXPECT_EQ(data[2], bin_item(ZFrame::ZEOF, 0));
    // A second ZRINIT after the file says the receiver wants more; with no files left, the sender
    // answers with a hex ZFIN.
    EXPECT_EQ(tx.items(hex(ZFrame::ZRINIT, kCrc32Receiver)), std::vector {hex_answer(ZFrame::ZFIN)});
    Finished done = tx.zfin();
    EXPECT_TRUE(done.success);
    EXPECT_EQ(done.message, "Zmodem: 1 file(s) in 0.0 s: empty.bin");
}

TEST(ZmodemSender, BlockEndsAndEndOfFile) {
    struct Case {
        size_t size;
        std::vector<std::pair<uint64_t, char>> ends;
    };
    std::vector<std::pair<uint64_t, char>> ten_thousand;
    // 10000 bytes go in 1024-byte subpackets at 0, 1024, … 8192, each ending ZCRCG except the one
    // at 7168, which ends ZCRCQ to ask for an acknowledgement. The last 784 bytes start at 9216
    // and end ZCRCE. A 1024-byte file fits in one ZCRCE subpacket.
    for (uint64_t at = 0; at <= 8192; at += 1024) ten_thousand.emplace_back(at, at == 7168 ? zm::ZCRCQ : zm::ZCRCG);
    ten_thousand.emplace_back(9216, zm::ZCRCE);
    for (const auto& [size, ends] : {Case {1024, {{0, zm::ZCRCE}}}, Case {10000, ten_thousand}}) {
        Tx tx;
        std::string content = harness::test_bytes(size, size);
        tx.start({tx.dir.write("f.bin", content)});
        auto items = tx.items(hex(ZFrame::ZRPOS, 0));
        ASSERT_GE(items.size(), 2u);
        EXPECT_EQ(items.front(), bin_item(ZFrame::ZDATA, 0));
        EXPECT_EQ(items.back(), bin_item(ZFrame::ZEOF, static_cast<uint32_t>(size)));
        Data d = data_of(items);
        EXPECT_TRUE(d.bytes == content) << size;
        EXPECT_EQ(d.ends, ends) << size;
    }
}

TEST(ZmodemSender, ResendsFromWhereTheReceiverAsks) {
    Tx tx;
    std::string content = harness::test_bytes(100000, 9);
    tx.start({tx.dir.write("f.bin", content)});
    // A receiver that wants to resume still gets the file from its start.
    auto first = tx.items(hex(ZFrame::ZRPOS, 777));
    EXPECT_EQ(first.front(), bin_item(ZFrame::ZDATA, 0));
    // The first ZRPOS yields one burst of 32768 bytes, and no more until an acknowledgement or the
    // clock moves the session on.
    EXPECT_EQ(data_of(first).bytes.size(), 32768u) << "one burst";
    auto back = tx.items(hex(ZFrame::ZRPOS, 5000));
    EXPECT_EQ(back.front(), bin_item(ZFrame::ZDATA, 5000));
    EXPECT_TRUE(data_of(back).bytes == content.substr(5000, data_of(back).bytes.size()));
    // position is how far the session has read and sent. A request past it is brought back to it,
    // so the next ZDATA starts there and not at 1000000.
    uint64_t now = tx.s.position;
    auto beyond = tx.items(hex(ZFrame::ZRPOS, 1000000));
    EXPECT_EQ(beyond.front(), bin_item(ZFrame::ZDATA, static_cast<uint32_t>(now))) << "never past what was read";
}

TEST(ZmodemSender, WindowWaitsForAcknowledgement) {
    Tx tx;
    tx.start({tx.dir.write("f.bin", harness::test_bytes(200000, 1))});
    tx.items(hex(ZFrame::ZRPOS, 0));
    // ZRPOS 0 sends one 32768-byte burst and a tick sends a second. With 65536 bytes
    // unacknowledged, a third tick sends nothing until ZACK 32768 lets the next burst reach 98304.
    EXPECT_EQ(tx.s.position, 32768u);
    tx.tick();
    EXPECT_EQ(tx.s.position, 65536u);
    EXPECT_TRUE(tx.tick().empty()) << "64 KiB unacknowledged";
    tx.feed(hex(ZFrame::ZACK, 32768));
    tx.tick();
    EXPECT_EQ(tx.s.position, 98304u);
}

TEST(ZmodemSender, ChecksumFollowsTheReceiver) {
    // Zero offers no CRC-32, so headers come as 'A', ZMODEM's ZBIN frame with a 16-bit CRC, and as
    // 'C' otherwise; the data subpackets pass their check either way.
    for (uint32_t zrinit : {0u, kCrc32Receiver}) {
        Tx tx;
        auto offer = tx.start({tx.dir.write("f.bin", "abc")}, zrinit);
        ASSERT_EQ(offer.size(), 2u);
        EXPECT_EQ(offer[0].format, zrinit ? 'C' : 'A');
        EXPECT_TRUE(offer[1].crc_ok);
        auto items = tx.items(hex(ZFrame::ZRPOS, 0));
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[2].format, zrinit ? 'C' : 'A');
        EXPECT_TRUE(items[1].crc_ok);
    }
}

TEST(ZmodemSender, SkippedFileIsNotListed) {
    Tx tx;
    auto a = tx.dir.write("a.txt", "aaa"), b = tx.dir.write("b.txt", "bbb");
    tx.start({a, b});
    // ZSKIP drops a.txt. The next answer is b.txt's ZFILE header and information, which begins
    // with the name, a NUL and the length 3.
    auto next = tx.items(hex(ZFrame::ZSKIP));
    ASSERT_EQ(next.size(), 2u);
    EXPECT_TRUE(next[1].data.starts_with(std::string("b.txt\0" "3 ", 8))) << next[1].data;
    // ZRPOS 0 sends the 3 bytes and ZEOF, and the second ZRINIT then ends the batch; only the file
    // actually sent is named.
    tx.feed(hex(ZFrame::ZRPOS, 0));
    tx.feed(hex(ZFrame::ZRINIT, kCrc32Receiver));
    EXPECT_EQ(tx.zfin().message, "Zmodem: 1 file(s) in 0.0 s: b.txt");
}

TEST(ZmodemSender, FileInformation) {
    Tx tx;
    auto path = tx.dir.write("notes.txt", std::string(300, 'n'));
    // Sets the modification time so the offer's time field is known: 1700000000 in octal is
    // 14524770400.
    timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    auto offer = tx.start({path, tx.dir / "missing.txt"});
    ASSERT_EQ(offer.size(), 2u);
    // After the name come the length, then the time and mode in octal, then 0, the files left (1)
    // and the bytes left (300). missing.txt cannot be opened, so it counts in neither. The 41
    // bytes are 10 for the name and its NUL and 31 for the fields and theirs.
    EXPECT_EQ(offer[1].data, std::string("notes.txt\0" "300 14524770400 100644 0 1 300\0", 41));
}

TEST(ZmodemSender, NothingOpenableIsNothingTransferred) {
    Tx tx;
    // With no path that opens, the sender makes no offer and answers the ZRINIT with a hex ZFIN
    // straight away.
    EXPECT_EQ(tx.start({tx.dir / "missing"}), std::vector {hex_answer(ZFrame::ZFIN)});
    EXPECT_EQ(tx.zfin().message, "Zmodem: nothing transferred.");
}

TEST(ZmodemSender, EndlessRequestsForOnePlaceEndTheSession) {
    Tx tx;
    tx.start({tx.dir.write("f.bin", harness::test_bytes(1 << 20, 2))});
    tx.feed(hex(ZFrame::ZRPOS, 0));
    size_t output = 0;
    TransferEvents events;
    // Eleven requests for 4096 in a row: the first ten are answered and the eleventh ends the
    // session. The total stays under 11 times 34000 bytes, a little over one 32768-byte burst per
    // request.
    for (int i = 0; i < 11; ++i) {
        events = tx.feed(hex(ZFrame::ZRPOS, 4096));
        output += sent(events).size();
        if (i < 10) {
            EXPECT_TRUE(finished(events).empty()) << i;
        }
    }
    auto done = finished(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "Zmodem: Too many errors.");
    EXPECT_LT(output, 11u * 34000u);
}

TEST(ZmodemSender, PipeIsReadToItsEnd) {
    Tx tx;
    auto fifo = tx.dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string content = harness::test_bytes(5000, 5);
    // The writer needs its own thread because opening a FIFO for writing blocks until a reader
    // opens it. Its 5000 bytes go in seven writes of 700 and one of 100.
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        // Small writes, so that reads come back short.
        for (size_t at = 0; at < content.size(); at += 700)
            (void)!::write(fd, content.data() + at, std::min<size_t>(700, content.size() - at));
        ::close(fd);
    });
    auto offer = tx.start({fifo});
    auto items = tx.items(hex(ZFrame::ZRPOS, 0));
    writer.join();
    ASSERT_FALSE(items.empty());
    // The sender must keep reading past short reads until end of file; ZEOF at 5000 and the joined
    // data show nothing was lost.
    EXPECT_EQ(items.back(), bin_item(ZFrame::ZEOF, 5000));
    EXPECT_TRUE(data_of(items).bytes == content);
}

TEST(ZmodemSender, ReceiverEndingMidFileIsNoSuccess) {
    Tx tx;
    tx.start({tx.dir.write("big.bin", harness::test_bytes(100000, 3))});
    tx.feed(hex(ZFrame::ZRPOS, 0));
    // Only the first burst of the 100000 bytes has gone when ZFIN comes, so the session reports a
    // failure that names the file.
    Finished done = tx.zfin();
    EXPECT_FALSE(done.success);
    EXPECT_EQ(done.message, "Zmodem: The host ended the session before big.bin was complete.");
}

TEST(ZmodemSender, NakResendsFromTheAcknowledgedPosition) {
    Tx tx;
    tx.start({tx.dir.write("f.bin", harness::test_bytes(50000, 4))});
    tx.feed(hex(ZFrame::ZRPOS, 0));
    // The ZACK records 8192 as received, so the ZNAK that follows sends the sender back there, not
    // to 0 or its current position.
    tx.feed(hex(ZFrame::ZACK, 8192));
    auto items = tx.items(hex(ZFrame::ZNAK));
    EXPECT_EQ(items.front(), bin_item(ZFrame::ZDATA, 8192));
}

}  // namespace
}  // namespace tarnwick::transfer
