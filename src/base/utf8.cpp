/*
 * Decodes, checks, repairs and streams UTF-8 by hand, and uses ICU for lower-casing and white
 * space and utf8proc for column widths. next_code_point is the single decoder that is_valid_utf8,
 * decode_utf8_lossy, trim_unicode and for_each_code_point step through text with. It consumes a
 * whole valid sequence; for an invalid one it consumes the lead and every byte accepted before the
 * first wrong byte. Utf8StreamDecoder holds at most three bytes between feed calls, as chosen by
 * incomplete_utf8_tail, and finish turns whatever is held into one U+FFFD.
 */
#include "base/utf8.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <utf8proc.h>

#include <memory>

namespace tarnwick::base {

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form. For example, U+00E9 takes the
    // two-byte branch: C3 (0xC0 | 3) then A9 (0x80 | 0x29).
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8_encode(char32_t cp) {
    std::string s;
    append_utf8(s, cp);
    return s;
}

namespace {
// The valid range of the second byte for each lead byte (Unicode table 3-7).
bool second_byte_ok(unsigned char lead, unsigned char b) {
    // These narrower ranges reject overlong forms after E0 and F0, surrogates after ED, and values
    // above U+10FFFF after F4.
    if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
    if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
    if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
    if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
    return b >= 0x80 && b <= 0xBF;
}

size_t sequence_length(unsigned char lead) {
    // C0, C1 and F5 to FF can start only overlong or out-of-range sequences, so they fall through
    // to 0.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;  // never valid as a lead byte
}
}  // namespace

char32_t next_code_point(std::string_view bytes, size_t& pos) {
    // Precondition: pos < bytes.size(). The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07
    // for lengths 2, 3 and 4.
    auto lead = static_cast<unsigned char>(bytes[pos]);
    size_t len = sequence_length(lead);
    if (len == 1) {
        ++pos;
        return lead;
    }
    if (len == 0) {
        ++pos;
        return 0xFFFD;
    }
    char32_t cp = lead & (0xFF >> (len + 1));
    size_t i = 1;
    for (; i < len; ++i) {
        if (pos + i >= bytes.size()) break;
        auto b = static_cast<unsigned char>(bytes[pos + i]);
        bool ok = i == 1 ? second_byte_ok(lead, b) : (b >= 0x80 && b <= 0xBF);
        if (!ok) break;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The first wrong byte is not consumed, so the next call reads it afresh. E2 82 41 gives
    // U+FFFD, advances two bytes, and the 41 then reads as 'A'.
    pos += i;
    return i == len ? cp : 0xFFFD;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(bytes, pos);
        if (cp == 0xFFFD) {
            // A literal U+FFFD is valid: EF BF BD.
            if (!(pos - start == 3 && static_cast<unsigned char>(bytes[start]) == 0xEF)) return false;
        }
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(bytes, pos);
        // Valid multibyte characters, including an encoded U+FFFD, are copied as their original
        // bytes rather than re-encoded.
        if (cp < 0x80) out.push_back(static_cast<char>(cp));
        else if (cp == 0xFFFD && !(pos - start == 3 && static_cast<unsigned char>(bytes[start]) == 0xEF)) append_utf8(out, 0xFFFD);
        else out.append(bytes.substr(start, pos - start));
    }
    return out;
}

size_t incomplete_utf8_tail(std::string_view bytes) {
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
        // Scans back at most three bytes; if all three are continuations, any sequence they close
        // is complete or invalid, and the loop ends with 0.
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
        // The trailing continuation bytes are fine already; only the second byte has a
        // narrower range, depending on the lead.
        if (sequence_length(b) > back &&
            (back < 2 || second_byte_ok(b, static_cast<unsigned char>(bytes[bytes.size() - back + 1]))))
            return back;
        // An ASCII byte, a complete sequence, or a lead that cannot start a sequence means nothing
        // is held back. For example, a text ending E2 82 returns 2, while one ending E2 82 AC
        // returns 0.
        return 0;
    }
    return 0;
}

std::string Utf8StreamDecoder::feed(std::string_view bytes) {
    std::string joined;
    std::string_view input = bytes;
    // Held bytes are placed before the new piece so the split character is decoded whole.
    if (pending_len_) {
        joined.assign(reinterpret_cast<const char*>(pending_), pending_len_);
        joined.append(bytes);
        input = joined;
        pending_len_ = 0;
    }
    size_t keep = incomplete_utf8_tail(input);
    std::string out = decode_utf8_lossy(input.substr(0, input.size() - keep));
    // keep is at most 3, so the four-byte buffer never overflows.
    for (size_t i = 0; i < keep; ++i) pending_[i] = static_cast<unsigned char>(input[input.size() - keep + i]);
    pending_len_ = keep;
    return out;
}

std::string Utf8StreamDecoder::finish() {
    if (!pending_len_) return {};
    pending_len_ = 0;
    // Any number of held bytes becomes a single U+FFFD.
    return utf8_encode(0xFFFD);
}

int char_width(char32_t cp) {
    if (cp == 0) return 0;
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    if (w < 0) return 1;
    // Unknown or negative widths count as one column, and anything wider is capped at two.
    return w > 2 ? 2 : w;
}

std::string to_lower_full(std::string_view text) {
    if (text.empty()) return {};
    // The root-locale case map is opened once, on first use, and shared by later calls.
    static UCaseMap* const root_map = [] {
        UErrorCode st = U_ZERO_ERROR;
        return ucasemap_open("", U_FOLD_CASE_DEFAULT, &st);
    }();
    UErrorCode status = U_ZERO_ERROR;
    // Lower-casing rarely grows text; allow room for the few characters that do.
    std::string out(text.size() * 3 / 2 + 16, '\0');
    int32_t n = ucasemap_utf8ToLower(root_map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<size_t>(n), '\0');
        n = ucasemap_utf8ToLower(root_map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), &status);
    }
    // On any ICU failure the text is returned unchanged rather than partly lowered.
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string_view trim_unicode(std::string_view text) {
    auto is_space_at = [&](size_t pos, size_t& len) {
        size_t p = pos;
        char32_t cp = next_code_point(text, p);
        len = p - pos;
        return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
    };
    size_t start = 0;
    while (start < text.size()) {
        size_t len;
        if (!is_space_at(start, len)) break;
        start += len;
    }
    size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        size_t s = end - 1;
        while (s > start && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
        size_t len;
        // The decoded length must end exactly at end. Otherwise the trailing bytes are a broken
        // sequence, which is not white space, so trimming stops. The returned view points into the
        // caller's text.
        if (!is_space_at(s, len) || s + len != end) break;
        end = s;
    }
    return text.substr(start, end - start);
}

}  // namespace tarnwick::base
