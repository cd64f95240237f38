// What a native window receives between two frames, in the order it happened: the input of the
// terminal and the widgets, the window manager's close request, and the pixels a screenshot
// request read back. The GLFW callbacks fill a window's queue; tests may push into it too.
#pragma once

#include "tab/input_event.hpp"
#include "ui/platform/png.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::ui {

struct CloseEvent {};
struct ScreenshotEvent {
    RgbaImage image;
};
// Files dropped from another program, with the pointer's place (window points) at the drop.
struct FileDrop {
    std::vector<std::string> paths;
    float x = 0;
    float y = 0;
};
// A modifier key went down or up: what is held from here on. Modifier keys make no input event
// of their own, but their changes keep their place among the keys and clicks around them.
struct ModifiersHeld {
    tab::KeyModifiers modifiers;
};
using WindowEvent = std::variant<tab::InputEvent, CloseEvent, ScreenshotEvent, FileDrop, ModifiersHeld>;

// One frame's share of the queue. Consumers (shortcuts, the terminal view, the panels) remove the
// input events they take, so later ones do not act on them again.
struct FrameEvents {
    std::vector<tab::InputEvent> input;
    tab::KeyModifiers modifiers;  // held after the last input event
    bool close = false;
    std::optional<RgbaImage> screenshot;
    std::optional<FileDrop> drop;
};

// GLFW's key codes for our keys and back; -1 and none for keys the other side lacks.
int glfw_key_of(tab::KeyId key);
std::optional<tab::KeyId> key_of_glfw(int glfw_key);
tab::KeyModifiers modifiers_of_glfw(int glfw_mods);

// Ctrl+C, Ctrl+X and Ctrl+V (Shift or not, Alt not) pressed: the request they stand for.
// `paste_text` is asked only for a paste.
template <class ReadClipboard>
std::optional<tab::InputEvent> edit_request_of(const tab::KeyEvent& key, ReadClipboard&& paste_text) {
    if (!key.pressed || !key.modifiers.ctrl || key.modifiers.alt) return std::nullopt;
    switch (key.key) {
    case tab::KeyId::C: return tab::CopyRequest{};
    case tab::KeyId::X: return tab::CutRequest{};
    case tab::KeyId::V: return tab::PasteRequest{paste_text()};
    default: return std::nullopt;
    }
}

}  // namespace tarnwick::ui
