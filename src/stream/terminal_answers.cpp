/*
 * Builds the replies sent back for host queries from terminal state that the caller passes in.
 * Mode reports read the mode number out of the parameter text and look up its state in
 * TerminalModes. The private-mode rewrite splits the parameter list, drops the numbers the session
 * forbids and rebuilds the rest. Cursor reports turn the zero-based position into the one-based
 * form used in the reply.
 */
#include "stream/terminal_answers.hpp"

#include <charconv>

namespace tarnwick::stream {
namespace {

// 1 set, 2 reset, 0 for a mode the terminal does not know.
int mode_value(unsigned mode, bool dec, const TerminalModes& m) {
    // The reply's state digit is 1 for set and 2 for reset; the default cases return 0 for modes
    // not listed.
    auto state = [](bool on) { return on ? 1 : 2; };
    // ANSI modes (no '?') are a separate number space: mode 4 here is insert, while DEC mode 4 is
    // unlisted below and reports 0.
    if (!dec) {
        switch (mode) {
        case 4: return state(m.insert_mode);
        case 20: return state(m.newline_mode);
        default: return 0;
        }
    }
    switch (mode) {
    case 1: return state(m.application_cursor);
    case 3: return state(m.columns_132);
    case 5: return state(m.reverse_video);
    case 6: return state(m.origin_mode);
    case 7: return state(m.autowrap);
    // Modes 9, 1000, 1002 and 1003 all read the single mouse_mode field, so at most one of them
    // reports set.
    case 9: return state(m.mouse_mode == QueryMouseMode::Press);
    case 25: return state(!m.cursor_hidden);
    // All three alternate-screen numbers report the same flag.
    case 47:
    case 1047:
    case 1049: return state(m.alternate_screen);
    case 66: return state(m.application_keypad);
    case 69: return state(m.left_right_margin_mode);
    // Reported inverted: mode 80 reads as set when sixel scrolling is off.
    case 80: return state(!m.sixel_scrolling);
    case 1000: return state(m.mouse_mode == QueryMouseMode::PressRelease);
    case 1002: return state(m.mouse_mode == QueryMouseMode::ButtonMotion);
    case 1003: return state(m.mouse_mode == QueryMouseMode::AnyMotion);
    case 1005: return state(m.mouse_encoding == QueryMouseEncoding::Utf8);
    case 1006: return state(m.mouse_encoding == QueryMouseEncoding::Sgr);
    case 2004: return state(m.bracketed_paste);
    default: return 0;
    }
}

}  // namespace

std::string_view device_attributes(std::string_view terminal_type, bool secondary) {
    if (terminal_type == "vt220") return secondary ? "\x1b[>1;10;0c" : "\x1b[?62;1;2;6;22c";
    if (terminal_type.starts_with("xterm")) return secondary ? "\x1b[>0;10;1c" : "\x1b[?62;4;22c";
    return secondary ? "\x1b[>0;10;1c" : "\x1b[?1;2c";
}

std::string cursor_position_report(uint32_t row, uint32_t column, bool dec) {
    std::string out = dec ? "\x1b[?" : "\x1b[";
    // Widened to 64 bits before adding one, so a row of UINT32_MAX cannot wrap to 0.
    out += std::to_string(uint64_t(row) + 1);
    out += ';';
    out += std::to_string(uint64_t(column) + 1);
    out += 'R';
    return out;
}

std::optional<std::string> mode_report(std::string_view params, const TerminalModes& modes) {
    // The DEC form is decided before the question marks are stripped. For example, "?2004$"
    // becomes mode 2004 with dec set and replies CSI ? 2004 ; 1 $ y while bracketed paste is on.
    bool dec = params.starts_with('?');
    std::string_view number = params;
    while (number.starts_with('?')) number.remove_prefix(1);
    while (number.ends_with('$')) number.remove_suffix(1);
    // One leading '+' is removed here because from_chars does not accept a sign.
    if (number.starts_with('+')) number.remove_prefix(1);
    unsigned mode = 0;
    if (number.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), mode);
    // Trailing text, overflow or a number above 65535 gives no reply, but an in-range unknown
    // number still gets a reply with state 0.
    if (ec != std::errc() || end != number.data() + number.size() || mode > 65535) return std::nullopt;
    std::string out = dec ? "\x1b[?" : "\x1b[";
    out += std::to_string(mode);
    out += ';';
    out += std::to_string(mode_value(mode, dec, modes));
    out += "$y";
    return out;
}

std::optional<std::string> rewrite_private_modes(std::string_view after_question_mark, char final_byte,
                                                 bool allow_alternate, bool line_wrap) {
    std::string kept;
    // `any` records whether a part has been kept, so separators go only between kept parts.
    bool any = false;
    size_t start = 0;
    while (true) {
        size_t semi = after_question_mark.find(';', start);
        // With no ';' left, npos as the length takes the rest of the text; an empty part, as in
        // "1;;7", is kept as empty.
        std::string_view part = after_question_mark.substr(start, semi == std::string_view::npos ? semi : semi - start);
        bool removed = (!allow_alternate && (part == "47" || part == "1047" || part == "1049")) ||
                       (!line_wrap && final_byte == 'h' && part == "7");
        if (!removed) {
            if (any) kept += ';';
            kept += part;
            any = true;
        }
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    // When every part is removed there is no sequence at all, rather than a bare CSI ? h.
    if (!any) return std::nullopt;
    return "\x1b[?" + kept + final_byte;
}

}  // namespace tarnwick::stream
