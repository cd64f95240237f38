// Writing code points as UTF-8 in the hot loops of printing and of the scrollback.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace tarnwick::vt100 {

// The UTF-8 form of the code points below U+10000 that share all but their last six bits: the
// bytes with those six bits zero, what moves the six bits to their byte (a multiplier, which is
// cheaper than a shift by a variable), and the length.
struct Utf8Prefix {
    uint32_t bytes;
    uint32_t scale : 24;
    uint32_t len : 8;
};
inline constexpr std::array<Utf8Prefix, 1024> utf8_prefixes = [] {
    std::array<Utf8Prefix, 1024> t{};
    for (uint32_t i = 0; i < 1024; ++i) {
        if (i < 2) t[i] = {i << 6, 1, 1};
        else if (i < 32) t[i] = {(0xC0 | i) | 0x80u << 8, 1u << 8, 2};
        else t[i] = {(0xE0 | i >> 6) | (0x80 | (i & 0x3F)) << 8 | 0x80u << 16, 1u << 16, 3};
    }
    return t;
}();

// One code point as UTF-8, from a table rather than branching on the length: text mixes scripts,
// so a branch on the length is mispredicted often. Writes four bytes whatever the length; the
// caller's buffer has the room.
[[gnu::always_inline]] inline uint8_t* put_utf8(uint8_t* p, char32_t cp) {
    const uint32_t c = cp;
    if (c >= 0x10000) [[unlikely]] {  // emoji and rarer scripts
        const uint32_t word = (0xF0 | (c >> 18 & 0x07)) | (0x80 | (c >> 12 & 0x3F)) << 8 | (0x80 | (c >> 6 & 0x3F)) << 16 |
                              (0x80 | (c & 0x3F)) << 24;
        std::memcpy(p, &word, 4);
        return p + 4;
    }
    const Utf8Prefix e = utf8_prefixes[c >> 6];
    const uint32_t word = e.bytes | (c & 0x3F) * e.scale;
    std::memcpy(p, &word, 4);
    return p + e.len;
}

}  // namespace tarnwick::vt100
