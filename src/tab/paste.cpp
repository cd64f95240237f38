#include "tab/paste.hpp"

#include <bit>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick::tab {
namespace {

// Whether any of the eight bytes of `word` is below 0x20 (a control the conversion may change).
bool has_control(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    // Bytes of 0x80 and above must not count: only those whose high bit is clear are looked at.
    return ((word - kOnes * 0x20) & ~word & kHighs) != 0;
}

}  // namespace

size_t convert_paste_share(std::string_view share, bool drop_esc, std::uint8_t* out) {
    const char* in = share.data();
    const size_t size = share.size();
    std::uint8_t* const begin = out;
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a block is stored whole, and where it holds a byte to change, the
    // output moves on only to that byte, which is then converted alone. The output never runs
    // ahead of the input, so the whole store stays within the `share.size()` bytes of room.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    // Without dropping, ESC is ordinary text: the CR test again in its place.
    const __m128i esc = _mm_set1_epi8(drop_esc ? '\x1b' : '\r');
    while (i + 16 <= size) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, esc));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        if (mask == 0) {
            out += 16;
            i += 16;
            continue;
        }
        auto k = static_cast<size_t>(std::countr_zero(mask));
        out += k;
        i += k;
        char c = in[i++];
        if (c == '\r') {
            if (i < size && in[i] == '\n') ++i;
            *out++ = '\r';
        } else if (c == '\n') {
            *out++ = '\r';
        }  // else an ESC of a bracketed paste, dropped
    }
#endif
    while (i < size) {
        // Ordinary text is copied eight bytes at a time.
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, in + i, 8);
            if (!has_control(word)) {
                std::memcpy(out, &word, 8);
                out += 8;
                i += 8;
                continue;
            }
        }
        char c = in[i++];
        if (c == '\r') {
            if (i < size && in[i] == '\n') ++i;
            *out++ = '\r';
        } else if (c == '\n') {
            *out++ = '\r';
        } else if (c != '\x1b' || !drop_esc) {
            *out++ = static_cast<std::uint8_t>(c);
        }
    }
    return static_cast<size_t>(out - begin);
}

void append_paste_echo(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size() + bytes.size() / 16 + 8);
    for (size_t at = 0;;) {
        size_t cr = bytes.find('\r', at);
        if (cr == std::string_view::npos) {
            out.append(bytes.substr(at));
            return;
        }
        out.append(bytes.substr(at, cr - at));
        out.append("\r\n");
        at = cr + 1;
    }
}

std::size_t paste_line_count(std::string_view text) {
    const std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string_view::npos) return 0;
    std::size_t lines = 1;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') ++lines;
        else if (text[i] == '\r') {
            ++lines;
            if (text[i + 1] == '\n') ++i;  // one end, CR LF
        }
    }
    return lines;
}

std::vector<std::string_view> collect_paste_preview_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (pieces.size() < count) {
        const std::size_t at = text.find_first_of("\r\n", start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1);
    }
    return pieces;
}

}  // namespace tarnwick::tab
