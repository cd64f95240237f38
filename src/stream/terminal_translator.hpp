// Wyse and SCO console hosts: their output rewritten into the ANSI sequences the screen
// understands, and the bytes those terminals send for special keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::stream {

enum class TerminalFamily : uint8_t { Wyse, ScoAnsi };

struct TerminalTranslator {
    enum class ScoState : uint8_t { Ground, AfterEsc, Params };
    enum class WyseState : uint8_t {
        Ground,
        AfterEsc,
        RowNext,         // after ESC =
        ColumnNext,      // `wyse_row` holds the row byte
        DecimalAddress,  // after ESC a; `wyse_address` holds the collected bytes
        AttributeNext,   // after ESC G
        FeatureNext,     // after ESC `
        GraphicNext,     // after ESC H
        Skip,            // `wyse_skip` bytes still to drop
        SkipToCr,        // after ESC F or ESC f: a label up to CR
    };

    ScoState sco_state = ScoState::Ground;
    std::string sco_params;  // parameter bytes after ESC [, at most 128
    WyseState wyse_state = WyseState::Ground;
    uint8_t wyse_row = 0;
    std::string wyse_address;  // at most 8 bytes
    uint8_t wyse_skip = 0;
    TerminalFamily family = TerminalFamily::Wyse;
    bool high_half = false;  // SCO: SGR 12 shows the CP437 high half for printable bytes
    bool utf8 = false;       // the session's charset is UTF-8; the tab sets it
};

// A translator for a Wyse or SCO terminal type (ASCII case ignored), none for other types.
std::optional<TerminalTranslator> new_terminal_translator(std::string_view terminal_type);

// Rewrites received bytes; a sequence split across reads is completed by later calls.
std::string translate_terminal_output(TerminalTranslator& translator, std::string_view bytes);
// The same, appending to `out` so that the caller can reuse one buffer.
void translate_terminal_output(TerminalTranslator& translator, std::string_view bytes, std::string& out);

enum class TerminalKey : uint8_t {
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    Backspace,
    Enter,
    Tab,
    Function,  // with its number, from 1
};

// The bytes a vt100, vt220, Wyse or SCO terminal sends for a key, or none when the terminal
// view's own table applies.
std::optional<std::string> encode_key_for_terminal(std::string_view terminal_type, TerminalKey key,
                                                   unsigned function_number = 0);

}  // namespace tarnwick::stream
