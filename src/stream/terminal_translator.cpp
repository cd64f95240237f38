/*
 * Rewrites the output of Wyse and SCO console hosts into ANSI sequences, and gives the bytes that
 * these terminals, and vt100 and vt220, send for special keys. Output is handled one byte at a
 * time by a per-family state machine whose state lives in TerminalTranslator, so a sequence split
 * across reads resumes on the next call. Each byte handler first resets the state to Ground and
 * sets a new state only when it expects more bytes, so any unexpected byte ends a sequence. Key
 * encoding keeps no state and returns none for keys that the caller's own table handles.
 */
#include "stream/terminal_translator.hpp"

#include "base/utf8.hpp"
#include "stream/cp437.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace tarnwick::stream {
namespace {

constexpr char ESC = 0x1B;
constexpr std::string_view CSI = "\x1b[";
constexpr size_t kScoParamLimit = 128;
constexpr size_t kWyseAddressLimit = 8;

// Only A–Z are folded, so bytes outside ASCII pass through and matching ignores case for ASCII
// only.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool is_wyse_type(std::string_view lower) {
    return lower == "wy50" || lower == "wy60" || lower == "wyse" || lower == "wyse50" || lower == "wyse60";
}

bool is_sco_type(std::string_view lower) {
    return lower == "sco" || lower == "scoansi" || lower == "sco-ansi";
}

// A decimal number that fits; none for empty or anything but digits.
std::optional<unsigned> read_decimal(std::string_view text, unsigned limit) {
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign, so "-1" and "+1" both give none, as do values too large for
    // unsigned.
    if (ec != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
    return value;
}

void append_cup(std::string& out, unsigned row, unsigned column) {
    out += CSI;
    out += std::to_string(row);
    out += ';';
    out += std::to_string(column);
    out += 'H';
}

unsigned wyse_coordinate(uint8_t byte) {
    // A Wyse position byte is offset so that space is the first row or column; the result is
    // one-based for CUP. For example, '!' (0x21) gives 2, and bytes below space clamp to 1.
    return byte < 0x20 ? 1 : byte - 0x1F;
}

unsigned address_part(std::string_view text) {
    auto n = read_decimal(text, 99999999);
    // A missing, malformed or zero part becomes 1. For example, "R5" gives row 1, column 5.
    return n && *n != 0 ? *n : 1;
}

void wyse_after_esc(TerminalTranslator& t, uint8_t b, std::string& out) {
    using S = TerminalTranslator::WyseState;
    switch (b) {
    // A second ESC restarts the escape rather than ending it, so ESC ESC = acts as ESC =.
    case ESC: t.wyse_state = S::AfterEsc; break;
    case '(': out += "\x1b[22m"; break;
    case ')': out += "\x1b[2m"; break;
    case '*': case '+': case ':': case ';': out += "\x1b[H\x1b[2J"; break;
    case '=': t.wyse_state = S::RowNext; break;
    // ESC A drops the next two bytes through Skip.
    case 'A': t.wyse_state = S::Skip; t.wyse_skip = 2; break;
    case 'E': out += "\x1b[L"; break;
    case 'F': case 'f': t.wyse_state = S::SkipToCr; break;
    case 'G': t.wyse_state = S::AttributeNext; break;
    case 'H': t.wyse_state = S::GraphicNext; break;
    case 'I': out += "\x1b[Z"; break;
    case 'Q': out += "\x1b[@"; break;
    case 'R': out += "\x1b[M"; break;
    case 'T': case 't': out += "\x1b[K"; break;
    case 'W': out += "\x1b[P"; break;
    case 'Y': case 'y': out += "\x1b[J"; break;
    case '`': t.wyse_state = S::FeatureNext; break;
    case 'a': t.wyse_state = S::DecimalAddress; t.wyse_address.clear(); break;
    // These escapes drop exactly one following byte.
    case 'c': case 'e': case 'x': t.wyse_state = S::Skip; t.wyse_skip = 1; break;
    case 'j': out += "\x1bM"; break;
    case 'q': out += "\x1b[4h"; break;
    case 'r': out += "\x1b[4l"; break;
    default: break;  // unknown: the ESC and the byte are dropped
    }
}

void wyse_byte(TerminalTranslator& t, uint8_t b, std::string& out) {
    using S = TerminalTranslator::WyseState;
    // The state is taken and reset first; every case that expects another byte sets it again, so a
    // byte that fits no case falls back to Ground.
    S state = t.wyse_state;
    t.wyse_state = S::Ground;
    switch (state) {
    case S::Ground:
        switch (b) {
        // NUL is dropped.
        case 0x00: break;
        case 0x0B: out += "\x1b[A"; break;
        case 0x0C: out += "\x1b[C"; break;
        case 0x1A: out += "\x1b[H\x1b[2J"; break;
        case ESC: t.wyse_state = S::AfterEsc; break;
        case 0x1E: out += "\x1b[H"; break;
        // Every other byte, including CR, LF and backspace, passes through unchanged to the ANSI
        // parser.
        default: out.push_back(static_cast<char>(b));
        }
        break;
    case S::AfterEsc: wyse_after_esc(t, b, out); break;
    case S::RowNext:
        // Nothing is output for ESC = until the column byte arrives; the row byte waits in
        // wyse_row.
        t.wyse_row = b;
        t.wyse_state = S::ColumnNext;
        break;
    case S::ColumnNext: append_cup(out, wyse_coordinate(t.wyse_row), wyse_coordinate(b)); break;
    case S::DecimalAddress:
        // 'C' ends the address, with the text before 'R' as the row and the text after it as the
        // column. For example, ESC a 12R40C gives CSI 12;40H. An address with no 'R' is discarded.
        if (b == 'C') {
            std::string_view text = t.wyse_address;
            size_t r = text.find('R');
            if (r != std::string_view::npos)
                append_cup(out, address_part(text.substr(0, r)), address_part(text.substr(r + 1)));
            t.wyse_address.clear();
        } else if (((b >= '0' && b <= '9') || b == 'R') && t.wyse_address.size() < kWyseAddressLimit) {
            t.wyse_address.push_back(static_cast<char>(b));
            t.wyse_state = S::DecimalAddress;
        } else {
            t.wyse_address.clear();
        }
        break;
    case S::AttributeNext:
        // Bytes below '0' reset attributes. Otherwise the reply starts from 0, and bits 0, 1, 2, 3
        // and 6 each add SGR 8, 5, 7, 4 and 2. For example, '4' (0x34) has bits 2, 4 and 5 set and
        // gives CSI 0;7m.
        if (b < 0x30) {
            out += "\x1b[0m";
        } else {
            out += "\x1b[0";
            if (b & 0x01) out += ";8";
            if (b & 0x02) out += ";5";
            if (b & 0x04) out += ";7";
            if (b & 0x08) out += ";4";
            if (b & 0x40) out += ";2";
            out += 'm';
        }
        break;
    case S::FeatureNext:
        // Only '0' and '1' are mapped, to hide and show the cursor; other feature bytes are
        // dropped.
        if (b == '0') out += "\x1b[?25l";
        else if (b == '1') out += "\x1b[?25h";
        break;
    case S::GraphicNext:
        // The single byte after ESC H is written as is when it is printable; control bytes are
        // dropped.
        if (b >= 0x20) out.push_back(static_cast<char>(b));
        break;
    case S::Skip:
        // wyse_skip counts the bytes still to drop; the state is set again until the last one.
        if (t.wyse_skip > 1) {
            t.wyse_skip--;
            t.wyse_state = S::Skip;
        }
        break;
    case S::SkipToCr:
        // The CR that ends the label is consumed too.
        if (b != '\r') t.wyse_state = S::SkipToCr;
        break;
    }
}

// SCO colour numbers run blue-green-red where ANSI runs red-green-blue.
constexpr std::array<unsigned, 8> kScoToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

void sco_colour(std::string_view params, uint8_t final_byte, std::string& out) {
    // params begins with '='; only the first number after it is read, and an empty number means
    // colour 0.
    std::string_view number = params.substr(1);
    number = number.substr(0, number.find(';'));
    std::optional<unsigned> n = number.empty() ? std::optional<unsigned>(0) : read_decimal(number, 255);
    // Numbers of 16 and above, and any final other than F (foreground) or G (background), produce
    // nothing.
    if (!n || *n >= 16 || (final_byte != 'F' && final_byte != 'G')) return;
    // For example, ESC [ = 12 F gives 12 % 8 = 4, which maps to ANSI 1; 12 is not below 8, so the
    // base is 90 and the result is CSI 91m.
    unsigned c = kScoToAnsi[*n % 8];
    unsigned base = final_byte == 'F' ? (*n < 8 ? 30 : 90) : (*n < 8 ? 40 : 100);
    out += CSI;
    out += std::to_string(base + c);
    out += 'm';
}

void sco_sgr(TerminalTranslator& t, std::string_view params, std::string& out) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t semi = params.find(';', start);
        // The split keeps empty parts, so ";" yields two empty parameters that pass through as
        // empty.
        parts.push_back(params.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    std::string kept;
    bool any = false;
    auto keep = [&](std::string_view part) {
        if (any) kept += ';';
        kept += part;
        any = true;
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string_view p = parts[i];
        // The SCO codes 10, 11 and 12 only switch high_half and are removed from the SGR.
        if (p == "10" || p == "11") {
            t.high_half = false;
        } else if (p == "12") {
            t.high_half = true;
        } else if (p == "38" || p == "48" || p == "58") {
            // An extended colour's numbers are never read as SCO codes.
            keep(p);
            size_t extra = 0;
            if (i + 1 < parts.size()) {
                keep(parts[++i]);
                // Sub-mode 5 carries one more number and 2 carries three; any other sub-mode
                // carries none. For example, "38;5;12" is kept whole, while a bare "12" would
                // switch to the high half.
                if (parts[i] == "5") extra = 1;
                else if (parts[i] == "2") extra = 3;
            }
            for (; extra > 0 && i + 1 < parts.size(); --extra) keep(parts[++i]);
        } else {
            keep(p);
        }
    }
    // When only 10–12 were present, no SGR is sent. An empty ESC [ m still gives CSI m, because
    // its single empty part is kept.
    if (!any) return;
    out += CSI;
    out += kept;
    out += 'm';
}

void sco_byte(TerminalTranslator& t, uint8_t b, std::string& out) {
    using S = TerminalTranslator::ScoState;
    S state = t.sco_state;
    t.sco_state = S::Ground;
    switch (state) {
    case S::Ground:
        if (b == ESC) {
            t.sco_state = S::AfterEsc;
        } else if (t.high_half && b >= 0x20 && b <= 0x7E) {
            uint8_t high = static_cast<uint8_t>(b + 0x80);
            if (t.utf8) base::append_utf8(out, cp437_char(high));
            else out.push_back(static_cast<char>(high));
        } else {
            out.push_back(static_cast<char>(b));
        }
        break;
    case S::AfterEsc:
        // ESC ESC outputs the first ESC and keeps waiting after the second.
        if (b == ESC) {
            out.push_back(ESC);
            t.sco_state = S::AfterEsc;
        } else if (b == '[') {
            t.sco_params.clear();
            t.sco_state = S::Params;
        } else {
            // Escapes other than CSI pass through unchanged as two bytes.
            out.push_back(ESC);
            out.push_back(static_cast<char>(b));
        }
        break;
    case S::Params:
        if (b >= 0x40 && b <= 0x7E) {
            std::string_view params = t.sco_params;
            if (params.starts_with('=')) {
                sco_colour(params, b, out);
            } else if (b == 'm') {
                sco_sgr(t, params, out);
            } else {
                out += CSI;
                out += params;
                out.push_back(static_cast<char>(b));
            }
            t.sco_params.clear();
        } else if (b == ESC) {
            out += CSI;
            out += t.sco_params;
            t.sco_params.clear();
            t.sco_state = S::AfterEsc;
        } else if (t.sco_params.size() < kScoParamLimit) {
            t.sco_params.push_back(static_cast<char>(b));
            t.sco_state = S::Params;
        } else {
            // Beyond 128 parameter bytes, the collected text and this byte are flushed as an
            // unfinished CSI and the state returns to Ground, so later bytes count as text.
            out += CSI;
            out += t.sco_params;
            out.push_back(static_cast<char>(b));
            t.sco_params.clear();
        }
        break;
    }
}

// VT220 codes for F5 to F20, indexed by n - 5; the numbering skips 16, 22, 27 and 30.
constexpr std::array<unsigned, 16> kVt220FunctionCodes = {15, 17, 18, 19, 20, 21, 23, 24,
                                                          25, 26, 28, 29, 31, 32, 33, 34};

std::optional<std::string> vt_key(bool vt220, TerminalKey key, unsigned n) {
    using K = TerminalKey;
    if (key == K::Backspace) return std::string("\x7f");
    if (key == K::Function) {
        // F1 to F4 are SS3 P to S on both vt100 and vt220.
        if (n >= 1 && n <= 4) return std::string("\x1bO") + static_cast<char>('P' + n - 1);
        if (vt220 && n >= 5 && n <= 20) return "\x1b[" + std::to_string(kVt220FunctionCodes[n - 5]) + "~";
        return std::nullopt;
    }
    // For vt100 only Backspace and F1–F4 are encoded; arrows, Enter and Tab return none for both
    // VT types.
    if (!vt220) return std::nullopt;
    switch (key) {
    case K::Home: return "\x1b[1~";
    case K::End: return "\x1b[4~";
    case K::PageUp: return "\x1b[5~";
    case K::PageDown: return "\x1b[6~";
    case K::Insert: return "\x1b[2~";
    case K::Delete: return "\x1b[3~";
    default: return std::nullopt;
    }
}

std::optional<std::string> wyse_key(TerminalKey key, unsigned n) {
    using K = TerminalKey;
    switch (key) {
    case K::Up: return "\x0b";
    case K::Down: return "\n";
    case K::Left: return "\b";
    case K::Right: return "\x0c";
    case K::Home: return "\x1e";
    case K::End: return "\x1bT";
    case K::PageUp: return "\x1bJ";
    case K::PageDown: return "\x1bK";
    case K::Insert: return "\x1bQ";
    case K::Delete: return "\x1bW";
    case K::Backspace: return "\b";
    case K::Enter: return "\r";
    case K::Tab: return "\t";
    case K::Function:
        if (n < 1 || n > 16) return std::nullopt;
        // A Wyse function key sends SOH, '@' plus n - 1, then CR. For example, F3 sends 0x01 'B'
        // CR.
        return std::string{'\x01', static_cast<char>(0x40 + n - 1), '\r'};
    }
    return std::nullopt;
}

std::optional<std::string> sco_key(TerminalKey key, unsigned n) {
    using K = TerminalKey;
    switch (key) {
    case K::Up: return "\x1b[A";
    case K::Down: return "\x1b[B";
    case K::Left: return "\x1b[D";
    case K::Right: return "\x1b[C";
    case K::Home: return "\x1b[H";
    case K::End: return "\x1b[F";
    case K::PageUp: return "\x1b[I";
    case K::PageDown: return "\x1b[G";
    case K::Insert: return "\x1b[L";
    case K::Delete: return "\x7f";
    case K::Backspace: return "\b";
    case K::Enter: return "\r";
    case K::Tab: return "\t";
    case K::Function:
        if (n < 1 || n > 12) return std::nullopt;
        // SCO F1 to F12 are CSI M to CSI X; for example, F5 gives CSI Q.
        return std::string("\x1b[") + static_cast<char>('M' + n - 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<TerminalTranslator> new_terminal_translator(std::string_view terminal_type) {
    std::string lower = lower_ascii(terminal_type);
    TerminalTranslator t;
    // The type is compared lowercased, so "WY60" matches; any type outside the Wyse and SCO names
    // yields none.
    if (is_wyse_type(lower)) t.family = TerminalFamily::Wyse;
    else if (is_sco_type(lower)) t.family = TerminalFamily::ScoAnsi;
    else return std::nullopt;
    return t;
}

void translate_terminal_output(TerminalTranslator& translator, std::string_view bytes, std::string& out) {
    // Reserves for the one-byte-in, one-byte-out case; rewrites and UTF-8 output may still grow
    // the buffer.
    out.reserve(out.size() + bytes.size());
    if (translator.family == TerminalFamily::Wyse) {
        for (char c : bytes) wyse_byte(translator, static_cast<uint8_t>(c), out);
    } else {
        for (char c : bytes) sco_byte(translator, static_cast<uint8_t>(c), out);
    }
}

std::string translate_terminal_output(TerminalTranslator& translator, std::string_view bytes) {
    std::string out;
    translate_terminal_output(translator, bytes, out);
    return out;
}

std::optional<std::string> encode_key_for_terminal(std::string_view terminal_type, TerminalKey key,
                                                   unsigned function_number) {
    std::string lower = lower_ascii(terminal_type);
    // vt100 and vt220 get key encodings but no output translator; they must match exactly,
    // ignoring ASCII case.
    if (lower == "vt100") return vt_key(false, key, function_number);
    if (lower == "vt220") return vt_key(true, key, function_number);
    if (is_wyse_type(lower)) return wyse_key(key, function_number);
    if (is_sco_type(lower)) return sco_key(key, function_number);
    return std::nullopt;
}

}  // namespace tarnwick::stream
