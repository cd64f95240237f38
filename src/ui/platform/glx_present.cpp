#include "ui/platform/glx_present.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <GL/glx.h>

// GLFW's native header pulls in the XRandR headers; the two calls needed are declared here.
extern "C" Display* glfwGetX11Display(void);
extern "C" GLXWindow glfwGetGLXWindow(GLFWwindow* window);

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

}  // namespace

Presenter::Presenter(GLFWwindow* window) : window_(window) {
    Display* display = glfwGetX11Display();
    if (!display) return;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    has_age_ = has_extension(extensions, "GLX_EXT_buffer_age");
    if (software_renderer() && has_extension(extensions, "GLX_MESA_copy_sub_buffer"))
        copy_ = reinterpret_cast<CopySubBuffer>(glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
}

bool Presenter::back_buffer_current() const {
    if (copy_) return true;
    // Asking a driver without the extension would be an X protocol error.
    if (!has_age_) return false;
    unsigned int age = 0;
    glXQueryDrawable(glfwGetX11Display(), glfwGetGLXWindow(window_), GLX_BACK_BUFFER_AGE_EXT, &age);
    return age == 1;
}

namespace {

bool x_error_seen = false;
int note_x_error(Display*, XErrorEvent*) {
    x_error_seen = true;
    return 0;
}

}  // namespace

bool Presenter::present(const PixelRect& part, int width, int height) {
    // A whole frame is swapped: the driver follows the window's size itself.
    if (!copy_ || (part == PixelRect{0, 0, width, height})) {
        glfwSwapBuffers(window_);
        return true;
    }
    if (part.empty()) return true;
    // The window may have shrunk since the frame began; the copy then fails with an X error,
    // which must not end the program: the next frame is drawn whole.
    Display* display = glfwGetX11Display();
    XSync(display, False);
    x_error_seen = false;
    auto* previous = XSetErrorHandler(note_x_error);
    // GLX counts rows from the bottom.
    copy_(display, glfwGetGLXWindow(window_), part.x0, height - part.y1, part.x1 - part.x0, part.y1 - part.y0);
    XSync(display, False);
    XSetErrorHandler(previous);
    return !x_error_seen;
}

}  // namespace tarnwick::ui
