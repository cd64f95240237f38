/*
 * Checks how the view's input events become RDP operations: keys become scancodes or Unicode, text
 * is typed, pointer positions are mapped into the desktop, and wheel steps keep their remainders.
 * Each test runs events through translate_rdp_input_event or collect_rdp_input and compares a
 * short spelling made by spell, so expected results read as one line. RdpKeyboardState and
 * RdpPointerState carry what earlier events left behind (held modifiers, a pending paste, wheel
 * remainders), so the cases that must not share state build a fresh one each.
 */
#include "rdp/rdp_input.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tarnwick::rdp {
namespace {

using tab::KeyId;
using tab::KeyModifiers;

// A compact spelling of an operation list: "+1e" key press 0x1E, "-e53" release of extended
// 0x53, "u+61" Unicode press of U+0061, "m3,4" move, "b+L" button press, "wv120" wheel.
std::string spell(const std::vector<RdpInputOp>& ops) {
    std::string out;
    using K = RdpInputOp::Kind;
    // Operations are joined by single spaces, so an empty list spells as "", which the cases that
    // expect nothing rely on.
    for (const auto& op : ops) {
        if (!out.empty()) out += ' ';
        switch (op.kind) {
        case K::KeyDown:
        case K::KeyUp:
            // Scancodes print in lowercase hex without padding: extended 0x53 pressed spells
            // "+e53", and digit 0 (scancode 0x0B) spells "+b".
            out += fmt::format("{}{}{:x}", op.kind == K::KeyDown ? '+' : '-', op.extended ? "e" : "", op.scancode);
            break;
        case K::UnicodeDown:
        case K::UnicodeUp:
            // The code point is cast to a plain number so fmt prints it in hex, so U+00E9 spells
            // "u+e9".
            out += fmt::format("u{}{:x}", op.kind == K::UnicodeDown ? '+' : '-', std::uint32_t(op.code_point));
            break;
        case K::Move: out += fmt::format("m{},{}", op.x, op.y); break;
        case K::ButtonDown:
        case K::ButtonUp:
            // The button's value indexes "LMR12": 0 spells L, 1 M, 2 R, and 3 and 4 the two extra
            // buttons.
            out += fmt::format("b{}{}", op.kind == K::ButtonDown ? '+' : '-', "LMR12"[int(op.button)]);
            break;
        // The extended flag marks a horizontal wheel ('h'); the rotation keeps its sign.
        case K::Wheel: out += fmt::format("w{}{}", op.extended ? 'h' : 'v', op.rotation); break;
        }
    }
    return out;
}

tab::InputEvent key(KeyId k, bool pressed, KeyModifiers m = {}) { return tab::KeyEvent{k, pressed, m}; }
KeyModifiers shift() { return {.shift = true}; }
KeyModifiers ctrl_alt() { return {.alt = true, .ctrl = true}; }

// All events share one keyboard state and one list, so an earlier event shapes later ones. For
// example, the TextInput after a key that went as a scancode is dropped.
std::string translate(RdpKeyboardState& keyboard, const std::vector<tab::InputEvent>& events) {
    std::vector<RdpInputOp> ops;
    for (const auto& e : events) translate_rdp_input_event(keyboard, e, ops);
    return spell(ops);
}

TEST(RdpInput, KeyboardSequences) {
    struct Case {
        const char* name;
        std::vector<tab::InputEvent> events;
        const char* expected;
    };
    // In "shift then A", the key event's shift modifier sends +2a before A. The later F25 release
    // sends nothing for itself, but its empty modifiers make the state release shift (-2a).
    const std::vector<Case> cases{
        {"letter a: scancode, its text dropped",
         {key(KeyId::A, true), tab::TextInput{"a"}, key(KeyId::A, false)},
         "+1e -1e"},
        {"text without a key goes as Unicode", {tab::TextInput{"é"}}, "u+e9 u-e9"},
        {"an emoji is one character here; the stack splits it into a pair",
         {tab::TextInput{"\xF0\x9F\x98\x80"}},
         "u+1f600 u-1f600"},
        {"a key without scancode lets its text through",
         {key(KeyId::Exclamationmark, true, shift()), tab::TextInput{"!"}},
         "+2a u+21 u-21"},
        {"shift then A, then release shift",
         {key(KeyId::A, true, shift()), tab::TextInput{"A"}, key(KeyId::A, false, shift()),
          key(KeyId::F25, false, {})},
         "+2a +1e -1e -2a"},
        {"Ctrl+Alt+End is Ctrl+Alt+Delete, released as Delete after the modifiers",
         {key(KeyId::End, true, ctrl_alt()), key(KeyId::End, false, {})},
         "+1d +38 +e53 -1d -38 -e53"},
        {"a repeat of Ctrl+Alt+End is remembered once",
         {key(KeyId::End, true, ctrl_alt()), key(KeyId::End, true, ctrl_alt()), key(KeyId::End, false, ctrl_alt())},
         "+1d +38 +e53 +e53 -e53"},
        {"arrows and F-keys", {key(KeyId::ArrowUp, true), key(KeyId::F11, true), key(KeyId::F24, true)},
         "+e48 +57 +76"},
        {"F25, Copy key: nothing", {key(KeyId::F25, true), key(KeyId::Copy, true)}, ""},
        {"digits", {key(KeyId::Num0, true), key(KeyId::Num1, true), key(KeyId::Num9, true)}, "+b +2 +a"},
        {"paste without Ctrl held", {tab::PasteRequest{"x"}}, "+1d +2f -2f -1d"},
        {"paste with Shift held is Shift+Insert",
         {key(KeyId::F25, false, shift()), tab::PasteRequest{"x"}},
         "+2a +e52 -e52"},
        {"copy with Ctrl already held: only C", {key(KeyId::F25, false, {.ctrl = true}), tab::CopyRequest{}},
         "+1d +2e -2e"},
        {"cut with Shift held is Shift+Delete", {key(KeyId::F25, false, shift()), tab::CutRequest{}}, "+2a +e53 -e53"},
    };
    // A new keyboard state per case keeps modifiers held in one case from leaking into the next.
    for (const auto& c : cases) {
        RdpKeyboardState keyboard;
        EXPECT_EQ(translate(keyboard, c.events), c.expected) << c.name;
    }
}

// A paste hands its text back as the return value; a focus loss returns nothing.
TEST(RdpInput, PasteHandsItsTextBack) {
    RdpKeyboardState keyboard;
    std::vector<RdpInputOp> ops;
    EXPECT_EQ(translate_rdp_input_event(keyboard, tab::PasteRequest{"clip"}, ops), "clip");
    EXPECT_EQ(translate_rdp_input_event(keyboard, tab::FocusLost{}, ops), std::nullopt);
}

// "\r\n" is one Enter (0x1C), and a lone "\r" or "\n" is one Enter too.
TEST(RdpInput, TypedText) {
    EXPECT_EQ(spell(rdp_text_ops("a\r\nb")), "u+61 u-61 +1c -1c u+62 u-62");
    EXPECT_EQ(spell(rdp_text_ops("\r")), "+1c -1c");
    EXPECT_EQ(spell(rdp_text_ops("\n")), "+1c -1c");
    // The explicit length keeps the leading NUL and adds the literal's closing NUL. Of these
    // control bytes only the tab yields operations.
    EXPECT_EQ(spell(rdp_text_ops(std::string("\0\x1b\x7f\xc2\x85\t", 7))), "u+9 u-9");
    // The three keys are released in reverse order of pressing.
    EXPECT_EQ(spell(rdp_ctrl_alt_del_ops()), "+1d +38 +e53 -e53 -38 -1d");
    EXPECT_EQ(spell(rdp_windows_key_ops()), "+e5b -e5b");
}

// The rect spans 100x50 view units over a 200x100 desktop. The point (60,45) maps to
// ((60−10)/100·200, (45−20)/50·100) = (100,50).
TEST(RdpInput, PointerMapping) {
    const RdpImageRect rect{10, 20, 110, 70};
    struct Case {
        float px, py;
        std::uint16_t w, h, x, y;
    };
    for (const Case& c : std::vector<Case>{{10, 20, 200, 100, 0, 0},
                                           {110, 70, 200, 100, 199, 99},   // the far edges: w − 1, h − 1
                                           {60, 45, 200, 100, 100, 50},
                                           {-5, 500, 200, 100, 0, 99},     // clamped
                                           {60, 45, 0, 0, 0, 0}}) {        // zero size: 0, never negative
        EXPECT_EQ(map_rdp_pointer(rect, c.w, c.h, c.px, c.py), std::pair(c.x, c.y)) << c.px << "," << c.py;
    }
}

// A 100x100 rect over a 1000x1000 desktop, so view coordinates scale by 10.
struct Walk {
    RdpInputFrame frame{.rect = {0, 0, 100, 100}, .width = 1000, .height = 1000, .hovered = true,
                        .pointer_inside = true, .focused = true};
    RdpKeyboardState keyboard;
    RdpPointerState pointer;

    // The event list is taken by value. collect_rdp_input may remove the events it uses, and
    // `left` receives what remains.
    std::string run(std::vector<tab::InputEvent> events, std::vector<tab::InputEvent>* left = nullptr) {
        std::vector<RdpInputOp> ops;
        collect_rdp_input(events, frame, keyboard, pointer, ops);
        take_rdp_wheel(pointer, ops);
        if (left) *left = events;
        return spell(ops);
    }
};

TEST(RdpInput, CollectPointerButtonsAndFocus) {
    Walk w;
    // The second move maps to the same desktop point as the first and sends nothing. A button at a
    // new place is preceded by a move there.
    EXPECT_EQ(w.run({tab::PointerMoved{10, 10}, tab::PointerMoved{10.01f, 10}, tab::PointerButton{10, 10, 0, true},
                     tab::PointerButton{50, 50, 3, true}, tab::PointerButton{50, 50, 4, false},
                     tab::PointerButton{50, 50, 2, true}, tab::PointerButton{50, 50, 1, true}}),
              "m100,100 b+L m500,500 b+1 b-2 b+M b+R");
    // Outside the image a press is dropped, a release still goes (clamped), a move only
    // while a button is held.
    w.frame.hovered = false;
    EXPECT_EQ(w.run({tab::PointerButton{150, 50, 0, true}, tab::PointerMoved{20, 20}}), "");
    w.frame.button_held = true;
    // While a button is held the move goes out, and the release at x=150, past the rect, clamps to
    // 999.
    EXPECT_EQ(w.run({tab::PointerMoved{20, 20}, tab::PointerButton{150, 50, 0, false}}), "m200,200 m999,500 b-L");
    w.frame.button_held = false;
    // Keys only while focused; focus loss is reported.
    w.frame.focused = false;
    std::vector<tab::InputEvent> left;
    // Unfocused, the key is dropped and both events stay in the list; the focus loss is only
    // flagged.
    EXPECT_EQ(w.run({key(KeyId::A, true), tab::FocusLost{}}, &left), "");
    EXPECT_EQ(left.size(), 2u);
    EXPECT_TRUE(w.pointer.focus_lost);
    w.frame.focused = true;
    // With Ctrl already held in the frame, each paste sends just V (0x2F), unlike the unheld case
    // that wraps it in Ctrl. The last paste's text stays pending.
    w.frame.modifiers.ctrl = true;
    EXPECT_EQ(w.run({key(KeyId::A, true, {.ctrl = true}), tab::PasteRequest{"one"}, tab::PasteRequest{"two"}}, &left),
              "+1d +1e +2f -2f +2f -2f");
    EXPECT_TRUE(left.empty()) << "the view takes the keys it sends";
    EXPECT_EQ(w.pointer.pending_paste, "two");
}

// A line is 120. Only multiples of 120 are sent and the rest is kept: 2.5 lines = 300 sends 240
// and keeps 60. Three lines send 255 with nothing kept, and 45 points send 120 and keep 15.
// Horizontal steps go out with the sign flipped, while the accumulator keeps the event's sign.
TEST(RdpInput, WheelRemainders) {
    struct Case {
        const char* name;
        std::vector<tab::InputEvent> events;
        const char* expected;
        float left_x, left_y;
    };
    const std::vector<Case> cases{
        {"2.5 lines: 240 now, 60 kept", {tab::WheelMoved{0, 2.5f, tab::WheelUnit::Lines}}, "wv240", 0, 60},
        {"3 lines: 255 and nothing kept", {tab::WheelMoved{0, 3, tab::WheelUnit::Lines}}, "wv255", 0, 0},
        {"down a page", {tab::WheelMoved{0, -1, tab::WheelUnit::Pages}}, "wv-255", 0, 0},
        {"points add up", {tab::WheelMoved{0, 30, tab::WheelUnit::Points}, tab::WheelMoved{0, 15, tab::WheelUnit::Points}},
         "wv120", 0, 15},
        {"horizontal is reversed", {tab::WheelMoved{1, 0, tab::WheelUnit::Lines}}, "wh-120", 0, 0},
        {"horizontal the other way", {tab::WheelMoved{-1.5f, 0, tab::WheelUnit::Lines}}, "wh120", -60, 0},
    };
    for (const auto& c : cases) {
        Walk w;
        EXPECT_EQ(w.run(c.events), c.expected) << c.name;
        EXPECT_FLOAT_EQ(w.pointer.wheel_accumulator[0], c.left_x) << c.name;
        EXPECT_FLOAT_EQ(w.pointer.wheel_accumulator[1], c.left_y) << c.name;
    }
    Walk away;
    // With the pointer outside, a wheel event sends nothing.
    away.frame.pointer_inside = false;
    EXPECT_EQ(away.run({tab::WheelMoved{0, 1, tab::WheelUnit::Lines}}), "");
}

}  // namespace
}  // namespace tarnwick::rdp
