// How a window's frames reach the screen, and whether the back buffer still holds the frame
// shown last (which lets a frame redraw only what changed). Kept apart: the GLX header brings
// Xlib's macros with it.
#pragma once

#include "ui/platform/frame_history.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct GLFWwindow;

namespace tarnwick::ui {

// Pixels in memory shared with the display server (MIT-SHM), which it copies into a window
// itself: B, G, R, A bytes (alpha ignored), rows `width` pixels apart. Under a software GL
// driver, getting a picture to the screen this way costs one copy made by the server, where
// uploading it into a texture and copying that into the back buffer cost two on the drawing
// thread.
class SharedImage {
public:
    // Null when the display cannot share memory with this process (a remote display, no MIT-SHM,
    // a screen whose pixels are not 32-bit B, G, R order).
    static std::unique_ptr<SharedImage> make(uint32_t width, uint32_t height);
    ~SharedImage();
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;
    uint32_t* pixels() const { return pixels_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    friend class Presenter;
    SharedImage() = default;
    void* image_ = nullptr;  // the XImage
    void* segment_ = nullptr;  // the XShmSegmentInfo
    uint32_t* pixels_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
};

// A rectangle of a shared image put into the window at `to` (window pixels, top left origin),
// whose size it has.
struct ImagePut {
    const SharedImage* image = nullptr;
    int from_x = 0, from_y = 0;
    PixelRect to;
};

class Presenter {
public:
    // Decides once for the window, whose context must be current. A software renderer (which
    // pays for every pixel) shows frames by copying the changed part of the back buffer, which
    // then always keeps the last frame; other drivers swap and report the back buffer's age.
    explicit Presenter(GLFWwindow* window);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;
    // Whether the back buffer now holds the frame shown last.
    bool back_buffer_current() const;
    // Shows the frame, of `width` × `height` pixels; `part` is all that changed since the last
    // one. False when it could not be shown (the next frame must then be drawn whole).
    bool present(const PixelRect& part, int width, int height);
    // As `present`, where the `puts` areas of the window show shared images instead of the back
    // buffer, but for `over` (drawn over the images, into the back buffer, with the images' pixels
    // beneath), which go to the screen after them. Returns once the server has done it all.
    bool present(const PixelRect& part, int width, int height, std::span<const ImagePut> puts,
                 std::span<const PixelRect> over);
    bool copies_parts() const { return copy_ != nullptr; }
    // Whether frames may show shared images (a software renderer copying parts, on a display
    // that shares memory).
    bool puts_images() const { return puts_; }

private:
    void copy_part(const PixelRect& r, int height);
    GLFWwindow* window_;
    using CopySubBuffer = void (*)(void* display, unsigned long drawable, int x, int y, int width, int height);
    CopySubBuffer copy_ = nullptr;
    bool has_age_ = false;
    bool puts_ = false;
    void* gc_ = nullptr;  // the GC of the puts
};

// The window's pixels as the display server holds them (for tests: what a frame put on the
// screen, whichever way it got there), as R, G, B, A bytes from the top row; empty on failure.
std::vector<uint8_t> read_window_pixels(GLFWwindow* window, int width, int height);

}  // namespace tarnwick::ui
