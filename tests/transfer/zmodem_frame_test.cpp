// The Zmodem byte layer: escaping, positions, and the parser as a receiving session sees it.
#include "zmodem_rx_fixture.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::transfer {
namespace {

using namespace zharness;

TEST(ZmodemEscape, OnlyTheNineSpecialBytesGetTwoBytes) {
    const std::string special = "\x0D\x10\x11\x13\x18\x8D\x90\x91\x93";
    for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        bool escaped = special.find(static_cast<char>(b)) != std::string::npos;
        std::string expected = escaped ? std::string {zm::ZDLE, static_cast<char>(b ^ 0x40)} : one;
        EXPECT_EQ(zdle_escape(one), expected) << b;
    }
}

// Bytes where the fast paths have something to find: half are ZDLE, flow control, the other
// escaped bytes and their near neighbours (0x98 is not escaped), half anything.
std::string dense_bytes(size_t size, uint64_t seed) {
    static const unsigned char awkward[] = {0x0D, 0x10, 0x11, 0x13, 0x18, 0x8D, 0x90, 0x91, 0x93,
                                            0x98, 0x12, 0x0C, 0x58, 0x51, 0x7F, 0xFF, 'h', 'k'};
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    for (auto& c : out) {
        uint64_t r = random();
        c = static_cast<char>((r & 1) ? awkward[(r >> 8) % sizeof awkward] : (r >> 16) & 0xFF);
    }
    return out;
}

// Every length up to a few blocks past the widest step (64 bytes for the checksum's folding),
// at every offset within a block, so each way into and out of a block loop is taken.
TEST(ZmodemFastPaths, ChecksumFormsEqualTheByteAtATimeOne) {
    const std::string data = dense_bytes(20000, 7) + harness::test_bytes(20000, 8);
    std::mt19937 random(9);
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t length = 0; length <= 300; ++length) {
            std::string_view piece = std::string_view(data).substr(offset * 977, length);
            uint32_t start = length % 3 == 0 ? 0 : random();
            uint32_t expected = crc32_update_bytewise(piece, start);
            ASSERT_EQ(crc32_update(piece, start), expected) << offset << "+" << length;
            ASSERT_EQ(crc32_update_sliced(piece, start), expected) << offset << "+" << length;
            ASSERT_EQ(crc32_update_clmul(piece, start), expected) << offset << "+" << length;
        }
    for (size_t length : {1023u, 1024u, 1025u, 1029u, 16383u, 16384u, 16400u, 40000u - 5}) {
        std::string_view piece = std::string_view(data).substr(3, length);
        EXPECT_EQ(crc32_update(piece, 0x12345678), crc32_update_bytewise(piece, 0x12345678)) << length;
        EXPECT_EQ(crc32_update_clmul(piece), crc32_update_bytewise(piece)) << length;
    }
    EXPECT_EQ(crc32_update("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32_update(std::string(100, 'a')), crc32_update_bytewise(std::string(100, 'a')));
    RecordProperty("clmul", crc32_has_clmul() ? "yes" : "no");
}

TEST(ZmodemFastPaths, EscapingAndRunsEqualTheByteAtATimeForms) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        // Seed 3 is ordinary random data: long blocks with no byte to escape.
        std::string data = seed == 3 ? harness::test_bytes(400, seed) : dense_bytes(400, seed);
        for (size_t offset = 0; offset < 16; ++offset)
            for (size_t length = 0; length <= 80; ++length) {
                std::string_view piece = std::string_view(data).substr(offset, length);
                std::string fast = "head", slow = "head";
                zdle_escape_append(fast, piece);
                zdle_escape_append_bytewise(slow, piece);
                ASSERT_EQ(fast, slow) << seed << ": " << offset << "+" << length;
                for (size_t from = 0; from <= length; ++from)
                    ASSERT_EQ(zdle_plain_run_end(piece, from), zdle_plain_run_end_bytewise(piece, from))
                        << seed << ": " << offset << "+" << length << " from " << from;
            }
    }
}

// The receiver takes runs and ZDLE pairs in one step when they are all in one piece of input;
// fed one byte at a time it goes the byte-at-a-time way. Both must answer and store the same.
TEST(ZmodemFastPaths, ReceiverGivesTheSameWholeOrByteByByte) {
    std::string data = dense_bytes(9000, 11);
    std::string stream = bin(ZFrame::ZDATA, 0);
    size_t at = 0;
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 1024u, 2047u, 64u, 31u}) {
        stream += sub(std::string_view(data).substr(at, size), size == 2047 ? zm::ZCRCQ : zm::ZCRCG);
        at += size;
    }
    // Flow control, ZRUB, runs of two to four CAN inside data, and a ZDLE pair whose byte would
    // be flow control, all inside one subpacket with its own checksum.
    std::string odd = std::string("ab") + zm::XON + zm::ZDLE + zm::ZRUB0 + zm::ZDLE + zm::ZRUB1 + zm::ZDLE +
                      zm::ZDLE + "Q" + zm::ZDLE + zm::ZDLE + zm::ZDLE + zm::ZDLE + "R" + zm::ZDLE + zm::XON +
                      static_cast<char>(0x93) + "cd";
    std::string odd_data = std::string("ab") + '\x7F' + '\xFF' + "\x11\x12" + 'Q';
    stream += odd;
    stream += zm::ZDLE;
    stream += zm::ZCRCG;
    {
        uint32_t crc = crc32_update(std::string_view(&zm::ZCRCG, 1), crc32_update(odd_data + "cd"));
        std::string check;
        for (int k = 0; k < 4; ++k) check += static_cast<char>((crc >> (8 * k)) & 0xFF);
        stream += zdle_escape(check);
    }
    std::string expected = data.substr(0, at) + odd_data + "cd";
    // A subpacket with a bad checksum, then the sender going back to where it was asked.
    std::string bad = sub(std::string_view(data).substr(at, 100), zm::ZCRCG);
    bad[5] ^= 0x01;
    stream += bad + bin(ZFrame::ZDATA, static_cast<uint32_t>(expected.size()));
    stream += sub(std::string_view(data).substr(at, 3000), zm::ZCRCE);
    expected += data.substr(at, 3000);
    stream += bin(ZFrame::ZEOF, static_cast<uint32_t>(expected.size()));

    std::string answers[3];
    std::string stored[3];
    for (int way = 0; way < 3; ++way) {
        Rx rx;
        rx.offer("f.bin");
        std::mt19937 random(way);
        for (size_t i = 0; i < stream.size();) {
            size_t n = way == 0 ? stream.size() : way == 1 ? 1 : 1 + random() % 40;
            answers[way] += sent(rx.feed(std::string_view(stream).substr(i, n)));
            i += n;
        }
        stored[way] = testing::read_text(rx.in("f.bin"));
    }
    EXPECT_EQ(stored[1], expected);
    for (int way : {0, 2}) {
        EXPECT_EQ(answers[way], answers[1]) << way;
        EXPECT_EQ(stored[way], stored[1]) << way;
    }
}

TEST(ZmodemWidenPosition, NearestToTheReference) {
    struct Case {
        uint32_t value;
        uint64_t reference;
        uint64_t expected;
    };
    for (auto [value, reference, expected] : {
             Case {0xFFFFFFF0u, 0x1'0000'0010ull, 0xFFFF'FFF0ull},
             Case {0x20u, 0x10ull, 0x20ull},
             Case {0x10u, 0x1'FFFF'FFF0ull, 0x2'0000'0010ull},
             Case {0x80000000u, 0x1'0000'0000ull, 0x8000'0000ull},  // a tie: the smaller wins
             Case {0xFFFFFFFFu, 0ull, 0xFFFF'FFFFull},              // nothing lies below 0
         })
        EXPECT_EQ(widen_position(value, reference), expected) << std::hex << value << " near " << reference;
}

TEST(ZmodemHex, PairsThatAreNotHexAreSkipped) {
    EXPECT_EQ(decode_hex_pairs("0aFFzz-1+1 7" "1"), std::string("\x0a\xff", 2));
}

TEST(ZmodemHeaders, HexHeaderCrcAndLetterCase) {
    const std::string zero = std::string {'*', '*', zm::ZDLE, 'B'} + std::string(14, '0') + "\r\x8A\x11";
    EXPECT_EQ(zero, hex(ZFrame::ZRQINIT));
    {
        Rx rx;
        EXPECT_EQ(rx.answers(zero), std::vector {hex_answer(ZFrame::ZRINIT, kZrinit)});
    }
    {
        Rx rx;
        std::string changed = zero;
        changed[10] = '1';
        EXPECT_TRUE(rx.feed(changed).empty());
    }
    {
        Rx rx;
        std::string upper = hex(ZFrame::ZRQINIT, 0xABCDEF12);
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(rx.answers(upper), std::vector {hex_answer(ZFrame::ZRINIT, kZrinit)});
    }
}

TEST(ZmodemHeaders, BadBinaryHeaderIsAnsweredOnlyWhenReceiving) {
    std::string bad = bin(ZFrame::ZRQINIT, 0, true);
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    Rx rx;
    EXPECT_EQ(rx.answers(bad), std::vector {hex_answer(ZFrame::ZNAK)});

    ZmodemSession sender = zmodem_new("", "Rename", rx.clock);
    EXPECT_TRUE(zmodem_start_upload(sender, {}, bad).empty());
}

TEST(ZmodemHeaders, UnknownFormatResynchronisesOnTheNextStar) {
    Rx rx;
    EXPECT_EQ(rx.answers(std::string {'*', zm::ZDLE, 'D'} + hex(ZFrame::ZRQINIT)),
              std::vector {hex_answer(ZFrame::ZRINIT, kZrinit)});
}

// Every byte value escaped the ways the published protocol allows, with flow control bytes
// thrown in raw: the file holds exactly the 256 values.
TEST(ZmodemSubpackets, EveryByteValueSurvivesAnyEscaping) {
    std::string data;
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    std::string packet;
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        if (b == 0x7F) {
            packet += {zm::ZDLE, zm::ZRUB0};
        } else if (b == 0xFF) {
            packet += {zm::ZDLE, zm::ZRUB1};
        } else if ((b ^ 0x40) >= zm::ZCRCE && (b ^ 0x40) <= zm::ZRUB1) {
            packet += c;  // would read as a frame end or ZRUB
        } else if (b == 0x58) {
            packet += c;  // would read as ZDLE ZDLE
        } else {
            packet += {zm::ZDLE, static_cast<char>(b ^ 0x40)};
        }
        if (b % 37 == 0) packet += {zm::XON, zm::XOFF, static_cast<char>(0x91), static_cast<char>(0x93)};
    }
    std::string check;
    uint32_t crc = crc32_update(std::string_view(&zm::ZCRCE, 1), crc32_update(data));
    for (int k = 0; k < 4; ++k) check += static_cast<char>((crc >> (8 * k)) & 0xFF);
    packet += {zm::ZDLE, zm::ZCRCE};
    packet += zdle_escape(check);

    Rx rx;
    rx.offer("all.bin");
    auto events = rx.feed(bin(ZFrame::ZDATA, 0) + packet + bin(ZFrame::ZEOF, 256));
    EXPECT_EQ(headers_of(decode(sent(events))), std::vector {hex_answer(ZFrame::ZRINIT, kZrinit)});
    EXPECT_EQ(testing::read_text(rx.in("all.bin")), data);
}

TEST(ZmodemSubpackets, SizeLimit) {
    for (size_t size : {size_t {16384}, size_t {16385}}) {
        Rx rx;
        rx.offer("big.bin");
        std::string data = harness::test_bytes(size, size);
        auto answers = rx.answers(bin(ZFrame::ZDATA, 0) + sub(data, zm::ZCRCW));
        if (size == 16384) {
            EXPECT_EQ(answers, std::vector {hex_answer(ZFrame::ZACK, 16384)});
            rx.feed(bin(ZFrame::ZEOF, 16384));
            EXPECT_EQ(testing::read_text(rx.in("big.bin")), data);
        } else {
            EXPECT_EQ(answers, std::vector {hex_answer(ZFrame::ZRPOS, 0)});
        }
    }
}

TEST(ZmodemCancel, FiveCanInARowAnywhere) {
    struct Case {
        const char* where;
        int cans;
        bool cancelled;
    };
    for (auto [where, cans, cancelled] : {Case {"idle", 4, false}, Case {"idle", 5, true},
                                          Case {"subpacket", 4, false}, Case {"subpacket", 5, true}}) {
        Rx rx;
        rx.offer("f.bin");
        std::string before = std::string(where) == "idle" ? "" : bin(ZFrame::ZDATA, 0) + "abc";
        rx.feed(before);
        auto events = rx.feed(std::string(cans, zm::ZDLE) + "x");
        auto done = finished(events);
        ASSERT_EQ(done.size(), cancelled ? 1u : 0u) << where << " " << cans;
        if (!cancelled) continue;
        EXPECT_EQ(done[0].message, "Zmodem: The host cancelled the transfer.");
        EXPECT_EQ(done[0].leftover, "x");
        EXPECT_TRUE(sent(events).ends_with(kCancelSequence));
        EXPECT_EQ(rx.listing(), std::vector<std::string> {}) << "the part file is deleted";
    }
}

TEST(ZmodemEnd, BytesAfterTheEndReachTheTerminal) {
    Rx rx;
    rx.feed(hex(ZFrame::ZRQINIT));
    auto answered = rx.feed(hex(ZFrame::ZFIN));
    EXPECT_EQ(headers_of(decode(sent(answered))), std::vector {hex_answer(ZFrame::ZFIN)});
    // The ZFIN header's own line end is not output; what follows "OO" is.
    auto events = rx.feed("OO$ prompt");
    auto done = finished(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].success);
    EXPECT_EQ(done[0].message, "Zmodem: nothing transferred.");
    EXPECT_EQ(done[0].leftover, "$ prompt");
    EXPECT_TRUE(rx.feed("more").empty()) << "an ended session takes no bytes";
}

}  // namespace
}  // namespace tarnwick::transfer
