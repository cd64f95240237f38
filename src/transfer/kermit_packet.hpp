// The Kermit wire layer: packets in their normal and extended form, the three block checks,
// prefix encoding of control octets, 8th-bit octets and runs, and the Send-Init exchange that
// settles the parameters of a transfer. Pure functions of octets and parameters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::transfer {

// Packet type letters. Kept in a namespace of their own, spelled out: ERROR and EOF are macros
// of system headers.
namespace kermit {
inline constexpr char kSoh = 0x01;
inline constexpr char kSendInit = 'S';
inline constexpr char kInit = 'I';
inline constexpr char kAck = 'Y';
inline constexpr char kNak = 'N';
inline constexpr char kFileHeader = 'F';
inline constexpr char kAttributes = 'A';
inline constexpr char kData = 'D';
inline constexpr char kEndOfFile = 'Z';
inline constexpr char kBreak = 'B';
inline constexpr char kErrorPacket = 'E';
inline constexpr char kTextHeader = 'X';

// The octets after the SOH of the longest packet anyone can send: the six-octet extended
// header and a length field of at most 94 × 95 + 94.
inline constexpr size_t kMaxPacketBody = 6 + 94 * 95 + 94;

inline constexpr char printable(unsigned n) { return static_cast<char>(n + 32); }
inline constexpr unsigned number(char c) { return static_cast<uint8_t>(static_cast<uint8_t>(c) - 32); }
inline constexpr bool valid_prefix(char c) {
    auto u = static_cast<uint8_t>(c);
    return (u >= 33 && u <= 62) || (u >= 96 && u <= 126);
}
}  // namespace kermit

// The parameters in force for one transfer; the defaults hold until the Send-Init exchange.
struct KermitParams {
    unsigned max_packet = 80;  // largest normal packet the peer accepts
    unsigned timeout = 5;      // the peer's wish, seconds
    unsigned pad_count = 0;
    unsigned long_max = 500;   // largest extended packet the peer accepts
    char pad_char = 0;
    char eol = 13;             // 0 means CR
    char ctl_prefix = '#';     // the peer's control prefix, used only when decoding
    int check_type = 1;
    bool eighth_bit = false;
    char eighth_bit_prefix = 0;
    bool repeat = false;
    char repeat_prefix = 0;
    bool long_packets = false;
    bool attributes = false;
    bool operator==(const KermitParams&) const = default;
};

// Our Send-Init data: MAXL 94, TIME 10, no padding, CR, "#", 8th-bit prefixing on request,
// CRC, repeat "~", long packets and attributes, window 1, extended length 4000.
inline constexpr std::string_view kKermitOurInit = "~* @-#Y3~*!J*";

// The CRC-16/KERMIT: polynomial 0x1021 bit-reversed, initial 0, no final XOR.
uint16_t crc16_kermit(std::string_view data, uint16_t crc = 0);

// The check characters (one to three) over `octets`; an unknown type counts as type 1.
std::string kermit_block_check(int check_type, std::string_view octets);

// Appends a whole packet (pad, SOH, header, data, check, EOL) to `out`; `data` is encoded.
void kermit_append_packet(std::string& out, const KermitParams& params, char type, unsigned seq,
                          std::string_view data, int check_type);
std::string kermit_build_packet(const KermitParams& params, char type, unsigned seq, std::string_view data,
                                int check_type);

// `packet` runs from LEN to the end of the check (no SOH); `header_len` is 3 or 6. Returns the
// data octets, or nothing when the packet is too short or its check does not match.
std::optional<std::string_view> kermit_check_block(std::string_view packet, size_t header_len, int check_type);

// Appends the encoded form of one octet.
void kermit_encode_byte(const KermitParams& params, uint8_t octet, std::string& out);

// The encoded form of every octet value under one set of parameters, so that file data are
// encoded by lookup.
class KermitEncodeTable {
public:
    explicit KermitEncodeTable(const KermitParams& params);
    std::string_view operator[](uint8_t octet) const {
        return {entries_[octet].data(), lengths_[octet]};
    }
    // Writes the encoded octet at `out`, which must have room for four octets, and returns
    // how many of them count.
    size_t put(uint8_t octet, char* out) const {
        std::memcpy(out, entries_[octet].data(), 4);
        return lengths_[octet];
    }

private:
    std::array<std::array<char, 4>, 256> entries_ {};
    std::array<uint8_t, 256> lengths_ {};
};

// Appends the encoded octets of `text` character by character while they fit in `limit`
// octets, so that a long name is cut before a character, never inside one.
void kermit_encode_text_cut(const KermitParams& params, std::string_view text, size_t limit, std::string& out);

std::string kermit_decode_data(const KermitParams& params, std::string_view data);
// The same into `out` (emptied first), so that a reused buffer spares an allocation a packet.
void kermit_decode_into(const KermitParams& params, std::string_view data, std::string& out);

// The largest number of encoded data octets one packet may carry.
size_t kermit_max_data(const KermitParams& params);

// The 13 octets we answer a peer's Send-Init (or "I") with.
std::string kermit_build_init_ack(std::string_view theirs);

// The parameters that govern the rest of the transfer, from our Send-Init data and theirs.
KermitParams kermit_parse_send_init(std::string_view ours, std::string_view theirs);

}  // namespace tarnwick::transfer
