/*
 * Builds the parts of the terminal option pages that involve no drawing. These are choice entries
 * made from fixed lists or enums, notes picked from the protocol, resize mode or function-key
 * setting, the titles, ids and texts of colour rows, and the Input page's clamping. Every function
 * maps its argument to a result, except set_separate_cursor_colour and clamp_input_page, which
 * change the profile in place.
 */
#include "app/session_options/terminal_pages.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick::app {

std::vector<ChoiceEntry<std::string>> make_choice_entries(std::span<const std::string_view> texts) {
    std::vector<ChoiceEntry<std::string>> out;
    out.reserve(texts.size());
    // The text serves as both the value and the label, so the stored value is exactly what the
    // list shows.
    for (std::string_view t : texts) out.push_back({std::string(t), std::string(t)});
    return out;
}

std::vector<ChoiceEntry<config::ResizeMode>> resize_mode_choices() { return enum_choices<config::ResizeMode>(); }
std::vector<ChoiceEntry<config::CursorShape>> cursor_shape_choices() { return enum_choices<config::CursorShape>(); }
std::vector<ChoiceEntry<config::MousePaste>> mouse_paste_choices() { return enum_choices<config::MousePaste>(); }
std::vector<ChoiceEntry<config::ZmodemExisting>> zmodem_existing_choices() {
    return enum_choices<config::ZmodemExisting>();
}

std::vector<ChoiceEntry<std::uint16_t>> modem_packet_choices() { return {{128, "128 bytes"}, {1024, "1024 bytes"}}; }

std::optional<std::string_view> terminal_page_note(config::Protocol protocol) {
    if (protocol == config::Protocol::Sftp) return "SFTP sessions run the sftp program; these settings change only its window.";
    if (protocol == config::Protocol::Rdp)
        return "RDP sessions show a remote desktop; the terminal settings do not apply to them.";
    return std::nullopt;
}

std::string_view resize_mode_note(config::ResizeMode mode) {
    switch (mode) {
    case config::ResizeMode::SynchronizeGrid:
        return "The rows and columns follow the window; the values above are the starting size.";
    case config::ResizeMode::ScaleFont: return "The rows and columns stay fixed and the text is scaled to fill the window.";
    case config::ResizeMode::RetainGrid: return "The rows and columns and the font size stay fixed.";
    }
    // This is reached only for a value outside the three enumerators, and it gives an empty note.
    return {};
}

namespace {

std::string_view without_colons(std::string_view label) {
    while (label.ends_with(':')) label.remove_suffix(1);
    return label;
}

// This is ASCII-only and independent of the locale, so the bytes of non-ASCII UTF-8 labels pass
// through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string colour_window_title(std::string_view label) {
    std::string out = "Choose ";
    for (char c : without_colons(label)) out.push_back(ascii_lower(c));
    return out;
}

std::string colour_row_id(std::string_view label) {
    std::string out;
    // Colons are dropped wherever they appear, not only at the end.
    for (char c : label)
        if (c == ' ') out.push_back('-');
        else if (c != ':') out.push_back(ascii_lower(c));
    return out;
}

std::string colour_row_text(const config::Colour& colour) {
    // {:02X} pads each channel to two upper-case digits: r=10, g=0, b=255 gives "#0A00FF".
    return fmt::format("#{:02X}{:02X}{:02X}", colour.r, colour.g, colour.b);
}

void set_separate_cursor_colour(config::SessionProfile& profile, bool separate) {
    // Ticking the box starts the cursor at the current text colour. Clearing it empties the
    // optional, so the profile has no cursor colour of its own.
    if (separate) profile.cursor_color = profile.foreground;
    else profile.cursor_color.reset();
}

float preview_font_size(float font_size) { return std::min(font_size, 22.0f); }

std::string_view function_keys_note(bool fn_keys_remote) {
    if (fn_keys_remote) return "F1–F10 and F12 are sent to the remote program; F11 is still full screen.";
    return "Tarnwick uses F1–F9, F11 and F12 (see Help, Keyboard Shortcuts); F10 goes to the remote program, and "
           "Alt+F1 … Alt+F12 send the plain key.";
}

void clamp_input_page(config::SessionProfile& profile) {
    // std::min needs both sides to be of one type, so these members are unsigned like the bounds
    // and need no lower bound. A delay of 15000 becomes 10000.
    profile.line_delay_ms = std::min(profile.line_delay_ms, kMaxPasteDelayMs);
    profile.char_delay_ms = std::min(profile.char_delay_ms, kMaxPasteDelayMs);
    profile.paste_wait_ms = std::min(profile.paste_wait_ms, kMaxPromptWaitMs);
}

}  // namespace tarnwick::app
