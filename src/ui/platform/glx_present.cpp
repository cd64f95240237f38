#include "ui/platform/glx_present.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

// GLFW's native header pulls in the XRandR headers; the calls needed are declared here.
extern "C" Display* glfwGetX11Display(void);
extern "C" GLXWindow glfwGetGLXWindow(GLFWwindow* window);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

#include <algorithm>
#include <cstring>
#include <string_view>

#ifndef GLX_BACK_BUFFER_AGE_EXT
#define GLX_BACK_BUFFER_AGE_EXT 0x20F4
#endif

namespace tarnwick::ui {

namespace {

bool has_extension(const char* list, std::string_view name) {
    if (!list) return false;
    std::string_view all(list);
    for (std::size_t at = all.find(name); at != std::string_view::npos; at = all.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at == 0 || all[at - 1] == ' ') && (end == all.size() || all[end] == ' ')) return true;
    }
    return false;
}

bool software_renderer() {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!name) return false;
    std::string_view renderer(name);
    return renderer.find("llvmpipe") != renderer.npos || renderer.find("softpipe") != renderer.npos ||
           renderer.find("swrast") != renderer.npos;
}

bool x_error_seen = false;
int note_x_error(Display*, XErrorEvent*) {
    x_error_seen = true;
    return 0;
}

// Runs `requests` with X errors noted rather than fatal, and waits for the server to have
// handled them; false when one failed.
template <class F>
bool guarded(Display* display, F&& requests) {
    XSync(display, False);
    x_error_seen = false;
    auto* previous = XSetErrorHandler(note_x_error);
    requests();
    XSync(display, False);
    XSetErrorHandler(previous);
    return !x_error_seen;
}

// The screen's visual takes our pixels as they are: 32 bits, B, G, R in memory.
bool bgr_visual(Display* display, const Visual* visual) {
    return DefaultDepth(display, DefaultScreen(display)) == 24 && visual->red_mask == 0xff0000 &&
           visual->green_mask == 0xff00 && visual->blue_mask == 0xff && ImageByteOrder(display) == LSBFirst;
}

}  // namespace

std::unique_ptr<SharedImage> SharedImage::make(uint32_t width, uint32_t height) {
    Display* display = glfwGetX11Display();
    if (!display || width == 0 || height == 0 || !XShmQueryExtension(display)) return nullptr;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    if (!bgr_visual(display, visual)) return nullptr;
    auto segment = std::make_unique<XShmSegmentInfo>();
    XImage* image = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, segment.get(), width, height);
    if (!image) return nullptr;
    if (image->bits_per_pixel != 32 || image->bytes_per_line != int(width * 4)) {
        XDestroyImage(image);
        return nullptr;
    }
    segment->shmid = shmget(IPC_PRIVATE, size_t(width) * height * 4, IPC_CREAT | 0600);
    if (segment->shmid < 0) {
        XDestroyImage(image);
        return nullptr;
    }
    void* memory = shmat(segment->shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(segment->shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return nullptr;
    }
    segment->shmaddr = image->data = static_cast<char*>(memory);
    segment->readOnly = True;
    // A display on another machine cannot attach the segment: an X error, not the end.
    const bool attached = guarded(display, [&] { XShmAttach(display, segment.get()); });
    // Marked for removal now: it goes when both sides have let go, even if we crash.
    shmctl(segment->shmid, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(memory);
        image->data = nullptr;
        XDestroyImage(image);
        return nullptr;
    }
    std::unique_ptr<SharedImage> out(new SharedImage());
    out->image_ = image;
    out->segment_ = segment.release();
    out->pixels_ = static_cast<uint32_t*>(memory);
    out->width_ = width;
    out->height_ = height;
    return out;
}

SharedImage::~SharedImage() {
    auto* segment = static_cast<XShmSegmentInfo*>(segment_);
    auto* image = static_cast<XImage*>(image_);
    if (Display* display = glfwGetX11Display(); display && segment) {
        XShmDetach(display, segment);
        XSync(display, False);
    }
    if (segment) shmdt(segment->shmaddr);
    if (image) {
        image->data = nullptr;
        XDestroyImage(image);
    }
    delete segment;
}

Presenter::Presenter(GLFWwindow* window) : window_(window) {
    Display* display = glfwGetX11Display();
    if (!display) return;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    has_age_ = has_extension(extensions, "GLX_EXT_buffer_age");
    if (software_renderer() && has_extension(extensions, "GLX_MESA_copy_sub_buffer"))
        copy_ = reinterpret_cast<CopySubBuffer>(glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    // A shared image is worth it only where the back buffer is copied by the processor too.
    if (copy_ && XShmQueryExtension(display) && bgr_visual(display, DefaultVisual(display, DefaultScreen(display)))) {
        gc_ = XCreateGC(display, glfwGetX11Window(window), 0, nullptr);
        puts_ = gc_ != nullptr;
    }
}

Presenter::~Presenter() {
    if (gc_)
        if (Display* display = glfwGetX11Display()) XFreeGC(display, static_cast<GC>(gc_));
}

bool Presenter::back_buffer_current() const {
    if (copy_) return true;
    // Asking a driver without the extension would be an X protocol error.
    if (!has_age_) return false;
    unsigned int age = 0;
    glXQueryDrawable(glfwGetX11Display(), glfwGetGLXWindow(window_), GLX_BACK_BUFFER_AGE_EXT, &age);
    return age == 1;
}

void Presenter::copy_part(const PixelRect& r, int height) {
    if (r.empty()) return;
    // GLX counts rows from the bottom.
    copy_(glfwGetX11Display(), glfwGetGLXWindow(window_), r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
}

bool Presenter::present(const PixelRect& part, int width, int height) {
    // A whole frame is swapped: the driver follows the window's size itself.
    if (!copy_ || (part == PixelRect{0, 0, width, height})) {
        glfwSwapBuffers(window_);
        return true;
    }
    if (part.empty()) return true;
    // The window may have shrunk since the frame began; the copy then fails with an X error,
    // which must not end the program: the next frame is drawn whole.
    return guarded(glfwGetX11Display(), [&] { copy_part(part, height); });
}

namespace {

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

}  // namespace

bool Presenter::present(const PixelRect& part, int width, int height, std::span<const ImagePut> puts,
                        std::span<const PixelRect> over) {
    // Never swapped, even when whole: a swap would show the back buffer where the images go.
    if (puts.empty() || !puts_) return present(part, width, height);
    if (part.empty()) return true;
    Display* display = glfwGetX11Display();
    std::vector<PixelRect> holes;
    for (const ImagePut& p : puts) holes.push_back(p.to);
    return guarded(display, [&] {
        // The back buffer around the images, the images, then what is drawn over them.
        for (const PixelRect& r : subtract(part, holes)) copy_part(r, height);
        const Window target = glfwGetX11Window(window_);
        for (const ImagePut& p : puts) {
            const PixelRect r = intersect(p.to, part);
            if (r.empty() || !p.image) continue;
            XShmPutImage(display, target, static_cast<GC>(gc_), static_cast<XImage*>(p.image->image_),
                         p.from_x + (r.x0 - p.to.x0), p.from_y + (r.y0 - p.to.y0), r.x0, r.y0, unsigned(r.x1 - r.x0),
                         unsigned(r.y1 - r.y0), False);
        }
        for (const PixelRect& o : over) copy_part(intersect(o, part), height);
    });
}

std::vector<uint8_t> read_window_pixels(GLFWwindow* window, int width, int height) {
    Display* display = glfwGetX11Display();
    if (!display || width <= 0 || height <= 0) return {};
    XSync(display, False);
    XImage* image = XGetImage(display, glfwGetX11Window(window), 0, 0, unsigned(width), unsigned(height), AllPlanes,
                              ZPixmap);
    if (!image) return {};
    std::vector<uint8_t> out(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* o = &out[(size_t(y) * width + x) * 4];
            o[0] = uint8_t(p >> 16);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p);
            o[3] = 255;
        }
    XDestroyImage(image);
    return out;
}

}  // namespace tarnwick::ui
