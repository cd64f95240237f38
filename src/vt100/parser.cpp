#include "vt100/parser.hpp"

#include "vt100/utf8_block.hpp"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarnwick::vt100 {

bool Params::push_group(uint16_t v) {
    if (value_count_ == max_values) return false;
    values_[value_count_++] = v;
    ++group_count_;
    starts_[group_count_] = value_count_;
    return true;
}

bool Params::push_sub(uint16_t v) {
    if (group_count_ == 0) return push_group(v);
    if (value_count_ == max_values) return false;
    values_[value_count_++] = v;
    starts_[group_count_] = value_count_;
    starts_are_identity_ = false;
    return true;
}

Params Params::of(std::initializer_list<std::initializer_list<uint16_t>> groups) {
    Params p;
    for (const auto& g : groups) {
        bool first = true;
        for (uint16_t v : g) {
            if (first) p.push_group(v);
            else p.push_sub(v);
            first = false;
        }
    }
    return p;
}

bool operator==(const Params& a, const Params& b) {
    if (a.group_count_ != b.group_count_ || a.value_count_ != b.value_count_) return false;
    return std::equal(a.values_.begin(), a.values_.begin() + a.value_count_, b.values_.begin()) &&
           std::equal(a.starts_.begin(), a.starts_.begin() + a.group_count_ + 1, b.starts_.begin());
}

void ParserSink::select_graphic_rendition(std::span<const uint16_t> values) {
    Params params;
    std::copy(values.begin(), values.end(), params.single_values());
    params.set_single(values.size());
    csi_dispatch(params, {}, false, 'm');
}

namespace {
constexpr uint8_t ESC = 0x1B, BEL = 0x07, CAN = 0x18, SUB = 0x1A;
constexpr char32_t replacement = 0xFFFD;

bool is_printable_ascii(uint8_t b) { return b >= 0x20 && b < 0x7F; }
// The most ASCII before a character beyond it that `ground` hands to `text_run` with it; a
// longer stretch goes by `print_run` first.
constexpr ptrdiff_t max_ascii_lead_in = 64;
bool is_c0(uint8_t b) { return b < 0x20; }

// The end of the run of printable ASCII at `p`, sixteen bytes at a time where it can (inlined:
// `ground` runs it for every line).
[[gnu::always_inline]] inline const char* skip_printable_ascii(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i below_space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed compare: bytes from 0x80 up are negative, so they count as below the space.
        __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, below_space), _mm_cmpeq_epi8(v, del));
        int mask = _mm_movemask_epi8(bad);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && is_printable_ascii(static_cast<uint8_t>(*p))) ++p;
    return p;
}
}  // namespace


void Parser::advance(ParserSink& sink, std::string_view bytes) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        if (state_ == State::Ground) {
            p = ground(sink, p, end);
        } else {
            sequence_byte(sink, static_cast<uint8_t>(*p++));
        }
    }
}

using utf8_block::decode_whole_character;

// Ground: text and controls. Returns where it stopped: at the end, or after an ESC.
const char* Parser::ground(ParserSink& sink, const char* p, const char* end) {
    while (p < end) {
        if (utf8_need_ == 0) {
            const char* run = p;
            p = skip_printable_ascii(p, end);
            if (p != end && static_cast<uint8_t>(*p) >= 0xC2) {
                if (p - run > max_ascii_lead_in) {
                    // Long ASCII goes by `print_run` even when other text follows.
                    sink.print_run({run, static_cast<size_t>(p - run)});
                    run = p;
                }
                if (const char* next = text_run(sink, run, p, end)) {
                    p = next;
                    continue;
                }
            }
            if (p != run) sink.print_run({run, static_cast<size_t>(p - run)});
            if (p == end) break;
        }
        auto b = static_cast<uint8_t>(*p);
        if (utf8_need_ != 0) {
            if (b >= utf8_lower_ && b <= utf8_upper_) {
                ++p;
                utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
                utf8_lower_ = 0x80;
                utf8_upper_ = 0xBF;
                if (--utf8_need_ == 0) sink.print(utf8_cp_);
                continue;
            }
            // The character was cut off: its bytes so far are one maximal invalid subpart,
            // and this byte is looked at again on its own.
            utf8_abandon(sink);
            continue;
        }
        ++p;
        if (b == ESC) {
            if (const char* next = control_sequence(sink, p, end)) {
                p = next;
                continue;
            }
            enter_escape(false);
            return p;
        }
        if (is_c0(b)) {
            sink.execute(b);
        } else if (b == 0x7F) {
            sink.print(b);
        } else {
            utf8_byte(sink, b);
        }
    }
    return p;
}

namespace {
// What a byte says as the first of a character in text, for a four-byte load `w` that starts
// with it: its length (0: it cannot start one here), which bits of `w` are the top bits of its
// continuation bytes and what they must be (a byte that cannot start a character asks for a bit
// outside the mask, so the test fails), the range of the byte after it as a start and a span
// (which shuts out overlong forms, surrogates and code points above U+10FFFF; any byte for
// ASCII), the bits of its own that the code point keeps, how far the bits gathered from all four
// bytes shift down to the code point, and all ones for ASCII (which counts a stretch of ASCII).
struct alignas(16) Lead {
    uint32_t mask = 0, bits = 1;
    uint8_t len = 0;
    uint8_t low = 0x80, span = 0x3F;
    uint8_t keep = 0;
    uint8_t shift = 0;
    uint8_t ascii = 0;
};
constexpr std::array<Lead, 256> leads = [] {
    std::array<Lead, 256> t{};
    for (int b = 0x20; b < 0x7F; ++b) t[b] = {0, 0, 1, 0x00, 0xFF, 0x7F, 18, 0xFF};
    for (int b = 0xC2; b <= 0xDF; ++b) t[b] = {0xC000, 0x8000, 2, 0x80, 0x3F, 0x1F, 12, 0};
    for (int b = 0xE0; b <= 0xEF; ++b) t[b] = {0xC0C000, 0x808000, 3, 0x80, 0x3F, 0x0F, 6, 0};
    t[0xE0].low = 0xA0, t[0xE0].span = 0x1F;
    t[0xED].span = 0x1F;
    for (int b = 0xF0; b <= 0xF4; ++b) t[b] = {0xC0C0C000, 0x80808000, 4, 0x80, 0x3F, 0x07, 0, 0};
    t[0xF0].low = 0x90, t[0xF0].span = 0x2F;
    t[0xF4].span = 0x0F;
    return t;
}();
}  // namespace

namespace {
// Text that holds characters beyond ASCII: the printable ASCII at [run, p), then whole, valid
// UTF-8 characters and printable ASCII from `p` on, decoded into one `print_chars` call per
// buffer, and on over CR LF into the lines after. Null when the character at `p` is not whole
// and valid, which the byte-at-a-time decoder then handles; else where the text stopped.
template <class Blocks>
[[gnu::always_inline]] inline const char* decode_text(ParserSink& sink, const char* run, const char* p, const char* end) {
    auto s = reinterpret_cast<const uint8_t*>(p);
    auto e = reinterpret_cast<const uint8_t*>(end);
    char32_t cp;
    size_t len;
    if (!decode_whole_character(s, e, cp, len)) return nullptr;
    constexpr size_t room = 256;
    char32_t chars[room];
    size_t n = 0;
    // The bytes the characters in `chars` were decoded from start here.
    const uint8_t* from = nullptr;
    auto utf8 = [&](const uint8_t* to) {
        return std::string_view(reinterpret_cast<const char*>(from), static_cast<size_t>(to - from));
    };
    // A long stretch of ASCII is left to `print_run`: past this many, the text stops where the
    // stretch began.
    constexpr size_t long_ascii = utf8_block::long_ascii;
    unsigned ascii = 0;
    // Fills the buffer with the ASCII at [ascii_from, at) and the character `cp` at `at`.
    auto start = [&](const char* ascii_from, const char* at) {
        // At most `max_ascii_lead_in` bytes of ASCII, so they and `cp` fit.
        n = 0;
        for (const char* a = ascii_from; a != at; ++a) chars[n++] = static_cast<unsigned char>(*a);
        chars[n++] = cp;
        s = reinterpret_cast<const uint8_t*>(at) + len;
        from = reinterpret_cast<const uint8_t*>(ascii_from);
        ascii = 0;
    };
    start(run, p);
    for (;;) {
        // A block of bytes is decoded at once where the block decoder can, else four bytes are
        // loaded at once while four remain; the last few go one by one. Each character is
        // checked and decoded without branching on its length: scripts mix.
        size_t k = n;
        const uint8_t* t = s;
        // Each character takes at least one byte, so stopping `room - n` bytes on keeps the
        // buffer from overflowing, and stopping three bytes before the end keeps the loads in.
        const uint8_t* const stop = e - t >= 4 ? t + std::min<size_t>(static_cast<size_t>(e - 3 - t), room - n) : t;
        bool invalid = false;  // or not text
        while (t < stop) {
            // A block at a time while it lies before the last three bytes of the input
            // (left to the last loop of this function) and their characters fit in the buffer.
            // The block decoder takes exactly the characters this loop would, so the calls the
            // sink gets do not change; when it cannot go on, this loop takes one character.
            if (Blocks::bytes != 0 && e - t >= static_cast<ptrdiff_t>(Blocks::bytes + 3) && room - k >= Blocks::bytes) {
                const utf8_block::Decoded d = Blocks::decode(t, chars + k, ascii);
                t += d.bytes;
                k += d.chars;
                if (d.blocked) {
                    invalid = true;
                    break;
                }
                if (d.bytes != 0) continue;
            }
            uint32_t w;
            std::memcpy(&w, t, 4);
            const Lead& lead = leads[w & 0xFF];
            const uint32_t second = w >> 8 & 0xFF;
            const bool ok = ((w & lead.mask) == lead.bits) & (static_cast<uint8_t>(second - lead.low) <= lead.span);
            if (!ok) {
                invalid = true;
                break;
            }
            const uint32_t whole = (w & lead.keep) << 18 | (w >> 8 & 0x3F) << 12 | (w >> 16 & 0x3F) << 6 | (w >> 24 & 0x3F);
            chars[k++] = whole >> lead.shift;
            t += lead.len;
            ascii = (ascii + 1) & lead.ascii;
            if (ascii == long_ascii) [[unlikely]] {
                if (k >= long_ascii) {
                    // The whole stretch is in the buffer: the caller prints it.
                    k -= long_ascii;
                    t -= long_ascii;
                }
                sink.print_chars({chars, k}, utf8(t));
                return reinterpret_cast<const char*>(t);
            }
        }
        s = t;
        n = k;
        if (invalid) {
            // The loop below would stop at once: what stopped this one stops it too.
            sink.print_chars({chars, n}, utf8(s));
            if (e - s >= 2 && s[0] == '\r' && s[1] == '\n') {
                // A line ends. When the next one starts the way that brings `ground` back here
                // (some ASCII, then a whole character beyond it), it is taken on at once, with
                // the calls `ground` would make; otherwise `ground` goes on from its start.
                sink.execute('\r');
                sink.execute('\n');
                const char* line = reinterpret_cast<const char*>(s + 2);
                const char* at = skip_printable_ascii(line, end);
                if (at - line <= max_ascii_lead_in && at != end && static_cast<uint8_t>(*at) >= 0xC2 &&
                    decode_whole_character(reinterpret_cast<const uint8_t*>(at), e, cp, len)) {
                    start(line, at);
                    continue;
                }
                return line;
            }
            return reinterpret_cast<const char*>(s);
        }
        if (n == room) {
            sink.print_chars({chars, n}, utf8(s));
            from = s;
            n = 0;
        } else if (e - s < 4) {
            break;
        }
    }
    while (s != e && n < room) {
        if (*s >= 0x20 && *s < 0x7F) {
            chars[n++] = *s++;
        } else if (*s >= 0xC2 && decode_whole_character(s, e, cp, len)) {
            chars[n++] = cp;
            s += len;
        } else {
            break;
        }
    }
    sink.print_chars({chars, n}, utf8(s));
    return reinterpret_cast<const char*>(s);
}

// The block decoders `decode_text` can use: none, SSE2, SSSE3 or AVX2, and the bytes each takes.
struct NoBlocks {
    static constexpr size_t bytes = 0;
    static utf8_block::Decoded decode(const uint8_t*, char32_t*, unsigned&) { return {}; }
};
#ifdef __SSE2__
struct Sse2Blocks {
    static constexpr size_t bytes = utf8_block::block_bytes;
    [[gnu::always_inline]] static utf8_block::Decoded decode(const uint8_t* s, char32_t* out, unsigned& ascii) {
        return utf8_block::decode_sse2(s, out, ascii);
    }
};
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
struct Ssse3Blocks {
    static constexpr size_t bytes = utf8_block::block_bytes;
    [[gnu::target("ssse3")]] static utf8_block::Decoded decode(const uint8_t* s, char32_t* out, unsigned& ascii) {
        return utf8_block::decode_ssse3(s, out, ascii);
    }
};
struct Avx2Blocks {
    static constexpr size_t bytes = utf8_block::wide_block_bytes;
    [[gnu::target("avx2")]] static utf8_block::Decoded decode(const uint8_t* s, char32_t* out, unsigned& ascii) {
        return utf8_block::decode_avx2(s, out, ascii);
    }
};
// Each whole loop is built for its instruction set so that the block decoder is inlined into it;
// only code inlined here gets SSSE3 or AVX2 instructions, never a shared function.
[[gnu::target("ssse3"), gnu::flatten]] const char* decode_text_ssse3(ParserSink& sink, const char* run, const char* p,
                                                                    const char* end) {
    return decode_text<Ssse3Blocks>(sink, run, p, end);
}
[[gnu::target("avx2"), gnu::flatten]] const char* decode_text_avx2(ParserSink& sink, const char* run, const char* p,
                                                                  const char* end) {
    return decode_text<Avx2Blocks>(sink, run, p, end);
}
#endif
}  // namespace

// Text that holds characters beyond ASCII (see `decode_text`), decoded with the block decoder
// chosen for the parser (the fastest this processor has).
const char* Parser::text_run(ParserSink& sink, const char* run, const char* p, const char* end) {
    switch (utf8_block::parser_decoder) {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
    case utf8_block::Decoder::avx2:
        return decode_text_avx2(sink, run, p, end);
    case utf8_block::Decoder::ssse3:
        return decode_text_ssse3(sink, run, p, end);
#endif
#ifdef __SSE2__
    case utf8_block::Decoder::sse2:
        return decode_text<Sse2Blocks>(sink, run, p, end);
#endif
    default:
        return decode_text<NoBlocks>(sink, run, p, end);
    }
}

// The intermediates and final byte of a control sequence whose parameters are in `params_`.
[[gnu::always_inline]] inline const char* Parser::control_sequence_end(ParserSink& sink, const uint8_t* q,
                                                                      const uint8_t* e) {
    for (; q < e && *q >= 0x20 && *q <= 0x2F; ++q) {
        if (intermediate_count_ == max_intermediates) return nullptr;
        intermediates_[intermediate_count_++] = *q;
    }
    if (q == e || *q < 0x40 || *q > 0x7E) return nullptr;
    sink.csi_dispatch(params_, intermediates(), false, static_cast<char>(*q));
    return reinterpret_cast<const char*>(q + 1);
}

// `control_sequence_end` for values that are each a parameter of its own, `count` of them in
// `params_.single_values()`: a rendition goes to `select_graphic_rendition` without the list.
[[gnu::always_inline]] inline const char* Parser::single_values_end(ParserSink& sink, const uint8_t* q,
                                                                   const uint8_t* e, size_t count) {
    if (q != e && *q == 'm' && intermediate_count_ == 0) {
        sink.select_graphic_rendition({params_.single_values(), count});
        return reinterpret_cast<const char*>(q + 1);
    }
    params_.set_single(count);
    return control_sequence_end(sink, q, e);
}

// The common control sequence, whole in the input after its ESC: "[", an optional private
// marker, digits with ";" and ":", at most two intermediates, and the final byte. Dispatched
// in one tight loop; anything else (a sequence cut by the end of the input, a control inside,
// too many values) returns null and goes through the state machine from the ESC instead.
[[gnu::always_inline]] inline const char* Parser::control_sequence(ParserSink& sink, const char* p, const char* end) {
    if (p == end || *p != '[') return nullptr;
    auto q = reinterpret_cast<const uint8_t*>(p + 1);
    auto e = reinterpret_cast<const uint8_t*>(end);
    intermediate_count_ = 0;
    if (q < e && *q >= 0x3C && *q <= 0x3F) intermediates_[intermediate_count_++] = *q++;
    // Values separated by ";", each a parameter of its own (the common form), go straight into
    // the list; a ":" hands the whole list to `sub_parameters`.
    uint16_t* const values = params_.single_values();
    size_t count = 0;
    const uint8_t* const first = q;
#ifdef __SSE2__
    if (e - q >= 16) {
        // Where the parameter bytes (digits, ";" and ":") end, sixteen bytes at a time: within
        // them the values are read without checking for the end of the input.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const int in_params =
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8(';' + 1))));
        const int colons = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
        const int stop = __builtin_ctz(static_cast<unsigned>(~in_params));  // 16 when all are
        if (stop < 16 && (colons & ((1 << stop) - 1)) == 0) {
            const uint8_t* const params_end = q + stop;
            if (q != params_end) {
                for (;;) {
                    uint64_t value = 0;  // at most 15 digits: no overflow
                    uint32_t digit;
                    while ((digit = static_cast<uint32_t>(*q) - '0') < 10) {
                        value = value * 10 + digit;
                        ++q;
                    }
                    if (count == Params::max_values) return nullptr;
                    values[count++] = static_cast<uint16_t>(std::min<uint64_t>(value, 65535));
                    if (q == params_end) break;
                    ++q;  // ";"
                }
            }
            // `q` is inside the sixteen bytes, so it needs no check against the end; a final
            // byte straight after the values (the common case) skips the intermediates loop.
            const uint8_t final = *q;
            if (final == 'm' && intermediate_count_ == 0) {
                sink.select_graphic_rendition({values, count});
                return reinterpret_cast<const char*>(q + 1);
            }
            if (final >= 0x40 && final <= 0x7E) {
                params_.set_single(count);
                sink.csi_dispatch(params_, intermediates(), false, static_cast<char>(final));
                return reinterpret_cast<const char*>(q + 1);
            }
            return single_values_end(sink, q, e, count);
        }
    }
#endif
    for (;;) {
        uint32_t value = 0;
        uint32_t digit;
        while (q < e && (digit = static_cast<uint32_t>(*q) - '0') < 10) {
            value = std::min<uint32_t>(value * 10 + digit, 65535);
            ++q;
        }
        if (q == e) return nullptr;
        if (*q == ':') return sub_parameters(sink, first, e);
        if (*q != ';') {
            // A parameter byte anywhere means at least one parameter, even an empty one.
            if (q != first) {
                if (count == Params::max_values) return nullptr;
                values[count++] = static_cast<uint16_t>(value);
            }
            break;
        }
        if (count == Params::max_values) return nullptr;
        values[count++] = static_cast<uint16_t>(value);
        ++q;
    }
    return single_values_end(sink, q, e, count);
}

// `control_sequence` for a list with sub-parameters, from its first parameter byte.
const char* Parser::sub_parameters(ParserSink& sink, const uint8_t* q, const uint8_t* e) {
    params_.clear();
    uint32_t value = 0;
    bool started = false, sub = false;
    for (; q < e; ++q) {
        const uint8_t c = *q;
        if (static_cast<uint8_t>(c - '0') < 10) {
            value = std::min<uint32_t>(value * 10 + (c - '0'), 65535);
            started = true;
        } else if (c == ';' || c == ':') {
            if (!(sub ? params_.push_sub(uint16_t(value)) : params_.push_group(uint16_t(value))))
                return nullptr;
            value = 0;
            sub = c == ':';
            started = true;
        } else {
            break;
        }
    }
    if (started && !(sub ? params_.push_sub(uint16_t(value)) : params_.push_group(uint16_t(value))))
        return nullptr;
    return control_sequence_end(sink, q, e);
}

// A byte 0x80 to 0xFF that starts a character (or fails to).
void Parser::utf8_byte(ParserSink& sink, uint8_t b) {
    utf8_lower_ = 0x80;
    utf8_upper_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        utf8_need_ = 1;
        utf8_cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        utf8_need_ = 2;
        utf8_cp_ = b & 0x0F;
        if (b == 0xE0) utf8_lower_ = 0xA0;       // shorter forms are overlong
        else if (b == 0xED) utf8_upper_ = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        utf8_need_ = 3;
        utf8_cp_ = b & 0x07;
        if (b == 0xF0) utf8_lower_ = 0x90;       // overlong
        else if (b == 0xF4) utf8_upper_ = 0x8F;  // above U+10FFFF
    } else {
        sink.print(replacement);
    }
}

void Parser::utf8_abandon(ParserSink& sink) {
    utf8_need_ = 0;
    utf8_lower_ = 0x80;
    utf8_upper_ = 0xBF;
    sink.print(replacement);
}

void Parser::enter_escape(bool after_string) {
    state_ = State::Escape;
    string_ended_by_esc_ = after_string;
    intermediate_count_ = 0;
    ignoring_ = false;
    params_.clear();
    param_value_ = 0;
    param_started_ = false;
    param_is_sub_ = false;
}

void Parser::collect(uint8_t b) {
    if (intermediate_count_ < max_intermediates) intermediates_[intermediate_count_++] = b;
    else ignoring_ = true;
}

void Parser::param_byte(uint8_t b) {
    param_started_ = true;
    if (b >= '0' && b <= '9') {
        param_value_ = std::min<uint32_t>(param_value_ * 10 + (b - '0'), 65535);
        return;
    }
    // ";" starts the next parameter, ":" a sub-parameter of the current one.
    bool ok = param_is_sub_ ? params_.push_sub(static_cast<uint16_t>(param_value_))
                            : params_.push_group(static_cast<uint16_t>(param_value_));
    if (!ok) ignoring_ = true;
    param_value_ = 0;
    param_is_sub_ = b == ':';
}

void Parser::finish_params() {
    if (!param_started_) return;
    bool ok = param_is_sub_ ? params_.push_sub(static_cast<uint16_t>(param_value_))
                            : params_.push_group(static_cast<uint16_t>(param_value_));
    if (!ok) ignoring_ = true;
    param_started_ = false;
}

// Ends an OSC or control string that an ESC, BEL, CAN or SUB interrupted.
void Parser::end_string(ParserSink& sink) {
    if (state_ == State::OscString) osc_dispatch(sink, false);
    else if (state_ == State::DcsPassthrough) sink.unhook();
}

void Parser::sequence_byte(ParserSink& sink, uint8_t b) {
    const bool in_string = state_ == State::OscString || state_ == State::DcsPassthrough ||
                           state_ == State::DcsIgnore || state_ == State::SosPmApcString;
    const bool in_dcs = state_ >= State::DcsEntry && state_ <= State::DcsIgnore;

    if (b == CAN || b == SUB) {
        // Abandons whatever was being collected; an OSC string is not dispatched.
        if (state_ == State::DcsPassthrough) sink.unhook();
        sink.execute(b);
        state_ = State::Ground;
        return;
    }
    if (b == ESC) {
        if (in_string) end_string(sink);
        enter_escape(in_string || in_dcs);
        return;
    }
    if (b == BEL && (in_string || in_dcs)) {
        // The stream filter ends every string at BEL; ending it here too keeps the two in step.
        if (state_ == State::OscString) osc_dispatch(sink, true);
        else if (state_ == State::DcsPassthrough) sink.unhook();
        state_ = State::Ground;
        return;
    }

    switch (state_) {
    case State::Ground:
        break;
    case State::Escape: {
        const bool after_string = string_ended_by_esc_;
        string_ended_by_esc_ = false;
        if (is_c0(b)) {
            sink.execute(b);
        } else if (b >= 0x20 && b <= 0x2F) {
            collect(b);
            state_ = State::EscapeIntermediate;
        } else if (b == '[') {
            state_ = State::CsiEntry;
        } else if (b == ']') {
            osc_len_ = 0;
            osc_separators_ = 0;
            state_ = State::OscString;
        } else if (b == 'P') {
            state_ = State::DcsEntry;
        } else if (b == 'X' || b == '^' || b == '_') {
            state_ = State::SosPmApcString;
        } else if (b == '\\' && after_string) {
            // The rest of the terminator of the string just ended: consumed, not dispatched.
            state_ = State::Ground;
        } else if (b >= 0x30 && b <= 0x7E) {
            sink.esc_dispatch(intermediates(), ignoring_, b);
            state_ = State::Ground;
        }
        break;
    }
    case State::EscapeIntermediate:
        if (is_c0(b)) {
            sink.execute(b);
        } else if (b >= 0x20 && b <= 0x2F) {
            collect(b);
        } else if (b >= 0x30 && b <= 0x7E) {
            sink.esc_dispatch(intermediates(), ignoring_, b);
            state_ = State::Ground;
        }
        break;
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
    case State::CsiIgnore:
        if (is_c0(b)) sink.execute(b);
        else csi_or_dcs_header(sink, b, false);
        break;
    case State::DcsEntry:
    case State::DcsParam:
    case State::DcsIntermediate:
        if (!is_c0(b)) csi_or_dcs_header(sink, b, true);
        break;
    case State::DcsPassthrough:
        if (b != 0x7F) sink.put(b);
        break;
    case State::OscString:
        if (!is_c0(b)) osc_byte(b);
        break;
    case State::DcsIgnore:
    case State::SosPmApcString:
        break;
    }
}

// The header of a control sequence or device control string, up to its final byte. The
// states of the two run in parallel: Entry, Param, Intermediate and Ignore.
void Parser::csi_or_dcs_header(ParserSink& sink, uint8_t b, bool dcs) {
    if (b >= 0x7F) return;
    const auto entry = dcs ? State::DcsEntry : State::CsiEntry;
    const auto param = dcs ? State::DcsParam : State::CsiParam;
    const auto inter = dcs ? State::DcsIntermediate : State::CsiIntermediate;
    const auto ignore = dcs ? State::DcsIgnore : State::CsiIgnore;

    if (state_ == State::CsiIgnore) {
        if (b >= 0x40) state_ = State::Ground;
        return;
    }
    if (b >= 0x40) {
        finish_params();
        if (dcs) {
            sink.hook(params_, intermediates(), ignoring_, static_cast<char>(b));
            state_ = State::DcsPassthrough;
        } else {
            sink.csi_dispatch(params_, intermediates(), ignoring_, static_cast<char>(b));
            state_ = State::Ground;
        }
        return;
    }
    if (b <= 0x2F) {
        collect(b);
        state_ = inter;
        return;
    }
    // 0x30 to 0x3F: parameter bytes, or a private marker at the very start.
    if (state_ == inter) {
        state_ = ignore;
    } else if (b <= 0x3B) {
        param_byte(b);
        state_ = param;
    } else if (state_ == entry) {
        collect(b);
        state_ = param;
    } else {
        state_ = ignore;
    }
}

void Parser::osc_byte(uint8_t b) {
    if (osc_len_ == max_osc_bytes) return;
    // The last part keeps the rest of the string, separators included.
    if (b == ';' && osc_separators_ < max_osc_parts - 1) osc_ends_[osc_separators_++] = osc_len_;
    osc_[osc_len_++] = static_cast<char>(b);
}

void Parser::osc_dispatch(ParserSink& sink, bool bell_terminated) {
    std::array<std::string_view, max_osc_parts> parts;
    size_t start = 0;
    for (size_t i = 0; i < osc_separators_; ++i) {
        parts[i] = std::string_view(osc_.data() + start, osc_ends_[i] - start);
        start = osc_ends_[i] + 1;
    }
    parts[osc_separators_] = std::string_view(osc_.data() + start, osc_len_ - start);
    sink.osc_dispatch(std::span<const std::string_view>(parts.data(), osc_separators_ + 1),
                      bell_terminated);
}

}  // namespace tarnwick::vt100
