/*
 * Converts clipboard text between the program's UTF-8 with LF line ends and the UTF-16LE, CR LF,
 * zero-terminated form on the wire.
 */
#include "rdp/rdp_clipboard.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tarnwick::rdp {

std::optional<std::string> decode_rdp_clipboard_text(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kRdpClipboardLimit) return std::nullopt;
    std::string out;
    const std::size_t units = bytes.size() / 2;
    // Low byte first: bytes 0x41 0x00 give U+0041.
    auto unit = [&](std::size_t i) { return char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u == 0) break;
        // A high surrogate pairs only with a directly following low one; D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char16_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                base::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                ++i;
                continue;
            }
        }
        base::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? U'\uFFFD' : char32_t(u));
    }
    return base::crlf_to_lf(out);
}

std::vector<std::uint8_t> encode_rdp_clipboard_text(std::string_view text) {
    std::vector<std::uint8_t> out;
    auto put = [&](char16_t u) {
        out.push_back(std::uint8_t(u & 0xFF));
        out.push_back(std::uint8_t(u >> 8));
    };
    // Turning CR LF into LF and then writing CR before each LF gives exactly one CR LF per line
    // end, whatever the input used.
    base::for_each_code_point(base::crlf_to_lf(text), [&](char32_t cp) {
        if (cp == U'\n') put(u'\r');
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            put(char16_t(0xD800 + (cp >> 10)));
            put(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            put(char16_t(cp));
        }
    });
    put(0);
    return out;
}

}  // namespace tarnwick::rdp
