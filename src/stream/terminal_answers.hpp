// The answers the terminal gives to host queries, built from values the caller reads off the
// screen: device attributes, cursor position reports, mode reports, and the private-mode
// sequences rewritten for what the session allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::stream {

// In the order of the screen model's own enumerations, so that one converts to the other.
enum class QueryMouseMode : uint8_t { None, Press, PressRelease, ButtonMotion, AnyMotion };
enum class QueryMouseEncoding : uint8_t { Default, Utf8, Sgr };

// The screen's modes that a mode request (DECRQM) can ask about.
struct TerminalModes {
    bool insert_mode = false;
    bool newline_mode = false;
    bool application_cursor = false;
    bool columns_132 = false;
    bool reverse_video = false;
    bool origin_mode = false;  // of the grid in use
    bool autowrap = true;
    bool cursor_hidden = false;
    bool alternate_screen = false;
    bool application_keypad = false;
    bool left_right_margin_mode = false;
    bool sixel_scrolling = true;
    bool bracketed_paste = false;
    QueryMouseMode mouse_mode = QueryMouseMode::None;
    QueryMouseEncoding mouse_encoding = QueryMouseEncoding::Default;
};

// Primary (CSI c) or secondary (CSI > c) device attributes for a terminal type.
std::string_view device_attributes(std::string_view terminal_type, bool secondary);

// CSI row ; column R (CSI ? row ; column R for the DEC form) from the zero-based cursor
// position of the grid in use.
std::string cursor_position_report(uint32_t row, uint32_t column, bool dec);

// The reply to a mode request whose parameter text (between CSI and "p") is `params`, or
// none when the mode number does not read as one.
std::optional<std::string> mode_report(std::string_view params, const TerminalModes& modes);

// The private-mode sequence (parameter text after "?", final "h" or "l") that reaches the
// parser, or none when nothing is left of it.
std::optional<std::string> rewrite_private_modes(std::string_view after_question_mark, char final_byte,
                                                 bool allow_alternate, bool line_wrap);

}  // namespace tarnwick::stream
