/*
 * Converts between bytes and text forms: base64 in both directions, lower-case hex, upper-case
 * fingerprint pairs, backslash escapes expanded into bytes, and CR LF into LF. The functions are
 * independent; utf8_length and hex_value serve expand_escapes, to step over whole UTF-8 characters
 * and read hex digits.
 */
#include "base/text.hpp"

#include <cstdint>

namespace tarnwick::base {

// Gathers six bits per character in acc and emits a byte whenever eight are held. Whitespace is
// skipped, the first "=" ends decoding, and any other character outside the alphabet fails the
// whole input. "TWE=" gives 18 bits, which become "Ma", with 2 bits left over and dropped.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        else if (c == '=') break;
        else return std::nullopt;
        // Only the lowest bits are ever read, so bits shifted out of the 32-bit acc are never
        // needed.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and "=="; two give three and "=". "M" (0x4D) gives
    // "TQ==".
    if (rest == 1) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Two lower-case digits per byte, high nibble first: 0x1F gives "1f".
std::string hex_encode(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

namespace {
// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // Continuation bytes and 0xF8 and above count as 1, so callers always advance.
    return 1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Replaces \\, \e, \n, \r and \t with the byte each names; a lone backslash at the very end is
// kept.
EscapedText expand_escapes(std::string_view text) {
    EscapedText result;
    std::string& out = result.bytes;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            out.push_back('\\');
            ++i;
            continue;
        }
        char e = text[i + 1];
        switch (e) {
            case '\\': out.push_back('\\'); i += 2; continue;
            case 'e': out.push_back('\x1b'); i += 2; continue;
            case 'n': out.push_back('\n'); i += 2; continue;
            case 'r': out.push_back('\r'); i += 2; continue;
            case 't': out.push_back('\t'); i += 2; continue;
            default: break;
        }
        // \c counts only as the last two characters and adds no byte; anywhere else it falls to
        // the unknown-escape branch and is kept.
        if (e == 'c' && i + 2 == n) {
            result.no_line_end = true;
            i += 2;
            continue;
        }
        if (e == 'x') {
            // Up to two characters (not bytes) follow; they count only when they are two bytes.
            size_t j = i + 2;
            size_t taken_chars = 0;
            // Steps over whole characters, so taken may hold up to eight bytes; j is clamped when
            // a sequence runs past the end.
            while (taken_chars < 2 && j < n) {
                j += utf8_length(static_cast<unsigned char>(text[j]));
                if (j > n) j = n;
                ++taken_chars;
            }
            std::string_view taken = text.substr(i + 2, j - (i + 2));
            bool ok = false;
            int value = 0;
            // Two hex digits give that byte (\x41 gives "A"); "+" and one digit give that digit's
            // value (\x+7 gives byte 7). Anything else, such as one character at the end or a
            // multi-byte character, is kept as "\x" and the taken text.
            if (taken.size() == 2) {
                if (taken[0] == '+') {
                    int d = hex_value(taken[1]);
                    if (d >= 0) {
                        ok = true;
                        value = d;
                    }
                } else {
                    int h = hex_value(taken[0]), l = hex_value(taken[1]);
                    if (h >= 0 && l >= 0) {
                        ok = true;
                        value = h * 16 + l;
                    }
                }
            }
            if (ok) out.push_back(static_cast<char>(value));
            else {
                out.append("\\x");
                out.append(taken);
            }
            // Even after a failure the taken characters are consumed, so they are not read again
            // as escapes.
            i = j;
            continue;
        }
        // Unknown escape: the backslash and the whole character stay.
        size_t len = utf8_length(static_cast<unsigned char>(e));
        out.push_back('\\');
        out.append(text.substr(i + 1, len));
        // substr stops at the end of the text; i may then pass n, which ends the loop.
        i += 1 + len;
    }
    return result;
}

// One upper-case pair per byte: 0xAB 0x01 gives "AB" and "01".
std::vector<std::string> format_fingerprint_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::vector<std::string> out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) out.push_back(std::string{digits[b >> 4], digits[b & 15]});
    return out;
}

// A CR is dropped only when an LF follows; a lone CR, even at the end, stays. "a\r\nb\r" gives
// "a\nb\r".
std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace tarnwick::base
