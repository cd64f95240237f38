/*
 * Appends JSON text for strings and floating-point numbers to a caller's buffer. Strings are
 * checked byte by byte against a 256-entry table and copied in unescaped runs. Numbers come from
 * std::to_chars in scientific form, and lay_out rearranges those digits into plain or exponent
 * notation.
 */
#include "records/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarnwick::records {

namespace {

// Marks every control byte below 0x20, the quotation mark and the backslash; all other bytes,
// including those at or above 0x80, are copied unchanged.
constexpr std::array<bool, 256> make_escape_table() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}
constexpr std::array<bool, 256> kNeedsEscape = make_escape_table();

// Lays out the digits and exponent of a number printed by std::to_chars in scientific form.
void lay_out(std::string& out, const char* first, const char* last) {
    std::string_view sci(first, static_cast<std::size_t>(last - first));
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view exp_text = sci.substr(e + 1);
        // from_chars rejects a leading '+', so it is dropped; leading zeros such as "07" parse as
        // 7.
        if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }
    char digits[32];
    int count = 0;
    // Keeps only the significant digits: "1.25" becomes "125" with count 3.
    for (char c : mantissa)
        if (c != '.' && count < 32) digits[count++] = c;
    // The decimal point sits after `point` digits.
    int point = exponent + 1;
    // Plain notation for exponents -5 to 15: 0.001 ("1e-03") has point -2 and prints "0.001"; 12.5
    // ("1.25e+01") splits after two digits; 123 ("1.23e+02") has point equal to count and prints
    // "123.0".
    if (exponent >= -5 && exponent < 16) {
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out.append(digits, static_cast<std::size_t>(count));
        } else if (point < count) {
            out.append(digits, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits + point, static_cast<std::size_t>(count - point));
        } else {
            out.append(digits, static_cast<std::size_t>(count));
            out.append(static_cast<std::size_t>(point - count), '0');
            out += ".0";
        }
        return;
    }
    // One digit before the point and no '+' or leading zeros: "1e+21" prints "1e21" and "1.5e-07"
    // prints "1.5e-7".
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits + 1, static_cast<std::size_t>(count - 1));
    }
    out += 'e';
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, exponent);
    out.append(buf, r.ptr);
}

template <class F>
void append_number(std::string& out, F value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same F, so
    // 0.1f prints "0.1" rather than the digits of its double value.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    lay_out(out, buf, r.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    for (; p != end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!kNeedsEscape[c]) continue;
        // Flushes the unescaped run before this byte and starts the next run after it.
        out.append(run, p);
        run = p + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(esc, 6);
            }
        }
    }
    out.append(run, end);
    out += '"';
}

void append_json_number(std::string& out, double value) { append_number(out, value); }
void append_json_number(std::string& out, float value) { append_number(out, value); }

std::string format_json_number(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

}  // namespace tarnwick::records
