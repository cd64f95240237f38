// How a window's frames reach the screen, and whether the back buffer still holds the frame
// shown last (which lets a frame redraw only what changed). Kept apart: the GLX header brings
// Xlib's macros with it.
#pragma once

#include "ui/platform/frame_history.hpp"

struct GLFWwindow;

namespace tarnwick::ui {

class Presenter {
public:
    // Decides once for the window, whose context must be current. A software renderer (which
    // pays for every pixel) shows frames by copying the changed part of the back buffer, which
    // then always keeps the last frame; other drivers swap and report the back buffer's age.
    explicit Presenter(GLFWwindow* window);
    // Whether the back buffer now holds the frame shown last.
    bool back_buffer_current() const;
    // Shows the frame, of `width` × `height` pixels; `part` is all that changed since the last
    // one. False when it could not be shown (the next frame must then be drawn whole).
    bool present(const PixelRect& part, int width, int height);
    bool copies_parts() const { return copy_ != nullptr; }

private:
    GLFWwindow* window_;
    using CopySubBuffer = void (*)(void* display, unsigned long drawable, int x, int y, int width, int height);
    CopySubBuffer copy_ = nullptr;
    bool has_age_ = false;
};

}  // namespace tarnwick::ui
