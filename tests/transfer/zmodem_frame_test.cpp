// The Zmodem byte layer: escaping, positions, and the parser as a receiving session sees it.
#include "zmodem_rx_fixture.hpp"

#include <gtest/gtest.h>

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
