/*
 * Converts between single bytes and Unicode characters for code page 437. Bytes below 0x80 map to
 * themselves and higher bytes index a 128-entry table, while a second path gives graphics for the
 * control bytes and 0x7F. Decoding to UTF-8 reads from a 256-entry cache of encoded forms that is
 * built on first use, and copies ASCII runs in bulk. Encoding looks characters up by binary search
 * in a sorted table of the 160 mapped characters above ASCII, and writes "?" for any it lacks.
 */
#include "stream/cp437.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnwick::stream {
namespace {

// Indexed by byte minus 0x80, so byte 0x80 reads element 0 and byte 0xFF reads element 127.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::array<char16_t, 32> kControlGraphics = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr char16_t kHouse = 0x2302;

// The UTF-8 form of every byte's character, so that decoding is one copy per byte.
struct Utf8Forms {
    // Only the first length[b] bytes of each entry are copied out; the rest stay zero.
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<uint8_t, 256> length{};
};

const Utf8Forms& utf8_forms() {
    // A function-local static is initialised once, on the first call, even when callers arrive
    // together.
    static const Utf8Forms forms = [] {
        Utf8Forms f;
        for (int b = 0; b < 256; ++b) {
            // This uses cp437_char rather than the control graphic, so control bytes decode as
            // themselves.
            std::string s = base::utf8_encode(cp437_char(static_cast<uint8_t>(b)));
            std::copy(s.begin(), s.end(), f.bytes[b].begin());
            f.length[b] = static_cast<uint8_t>(s.size());
        }
        return f;
    }();
    return forms;
}

// Characters outside ASCII sorted by code point, for the reverse lookup.
using ReverseEntry = std::pair<char32_t, uint8_t>;

const std::array<ReverseEntry, 160>& reverse_table() {
    static const std::array<ReverseEntry, 160> table = [] {
        std::array<ReverseEntry, 160> t{};
        size_t n = 0;
        for (int b = 0; b < 128; ++b) t[n++] = {kHighHalf[b], static_cast<uint8_t>(0x80 + b)};
        // The graphic of 0x00 is the space, which stays 0x20.
        for (int b = 1; b < 32; ++b) t[n++] = {kControlGraphics[b], static_cast<uint8_t>(b)};
        t[n++] = {kHouse, 0x7F};
        // Pairs compare by code point first, which is what lets map_char_to_cp437 search this
        // table by character.
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

}  // namespace

char32_t cp437_char(uint8_t byte) {
    return byte < 0x80 ? char32_t(byte) : char32_t(kHighHalf[byte - 0x80]);
}

char32_t cp437_control_graphic(uint8_t byte) {
    if (byte < 0x20) return kControlGraphics[byte];
    if (byte == 0x7F) return kHouse;
    return cp437_char(byte);
}

void decode_cp437_bytes(std::string_view bytes, std::string& out) {
    const Utf8Forms& forms = utf8_forms();
    size_t pos = 0;
    // ASCII runs are copied whole, and high runs are expanded byte by byte from the cache. Bytes
    // below 0x20 are copied raw, not as graphics.
    while (pos < bytes.size()) {
        // ASCII runs are copied whole.
        size_t run = pos;
        while (run < bytes.size() && static_cast<uint8_t>(bytes[run]) < 0x80) ++run;
        out.append(bytes.data() + pos, run - pos);
        pos = run;
        while (pos < bytes.size() && static_cast<uint8_t>(bytes[pos]) >= 0x80) {
            auto b = static_cast<uint8_t>(bytes[pos++]);
            out.append(forms.bytes[b].data(), forms.length[b]);
        }
    }
}

std::optional<uint8_t> map_char_to_cp437(char32_t c) {
    // Controls take this path too, so U+0001 gives 0x01 rather than the byte whose graphic matches
    // it.
    if (c < 0x80) return static_cast<uint8_t>(c);
    const auto& table = reverse_table();
    // The probe {c, 0} sorts no later than any entry for c, so lower_bound lands on c's entry when
    // one exists.
    auto it = std::lower_bound(table.begin(), table.end(), ReverseEntry{c, 0});
    if (it != table.end() && it->first == c) return it->second;
    return std::nullopt;
}

std::string encode_text_cp437(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    base::for_each_code_point(text, [&](char32_t c) {
        auto byte = map_char_to_cp437(c);
        // Each code point yields exactly one output byte, whether it is mapped or replaced by "?".
        out.push_back(byte ? static_cast<char>(*byte) : '?');
    });
    return out;
}

}  // namespace tarnwick::stream
