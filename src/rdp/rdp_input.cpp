/*
 * Turns window input into RdpInputOp lists for the remote desktop. collect_rdp_input walks one
 * frame's events in order. Pointer events become Move and button operations through
 * map_rdp_pointer and move_to. Wheel events only add to RdpPointerState's accumulators, which
 * take_rdp_wheel later turns into whole notches, and keyboard events go through
 * translate_rdp_input_event. RdpKeyboardState records what the remote side was told (modifiers
 * held, remapped keys, a pending text drop), so each call sends only changes and every key release
 * matches the press that went out. The type-text and toolbar sequences are built apart as fixed
 * lists.
 */
#include "rdp/rdp_input.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwick::rdp {

namespace {

using K = RdpInputOp::Kind;
using tab::KeyId;

// Set 1 scancodes used by more than one function below; Delete and Insert go out with the extended
// flag.
constexpr std::uint8_t kShift = 0x2A, kCtrl = 0x1D, kAlt = 0x38, kDelete = 0x53, kInsert = 0x52, kEnter = 0x1C;

// A single press or release; `extended` marks the keys of the navigation block and the arrows.
RdpInputOp key_op(bool down, std::uint8_t scancode, bool extended = false) {
    RdpInputOp op;
    op.kind = down ? K::KeyDown : K::KeyUp;
    op.scancode = scancode;
    op.extended = extended;
    return op;
}

RdpInputOp unicode_op(bool down, char32_t cp) {
    RdpInputOp op;
    op.kind = down ? K::UnicodeDown : K::UnicodeUp;
    op.code_point = cp;
    return op;
}

// Press and release in one go, for keys that are not meant to stay down.
void tap(std::vector<RdpInputOp>& ops, std::uint8_t scancode, bool extended = false) {
    ops.push_back(key_op(true, scancode, extended));
    ops.push_back(key_op(false, scancode, extended));
}

// Indexed by the letter's offset from KeyId::A, so it relies on KeyId::A to KeyId::Z being
// consecutive.
constexpr std::array<std::uint8_t, 26> kLetters{0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Sends a modifier change only when the wanted state differs from the one last sent, then records
// it, so repeated calls with the same modifiers add nothing.
void sync_one(bool now, bool& sent, std::uint8_t scancode, std::vector<RdpInputOp>& ops) {
    if (now == sent) return;
    ops.push_back(key_op(now, scancode));
    sent = now;
}

// Sends the position first when it is not where the remote pointer was left.
void move_to(RdpPointerState& pointer, std::pair<std::uint16_t, std::uint16_t> at, std::vector<RdpInputOp>& ops) {
    auto& last = pointer.last_pointer;
    if (last.valid && last.x == at.first && last.y == at.second) return;
    // Recorded before sending, so a following event at the same pixel adds no second Move.
    last = {true, at.first, at.second};
    RdpInputOp op;
    op.kind = K::Move;
    op.x = at.first;
    op.y = at.second;
    ops.push_back(op);
}

// Buttons 1 and 2 are right and middle, 3 and 4 the two extra buttons; 0 and any unknown number
// fall back to Left.
RdpInputOp::Button button_of(int button) {
    using B = RdpInputOp::Button;
    switch (button) {
    case 1: return B::Right;
    case 2: return B::Middle;
    case 3: return B::X1;
    case 4: return B::X2;
    default: return B::Left;
    }
}

}  // namespace

std::optional<RdpScancode> rdp_scancode(KeyId key) {
    if (config::is_letter_key(key))
        return RdpScancode{kLetters[static_cast<std::size_t>(key) - static_cast<std::size_t>(KeyId::A)], false};
    if (config::is_digit_key(key)) {
        auto n = static_cast<std::uint8_t>(static_cast<unsigned>(key) - static_cast<unsigned>(KeyId::Num0));
        // Digits 1 to 9 lie on 0x02 to 0x0A in row order and 0 follows them: Num7 gives 0x08, Num0
        // gives 0x0B.
        return RdpScancode{static_cast<std::uint8_t>(n == 0 ? 0x0B : 0x01 + n), false};
    }
    // function_key_number is nonzero only for function keys. F1 to F10 give 0x3B to 0x44, F11 and
    // F12 give 0x57 and 0x58, F13 to F23 give 0x64 to 0x6E, F24 gives 0x76, and any higher number
    // has no scancode.
    if (unsigned f = config::function_key_number(key)) {
        if (f <= 10) return RdpScancode{static_cast<std::uint8_t>(0x3A + f), false};
        if (f <= 12) return RdpScancode{static_cast<std::uint8_t>(0x57 + f - 11), false};
        if (f <= 23) return RdpScancode{static_cast<std::uint8_t>(0x64 + f - 13), false};
        if (f == 24) return RdpScancode{0x76, false};
        return std::nullopt;
    }
    switch (key) {
    case KeyId::ArrowDown: return RdpScancode{0x50, true};
    case KeyId::ArrowLeft: return RdpScancode{0x4B, true};
    case KeyId::ArrowRight: return RdpScancode{0x4D, true};
    case KeyId::ArrowUp: return RdpScancode{0x48, true};
    case KeyId::Insert: return RdpScancode{kInsert, true};
    case KeyId::Delete: return RdpScancode{kDelete, true};
    case KeyId::Home: return RdpScancode{0x47, true};
    case KeyId::End: return RdpScancode{0x4F, true};
    case KeyId::PageUp: return RdpScancode{0x49, true};
    case KeyId::PageDown: return RdpScancode{0x51, true};
    case KeyId::Escape: return RdpScancode{0x01, false};
    case KeyId::Tab: return RdpScancode{0x0F, false};
    case KeyId::Backspace: return RdpScancode{0x0E, false};
    case KeyId::Enter: return RdpScancode{kEnter, false};
    case KeyId::Space: return RdpScancode{0x39, false};
    // A shifted character shares the physical key of its unshifted one, because Shift travels
    // separately through sync_rdp_modifiers.
    case KeyId::Colon:
    case KeyId::Semicolon: return RdpScancode{0x27, false};
    case KeyId::Comma: return RdpScancode{0x33, false};
    case KeyId::Period: return RdpScancode{0x34, false};
    case KeyId::Backslash:
    case KeyId::Pipe: return RdpScancode{0x2B, false};
    case KeyId::Slash:
    case KeyId::Questionmark: return RdpScancode{0x35, false};
    case KeyId::OpenBracket:
    case KeyId::OpenCurlyBracket: return RdpScancode{0x1A, false};
    case KeyId::CloseBracket:
    case KeyId::CloseCurlyBracket: return RdpScancode{0x1B, false};
    case KeyId::Backtick: return RdpScancode{0x29, false};
    case KeyId::Minus: return RdpScancode{0x0C, false};
    case KeyId::Plus:
    case KeyId::Equals: return RdpScancode{0x0D, false};
    case KeyId::Quote: return RdpScancode{0x28, false};
    default: return std::nullopt;
    }
}

void press_rdp_shortcut(RdpKeyboardState& keyboard, RdpShortcut which, std::vector<RdpInputOp>& ops) {
    // Cleared so a drop left over from an earlier key cannot swallow the next typed text.
    keyboard.text_suppressed = false;
    // With Shift already held remotely and no Ctrl, cut and paste go out as Shift+Delete and
    // Shift+Insert, since Ctrl+X or Ctrl+V would arrive there as Ctrl+Shift+X or Ctrl+Shift+V;
    // copy always uses Ctrl+C.
    if (which != RdpShortcut::Copy && keyboard.shift && !keyboard.ctrl) {
        tap(ops, which == RdpShortcut::Cut ? kDelete : kInsert, true);
        return;
    }
    const KeyId letter = which == RdpShortcut::Copy ? KeyId::C : which == RdpShortcut::Cut ? KeyId::X : KeyId::V;
    const std::uint8_t code = rdp_scancode(letter)->code;
    // Ctrl is wrapped around the letter only when the remote side does not already hold it, so a
    // Ctrl the user holds is not released under them.
    if (!keyboard.ctrl) ops.push_back(key_op(true, kCtrl));
    tap(ops, code);
    if (!keyboard.ctrl) ops.push_back(key_op(false, kCtrl));
}

void sync_rdp_modifiers(RdpKeyboardState& keyboard, const tab::KeyModifiers& now, std::vector<RdpInputOp>& ops) {
    sync_one(now.shift, keyboard.shift, kShift, ops);
    sync_one(now.ctrl, keyboard.ctrl, kCtrl, ops);
    sync_one(now.alt, keyboard.alt, kAlt, ops);
}

std::optional<std::string> translate_rdp_input_event(RdpKeyboardState& keyboard, const tab::InputEvent& event,
                                                     std::vector<RdpInputOp>& ops) {
    if (std::holds_alternative<tab::CopyRequest>(event)) {
        press_rdp_shortcut(keyboard, RdpShortcut::Copy, ops);
    } else if (std::holds_alternative<tab::CutRequest>(event)) {
        press_rdp_shortcut(keyboard, RdpShortcut::Cut, ops);
    } else if (const auto* paste = std::get_if<tab::PasteRequest>(&event)) {
        press_rdp_shortcut(keyboard, RdpShortcut::Paste, ops);
        return paste->text;
    } else if (const auto* text = std::get_if<tab::TextInput>(&event)) {
        // Drops exactly one text event after a key that went out as a scancode, so the same
        // keystroke is not typed twice; std::exchange clears the flag either way.
        if (std::exchange(keyboard.text_suppressed, false)) return std::nullopt;
        base::for_each_code_point(text->text, [&](char32_t cp) {
            ops.push_back(unicode_op(true, cp));
            ops.push_back(unicode_op(false, cp));
        });
    } else if (const auto* key = std::get_if<tab::KeyEvent>(&event)) {
        // Modifiers are brought up to date before the key, so the remote side sees Ctrl down
        // before C.
        sync_rdp_modifiers(keyboard, key->modifiers, ops);
        auto& remapped = keyboard.remapped;
        auto found = std::ranges::find(remapped, key->key, &RdpKeyboardState::Remapped::key);
        if (key->pressed) {
            // Ctrl+Alt+End goes out as Delete, giving the remote side Ctrl+Alt+Delete. The
            // `remapped` entry makes the later End release send Delete up even if Ctrl or Alt were
            // let go first; on a repeated press the existing entry is kept, so there is at most
            // one per key.
            if (key->key == KeyId::End && key->modifiers.ctrl && key->modifiers.alt) {
                ops.push_back(key_op(true, kDelete, true));
                if (found == remapped.end()) remapped.push_back({KeyId::End, true, kDelete});
                keyboard.text_suppressed = true;
            } else if (auto code = rdp_scancode(key->key)) {
                ops.push_back(key_op(true, code->code, code->extended));
                keyboard.text_suppressed = true;
            } else {
                // A key without a scancode leaves its character to the TextInput event that
                // follows.
                keyboard.text_suppressed = false;
            }
        } else {
            keyboard.text_suppressed = false;
            // A release follows how its press went out, not the current modifiers.
            if (found != remapped.end()) {
                ops.push_back(key_op(false, found->scancode, found->extended));
                remapped.erase(found);
            } else if (auto code = rdp_scancode(key->key)) {
                ops.push_back(key_op(false, code->code, code->extended));
            }
        }
    }
    return std::nullopt;
}

std::vector<RdpInputOp> rdp_text_ops(std::string_view text) {
    std::vector<RdpInputOp> ops;
    // CR LF becomes LF first so it gives one Enter, not two; a lone CR still gives Enter. 0x7F to
    // 0x9F are dropped along with the C0 controls other than Tab.
    base::for_each_code_point(base::crlf_to_lf(text), [&](char32_t cp) {
        if (cp == U'\n' || cp == U'\r') {
            tap(ops, kEnter);
        } else if (cp == U'\t' || (cp >= 0x20 && cp <= 0x7E) || cp > 0x9F) {
            ops.push_back(unicode_op(true, cp));
            ops.push_back(unicode_op(false, cp));
        }
    });
    return ops;
}

std::vector<RdpInputOp> rdp_ctrl_alt_del_ops() {
    // Pressed Ctrl, Alt, Delete and released in reverse order, without reading or changing
    // RdpKeyboardState.
    return {key_op(true, kCtrl),           key_op(true, kAlt),  key_op(true, kDelete, true),
            key_op(false, kDelete, true),  key_op(false, kAlt), key_op(false, kCtrl)};
}

std::vector<RdpInputOp> rdp_windows_key_ops() {
    std::vector<RdpInputOp> ops;
    tap(ops, 0x5B, true);
    return ops;
}

std::pair<std::uint16_t, std::uint16_t> map_rdp_pointer(const RdpImageRect& rect, std::uint16_t width,
                                                        std::uint16_t height, float px, float py) {
    // One axis: the fraction along the drawn span, clamped to 0..1, times the desktop size, capped
    // at size − 1. With left 100, right 300 and width 1024, x 200 gives 512 and x 300 gives 1024,
    // capped to 1023. A zero size, or a span that is empty or inverted, gives 0.
    auto axis = [](float p, float lo, float hi, std::uint16_t size) -> std::uint16_t {
        if (size == 0) return 0;
        const float span = hi - lo;
        const float f = span > 0 ? std::clamp((p - lo) / span, 0.0f, 1.0f) : 0.0f;
        const double v = std::min(double(f) * size, double(size - 1));
        return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
    };
    return {axis(px, rect.left, rect.right, width), axis(py, rect.top, rect.bottom, height)};
}

void collect_rdp_input(std::vector<tab::InputEvent>& events, const RdpInputFrame& frame, RdpKeyboardState& keyboard,
                       RdpPointerState& pointer, std::vector<RdpInputOp>& ops) {
    // Local copies, so each event sees the state left by the events before it in the same frame.
    bool button_held = frame.button_held;
    bool pointer_inside = frame.pointer_inside;
    std::erase_if(events, [&](const tab::InputEvent& event) {
        if (const auto* moved = std::get_if<tab::PointerMoved>(&event)) {
            pointer_inside = frame.rect.contains(moved->x, moved->y);
            // Moves go out only inside the image, and there only while it is hovered or a button
            // is held, so a drag keeps tracking.
            if (pointer_inside && (frame.hovered || button_held))
                move_to(pointer, map_rdp_pointer(frame.rect, frame.width, frame.height, moved->x, moved->y), ops);
            return false;
        }
        if (const auto* button = std::get_if<tab::PointerButton>(&event)) {
            pointer_inside = frame.rect.contains(button->x, button->y);
            // A press counts only inside the hovered image, but a release is always sent, so the
            // remote side is not left with a button down after a release outside.
            if (button->pressed && !(pointer_inside && frame.hovered)) return false;
            button_held = button->pressed;
            // The position goes out before the button, so the click lands where the pointer is.
            move_to(pointer, map_rdp_pointer(frame.rect, frame.width, frame.height, button->x, button->y), ops);
            RdpInputOp op;
            op.kind = button->pressed ? K::ButtonDown : K::ButtonUp;
            op.button = button_of(button->button);
            ops.push_back(op);
            return false;
        }
        if (const auto* wheel = std::get_if<tab::WheelMoved>(&event)) {
            if (!(frame.hovered && pointer_inside)) return false;
            // Scaled to 1/120 of a notch: a line is one notch, a point 3/120, and any other unit
            // 360, three notches.
            const float f = wheel->unit == tab::WheelUnit::Points  ? 3.0f
                            : wheel->unit == tab::WheelUnit::Lines ? 120.0f
                                                                   : 360.0f;
            pointer.wheel_accumulator[0] += wheel->dx * f;
            pointer.wheel_accumulator[1] += wheel->dy * f;
            // Taken from `events` when used; operations leave later through take_rdp_wheel.
            return true;
        }
        if (std::holds_alternative<tab::FocusLost>(event)) {
            // Only flagged; the event stays in `events` for others.
            pointer.focus_lost = true;
            return false;
        }
        // Copy, cut, paste, text and keys.
        if (!frame.focused) return false;
        // A paste's text waits in pending_paste; its key sequence is already in `ops`.
        if (auto text = translate_rdp_input_event(keyboard, event, ops)) pointer.pending_paste = std::move(*text);
        // Keyboard events are consumed while focused, even keys that had no scancode.
        return true;
    });
    // A final sync catches modifiers that changed without any key event in this frame.
    if (frame.focused) sync_rdp_modifiers(keyboard, frame.modifiers, ops);
}

void take_rdp_wheel(RdpPointerState& pointer, std::vector<RdpInputOp>& ops) {
    auto wheel = [&](float n, bool horizontal) {
        RdpInputOp op;
        op.kind = K::Wheel;
        op.extended = horizontal;
        // Each operation's rotation is clamped to ±255.
        op.rotation = static_cast<std::int16_t>(std::clamp(n, -255.0f, 255.0f));
        ops.push_back(op);
    };
    float& y = pointer.wheel_accumulator[1];
    // Only whole notches leave and the remainder stays: 1.5 lines (180) sends 120 and keeps 60 for
    // the next frame; trunc rounds toward zero, so −180 sends −120.
    if (const float n = std::trunc(y / 120.0f) * 120.0f; n != 0) {
        wheel(n, false);
        y -= n;
    }
    // The horizontal axis turns the other way on the remote side.
    float& x = pointer.wheel_accumulator[0];
    // Dividing by −120 flips the sign: an accumulated 240 sends −240, and adding −240 empties it.
    if (const float n = std::trunc(x / -120.0f) * 120.0f; n != 0) {
        wheel(n, true);
        x += n;
    }
}

}  // namespace tarnwick::rdp
