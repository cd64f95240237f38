// Turning the window's keyboard and mouse events into operations for the remote desktop: PC
// scancodes by physical key, Unicode for text without a key, pointer positions in desktop pixels
// and wheel rotation in 1/120 of a notch.
#pragma once

#include "rdp/rdp_shared.hpp"
#include "tab/input_event.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::rdp {

// What the remote side has been told is held down, kept per tab and emptied at every attempt
// and whenever the view lets go of the keyboard.
struct RdpKeyboardState {
    struct Remapped {
        tab::KeyId key = tab::KeyId::A;
        bool extended = false;
        std::uint8_t scancode = 0;
    };
    std::vector<Remapped> remapped;  // keys sent as another key (Ctrl+Alt+End as Delete)
    bool shift = false, ctrl = false, alt = false;  // as sent
    // The key press of this keystroke went out as a scancode, so its text event is dropped.
    bool text_suppressed = false;
};

struct RdpScancode {
    std::uint8_t code = 0;
    bool extended = false;
    bool operator==(const RdpScancode&) const = default;
};

// Set 1 of a US keyboard; nothing for keys without one.
std::optional<RdpScancode> rdp_scancode(tab::KeyId key);

enum class RdpShortcut : std::uint8_t { Copy, Cut, Paste };

void press_rdp_shortcut(RdpKeyboardState& keyboard, RdpShortcut which, std::vector<RdpInputOp>& ops);
void sync_rdp_modifiers(RdpKeyboardState& keyboard, const tab::KeyModifiers& now, std::vector<RdpInputOp>& ops);
// Copy, cut, paste, text and key events; the others are ignored. A paste gives back its text.
std::optional<std::string> translate_rdp_input_event(RdpKeyboardState& keyboard, const tab::InputEvent& event,
                                                     std::vector<RdpInputOp>& ops);

// Typing a text: CR LF, CR and LF as Enter, Tab and printable characters as Unicode, the other
// control characters dropped.
std::vector<RdpInputOp> rdp_text_ops(std::string_view text);

// The toolbar's fixed sequences.
std::vector<RdpInputOp> rdp_ctrl_alt_del_ops();
std::vector<RdpInputOp> rdp_windows_key_ops();

// Where the desktop image is drawn, in points (right and bottom the far edges).
struct RdpImageRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool contains(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// A point in the image as a desktop pixel: the far edges give width − 1 and height − 1.
std::pair<std::uint16_t, std::uint16_t> map_rdp_pointer(const RdpImageRect& rect, std::uint16_t width,
                                                        std::uint16_t height, float px, float py);

// The pointer side of the view's state, kept per tab.
struct RdpPointerState {
    struct LastPointer {
        bool valid = false;
        std::uint16_t x = 0, y = 0;
    };
    LastPointer last_pointer;
    float wheel_accumulator[2] = {0, 0};  // x, y in 1/120 of a notch
    std::optional<std::string> pending_paste;
    bool focus_lost = false;
};

struct RdpInputFrame {
    RdpImageRect rect;
    std::uint16_t width = 0, height = 0;  // the desktop
    bool hovered = false;                 // the pointer hovers the image widget
    bool pointer_inside = false;          // the pointer's position lies inside `rect`
    bool focused = false;                 // the view holds the keyboard focus
    bool button_held = false;             // a mouse button was down when the frame began
    tab::KeyModifiers modifiers;          // held now
};

// Walks the frame's events in order, appending operations. The keyboard events the view takes
// (while focused) and the wheel events it takes (while hovered) leave `events`.
void collect_rdp_input(std::vector<tab::InputEvent>& events, const RdpInputFrame& frame, RdpKeyboardState& keyboard,
                       RdpPointerState& pointer, std::vector<RdpInputOp>& ops);

// Whole notches of the wheel remainders as wheel operations, once per frame.
void take_rdp_wheel(RdpPointerState& pointer, std::vector<RdpInputOp>& ops);

}  // namespace tarnwick::rdp
