// The program's built-in keyboard shortcuts: the Ctrl+Shift chords with Ctrl+Tab, and the
// function keys. They are taken out of a frame's events before the terminal view reads them.
#pragma once

#include "config/key_mapping.hpp"
#include "tab/input_event.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::tab {

struct DefaultShortcut {
    KeyId key;
    std::string_view action;
};

// Tried in this order with the caller's pattern (Ctrl+Shift); Ctrl+Tab "next-tab" comes after.
inline constexpr std::array<DefaultShortcut, 12> DEFAULT_SHORTCUTS{{
    {KeyId::Q, "quick"},
    {KeyId::T, "local"},
    {KeyId::N, "new"},
    {KeyId::F, "find"},
    {KeyId::S, "save"},
    {KeyId::P, "palette"},
    {KeyId::W, "close"},
    {KeyId::D, "disconnect"},
    {KeyId::R, "reconnect"},
    {KeyId::Tab, "previous-tab"},
    {KeyId::E, "split-lr"},
    {KeyId::O, "split-tb"},
}};

// The Keyboard Shortcuts window's first table: the chords above as the user reads them.
struct ShortcutHelp {
    std::string_view chord;
    std::string_view description;
};

inline constexpr std::array<ShortcutHelp, 13> SHORTCUT_HELP{{
    {"Ctrl+Shift+N", "New session"},
    {"Ctrl+Shift+Q", "Quick Connect"},
    {"Ctrl+Shift+T", "Open a local shell"},
    {"Ctrl+Shift+S", "Save session"},
    {"Ctrl+Shift+C", "Copy selection"},
    {"Ctrl+Shift+V / Shift+Insert", "Paste"},
    {"Ctrl+Shift+F", "Find"},
    {"Ctrl+Shift+P", "Command palette"},
    {"Ctrl+Shift+R", "Reconnect"},
    {"Ctrl+Shift+D", "Disconnect"},
    {"Ctrl+Shift+W", "Close tab"},
    {"Ctrl+Tab / Ctrl+Shift+Tab", "Next / previous tab"},
    {"Double / triple click", "Select word / line"},
}};

struct FunctionKeyShortcut {
    uint8_t index;
    KeyId key;
    bool ctrl;
    bool shift;
    std::string_view label;
};

inline constexpr std::array<FunctionKeyShortcut, 14> FUNCTION_KEY_SHORTCUTS{{
    {0, KeyId::F1, false, false, "Help (keyboard shortcuts)"},
    {1, KeyId::F2, false, false, "Session Options"},
    {2, KeyId::F3, false, false, "Find next"},
    {3, KeyId::F3, false, true, "Find previous"},
    {4, KeyId::F4, false, false, "Quick Connect"},
    {5, KeyId::F5, false, false, "Reconnect"},
    {6, KeyId::F6, false, false, "Next split pane"},
    {7, KeyId::F7, false, false, "SFTP Browser (SSH sessions)"},
    {8, KeyId::F8, false, false, "Send file (Zmodem upload)"},
    {9, KeyId::F9, false, false, "Start or stop session logging"},
    {10, KeyId::F11, false, false, "Full screen"},
    {11, KeyId::F12, false, false, "Run a script"},
    {12, KeyId::F12, false, true, "Cancel the running script"},
    {13, KeyId::F12, true, false, "Run the last script again"},
}};

inline constexpr uint8_t kNoShortcut = 255;
inline constexpr uint8_t kFullScreenShortcut = 10;

// Whether a press is the chord (key, pattern): modifiers the pattern asks for must be held,
// others are free, except that a pattern without Ctrl and command accepts neither.
bool matches_shortcut_press(const KeyEvent& event, KeyId key, const KeyModifiers& pattern);

// The action id of the first built-in shortcut pressed this frame, its presses removed from
// the events; none when no press matched.
std::optional<std::string_view> default_shortcuts(std::vector<InputEvent>& events, const KeyModifiers& pattern);

// The index in FUNCTION_KEY_SHORTCUTS of a press, or kNoShortcut.
uint8_t map_function_key_shortcut(KeyId key, const KeyModifiers& modifiers, bool fn_keys_remote,
                                  bool matches_mapping);

// Removes and reports the first press that `index_of` maps to a shortcut; all other events stay.
uint8_t take_shortcut_key_press(std::vector<InputEvent>& events, const std::function<uint8_t(const KeyEvent&)>& index_of);

// The function-key shortcut pressed this frame, or kNoShortcut. With `only_full_screen` only
// Full Screen is taken.
uint8_t take_function_key_shortcut(std::vector<InputEvent>& events, std::span<const config::KeyMapping> key_mappings,
                                   bool fn_keys_remote, bool only_full_screen);

}  // namespace tarnwick::tab
