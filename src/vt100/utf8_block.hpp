// Decoding text in ground sixteen bytes at a time: the parser's fast path for runs of characters
// beyond ASCII. A block decoder takes the longest stretch of whole characters (printable ASCII
// and valid UTF-8 of two to four bytes) at the start of sixteen bytes and stops at anything else
// (a control, an invalid byte, a character cut off by the end of the block), which the parser's
// character-at-a-time path then handles. The SSE2 and SSSE3 decoders and the plain one give the
// same result for every input; the plain one is the reference the tests compare against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace tarnwick::vt100::utf8_block {

constexpr size_t block_bytes = 16;
// The AVX2 decoder's blocks.
constexpr size_t wide_block_bytes = 32;
// The parser leaves a stretch of this many ASCII characters in a row to its ASCII path, so a
// block that would complete one decodes nothing and leaves the stretch to the caller.
constexpr unsigned long_ascii = 64;

// A whole, valid UTF-8 character of two to four bytes at `s`, decoded in one go; false when it
// is invalid or not all there before `end`.
[[gnu::always_inline]] inline bool decode_whole_character(const uint8_t* s, const uint8_t* end, char32_t& cp,
                                                          size_t& len) {
    const uint8_t lead = s[0];
    auto cont = [](uint8_t b) { return (b & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (end - s < 2 || !cont(s[1])) return false;
        cp = (char32_t(lead & 0x1F) << 6) | (s[1] & 0x3F);
        len = 2;
        return true;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (end - s < 3 || !cont(s[1]) || !cont(s[2])) return false;
        if ((lead == 0xE0 && s[1] < 0xA0) || (lead == 0xED && s[1] > 0x9F)) return false;
        cp = (char32_t(lead & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        len = 3;
        return true;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (end - s < 4 || !cont(s[1]) || !cont(s[2]) || !cont(s[3])) return false;
        if ((lead == 0xF0 && s[1] < 0x90) || (lead == 0xF4 && s[1] > 0x8F)) return false;
        cp = (char32_t(lead & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) |
             (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
        len = 4;
        return true;
    }
    return false;
}

struct Decoded {
    size_t bytes = 0;  // taken from the block
    size_t chars = 0;  // written out
    // The character after what was taken is not text, or invalid on the evidence of the block's
    // own bytes (one cut off by the block's end is neither).
    bool blocked = false;
};

// Decodes the whole characters at the start of the `bytes` bytes at `s` (sixteen, or
// `wide_block_bytes`) into `out` (room for as many). `ascii` is the number of ASCII characters in
// a row just before `s`, and is updated to the number in a row at the end of what was taken;
// when the stretch would reach `long_ascii` inside the block, nothing is taken and `ascii` is
// left as it was.
inline Decoded decode_plain(const uint8_t* s, char32_t* out, unsigned& ascii, size_t bytes = block_bytes) {
    const uint8_t* const end = s + bytes;
    Decoded d;
    unsigned run = ascii;
    while (d.bytes < bytes) {
        const uint8_t* at = s + d.bytes;
        char32_t cp;
        size_t len;
        if (*at >= 0x20 && *at < 0x7F) {
            if (++run == long_ascii) return {};
            cp = *at;
            len = 1;
        } else if (decode_whole_character(at, end, cp, len)) {
            run = 0;
        } else {
            // Blocked unless the character could be whole and valid with the block's end moved
            // on: its missing bytes taken as continuation bytes, low or high ones (the byte after
            // E0 and F0 must be high, after ED and F4 low).
            d.blocked = true;
            for (uint8_t filler : {uint8_t{0x80}, uint8_t{0xA0}}) {
                uint8_t whole[4] = {filler, filler, filler, filler};
                for (size_t i = 0; at + i < end && i < 4; ++i) whole[i] = at[i];
                if (end - at < 4 && decode_whole_character(whole, whole + 4, cp, len) && at + len > end)
                    d.blocked = false;
            }
            break;
        }
        out[d.chars++] = cp;
        d.bytes += len;
    }
    ascii = run;
    return d;
}

#ifdef __SSE2__
// What the SSE2 and SSSE3 decoders share: the stretch of whole characters at the start of the
// sixteen bytes at `s`, and for each byte position the code point of a character ending there
// (low byte, high byte and the top bits above 16 in three vectors), with a bit set in `ends` for
// each position that does end a character of the stretch.
struct Block {
    Decoded d;
    uint32_t ends = 0;  // none when nothing was taken
    bool four = false;  // the block holds a four-byte lead: `top` may be other than zero
    __m128i low, high, top;
};

// `decode_plain` for all sixteen bytes at once, up to the copying out: each byte is classed by a
// few compares, the classes become bit masks, and the masks say where the valid stretch ends and
// which bytes end a character. Each byte position gets the code point of a character ending
// there, worked out from it and the three bytes before it.
[[gnu::always_inline]] inline Block analyse(const uint8_t* s, unsigned& ascii) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    auto below = [&v](int byte) { return _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(byte))); };
    auto bits = [](__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); };
    // Signed compares: bytes from 0x80 up are negative, so "below 0xC0" is 0x80 to 0xBF.
    const __m128i cont_v = below(0xC0);
    const uint32_t cont = bits(cont_v);
    const uint32_t to_c1 = bits(below(0xC2));
    const uint32_t to_df = bits(below(0xE0));
    const uint32_t to_ef = bits(below(0xF0));
    const uint32_t to_f4 = bits(below(0xF5));
    const uint32_t not_text = bits(_mm_or_si128(below(0x20), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
    const uint32_t lead = to_f4 & ~to_c1;
    const uint32_t lead34 = to_f4 & ~to_df;
    const uint32_t lead4 = to_f4 & ~to_ef;
    // Where continuation bytes must be; bits from 16 up belong to a character the block cuts off.
    const uint32_t wanted = lead << 1 | lead34 << 2 | lead4 << 3;
    // The byte after E0 (overlong), ED (surrogates), F0 (overlong) and F4 (above U+10FFFF) has a
    // narrower range than other continuation bytes.
    const __m128i before = _mm_slli_si128(v, 1);
    auto after = [&before](int byte) { return _mm_cmpeq_epi8(before, _mm_set1_epi8(static_cast<char>(byte))); };
    const __m128i to_9f = below(0xA0), to_8f = below(0x90);
    const __m128i narrow = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(after(0xE0), to_9f), _mm_andnot_si128(to_9f, after(0xED))),
        _mm_or_si128(_mm_and_si128(after(0xF0), to_8f), _mm_andnot_si128(to_8f, after(0xF4))));
    // Trouble: a continuation byte missing or out of place, a byte that is neither text nor a
    // lead nor a continuation, a second byte out of its range.
    const uint32_t trouble = (wanted ^ cont) | (not_text & ~(cont | lead)) | bits(narrow);
    // The stretch ends at the first trouble, or at the start of the character it falls in.
    const uint32_t first = static_cast<uint32_t>(__builtin_ctz(trouble | 0x10000));
    uint32_t stop = first;
    const uint32_t starts = ~cont & 0xFFFF;
    if (wanted >> first & 1) stop = 31 - static_cast<uint32_t>(__builtin_clz(starts & ((1u << first) - 1)));
    Block b;
    // A trouble inside the block makes the character at `stop` invalid or not text.
    b.d.blocked = first < block_bytes;
    if (stop == 0) return b;
    const uint32_t taken = (1u << stop) - 1;
    if (ascii + block_bytes >= long_ascii) [[unlikely]] {
        if (ascii + static_cast<uint32_t>(__builtin_ctz(not_text | (1u << stop))) >= long_ascii) {
            b.d.blocked = false;
            return b;
        }
    }
    // The ASCII in a row at the end of the stretch.
    const uint32_t inner = not_text & taken;
    ascii = inner != 0 ? stop - 32 + static_cast<uint32_t>(__builtin_clz(inner)) : ascii + stop;
    b.d.bytes = stop;
    // A byte ends a character when the next one starts another, or the stretch ends after it.
    b.ends = ((~cont >> 1) | (1u << (stop - 1))) & taken;

    // The code point of a character ending at each byte, low 16 bits and the 5 above them: its
    // own bits, 6 from the byte before, 4 + 2 from the one before that (the top bits of a
    // three-byte lead fall off the 16), and 3 from the lead of a four-byte character.
    const __m128i six = _mm_set1_epi8(0x3F);
    const __m128i cont1 = _mm_and_si128(cont_v, _mm_slli_si128(cont_v, 1));  // and the byte before
    const __m128i own = _mm_andnot_si128(_mm_and_si128(cont_v, _mm_set1_epi8(static_cast<char>(0xC0))), v);
    const __m128i prev1 = _mm_and_si128(cont_v, _mm_slli_si128(_mm_and_si128(v, six), 1));
    const __m128i prev2 = _mm_and_si128(cont1, _mm_slli_si128(v, 2));
    b.low = _mm_or_si128(own, _mm_slli_epi16(_mm_and_si128(prev1, _mm_set1_epi8(0x03)), 6));
    b.high = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(prev1, 2), _mm_set1_epi8(0x0F)),
                          _mm_slli_epi16(_mm_and_si128(prev2, _mm_set1_epi8(0x0F)), 4));
    b.top = _mm_setzero_si128();
    b.four = lead4 != 0;
    if (b.four) {
        const __m128i cont2 = _mm_and_si128(cont1, _mm_slli_si128(cont_v, 2));  // and two before
        b.top = _mm_and_si128(cont2, _mm_or_si128(_mm_slli_si128(_mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x03)), 2),
                                                  _mm_slli_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi8(0x07)), 2), 3)));
    }
    return b;
}

// The SSE2 decoder: SSE2 cannot gather bytes, so the code points of all sixteen positions are
// stored and those that end a character copied out one by one.
[[gnu::always_inline]] inline Decoded decode_sse2(const uint8_t* s, char32_t* out, unsigned& ascii) {
    Block b = analyse(s, ascii);
    if (b.ends == 0) return b.d;
    const __m128i zero = _mm_setzero_si128();
    const __m128i low16_a = _mm_unpacklo_epi8(b.low, b.high), low16_b = _mm_unpackhi_epi8(b.low, b.high);
    const __m128i top16_a = _mm_unpacklo_epi8(b.top, zero), top16_b = _mm_unpackhi_epi8(b.top, zero);
    alignas(16) char32_t all[block_bytes];
    _mm_store_si128(reinterpret_cast<__m128i*>(all), _mm_unpacklo_epi16(low16_a, top16_a));
    _mm_store_si128(reinterpret_cast<__m128i*>(all + 4), _mm_unpackhi_epi16(low16_a, top16_a));
    _mm_store_si128(reinterpret_cast<__m128i*>(all + 8), _mm_unpacklo_epi16(low16_b, top16_b));
    _mm_store_si128(reinterpret_cast<__m128i*>(all + 12), _mm_unpackhi_epi16(low16_b, top16_b));
    uint32_t ends = b.ends;
    size_t n = 0;
    do {
        out[n++] = all[__builtin_ctz(ends)];
        ends &= ends - 1;
    } while (ends != 0);
    b.d.chars = n;
    return b.d;
}

#if defined(__x86_64__) || defined(__i386__)
// For each set of eight byte positions, the positions in order followed by 0x80 (which a byte
// shuffle turns into zero), and how many there are.
struct Gather {
    uint64_t order;
    uint8_t count;
};
constexpr std::array<Gather, 256> gathers = [] {
    std::array<Gather, 256> t{};
    for (unsigned set = 0; set < 256; ++set) {
        uint64_t order = 0x8080808080808080u;
        uint8_t n = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (set >> i & 1) {
                order = (order & ~(uint64_t{0xFF} << (8 * n))) | uint64_t{i} << (8 * n);
                ++n;
            }
        t[set] = {order, n};
    }
    return t;
}();

// The SSSE3 decoder: a byte shuffle gathers the positions that end a character, eight at a
// time, so the copying out is a few stores whatever the number of characters. Writes sixteen
// characters' room at `out` even when it decodes fewer. Only for processors that have SSSE3
// (see `fastest`); it is not inlined into code built for plain SSE2.
[[gnu::target("ssse3")]] inline Decoded decode_ssse3(const uint8_t* s, char32_t* out, unsigned& ascii) {
    Block b = analyse(s, ascii);
    if (b.ends == 0) return b.d;
    const Gather& first = gathers[b.ends & 0xFF];
    const Gather& second = gathers[b.ends >> 8];
    // The second eight positions are 8 to 15: adding 8 to each byte keeps 0x80 negative.
    const __m128i order = _mm_set_epi64x(static_cast<long long>(second.order + 0x0808080808080808u),
                                         static_cast<long long>(first.order));
    const __m128i low = _mm_shuffle_epi8(b.low, order), high = _mm_shuffle_epi8(b.high, order);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low16_a = _mm_unpacklo_epi8(low, high), low16_b = _mm_unpackhi_epi8(low, high);
    __m128i top16_a = zero, top16_b = zero;
    if (b.four) {
        const __m128i top = _mm_shuffle_epi8(b.top, order);
        top16_a = _mm_unpacklo_epi8(top, zero);
        top16_b = _mm_unpackhi_epi8(top, zero);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low16_a, top16_a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(low16_a, top16_a));
    char32_t* const rest = out + first.count;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), _mm_unpacklo_epi16(low16_b, top16_b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest + 4), _mm_unpackhi_epi16(low16_b, top16_b));
    b.d.chars = first.count + second.count;
    return b.d;
}

// The AVX2 decoder: `decode_ssse3` for thirty-two bytes at once, which halves the fixed cost of a
// block on text of short lines. AVX2 shifts bytes only within each sixteen-byte half, so the
// bytes before each byte are brought in across the halves by `earlier`. Writes thirty-two
// characters' room at `out`. Only for processors that have AVX2 (see `fastest`).
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i earlier(__m256i v) {
    // Each byte gets the one N places before it, zero for the first N.
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 16 - N);
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i below256(__m256i v, int byte) {
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(byte)), v);
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i equal256(__m256i v, int byte) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(byte)));
}
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t bits256(__m256i m) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

[[gnu::target("avx2")]] inline Decoded decode_avx2(const uint8_t* s, char32_t* out, unsigned& ascii) {
    constexpr uint64_t all_bytes = (uint64_t{1} << wide_block_bytes) - 1;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    // The same classes and masks as `analyse`, as 64-bit masks.
    const __m256i cont_v = below256(v, 0xC0);
    const uint64_t cont = bits256(cont_v);
    const uint64_t to_c1 = bits256(below256(v, 0xC2));
    const uint64_t to_df = bits256(below256(v, 0xE0));
    const uint64_t to_ef = bits256(below256(v, 0xF0));
    const uint64_t to_f4 = bits256(below256(v, 0xF5));
    const uint64_t not_text = bits256(_mm256_or_si256(below256(v, 0x20), equal256(v, 0x7F)));
    const uint64_t lead = to_f4 & ~to_c1;
    const uint64_t lead34 = to_f4 & ~to_df;
    const uint64_t lead4 = to_f4 & ~to_ef;
    const uint64_t wanted = lead << 1 | lead34 << 2 | lead4 << 3;
    const __m256i before = earlier<1>(v);
    const __m256i to_9f = below256(v, 0xA0), to_8f = below256(v, 0x90);
    const __m256i narrow = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(equal256(before, 0xE0), to_9f), _mm256_andnot_si256(to_9f, equal256(before, 0xED))),
        _mm256_or_si256(_mm256_and_si256(equal256(before, 0xF0), to_8f), _mm256_andnot_si256(to_8f, equal256(before, 0xF4))));
    const uint64_t trouble = (wanted ^ cont) | (not_text & ~(cont | lead)) | bits256(narrow);
    const auto first = static_cast<uint32_t>(__builtin_ctzll(trouble | (uint64_t{1} << wide_block_bytes)));
    uint32_t stop = first;
    const uint64_t starts = ~cont & all_bytes;
    if (wanted >> first & 1) stop = 63 - static_cast<uint32_t>(__builtin_clzll(starts & ((uint64_t{1} << first) - 1)));
    const bool blocked = first < wide_block_bytes;
    if (stop == 0) return {0, 0, blocked};
    const uint64_t taken = (uint64_t{1} << stop) - 1;
    if (ascii + wide_block_bytes >= long_ascii) [[unlikely]] {
        if (ascii + static_cast<uint32_t>(__builtin_ctzll(not_text | (uint64_t{1} << stop))) >= long_ascii) return {};
    }
    const uint64_t inner = not_text & taken;
    ascii = inner != 0 ? stop - 64 + static_cast<uint32_t>(__builtin_clzll(inner)) : ascii + stop;
    const uint64_t ends = ((~cont >> 1) | (uint64_t{1} << (stop - 1))) & taken;

    const __m256i six = _mm256_set1_epi8(0x3F);
    const __m256i cont1 = _mm256_and_si256(cont_v, earlier<1>(cont_v));
    const __m256i own = _mm256_andnot_si256(_mm256_and_si256(cont_v, _mm256_set1_epi8(static_cast<char>(0xC0))), v);
    const __m256i prev1 = _mm256_and_si256(cont_v, earlier<1>(_mm256_and_si256(v, six)));
    const __m256i prev2 = _mm256_and_si256(cont1, earlier<2>(v));
    const __m256i low_byte = _mm256_or_si256(own, _mm256_slli_epi16(_mm256_and_si256(prev1, _mm256_set1_epi8(0x03)), 6));
    const __m256i high_byte = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(prev1, 2), _mm256_set1_epi8(0x0F)),
                                              _mm256_slli_epi16(_mm256_and_si256(prev2, _mm256_set1_epi8(0x0F)), 4));

    // Gathering: within each half, its first eight positions then its second eight.
    const Gather& g0 = gathers[ends & 0xFF];
    const Gather& g1 = gathers[ends >> 8 & 0xFF];
    const Gather& g2 = gathers[ends >> 16 & 0xFF];
    const Gather& g3 = gathers[ends >> 24 & 0xFF];
    constexpr uint64_t eight = 0x0808080808080808u;
    const __m256i order = _mm256_set_epi64x(static_cast<long long>(g3.order + eight), static_cast<long long>(g2.order),
                                            static_cast<long long>(g1.order + eight), static_cast<long long>(g0.order));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_shuffle_epi8(low_byte, order), high = _mm256_shuffle_epi8(high_byte, order);
    // 16-bit values: groups 0 and 2 in `a`, 1 and 3 in `b`.
    const __m256i a = _mm256_unpacklo_epi8(low, high), b = _mm256_unpackhi_epi8(low, high);
    __m256i top_a = zero, top_b = zero;
    if (lead4 != 0) {
        const __m256i cont2 = _mm256_and_si256(cont1, earlier<2>(cont_v));
        const __m256i top_byte = _mm256_and_si256(
            cont2, _mm256_or_si256(earlier<2>(_mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x03))),
                                   earlier<3>(_mm256_slli_epi16(_mm256_and_si256(v, _mm256_set1_epi8(0x07)), 2))));
        const __m256i top = _mm256_shuffle_epi8(top_byte, order);
        top_a = _mm256_unpacklo_epi8(top, zero);
        top_b = _mm256_unpackhi_epi8(top, zero);
    }
    const __m256i a_lo = _mm256_unpacklo_epi16(a, top_a), a_hi = _mm256_unpackhi_epi16(a, top_a);
    const __m256i b_lo = _mm256_unpacklo_epi16(b, top_b), b_hi = _mm256_unpackhi_epi16(b, top_b);
    char32_t* at = out;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(a_lo, a_hi, 0x20));
    at += g0.count;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(b_lo, b_hi, 0x20));
    at += g1.count;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(a_lo, a_hi, 0x31));
    at += g2.count;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(b_lo, b_hi, 0x31));
    at += g3.count;
    return {stop, static_cast<size_t>(at - out), blocked};
}
#endif
#endif

// The block decoders, slowest first (`none`: the parser's four-bytes-at-a-time loop alone).
enum class Decoder : uint8_t { none, sse2, ssse3, avx2 };

// The fastest block decoder this build and processor have.
inline const Decoder fastest = [] {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Decoder::avx2;
    if (__builtin_cpu_supports("ssse3")) return Decoder::ssse3;
#endif
#ifdef __SSE2__
    return Decoder::sse2;
#else
    return Decoder::none;
#endif
}();

// The block decoder the parser uses: the fastest, unless a test picks a slower one to check the
// parser with each.
inline Decoder parser_decoder = fastest;

}  // namespace tarnwick::vt100::utf8_block
