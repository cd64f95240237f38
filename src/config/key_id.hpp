// Keys as the program names them, the modifiers of a press, a session's key mappings and the
// actions a mapping or a bar button can run. The session check reads them, so they live here
// rather than with the terminal input that uses them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::config {

// An enum class: a plain `Tab` would clash with the tab runtime's type and `Paste` with the
// terminal action of that name. Digits are Num0..Num9 (named "0".."9").
enum class KeyId : uint8_t {
    Up, Down, Left, Right,
    Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown,
    Copy, Cut, Paste,
    Colon, Comma, Semicolon, Period, Minus, Plus, Equals,
    Backslash, Slash, Pipe, Questionmark, Exclamationmark,
    OpenBracket, CloseBracket, OpenCurlyBracket, CloseCurlyBracket, Backtick, Quote,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
};

inline constexpr int kKeyIdCount = static_cast<int>(KeyId::F35) + 1;

constexpr bool is_letter_key(KeyId k) { return k >= KeyId::A && k <= KeyId::Z; }
constexpr bool is_digit_key(KeyId k) { return k >= KeyId::Num0 && k <= KeyId::Num9; }
constexpr bool is_function_key(KeyId k) { return k >= KeyId::F1 && k <= KeyId::F35; }
// 1 for F1 ... 35 for F35; 0 for other keys.
constexpr unsigned function_key_number(KeyId k) {
    return is_function_key(k) ? static_cast<unsigned>(k) - static_cast<unsigned>(KeyId::F1) + 1 : 0;
}
constexpr KeyId function_key(unsigned n) { return static_cast<KeyId>(static_cast<unsigned>(KeyId::F1) + n - 1); }
constexpr KeyId letter_key(char upper) { return static_cast<KeyId>(static_cast<int>(KeyId::A) + (upper - 'A')); }
constexpr KeyId digit_key(char digit) { return static_cast<KeyId>(static_cast<int>(KeyId::Num0) + (digit - '0')); }

// The modifiers of one press. `command` is the platform command key, set together with `ctrl`
// on Linux; `mac_command` is never set here.
struct KeyModifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_command = false;
    bool command = false;

    bool any() const { return alt || ctrl || shift || mac_command || command; }
    bool operator==(const KeyModifiers&) const = default;
};

// The canonical name a chord is written with ("Up", "PageDown", "0", "F12").
std::string_view key_name(KeyId key);

// A key by its canonical name or one of its accepted aliases, exact and case-sensitive.
std::optional<KeyId> key_from_name(std::string_view name);

// One line of a session's key mappings: a chord and the button action it runs.
struct KeyMapping {
    std::string action;  // an id of BUTTON_ACTIONS, ASCII lower case
    std::string value;   // as written
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    KeyId key = KeyId::A;
    bool operator==(const KeyMapping&) const = default;
};

// The first mapping bound to this key with exactly these Ctrl, Shift and Alt flags (the command
// flags are not compared); the earlier line wins when two bind the same chord.
const KeyMapping* find_key_mapping(std::span<const KeyMapping> mappings, KeyId key, const KeyModifiers& modifiers);

struct ButtonActionInfo {
    std::string_view id;
    std::string_view label;
};

inline constexpr std::array<ButtonActionInfo, 12> BUTTON_ACTIONS{{
    {"send", "Send text (escapes: \\r \\n \\t \\e \\xHH)"},
    {"sendline", "Send text followed by Enter"},
    {"disconnect", "Disconnect"},
    {"reconnect", "Reconnect"},
    {"copy", "Copy selection"},
    {"paste", "Paste clipboard"},
    {"clear", "Clear screen and scrollback"},
    {"log", "Start or stop logging"},
    {"break", "Send serial break"},
    {"find", "Find in terminal"},
    {"next-tab", "Next tab"},
    {"previous-tab", "Previous tab"},
}};

// True exactly for the twelve action ids, compared exactly (callers fold case first).
bool is_shortcut_action(std::string_view action);

}  // namespace tarnwick::config
