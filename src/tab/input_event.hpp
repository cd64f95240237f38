// One input event of a window's frame, in the order it happened. The window's event queue
// fills these; shortcuts, the terminal view and the remote-desktop view read them.
#pragma once

#include "config/key_mapping.hpp"

#include <string>
#include <variant>

namespace tarnwick::tab {

using config::KeyId;
using config::KeyModifiers;

// Ctrl+C, Ctrl+X and Ctrl+V (with or without Shift) arrive as these requests, not as keys.
struct CopyRequest {};
struct CutRequest {};
struct PasteRequest {
    std::string text;  // the clipboard text
};
struct TextInput {
    std::string text;
};
struct KeyEvent {
    KeyId key = KeyId::A;
    bool pressed = true;
    KeyModifiers modifiers;
};
struct PointerMoved {
    float x = 0;
    float y = 0;
};
struct PointerButton {
    float x = 0;
    float y = 0;
    int button = 0;  // 0 primary, 1 secondary, 2 middle
    bool pressed = true;
};
enum class WheelUnit : uint8_t { Points, Lines, Pages };
struct WheelMoved {
    float dx = 0;
    float dy = 0;
    WheelUnit unit = WheelUnit::Lines;
};
struct FocusLost {};

using InputEvent = std::variant<CopyRequest, CutRequest, PasteRequest, TextInput, KeyEvent, PointerMoved,
                                PointerButton, WheelMoved, FocusLost>;

}  // namespace tarnwick::tab
