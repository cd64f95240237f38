// What the terminal pages of the Session Options window (Terminal, Appearance, Input, Behaviour,
// Logging, File Transfer) show that is not drawing: their fixed lists, choice entries, notes,
// colour texts, and the Input page's ranges.
#pragma once

#include "app/session_options/options_pages.hpp"
#include "config/colour.hpp"
#include "config/session_profile.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

inline constexpr std::array<std::string_view, 10> kTerminalTypes = {
    "xterm-256color", "xterm", "vt220", "vt100", "ansi", "ansi-bbs", "scoansi", "wyse60", "linux", "dumb"};
inline constexpr std::array<std::string_view, 7> kCharacterSets = {
    "UTF-8", "CP437", "ISO-8859-1", "Windows-1252", "KOI8-R", "Shift_JIS", "GB18030"};

// One entry per text, stored as shown.
std::vector<ChoiceEntry<std::string>> make_choice_entries(std::span<const std::string_view> texts);
std::vector<ChoiceEntry<config::ResizeMode>> resize_mode_choices();
std::vector<ChoiceEntry<config::CursorShape>> cursor_shape_choices();
std::vector<ChoiceEntry<config::MousePaste>> mouse_paste_choices();
std::vector<ChoiceEntry<config::ZmodemExisting>> zmodem_existing_choices();
// "128 bytes", "1024 bytes".
std::vector<ChoiceEntry<std::uint16_t>> modem_packet_choices();

// The Terminal page's line for sessions that draw no terminal of their own (SFTP, RDP).
std::optional<std::string_view> terminal_page_note(config::Protocol protocol);
std::string_view resize_mode_note(config::ResizeMode mode);

struct ColourPreset {
    config::Colour foreground;
    config::Colour background;
};
inline constexpr ColourPreset kLightColours{{0, 0, 0}, {255, 255, 255}};
inline constexpr ColourPreset kDarkColours{{220, 223, 228}, {30, 32, 36}};

// "Choose " and the label without its trailing colons, lower-cased: "Choose text color".
std::string colour_window_title(std::string_view label);
// The label as a widget id: lower-cased, colons dropped, blanks as "-": "text-color".
std::string colour_row_id(std::string_view label);
// "#" and six upper-case hexadecimal digits, as the colour row shows it.
std::string colour_row_text(const config::Colour& colour);
// The "Separate cursor colour" box: ticked copies the text colour afresh, cleared drops it.
void set_separate_cursor_colour(config::SessionProfile& profile, bool separate);
// The preview's text size: the font size, at most 22 so the preview fits its box.
float preview_font_size(float font_size);

// The note under "Function keys go to the remote program" for the box's value.
std::string_view function_keys_note(bool fn_keys_remote);

// The Input page's drag values keep their ranges; a stored value outside one is brought to the
// nearest bound when the page is drawn. The baseline of several sessions is brought alike, so a
// bound the page imposed alone is no change of the user's and reaches no other session.
inline constexpr std::uint32_t kMaxPasteDelayMs = 10000;
inline constexpr std::uint32_t kMaxPromptWaitMs = 600000;
void clamp_input_page(config::SessionProfile& profile);

}  // namespace tarnwick::app
