#include "transfer/zmodem_frame.hpp"

#include "base/text.hpp"
#include "transfer/crc16.hpp"
#include "transfer/zmodem_session.hpp"

#include <charconv>
#include <chrono>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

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

uint32_t crc32_update_bytewise(std::string_view data, uint32_t crc) {
    crc = ~crc;
    for (unsigned char b : data) crc = kCrc32[0][(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

namespace {

// The checksum register (not inverted) carried over `n` bytes at `p`, eight bytes a step.
uint32_t crc32_sliced(const unsigned char* p, size_t n, uint32_t crc) {
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t low = crc ^ (uint32_t {p[0]} | uint32_t {p[1]} << 8 | uint32_t {p[2]} << 16 | uint32_t {p[3]} << 24);
        crc = kCrc32[7][low & 0xFF] ^ kCrc32[6][(low >> 8) & 0xFF] ^ kCrc32[5][(low >> 16) & 0xFF] ^
              kCrc32[4][low >> 24] ^ kCrc32[3][p[4]] ^ kCrc32[2][p[5]] ^ kCrc32[1][p[6]] ^ kCrc32[0][p[7]];
    }
    for (; n > 0; --n, ++p) crc = kCrc32[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
constexpr bool kClmulBuilt = true;

// The 128 bits of `x` carried `k`'s distance forward: its low half times the low constant
// and its high half times the high one, as polynomials over GF(2).
[[gnu::target("pclmul"), gnu::always_inline]] inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The register over `n` bytes (at least 64): the data is folded four lanes of sixteen bytes at
// a time, then into one lane, which stands for the whole of what came before it (the same
// remainder modulo the polynomial), so the tables finish it and the tail from a zero register.
[[gnu::target("pclmul")]] uint32_t crc32_clmul(const unsigned char* p, size_t n, uint32_t crc) {
    auto load = [](const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    // x^(512+32) and x^(512-32) modulo the polynomial, bit-reflected; the same for 128.
    const __m128i by4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i by1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; n -= 64, p += 64) {
        x0 = _mm_xor_si128(fold(x0, by4), load(p));
        x1 = _mm_xor_si128(fold(x1, by4), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, by4), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, by4), load(p + 48));
    }
    __m128i x = _mm_xor_si128(fold(x0, by1), x1);
    x = _mm_xor_si128(fold(x, by1), x2);
    x = _mm_xor_si128(fold(x, by1), x3);
    for (; n >= 16; n -= 16, p += 16) x = _mm_xor_si128(fold(x, by1), load(p));
    unsigned char lane[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x);
    return crc32_sliced(p, n, crc32_sliced(lane, sizeof lane, 0));
}

bool detect_clmul() { return __builtin_cpu_supports("pclmul"); }
#else
constexpr bool kClmulBuilt = false;
uint32_t crc32_clmul(const unsigned char* p, size_t n, uint32_t crc) { return crc32_sliced(p, n, crc); }
bool detect_clmul() { return false; }
#endif

// Chosen once: whether this processor multiplies without carry.
const bool kUseClmul = kClmulBuilt && detect_clmul();

// Below this the folding's setup and finish cost more than the tables.
constexpr size_t kClmulMinimum = 64;

}  // namespace

bool crc32_has_clmul() { return kUseClmul; }

uint32_t crc32_update_sliced(std::string_view data, uint32_t crc) {
    return ~crc32_sliced(reinterpret_cast<const unsigned char*>(data.data()), data.size(), ~crc);
}

uint32_t crc32_update_clmul(std::string_view data, uint32_t crc) {
    if (!kUseClmul || data.size() < kClmulMinimum) return crc32_update_sliced(data, crc);
    return ~crc32_clmul(reinterpret_cast<const unsigned char*>(data.data()), data.size(), ~crc);
}

uint32_t crc32_update(std::string_view data, uint32_t crc) {
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    if (kUseClmul && data.size() >= kClmulMinimum) return ~crc32_clmul(p, data.size(), ~crc);
    return ~crc32_sliced(p, data.size(), ~crc);
}

namespace {

#ifdef __SSE2__
// One bit for each of the sixteen bytes at `p` that is in `kZdleEscaped`: the nine are 0x18 and
// the four whose low seven bits are 0x0D, 0x10, 0x11 or 0x13 (0x98 is sent as it is).
inline unsigned escape_mask(const char* p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x7F));
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(low, _mm_set1_epi8(0x0D)), _mm_cmpeq_epi8(low, _mm_set1_epi8(0x10)));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(low, _mm_set1_epi8(0x11)));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(low, _mm_set1_epi8(0x13)));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x18)));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// One bit for each byte the receiver's data state cannot append as it is: ZDLE, and the four
// flow control bytes (0x11, 0x13 and the same with the high bit).
inline unsigned unplain_mask(const char* p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x7F));
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(low, _mm_set1_epi8(0x11)), _mm_cmpeq_epi8(low, _mm_set1_epi8(0x13)));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x18)));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

}  // namespace

void zdle_escape_append_bytewise(std::string& out, std::string_view bytes) {
    for (char b : bytes) {
        if (kZdleEscaped[static_cast<unsigned char>(b)]) {
            out += zm::ZDLE;
            out += static_cast<char>(b ^ 0x40);
        } else {
            out += b;
        }
    }
}

void zdle_escape_append(std::string& out, std::string_view bytes) {
    // Each byte gives at most two, and every sixteen-byte store below lies within that bound.
    size_t start = out.size();
    out.resize_and_overwrite(start + 2 * bytes.size(), [&](char* buffer, size_t) {
        char* o = buffer + start;
        const char* p = bytes.data();
        const char* end = p + bytes.size();
#ifdef __SSE2__
        while (end - p >= 16) {
            __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
            unsigned mask = escape_mask(p);
            if (mask == 0) {
                o += 16;
                p += 16;
                continue;
            }
            // The bytes before the first to escape are already in place; go on after it.
            int k = __builtin_ctz(mask);
            o += k;
            *o++ = zm::ZDLE;
            *o++ = static_cast<char>(p[k] ^ 0x40);
            p += k + 1;
        }
#endif
        for (; p < end; ++p) {
            if (kZdleEscaped[static_cast<unsigned char>(*p)]) {
                *o++ = zm::ZDLE;
                *o++ = static_cast<char>(*p ^ 0x40);
            } else {
                *o++ = *p;
            }
        }
        return static_cast<size_t>(o - buffer);
    });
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

}  // namespace

size_t zdle_plain_run_end_bytewise(std::string_view data, size_t from) {
    while (from < data.size() && kPlainData[static_cast<unsigned char>(data[from])]) ++from;
    return from;
}

size_t zdle_plain_run_end(std::string_view data, size_t from) {
#ifdef __SSE2__
    for (; data.size() - from >= 16; from += 16)
        if (unsigned mask = unplain_mask(data.data() + from)) return from + __builtin_ctz(mask);
#endif
    return zdle_plain_run_end_bytewise(data, from);
}

namespace {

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
        // Runs of bytes that need no action, and the ZDLE pairs between them that stand for
        // one data byte, are taken in one step; anything else goes byte by byte below.
        if (!s_.escape_pending) {
            size_t j = i;
            bool full = false;
            size_t had = s_.data_buffer.size();
            // Written in place up to the limit (the buffer has room reserved for it all).
            s_.data_buffer.resize_and_overwrite(zm::kMaxSubpacket, [&](char* buffer, size_t) {
                char* o = buffer + had;
                char* const limit = buffer + zm::kMaxSubpacket;
                for (;;) {
                    size_t end = zdle_plain_run_end(in, j);
                    size_t room = static_cast<size_t>(limit - o);
                    if (end - j > room) {
                        std::memcpy(o, in.data() + j, room);
                        j += room;
                        full = true;
                        return zm::kMaxSubpacket;
                    }
                    if (end > j) {
                        s_.can_count = 0;
                        std::memcpy(o, in.data() + j, end - j);
                        o += end - j;
                        j = end;
                    }
                    // A ZDLE here cannot complete a cancel (fewer than four came before it),
                    // and the byte after it is neither a frame end nor another ZDLE.
                    if (j + 1 < in.size() && in[j] == zm::ZDLE && s_.can_count < 4 && !is_frame_end(in[j + 1]) &&
                        in[j + 1] != zm::ZDLE && o < limit) {
                        s_.can_count = 0;
                        *o++ = unescape(in[j + 1]);
                        j += 2;
                        continue;
                    }
                    return static_cast<size_t>(o - buffer);
                }
            });
            if (full) {
                overflow();
                return j - i + 1;  // the byte beyond the limit is dropped with the subpacket
            }
            if (j > i) return j - i;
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
