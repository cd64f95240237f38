#include "tab/paste.hpp"

#include <cstring>
#include <string>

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

}  // namespace tarnwick::tab
