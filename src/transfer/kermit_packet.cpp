/*
 * Implements the Kermit wire layer: building and checking packets, encoding and decoding data
 * fields, and settling parameters from two Send-Init data sets. The functions keep no state of
 * their own; the only shared data are the CRC tables, built once at compile time.
 * kermit_append_packet calls kermit_block_check, which uses crc16_kermit for type 3, and
 * kermit_check_block recomputes the same check to validate a received packet. KermitEncodeTable
 * runs kermit_encode_byte once for each of the 256 octet values, and kermit_decode_into undoes
 * that encoding, repeat runs included.
 */
#include "transfer/kermit_packet.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick::transfer {

using kermit::number;
using kermit::printable;
using kermit::valid_prefix;

namespace {

// Eight tables, so that eight octets are folded in per step: table k holds the remainder of
// an octet followed by k zero octets.
constexpr std::array<std::array<uint16_t, 256>, 8> make_crc_tables() {
    std::array<std::array<uint16_t, 256>, 8> tables {};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        // Eight bit steps of the reflected polynomial give the remainder of octet i on its own.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
        tables[0][i] = crc;
    }
    // Each further table moves the previous table's remainder on by one zero octet: its low byte
    // is folded through table 0 and its high byte shifted down.
    for (size_t k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            tables[k][i] = static_cast<uint16_t>((tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF]);
    return tables;
}

constexpr auto kCrcTables = make_crc_tables();

// Check type 1 uses only the low eight bits of this sum and type 2 only the low twelve.
unsigned octet_sum(std::string_view octets) {
    unsigned s = 0;
    for (unsigned char c : octets) s += c;
    return s;
}

// Field `i` of a Send-Init data set, or nothing beyond its end.
std::optional<char> field(std::string_view data, size_t i) {
    if (i < data.size()) return data[i];
    return std::nullopt;
}

}  // namespace

uint16_t crc16_kermit(std::string_view data, uint16_t crc) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    const auto& t = kCrcTables;
    for (; n >= 8; n -= 8, p += 8) {
        // The CRC is reflected, so its low byte meets the first octet and its high byte the
        // second; each octet then uses the table for the number of octets that still follow it in
        // the group of eight.
        unsigned x = crc ^ (p[0] | (p[1] << 8));
        crc = static_cast<uint16_t>(t[7][x & 0xFF] ^ t[6][x >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                                    t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    // Octets left over after the last full group of eight take one table step each.
    for (; n > 0; --n, ++p) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
    return crc;
}

std::string kermit_block_check(int check_type, std::string_view octets) {
    std::string out;
    if (check_type == 2) {
        unsigned s = octet_sum(octets);
        // Type 2 sends the low twelve bits of the sum as two six-bit characters.
        out += printable((s >> 6) & 63);
        out += printable(s & 63);
    } else if (check_type == 3) {
        uint16_t crc = crc16_kermit(octets);
        // Type 3 splits the 16-bit CRC into 4, 6 and 6 bits, each made printable.
        out += printable(crc >> 12);
        out += printable((crc >> 6) & 63);
        out += printable(crc & 63);
    } else {
        unsigned s = octet_sum(octets);
        // Type 1 folds bits 6 and 7 of the sum into the low six bits; for the single octet "A" the
        // sum 65 gives (65 + 1) & 63 = 2, sent as printable(2).
        out += printable((s + ((s >> 6) & 3)) & 63);
    }
    return out;
}

void kermit_append_packet(std::string& out, const KermitParams& params, char type, unsigned seq,
                          std::string_view data, int check_type) {
    int check_len = (check_type == 2 || check_type == 3) ? check_type : 1;
    out.append(params.pad_count, params.pad_char);
    out += kermit::kSoh;
    size_t start = out.size();
    size_t n = data.size() + static_cast<size_t>(check_len);
    // LEN counts SEQ, TYPE and n, and it must stay at or below 94, so an n above 92 needs the
    // extended form.
    if (n > 92) {
        // The extended form sends LEN as printable(0) and carries n as two base-95 digits: 100
        // data octets with check type 3 give n = 103, so LENX1 is 1 and LENX2 is 8.
        out += printable(0);
        out += printable(seq & 63);
        out += type;
        out += printable(static_cast<unsigned>(n / 95));
        out += printable(static_cast<unsigned>(n % 95));
        // The header check is always type 1, over LEN, SEQ, TYPE, LENX1 and LENX2, whatever check
        // the packet itself uses.
        out += kermit_block_check(1, std::string_view(out).substr(start, 5));
    } else {
        out += printable(static_cast<unsigned>(n + 2));
        out += printable(seq & 63);
        out += type;
    }
    out += data;
    // The packet check covers everything after SOH up to the end of the data, including an
    // extended header and its header check.
    out += kermit_block_check(check_type, std::string_view(out).substr(start));
    out += params.eol == 0 ? '\r' : params.eol;
}

std::string kermit_build_packet(const KermitParams& params, char type, unsigned seq, std::string_view data,
                                int check_type) {
    std::string out;
    // The extra 12 octets cover SOH, a six-octet extended header, up to three check octets and
    // EOL.
    out.reserve(data.size() + params.pad_count + 12);
    kermit_append_packet(out, params, type, seq, data, check_type);
    return out;
}

std::optional<std::string_view> kermit_check_block(std::string_view packet, size_t header_len, int check_type) {
    size_t c = (check_type == 2 || check_type == 3) ? static_cast<size_t>(check_type) : 1;
    if (packet.size() < header_len + c) return std::nullopt;
    size_t body = packet.size() - c;
    // The check is recomputed over LEN through the data, so an extended header's own check octet
    // is part of both the header and the checked body.
    if (kermit_block_check(check_type, packet.substr(0, body)) != packet.substr(body)) return std::nullopt;
    return packet.substr(header_len, body - header_len);
}

void kermit_encode_byte(const KermitParams& params, uint8_t octet, std::string& out) {
    // With 8th-bit prefixing the high bit travels as the prefix; without it the high bit stays in
    // the octet.
    if (params.eighth_bit && (octet & 0x80)) {
        out += params.eighth_bit_prefix;
        octet &= 0x7F;
    }
    uint8_t b = octet & 0x7F;
    char c = static_cast<char>(octet);
    // Control octets go out as '#' and the octet with bit 6 flipped, so 0x0D becomes "#M" and 127
    // becomes "#?".
    if (b < 32 || b == 127) {
        out += '#';
        out += static_cast<char>(octet ^ 64);
    } else if (b == '#' || (params.eighth_bit && b == static_cast<uint8_t>(params.eighth_bit_prefix)) ||
               (params.repeat && b == static_cast<uint8_t>(params.repeat_prefix))) {
        out += '#';
        out += c;
    } else {
        out += c;
    }
}

KermitEncodeTable::KermitEncodeTable(const KermitParams& params) {
    std::string scratch;
    for (unsigned v = 0; v < 256; ++v) {
        scratch.clear();
        kermit_encode_byte(params, static_cast<uint8_t>(v), scratch);
        // At most three: an 8th-bit prefix, '#' and the octet; the fourth entry octet stays zero,
        // which put copies but does not count.
        lengths_[v] = static_cast<uint8_t>(scratch.size());  // at most 3
        std::copy(scratch.begin(), scratch.end(), entries_[v].begin());
    }
}

void kermit_encode_text_cut(const KermitParams& params, std::string_view text, size_t limit, std::string& out) {
    size_t base_size = out.size();
    std::string unit;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        // Moves pos past one whole character, so all of its octets are encoded into unit before
        // the fit is tested.
        base::next_code_point(text, pos);
        unit.clear();
        for (size_t i = start; i < pos; ++i) kermit_encode_byte(params, static_cast<uint8_t>(text[i]), unit);
        // The limit counts only what this call appends, not what out held before; the first
        // character that does not fit ends the text.
        if (out.size() - base_size + unit.size() > limit) break;
        out += unit;
    }
}

std::string kermit_decode_data(const KermitParams& params, std::string_view data) {
    std::string out;
    kermit_decode_into(params, data, out);
    return out;
}

void kermit_decode_into(const KermitParams& params, std::string_view data, std::string& out) {
    // Octets that start something; every other octet stands for itself.
    std::array<bool, 256> special {};
    special[static_cast<uint8_t>(params.ctl_prefix)] = true;
    if (params.eighth_bit) special[static_cast<uint8_t>(params.eighth_bit_prefix)] = true;
    if (params.repeat) special[static_cast<uint8_t>(params.repeat_prefix)] = true;

    // Without repeats the result is never longer than the field; a repeat grows the room.
    const size_t n = data.size();
    // Writes go through a raw pointer into a presized buffer, and out is cut to the written length
    // at the end.
    out.resize(n);
    char* o = out.data();
    size_t on = 0;
    size_t i = 0;
    while (i < n) {
        char c = data[i++];
        if (!special[static_cast<uint8_t>(c)]) {
            o[on++] = c;
            continue;
        }
        unsigned count = 1;
        if (params.repeat && c == params.repeat_prefix) {
            // A prefix with nothing after it at the end of the field is dropped, and decoding
            // stops there.
            if (i >= n) break;
            // The count is the printable digit after the prefix; a count of 0 writes nothing.
            count = number(data[i++]) & 0xFF;
            if (i >= n) break;
            c = data[i++];
        }
        bool high = false;
        // Prefixes are undone in the order repeat, 8th-bit, control, the order kermit_encode_byte
        // and the sender's runs put them in.
        if (params.eighth_bit && c == params.eighth_bit_prefix) {
            if (i >= n) break;
            high = true;
            c = data[i++];
        }
        if (c == params.ctl_prefix) {
            if (i >= n) break;
            c = data[i++];
            uint8_t low = static_cast<uint8_t>(c) & 0x7F;
            // Only quoted octets whose low seven bits lie in 63..95 are control codes and get bit
            // 6 flipped back; any other quoted octet, such as a quoted prefix, is taken as it
            // stands.
            if (low >= 63 && low <= 95) c = static_cast<char>(c ^ 64);
        }
        if (high) c = static_cast<char>(c | 0x80);
        if (count == 1) {
            o[on++] = c;
            continue;
        }
        // Growing by count plus the octets still unread leaves room for the run and for every
        // later octet that stands for itself; a later run grows it again.
        if (on + count + (n - i) > out.size()) {
            out.resize(on + count + (n - i));
            o = out.data();
        }
        std::memset(o + on, static_cast<unsigned char>(c), count);
        on += count;
    }
    out.resize(on);
}

size_t kermit_max_data(const KermitParams& params) {
    long check = params.check_type;
    if (params.long_packets) {
        // With long packets, long_max 4000 and check type 3 give 3988 data octets; the result
        // never drops below 20.
        long d = static_cast<long>(params.long_max) - check - 9;
        return static_cast<size_t>(std::max(d, 20L));
    }
    // A normal packet with max_packet 94 and check type 3 allows 88 data octets, never fewer than
    // 10.
    long d = static_cast<long>(params.max_packet) - check - 3;
    return static_cast<size_t>(std::max(d, 10L));
}

std::string kermit_build_init_ack(std::string_view theirs) {
    std::string ack(kKermitOurInit.substr(0, 6));
    // QBIN agrees with 'Y' when the peer offers a prefix or 'Y'; CHKT echoes a type 1 to 3 or
    // falls back to 1; REPT echoes a valid prefix unless it is '#' or equals QBIN, else ' '.
    auto qbin = field(theirs, 6);
    ack += (qbin && (*qbin == 'Y' || valid_prefix(*qbin))) ? 'Y' : 'N';
    auto chkt = field(theirs, 7);
    ack += (chkt && (*chkt == '1' || *chkt == '2' || *chkt == '3')) ? *chkt : '1';
    auto rept = field(theirs, 8);
    ack += (rept && valid_prefix(*rept) && *rept != '#' && rept != qbin) ? *rept : ' ';
    // Only the peer's bits 2 and 8, the long-packet and attribute bits, are kept; the continuation
    // bit is cleared, so one CAPAS octet is sent.
    if (theirs.size() >= 10)
        ack += static_cast<char>(((static_cast<uint8_t>(theirs[9]) - 32) & 10) | 32);
    else
        ack += ' ';
    ack += kKermitOurInit.substr(10);
    return ack;
}

KermitParams kermit_parse_send_init(std::string_view ours, std::string_view theirs) {
    KermitParams p;
    // A blank MAXL or one below 10 keeps the default; larger values are capped at 94.
    if (auto maxl = field(theirs, 0); maxl && *maxl != ' ' && number(*maxl) > 9)
        p.max_packet = std::min(number(*maxl), 94u);
    if (auto time = field(theirs, 1); time && *time != ' ') p.timeout = number(*time);
    if (auto npad = field(theirs, 2); npad && *npad != ' ') p.pad_count = number(*npad);
    if (auto padc = field(theirs, 3)) p.pad_char = static_cast<char>(*padc ^ 64);
    if (auto eol = field(theirs, 4); eol && *eol != ' ') p.eol = static_cast<char>(number(*eol));
    if (auto qctl = field(theirs, 5); qctl && *qctl >= '!' && *qctl <= '~') p.ctl_prefix = *qctl;

    char o = field(ours, 6).value_or('N');
    char t = field(theirs, 6).value_or('N');
    // Our prefix is used when the peer says 'Y' or names the same one; our 'Y' takes the peer's
    // prefix; two 'Y's, an 'N' or a mismatch leave 8th-bit prefixing off.
    if (valid_prefix(o) && (t == 'Y' || t == o)) {
        p.eighth_bit = true;
        p.eighth_bit_prefix = o;
    } else if (o == 'Y' && valid_prefix(t)) {
        p.eighth_bit = true;
        p.eighth_bit_prefix = t;
    }

    char our_chkt = field(ours, 7).value_or('1');
    char their_chkt = field(theirs, 7).value_or('1');
    // A check type is used only when both sides name the same one; otherwise type 1 stays.
    if ((our_chkt == '1' || our_chkt == '2' || our_chkt == '3') && our_chkt == their_chkt)
        p.check_type = our_chkt - '0';

    char r = field(ours, 8).value_or(' ');
    auto their_rept = field(theirs, 8);
    // Repeat counts need the same prefix on both sides, and one that cannot be confused with the
    // 8th-bit, control or '#' prefixes.
    if (their_rept && *their_rept == r && valid_prefix(r) && !(p.eighth_bit && r == p.eighth_bit_prefix) &&
        r != '#' && r != p.ctl_prefix) {
        p.repeat = true;
        p.repeat_prefix = r;
    }

    // Data that end before CAPAS give no long packets and no attributes.
    if (theirs.size() < 10) return p;
    unsigned our_caps = ours.size() >= 10 ? static_cast<uint8_t>(ours[9] - 32) : 0;
    unsigned caps = our_caps & static_cast<uint8_t>(theirs[9] - 32);
    p.long_packets = (caps & 2) != 0;
    p.attributes = (caps & 8) != 0;
    if (p.long_packets) {
        size_t i = 9;
        while (i < theirs.size() && (number(theirs[i]) & 1)) ++i;
        // i is the last CAPAS octet; then WINDO, MAXLX1, MAXLX2.
        auto x1 = field(theirs, i + 2);
        auto x2 = field(theirs, i + 3);
        // A CAPAS octet with bit 1 set is followed by another, so i is the last one; the extended
        // length is MAXLX1 × 95 + MAXLX2, so digits 10 and 50 give 1000.
        unsigned v = (x1 && x2) ? number(*x1) * 95 + number(*x2) : 0;
        if (v != 0) {
            p.long_max = std::min(v, 4000u);
            // A length of 1 to 94 fits a normal packet, so long packets are turned off though
            // long_max is still set; a missing or zero length means 500.
            if (v <= 94) p.long_packets = false;
        } else {
            p.long_max = 500;
        }
    }
    return p;
}

}  // namespace tarnwick::transfer
