/*
 * Finds built-in shortcut presses among a frame's input events and removes them, so later readers
 * of the events do not also act on them. default_shortcuts tries the chord table in order through
 * take_presses, then Ctrl+Tab. Function keys go through take_shortcut_key_press, with
 * map_function_key_shortcut deciding each press and yielding to keys that a user mapping claims.
 */
#include "tab/shortcuts.hpp"

#include <algorithm>

namespace tarnwick::tab {

bool matches_shortcut_press(const KeyEvent& event, KeyId key, const KeyModifiers& pattern) {
    if (!event.pressed || event.key != key) return false;
    const KeyModifiers& m = event.modifiers;
    // With a Ctrl+Shift pattern, Ctrl+Shift+Alt+N still matches because extra modifiers are free,
    // but Shift+N alone fails.
    if (pattern.alt && !m.alt) return false;
    if (pattern.shift && !m.shift) return false;
    // A mac_command pattern also needs the held Ctrl to equal the pattern's exactly.
    if (pattern.mac_command) return m.mac_command && m.ctrl == pattern.ctrl;
    if (pattern.ctrl || pattern.command) {
        if (pattern.ctrl && !m.ctrl) return false;
        if (pattern.command && !m.command) return false;
        return true;
    }
    return !m.ctrl && !m.command;
}

namespace {

// Removes every press of the chord; true when there was one.
bool take_presses(std::vector<InputEvent>& events, KeyId key, const KeyModifiers& pattern) {
    // remove_if keeps the order of the remaining events. Every press of the chord this frame is
    // removed, so repeated presses trigger the action once.
    auto matches = [&](const InputEvent& e) {
        const auto* k = std::get_if<KeyEvent>(&e);
        return k && matches_shortcut_press(*k, key, pattern);
    };
    auto it = std::remove_if(events.begin(), events.end(), matches);
    const bool any = it != events.end();
    events.erase(it, events.end());
    return any;
}

}  // namespace

std::optional<std::string_view> default_shortcuts(std::vector<InputEvent>& events, const KeyModifiers& pattern) {
    // The first table entry with a press wins, and later entries stay in the events. With the
    // Ctrl+Shift pattern, Ctrl+Shift+Tab is taken here as "previous-tab" before the Ctrl-only
    // check, which leaves Shift free and would otherwise read it as "next-tab".
    for (const DefaultShortcut& s : DEFAULT_SHORTCUTS)
        if (take_presses(events, s.key, pattern)) return s.action;
    KeyModifiers ctrl_only;
    ctrl_only.ctrl = true;
    if (take_presses(events, KeyId::Tab, ctrl_only)) return "next-tab";
    return std::nullopt;
}

uint8_t map_function_key_shortcut(KeyId key, const KeyModifiers& m, bool fn_keys_remote, bool matches_mapping) {
    const unsigned n = config::function_key_number(key);
    // Alt, the command key, a press a user mapping claims, or a key outside F1 to F12 is never a
    // shortcut.
    if (m.alt || m.mac_command || matches_mapping || n < 1 || n > 12) return kNoShortcut;
    // While function keys go to the remote, only F11 stays local.
    if (fn_keys_remote && key != KeyId::F11) return kNoShortcut;
    // F3 with Shift gives 3. F12 gives 13 with Ctrl, 12 with Shift, 11 with neither and none with
    // both. F10 is never a shortcut.
    switch (key) {
        case KeyId::F3:
            if (m.ctrl) return kNoShortcut;
            return m.shift ? 3 : 2;
        case KeyId::F12:
            if (m.ctrl && !m.shift) return 13;
            if (m.shift && !m.ctrl) return 12;
            return m.ctrl ? kNoShortcut : 11;
        case KeyId::F10: return kNoShortcut;
        default: break;
    }
    // Any other key counts only unmodified and is then matched by the table's first entry for it.
    if (m.ctrl || m.shift) return kNoShortcut;
    for (const FunctionKeyShortcut& s : FUNCTION_KEY_SHORTCUTS)
        if (s.key == key) return s.index;
    return kNoShortcut;
}

uint8_t take_shortcut_key_press(std::vector<InputEvent>& events, const std::function<uint8_t(const KeyEvent&)>& index_of) {
    for (auto it = events.begin(); it != events.end(); ++it) {
        const auto* k = std::get_if<KeyEvent>(&*it);
        if (!k || !k->pressed) continue;
        const uint8_t index = index_of(*k);
        if (index == kNoShortcut) continue;
        // The erase invalidates the iterator, which is why the function returns at once.
        events.erase(it);
        return index;
    }
    return kNoShortcut;
}

uint8_t take_function_key_shortcut(std::vector<InputEvent>& events, std::span<const config::KeyMapping> key_mappings,
                                   bool fn_keys_remote, bool only_full_screen) {
    return take_shortcut_key_press(events, [&](const KeyEvent& k) -> uint8_t {
        const bool mapped = config::find_key_mapping(key_mappings, k.key, k.modifiers) != nullptr;
        const uint8_t index = map_function_key_shortcut(k.key, k.modifiers, fn_keys_remote, mapped);
        // This filter leaves every other function-key press in the events.
        if (only_full_screen && index != kFullScreenShortcut) return kNoShortcut;
        return index;
    });
}

}  // namespace tarnwick::tab
