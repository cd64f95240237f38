// Key presses written briefly in the tab tests: "CSA" holds Ctrl (with the command key, as on
// Linux), Shift and Alt.
#pragma once

#include "tab/input_event.hpp"

#include <string_view>

namespace tarnwick::tab::testing {

inline KeyModifiers mods(std::string_view spec) {
    KeyModifiers m;
    m.ctrl = m.command = spec.find('C') != std::string_view::npos;
    m.shift = spec.find('S') != std::string_view::npos;
    m.alt = spec.find('A') != std::string_view::npos;
    return m;
}

inline KeyEvent press(KeyId key, std::string_view m = "") { return KeyEvent{key, true, mods(m)}; }

}  // namespace tarnwick::tab::testing
