#include "transfer/zmodem_frame.hpp"

#include "base/text.hpp"
#include "transfer/crc16.hpp"
#include "transfer/zmodem_session.hpp"

#include <charconv>
#include <chrono>

namespace tarnwick::transfer {

namespace {

// Eight tables, so that the checksum takes eight bytes a step (slicing by 8): the CRC over the
// data is most of the work of sending and of receiving.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;
constexpr Crc32Tables make_crc32_tables() {
    Crc32Tables t {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        t[0][i] = crc;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
constexpr Crc32Tables kCrc32 = make_crc32_tables();

constexpr std::array<bool, 256> make_escape_table() {
    std::array<bool, 256> table {};
    for (int b : {0x0D, 0x10, 0x11, 0x13, 0x18, 0x8D, 0x90, 0x91, 0x93}) table[b] = true;
    return table;
}

void append_le32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Type and the four data bytes, least significant first.
std::string header_bytes(uint8_t type, uint32_t value) {
    std::string raw(1, static_cast<char>(type));
    append_le32(raw, value);
    return raw;
}

}  // namespace

const std::array<bool, 256> kZdleEscaped = make_escape_table();

uint32_t crc32_update(std::string_view data, uint32_t crc) {
    crc = ~crc;
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t low = crc ^ (uint32_t {p[0]} | uint32_t {p[1]} << 8 | uint32_t {p[2]} << 16 | uint32_t {p[3]} << 24);
        crc = kCrc32[7][low & 0xFF] ^ kCrc32[6][(low >> 8) & 0xFF] ^ kCrc32[5][(low >> 16) & 0xFF] ^
              kCrc32[4][low >> 24] ^ kCrc32[3][p[4]] ^ kCrc32[2][p[5]] ^ kCrc32[1][p[6]] ^ kCrc32[0][p[7]];
    }
    for (; n > 0; --n, ++p) crc = kCrc32[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void zdle_escape_append(std::string& out, std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        // Copy the run that needs no escaping in one step.
        size_t run = i;
        while (run < bytes.size() && !kZdleEscaped[static_cast<unsigned char>(bytes[run])]) ++run;
        out.append(bytes.data() + i, run - i);
        if (run == bytes.size()) break;
        out += zm::ZDLE;
        out += static_cast<char>(bytes[run] ^ 0x40);
        i = run + 1;
    }
}

std::string zdle_escape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16 + 4);
    zdle_escape_append(out, bytes);
    return out;
}

std::string encode_hex_header(uint8_t type, uint32_t value) {
    std::string raw = header_bytes(type, value);
    uint16_t crc = crc16_xmodem(raw);
    raw += static_cast<char>(crc >> 8);
    raw += static_cast<char>(crc & 0xFF);
    std::string out {zm::ZPAD, zm::ZPAD, zm::ZDLE, zm::ZHEX};
    out += base::hex_encode(raw);
    out += '\r';
    out += static_cast<char>(0x8A);
    if (type != static_cast<uint8_t>(ZFrame::ZFIN) && type != static_cast<uint8_t>(ZFrame::ZACK)) out += zm::XON;
    return out;
}

std::string encode_binary_header(uint8_t type, uint32_t value, bool crc32) {
    std::string raw = header_bytes(type, value);
    if (crc32) {
        append_le32(raw, crc32_update(raw));
    } else {
        uint16_t crc = crc16_xmodem(raw);
        raw += static_cast<char>(crc >> 8);
        raw += static_cast<char>(crc & 0xFF);
    }
    std::string out {zm::ZPAD, zm::ZDLE, crc32 ? zm::ZBIN32 : zm::ZBIN};
    zdle_escape_append(out, raw);
    return out;
}

void encode_subpacket_append(std::string& out, std::string_view data, char frame_end, bool crc32) {
    zdle_escape_append(out, data);
    out += zm::ZDLE;
    out += frame_end;
    std::string check;
    std::string_view end(&frame_end, 1);
    if (crc32) {
        append_le32(check, crc32_update(end, crc32_update(data)));
    } else {
        uint16_t crc = crc16_xmodem(end, crc16_xmodem(data));
        check += static_cast<char>(crc >> 8);
        check += static_cast<char>(crc & 0xFF);
    }
    zdle_escape_append(out, check);
    if (frame_end == zm::ZCRCW) out += zm::XON;
}

std::string decode_hex_pairs(std::string_view text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const char* pair = text.data() + i;
        uint8_t byte = 0;
        auto [end, ec] = std::from_chars(pair, pair + 2, byte, 16);
        if (ec == std::errc() && end == pair + 2) out += static_cast<char>(byte);
    }
    return out;
}

uint64_t widen_position(uint32_t value, uint64_t reference) {
    constexpr uint64_t kSpan = uint64_t {1} << 32;
    uint64_t c = (reference & ~(kSpan - 1)) | value;
    auto distance = [&](uint64_t candidate) {
        return candidate >= reference ? candidate - reference : reference - candidate;
    };
    uint64_t best = c - kSpan;  // wraps around below 2^32, like the other candidates above 2^64
    for (uint64_t candidate : {c, c + kSpan})
        if (distance(candidate) < distance(best)) best = candidate;
    return best;
}

// ---- The parser ----

namespace {

constexpr bool is_flow_control(unsigned char b) { return b == 0x11 || b == 0x13 || b == 0x91 || b == 0x93; }

constexpr std::array<bool, 256> make_plain_data_table() {
    std::array<bool, 256> table {};
    for (int b = 0; b < 256; ++b) table[b] = b != 0x18 && !is_flow_control(static_cast<unsigned char>(b));
    return table;
}
// Bytes that the Data state appends as they are.
constexpr auto kPlainData = make_plain_data_table();

bool is_hex_trailer(char c) { return c == '\r' || c == '\n' || c == static_cast<char>(0x8A) || c == zm::XON; }

bool is_frame_end(char c) { return c >= zm::ZCRCE && c <= zm::ZCRCW; }

// The byte that ZDLE followed by `c` stands for.
char unescape(char c) {
    if (c == zm::ZRUB0) return 0x7F;
    if (c == zm::ZRUB1) return static_cast<char>(0xFF);
    return static_cast<char>(c ^ 0x40);
}

class Parser {
public:
    explicit Parser(ZmodemSession& s) : s_(s) {}

    // Returns how many bytes of `in` from `i` on it consumed (at least one).
    size_t step(std::string_view in, size_t i) {
        char c = in[i];
        switch (s_.parse_state) {
        case ZParseState::Idle:
            if (c == zm::ZDLE) {
                count_can();
            } else {
                s_.can_count = 0;
                if (c == zm::ZPAD) s_.parse_state = ZParseState::AfterStar;
            }
            return 1;
        case ZParseState::AfterStar:
            if (c == zm::ZDLE) s_.parse_state = ZParseState::AfterStarZdle;
            else if (c != zm::ZPAD) s_.parse_state = ZParseState::Idle;
            return 1;
        case ZParseState::AfterStarZdle:
            s_.format = c;
            s_.header_buffer.clear();
            s_.escape_pending = false;
            s_.parse_state = (c == zm::ZBIN || c == zm::ZBIN32) ? ZParseState::BinaryHeader
                             : c == zm::ZHEX                    ? ZParseState::HexHeader
                                                                : ZParseState::Idle;
            return 1;
        case ZParseState::HexHeader: hex_digit(c); return 1;
        case ZParseState::BinaryHeader:
            if (auto b = escaped_byte(c)) binary_header_byte(*b);
            return 1;
        case ZParseState::Data: return data(in, i);
        case ZParseState::Crc:
            if (auto b = escaped_byte(c)) crc_byte(*b);
            return 1;
        case ZParseState::EndOfSession:
            if (c == zm::ZPAD) {
                s_.parse_state = ZParseState::AfterStar;
            } else if (c == 'O') {
                if (++s_.retry_count >= 2) zmodem_finish(s_, true, "");
            } else if (s_.retry_count == 0 && is_hex_trailer(c)) {
                // The end of the host's ZFIN header itself (CR, LF or 0x8A, XON), not output.
            } else {
                s_.passthrough += c;
                zmodem_finish(s_, true, "");
            }
            return 1;
        }
        return 1;
    }

private:
    void count_can() {
        if (++s_.can_count >= 5) zmodem_cancel(s_, "The host cancelled the transfer.");
    }

    // The shared byte rule of the binary states: CAN counting, flow control dropped, and ZDLE
    // sequences. Gives the resulting byte, or none when the byte only changed state. A frame
    // end after ZDLE comes back as itself, with `frame_end_seen_` set.
    std::optional<char> escaped_byte(char c) {
        frame_end_seen_ = false;
        if (c == zm::ZDLE) {
            count_can();
            s_.escape_pending = true;
            return std::nullopt;
        }
        s_.can_count = 0;
        if (!s_.escape_pending) {
            if (is_flow_control(static_cast<unsigned char>(c))) return std::nullopt;
            return c;
        }
        s_.escape_pending = false;
        if (is_frame_end(c)) {
            frame_end_seen_ = true;
            return c;
        }
        return unescape(c);
    }

    void hex_digit(char c) {
        bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) {
            s_.parse_state = ZParseState::Idle;
            return;
        }
        s_.header_buffer += c;
        if (s_.header_buffer.size() < 14) return;
        s_.parse_state = ZParseState::Idle;
        std::string raw = decode_hex_pairs(s_.header_buffer);
        if (raw.size() != 7) return;
        uint16_t crc = crc16_xmodem(std::string_view(raw).substr(0, 5));
        if (static_cast<uint8_t>(raw[5]) != (crc >> 8) || static_cast<uint8_t>(raw[6]) != (crc & 0xFF)) return;
        s_.frame_crc32 = false;
        accept_header(raw);
        if (s_.parse_state == ZParseState::Data) s_.hex_trailer = 2;
    }

    void binary_header_byte(char b) {
        if (frame_end_seen_) {  // a frame end cannot stand inside a header
            s_.parse_state = ZParseState::Idle;
            return;
        }
        s_.header_buffer += b;
        bool crc32 = s_.format == zm::ZBIN32;
        if (s_.header_buffer.size() < (crc32 ? 9u : 7u)) return;
        s_.parse_state = ZParseState::Idle;
        std::string_view raw = s_.header_buffer;
        bool good;
        if (crc32) {
            uint32_t crc = crc32_update(raw.substr(0, 5));
            uint32_t got = 0;
            for (int k = 0; k < 4; ++k) got |= uint32_t {static_cast<uint8_t>(raw[5 + k])} << (8 * k);
            good = crc == got;
        } else {
            uint16_t crc = crc16_xmodem(raw.substr(0, 5));
            good = static_cast<uint8_t>(raw[5]) == (crc >> 8) && static_cast<uint8_t>(raw[6]) == (crc & 0xFF);
        }
        if (!good) {
            zmodem_handle_bad_header(s_);
            return;
        }
        s_.frame_crc32 = crc32;
        accept_header(std::string(raw.substr(0, 5)));
    }

    void accept_header(const std::string& raw) {
        uint32_t value = 0;
        for (int k = 0; k < 4; ++k) value |= uint32_t {static_cast<uint8_t>(raw[1 + k])} << (8 * k);
        zmodem_handle_frame(s_, static_cast<uint8_t>(raw[0]), value);
        if (zmodem_active(s_) && s_.data_expected) {
            s_.data_buffer.clear();
            s_.escape_pending = false;
            s_.hex_trailer = 0;
            s_.parse_state = ZParseState::Data;
        }
    }

    size_t data(std::string_view in, size_t i) {
        if (s_.hex_trailer > 0) {
            unsigned char c = static_cast<unsigned char>(in[i]);
            bool skip = s_.hex_trailer == 2 ? (c == 0x0D || c == 0x8D) : (c == 0x0A || c == 0x8A);
            s_.hex_trailer = skip && s_.hex_trailer == 2 ? 1 : 0;
            if (skip) return 1;
        }
        // A run of bytes that need no action is copied in one step.
        if (!s_.escape_pending && kPlainData[static_cast<unsigned char>(in[i])]) {
            size_t end = i;
            while (end < in.size() && kPlainData[static_cast<unsigned char>(in[end])]) ++end;
            size_t room = zm::kMaxSubpacket - s_.data_buffer.size();
            if (end - i > room) {
                s_.data_buffer.append(in.data() + i, room);
                overflow();
                return room + 1;  // the byte beyond the limit is dropped with the subpacket
            }
            s_.can_count = 0;
            s_.data_buffer.append(in.data() + i, end - i);
            return end - i;
        }
        auto b = escaped_byte(in[i]);
        if (!b) return 1;
        if (frame_end_seen_) {
            s_.frame_end = *b;
            s_.header_buffer.clear();
            s_.parse_state = ZParseState::Crc;
            return 1;
        }
        if (s_.data_buffer.size() >= zm::kMaxSubpacket) {
            overflow();
            return 1;
        }
        s_.data_buffer += *b;
        return 1;
    }

    void overflow() {
        s_.data_expected = false;
        s_.parse_state = ZParseState::Idle;
        s_.data_buffer.clear();
        zmodem_handle_subpacket(s_, {}, 0, false);
    }

    void crc_byte(char b) {
        s_.header_buffer += b;
        size_t need = s_.frame_crc32 ? 4 : 2;
        if (s_.header_buffer.size() < need) return;
        std::string_view end(&s_.frame_end, 1);
        std::string_view got = s_.header_buffer;
        bool good;
        if (s_.frame_crc32) {
            uint32_t crc = crc32_update(end, crc32_update(s_.data_buffer));
            uint32_t value = 0;
            for (int k = 0; k < 4; ++k) value |= uint32_t {static_cast<uint8_t>(got[k])} << (8 * k);
            good = crc == value;
        } else {
            uint16_t crc = crc16_xmodem(end, crc16_xmodem(s_.data_buffer));
            good = static_cast<uint8_t>(got[0]) == (crc >> 8) && static_cast<uint8_t>(got[1]) == (crc & 0xFF);
        }
        // The handler may keep a view of the data, so the buffer is emptied only afterwards.
        s_.parse_state = ZParseState::Idle;
        zmodem_handle_subpacket(s_, s_.data_buffer, s_.frame_end, good);
        s_.data_buffer.clear();
        if (zmodem_active(s_) && s_.parse_state == ZParseState::Idle && s_.data_expected) {
            s_.escape_pending = false;
            s_.parse_state = ZParseState::Data;
        }
    }

    ZmodemSession& s_;
    bool frame_end_seen_ = false;
};

}  // namespace

TransferEvents zmodem_feed(ZmodemSession& session, std::string_view bytes) {
    if (!zmodem_active(session)) return {};
    session.deadline = session.clock->now() + std::chrono::seconds(30);
    Parser parser(session);
    size_t i = 0;
    while (i < bytes.size()) {
        i += parser.step(bytes, i);
        if (!zmodem_active(session)) {
            if (i < bytes.size()) session.passthrough.append(bytes.substr(i));
            break;
        }
    }
    return zmodem_take_events(session);
}

}  // namespace tarnwick::transfer
