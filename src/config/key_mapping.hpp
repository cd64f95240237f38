// A session's key-mapping text: one binding of a key chord to a button action per line,
// "chord<TAB>action<TAB>value".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::config {

// The logical keys a chord can name; digits, letters and function keys each run in order.
enum class KeyId : std::uint8_t {
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End,
    PageUp, PageDown, Copy, Cut, Paste, Colon, Comma, Backslash, Slash, Pipe, Questionmark, Exclamationmark,
    OpenBracket, CloseBracket, OpenCurlyBracket, CloseCurlyBracket, Backtick, Minus, Period, Plus, Equals,
    Semicolon, Quote,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(KeyId::F35) + 1;

constexpr bool is_letter_key(KeyId k) { return k >= KeyId::A && k <= KeyId::Z; }
constexpr bool is_digit_key(KeyId k) { return k >= KeyId::Num0 && k <= KeyId::Num9; }
// 1 for F1 ... 35 for F35; 0 for other keys.
constexpr unsigned function_key_number(KeyId k) {
    return k >= KeyId::F1 && k <= KeyId::F35 ? static_cast<unsigned>(k) - static_cast<unsigned>(KeyId::F1) + 1 : 0;
}
constexpr KeyId function_key(unsigned n) { return static_cast<KeyId>(static_cast<unsigned>(KeyId::F1) + n - 1); }

// The modifiers of one press. `command` is the platform command key, set together with `ctrl`
// on Linux; `mac_command` is never set here. `super_key` (the Windows or logo key) is reported
// for whoever must not mistake Super+K for K, but no chord names it and the terminal keys
// ignore it, so `any` leaves it out.
struct KeyModifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_command = false;
    bool command = false;
    bool super_key = false;

    bool any() const { return alt || ctrl || shift || mac_command || command; }
    bool operator==(const KeyModifiers&) const = default;
};

struct KeyMapping {
    std::string action;  // one of the button action ids, ASCII lower case
    std::string value;   // as written
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    KeyId key = KeyId::A;
    bool operator==(const KeyMapping&) const = default;
};

struct ButtonActionInfo {
    std::string_view id;
    std::string_view label;
};

// The twelve actions of key mappings and bar buttons, in the order the editors list them.
extern const std::array<ButtonActionInfo, 12> BUTTON_ACTIONS;

// True exactly for the twelve action ids, compared exactly (callers fold case first).
bool is_shortcut_action(std::string_view action);

// The first mapping bound to this key with exactly these Ctrl, Shift and Alt flags (the command
// flags are not compared); the earlier line wins when two bind the same chord.
const KeyMapping* find_key_mapping(std::span<const KeyMapping> mappings, KeyId key, const KeyModifiers& modifiers);

// The key's one canonical name ("PageUp", "F5", "A").
std::string_view key_name(KeyId key);
// A name as written, else its ASCII upper-case form; the canonical names and their aliases.
std::optional<KeyId> key_from_name(std::string_view name);

// The parts between "+" signs, each trimmed; empty parts stay.
std::vector<std::string_view> split_key_chord(std::string_view chord);

// One line; the error is "Key mapping \"{line}\": {reason}".
std::expected<KeyMapping, std::string> parse_key_mapping(std::string_view line);

// Every non-blank line that parses, in line order; lines that fail are dropped.
std::vector<KeyMapping> collect_key_mappings(std::string_view text);

// "Ctrl+", "Shift+", "Alt+" as set, then the key's canonical name.
std::string format_key_chord(KeyId key, bool ctrl, bool shift, bool alt);

}  // namespace tarnwick::config
