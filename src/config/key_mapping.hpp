// The key-mapping text of a session: one chord, action and value per line, and chords written
// back as text ("Ctrl+Shift+Alt+K").
#pragma once

#include "config/key_id.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::config {

// One line: chord TAB action [TAB value]. The error names the whole line and the reason.
std::expected<KeyMapping, std::string> parse_key_mapping(std::string_view line);

// Every line that parses, in order; blank and failing lines are left out.
std::vector<KeyMapping> collect_key_mappings(std::string_view text);

// The parts of a chord split at every "+", each trimmed; empty parts stay.
std::vector<std::string_view> split_key_chord(std::string_view chord);

// "Ctrl+", "Shift+", "Alt+" as set, then the key's canonical name.
std::string format_key_chord(KeyId key, bool ctrl, bool shift, bool alt);

}  // namespace tarnwick::config
