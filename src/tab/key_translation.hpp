// Keyboard input turned into what a terminal session receives: the bytes of one key press for
// the session's terminal type, and a frame's input events turned into terminal actions.
#pragma once

#include "config/key_mapping.hpp"
#include "config/session_profile.hpp"
#include "tab/input_event.hpp"
#include "tab/terminal_action.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::tab {

// The bytes for one pressed key, or none (printable keys without Ctrl or Alt come as text).
std::optional<std::string> translate_key(KeyId key, const KeyModifiers& modifiers, bool application_cursor,
                                         const config::SessionProfile& profile);

// What the terminal input reads of its tab besides the events.
struct TerminalInputContext {
    const config::SessionProfile& profile;
    std::span<const config::KeyMapping> key_mappings;
    bool application_cursor = false;
    bool has_selection = false;
};

// Turns one frame's events into actions appended to `actions`. `current` are the modifiers
// held now (copy and paste requests are judged by them); `suppress_next_text` is the view's flag
// that drops the text event following a press already answered (kept across frames).
void read_terminal_input(std::span<const InputEvent> events, const KeyModifiers& current,
                         const TerminalInputContext& context, bool& suppress_next_text,
                         std::vector<TerminalAction>& actions);

}  // namespace tarnwick::tab
