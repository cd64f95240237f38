/*
 * Pins the packet layer octet for octet: whole packets built from KermitParams, block checks over
 * both header forms, prefix decoding and encoding, the Send-Init merge and its acknowledgement,
 * the room left for data, and text cut at character bounds. Each test calls the packet functions
 * directly, with no engine or clock. Expected values are literal wire images, so any change to
 * framing, field order or check arithmetic shows up as an exact mismatch.
 */
#include "transfer/kermit_packet.hpp"

#include <gtest/gtest.h>

namespace tarnwick::transfer {
namespace {

using namespace std::string_literals;

// A zero prefix turns that kind of prefixing off, so prefixed(0, 0) leaves both at their defaults.
KermitParams prefixed(char eighth, char repeat) {
    KermitParams p;
    p.eighth_bit = eighth != 0;
    p.eighth_bit_prefix = eighth;
    p.repeat = repeat != 0;
    p.repeat_prefix = repeat;
    return p;
}

TEST(KermitPacket, ShortPacketsAreExact) {
    KermitParams p;
    EXPECT_EQ(kermit_build_packet(p, 'Y', 0, "", 1), "\x01# Y>\r");
    EXPECT_EQ(kermit_build_packet(p, 'N', 0, "", 1), "\x01# N3\r");
    EXPECT_EQ(kermit_build_packet(p, 'S', 0, kKermitOurInit, 1), "\x01" "0 S~* @-#Y3~*!J*'\r");
    // Two NUL pad octets now go before the SOH, and an eol of zero still ends the packet with CR,
    // as the expected string shows.
    p.pad_count = 2;
    p.pad_char = 0;
    p.eol = 0;
    EXPECT_EQ(kermit_build_packet(p, 'Y', 0, "", 1), "\0\0\x01# Y>\r"s);
    // "123456789" is the usual CRC check input, and 0x2189 is what CRC-16/KERMIT gives for it.
    EXPECT_EQ(crc16_kermit("123456789"), 0x2189);
}

TEST(KermitPacket, LengthChoosesTheFormAndEveryFormChecks) {
    struct Case {
        size_t data;
        int check;
        std::string head;  // LEN, SEQ, TYPE (and LENX1, LENX2)
    };
    // 91 data octets with a one-octet check, or 90 with a two-octet check, just fill the short
    // form ('~' as LEN). 92 data octets with a one-octet check need the extended form, where LEN
    // is blank and LENX1 and LENX2 carry the length.
    for (const Case& c : {Case {91, 1, "~ D"}, Case {90, 2, "~ D"}, Case {92, 1, "  D }"}, Case {187, 3, "  D\" "}}) {
        std::string data(c.data, 'a');
        std::string packet = kermit_build_packet(KermitParams {}, 'D', 0, data, c.check);
        SCOPED_TRACE(c.data);
        EXPECT_EQ(packet.substr(1, c.head.size()), c.head);
        size_t header = c.head.size() == 3 ? 3 : 6;
        std::string_view body = std::string_view(packet).substr(1, packet.size() - 2);
        if (header == 6) {
            // In the extended form the sixth octet is the header check: a type-1 check over LEN,
            // SEQ, TYPE, LENX1 and LENX2.
            EXPECT_EQ(body[5], kermit_block_check(1, body.substr(0, 5))[0]);
        }
        auto checked = kermit_check_block(body, header, c.check);
        ASSERT_TRUE(checked);
        EXPECT_EQ(*checked, data);
        std::string damaged(body);
        // One flipped bit in the fourth data octet must fail the check for every check type.
        damaged[header + 3] ^= 1;
        EXPECT_FALSE(kermit_check_block(damaged, header, c.check));
    }
    EXPECT_FALSE(kermit_check_block("# ", 3, 1)) << "shorter than header and check";
}

TEST(KermitPacket, Decoding) {
    struct Case {
        std::string in;
        char eighth, repeat;
        std::string out;
    };
    // A repeat count is the octet after the prefix less 32 ('#' is 3, '~' is 94, '"' is 2, space
    // is 0). A control-quoted octet has bit 6 flipped ('M' gives CR, '?' gives DEL, '@' gives
    // NUL). A prefix or count left at the end of the data decodes to nothing.
    const Case cases[] = {
        {"", 0, 0, ""},
        {"#M", 0, 0, "\r"},
        {"##", 0, 0, "#"},
        {"#&", 0, 0, "&"},
        {"#?", 0, 0, "\x7f"},
        {"&#M", '&', 0, "\x8d"},
        {"&a", '&', 0, "\xe1"},
        {"ab~#", 0, '~', "ab"},
        {"~#A", 0, '~', "AAA"},
        {"~~#@~\"B", 0, '~', std::string(94, '\0') + "BB"},
        {"~ X", 0, '~', ""},
        {"ab#", 0, 0, "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kermit_decode_data(prefixed(c.eighth, c.repeat), c.in), c.out) << c.in;
}

TEST(KermitPacket, EncodingOctet141BothWaysAndRoundTrips) {
    std::string with, without;
    // 141 has bit 7 set, and its low seven bits are a control code. With an 8th-bit prefix it
    // becomes '&' plus the quoted CR. Without one, the whole octet is control-quoted with bit 6
    // flipped, giving 0xCD.
    kermit_encode_byte(prefixed('&', 0), 141, with);
    kermit_encode_byte(KermitParams {}, 141, without);
    EXPECT_EQ(with, "&#M");
    EXPECT_EQ(without, "#\xcd");
    for (auto params : {KermitParams {}, prefixed('&', '~')}) {
        KermitEncodeTable table(params);
        std::string all, encoded;
        for (int v = 0; v < 256; ++v) {
            all += static_cast<char>(v);
            kermit_encode_byte(params, static_cast<uint8_t>(v), encoded);
            std::string one;
            kermit_encode_byte(params, static_cast<uint8_t>(v), one);
            EXPECT_EQ(table[static_cast<uint8_t>(v)], one);
        }
        EXPECT_EQ(kermit_decode_data(params, encoded), all);
    }
}

TEST(KermitPacket, MergesOfTheSendInitExchange) {
    std::string ours(kKermitOurInit);
    KermitParams p = kermit_parse_send_init(ours, "}");
    EXPECT_EQ(p.max_packet, 93u);
    EXPECT_EQ(p.timeout, 5u);
    EXPECT_EQ(p.check_type, 1);
    EXPECT_FALSE(p.eighth_bit || p.repeat || p.long_packets || p.attributes);

    EXPECT_EQ(kermit_parse_send_init(ours, "(").max_packet, 80u);

    struct Long {
        std::string lenx;
        bool on;
        unsigned max;
    };
    // The extended length is the first octet less 32, times 95, plus the second less 32. '!?'
    // gives 126. '  ' gives 0, which leaves the default of 500. ' z' gives 90, too little to turn
    // long packets on. '~~' gives 9024, which is held to 4000.
    for (const Long& c : {Long {"!?", true, 126}, Long {"  ", true, 500}, Long {" z", false, 90},
                          Long {"~~", true, 4000}}) {
        KermitParams q = kermit_parse_send_init(ours, "~* @-#Y3~*!" + c.lenx);
        EXPECT_EQ(q.long_packets, c.on) << c.lenx;
        EXPECT_EQ(q.long_max, c.max) << c.lenx;
        EXPECT_TRUE(q.attributes);
        EXPECT_EQ(q.check_type, 3);
        EXPECT_TRUE(q.repeat);
    }
    // A continued CAPAS moves WINDO and the extended length one octet on.
    EXPECT_EQ(kermit_parse_send_init(ours, "~* @-#Y3~+ !!?").long_max, 126u);

    // As sender, "2" against our "3" leaves type 1; as receiver we answer "2" and both use it.
    EXPECT_EQ(kermit_parse_send_init(ours, "~* @-#Y2~*!J*").check_type, 1);
    std::string theirs = "~* @-#Y2~*!J*";
    std::string ack = kermit_build_init_ack(theirs);
    // Index 7 is the CHKT field of the acknowledgement.
    EXPECT_EQ(ack[7], '2');
    EXPECT_EQ(kermit_parse_send_init(ack, theirs).check_type, 2);
    EXPECT_EQ(kermit_parse_send_init(theirs, ack).check_type, 2);

    // A peer that asks for 8th-bit prefixing with "&" gets it, in both directions.
    KermitParams eighth = kermit_parse_send_init(ours, "~* @-#&3~*");
    EXPECT_TRUE(eighth.eighth_bit);
    EXPECT_EQ(eighth.eighth_bit_prefix, '&');
}

TEST(KermitPacket, InitAck) {
    EXPECT_EQ(kermit_build_init_ack(kKermitOurInit), "~* @-#Y3~*!J*");
    EXPECT_EQ(kermit_build_init_ack(""), "~* @-#N1  !J*");
    EXPECT_EQ(kermit_build_init_ack("~* @-#&2#"), "~* @-#Y2  !J*");
    // The peer's CAPAS keeps only long packets and attributes; a continuation bit goes.
    EXPECT_EQ(kermit_build_init_ack("~* @-#N3~_"), "~* @-#N3~*!J*");
}

TEST(KermitPacket, MaxData) {
    KermitParams p;
    p.max_packet = 94;
    p.check_type = 3;
    EXPECT_EQ(kermit_max_data(p), 88u);
    p.max_packet = 12;
    EXPECT_EQ(kermit_max_data(p), 10u);
    p.long_packets = true;
    p.long_max = 4000;
    EXPECT_EQ(kermit_max_data(p), 3988u);
    // Even with long_max at 10 the room is 20 octets, more than the 10 given by a short limit of
    // 12.
    p.long_max = 10;
    EXPECT_EQ(kermit_max_data(p), 20u);
}

// A limit of 3 holds "ab" but not the two-octet "é", so the cut falls before it rather than inside
// it. In the second case "#M" takes the last two places and "b" is left out.
TEST(KermitPacket, TextIsCutBeforeACharacterThatDoesNotFit) {
    std::string out;
    kermit_encode_text_cut(KermitParams {}, "ab\xc3\xa9", 3, out);  // "é" is two octets
    EXPECT_EQ(out, "ab");
    out.clear();
    kermit_encode_text_cut(KermitParams {}, "a\rb", 3, out);
    EXPECT_EQ(out, "a#M");
}

}  // namespace
}  // namespace tarnwick::transfer
