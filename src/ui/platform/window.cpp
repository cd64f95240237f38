#include "ui/platform/window.hpp"

#include "base/log.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's native header pulls in the XRandR headers; the one call needed is declared here
// (an X11 Window is an unsigned long).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);
#include <GL/gl.h>

#include <imgui.h>
#include <imgui_freetype.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace tarnwick::ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kBodyFontSize = 14.0f;

std::int64_t to_ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

NativeWindow* owner(GLFWwindow* w) { return static_cast<NativeWindow*>(glfwGetWindowUserPointer(w)); }

// Every input event makes the next frame due at once; ImGui's own callbacks run after these.
void on_input(GLFWwindow* w) {
    if (auto* self = owner(w)) self->request_repaint({});
}

void install_wake_callbacks(GLFWwindow* w) {
    glfwSetKeyCallback(w, [](GLFWwindow* win, int, int, int, int) { on_input(win); });
    glfwSetCharCallback(w, [](GLFWwindow* win, unsigned) { on_input(win); });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int, int, int) { on_input(win); });
    glfwSetCursorPosCallback(w, [](GLFWwindow* win, double, double) { on_input(win); });
    glfwSetScrollCallback(w, [](GLFWwindow* win, double, double) { on_input(win); });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int) { on_input(win); });
    glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int) { on_input(win); });
    glfwSetWindowSizeCallback(w, [](GLFWwindow* win, int, int) { on_input(win); });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) { on_input(win); });
}

}  // namespace

std::expected<void, std::string> init_platform() {
    glfwSetErrorCallback([](int code, const char* text) { base::logger("ui")->warn("GLFW error {}: {}", code, text); });
#ifdef GLFW_PLATFORM
    glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
#endif
    if (!glfwInit()) {
        const char* text = nullptr;
        glfwGetError(&text);
        return std::unexpected(std::string("cannot open the window system: ") + (text ? text : "unknown error"));
    }
    return {};
}

void shutdown_platform() { glfwTerminate(); }

std::vector<app::Rect> monitor_work_areas() {
    std::vector<app::Rect> areas;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetMonitorWorkarea(monitors[i], &x, &y, &w, &h);
        if (w > 0 && h > 0) areas.push_back({float(x), float(y), float(w), float(h)});
    }
    return areas;
}

ImFontAtlas* shared_font_atlas() {
    static ImFontAtlas* atlas = [] {
        auto* a = new ImFontAtlas();
        a->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        if (std::filesystem::exists(kFontPath)) a->AddFontFromFileTTF(kFontPath, kBodyFontSize);
        else a->AddFontDefault();
        return a;
    }();
    return atlas;
}

std::expected<std::unique_ptr<NativeWindow>, std::string> NativeWindow::open(const WindowSpec& spec) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, spec.geometry.maximized ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, spec.class_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, spec.class_name.c_str());
    const auto& g = spec.geometry;
    GLFWmonitor* fullscreen = g.fullscreen ? glfwGetPrimaryMonitor() : nullptr;
    int width = static_cast<int>(std::lround(g.width));
    int height = static_cast<int>(std::lround(g.height));
    if (fullscreen) {
        const GLFWvidmode* mode = glfwGetVideoMode(fullscreen);
        width = mode->width;
        height = mode->height;
    }
    GLFWwindow* window = glfwCreateWindow(width, height, spec.title.c_str(), fullscreen, nullptr);
    if (!window) {
        const char* text = nullptr;
        glfwGetError(&text);
        return std::unexpected(std::string("cannot open the main window: ") + (text ? text : "unknown error"));
    }
    std::unique_ptr<NativeWindow> self(new NativeWindow());
    self->window_ = window;
    glfwSetWindowUserPointer(window, self.get());
    glfwSetWindowSizeLimits(window, int(app::kMinWidth), int(app::kMinHeight), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (!spec.icon.pixels.empty()) {
        GLFWimage image{int(spec.icon.width), int(spec.icon.height), const_cast<unsigned char*>(spec.icon.pixels.data())};
        glfwSetWindowIcon(window, 1, &image);
    }
    if (g.x && g.y && !fullscreen) {
        // Positions are kept as outer positions; GLFW places the content area.
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
        glfwSetWindowPos(window, int(std::lround(*g.x)) + left, int(std::lround(*g.y)) + top);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);

    install_wake_callbacks(window);
    self->imgui_ = ImGui::CreateContext(shared_font_atlas());
    ImGui::SetCurrentContext(self->imgui_);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    glfwShowWindow(window);
    self->request_repaint({});
    return self;
}

NativeWindow::~NativeWindow() {
    if (!window_) return;
    glfwMakeContextCurrent(window_);
    ImGui::SetCurrentContext(imgui_);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(imgui_);
    glfwDestroyWindow(window_);
}

void NativeWindow::request_repaint(std::chrono::milliseconds delay) {
    std::int64_t want = to_ns(Clock::now() + delay);
    std::int64_t current = due_ns_.load();
    // Only ever brought forward: a later request never delays an earlier one.
    while (current > want && !due_ns_.compare_exchange_weak(current, want)) {}
    glfwPostEmptyEvent();
}

Clock::time_point NativeWindow::due() const {
    return Clock::time_point(std::chrono::nanoseconds(due_ns_.load()));
}

bool NativeWindow::close_requested() const { return glfwWindowShouldClose(window_); }
void NativeWindow::request_close() {
    glfwSetWindowShouldClose(window_, GLFW_TRUE);
    glfwPostEmptyEvent();
}
void NativeWindow::set_title(const std::string& title) { glfwSetWindowTitle(window_, title.c_str()); }
void NativeWindow::minimize() { glfwIconifyWindow(window_); }
NativeWindow::Facts NativeWindow::facts() const {
    Facts f;
    int x = 0, y = 0, w = 0, h = 0, left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowPos(window_, &x, &y);
    glfwGetWindowSize(window_, &w, &h);
    glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
    f.inner = {float(x), float(y), float(w), float(h)};
    f.outer = {float(x - left), float(y - top), float(w + left + right), float(h + top + bottom)};
    f.maximized = glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) == GLFW_TRUE;
    f.minimized = glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE;
    f.fullscreen = glfwGetWindowMonitor(window_) != nullptr;
    return f;
}

unsigned long NativeWindow::x11_window() const { return glfwGetX11Window(window_); }

void NativeWindow::begin_frame() {
    // The frame that starts now has consumed every request made so far.
    due_ns_.store(std::numeric_limits<std::int64_t>::max());
    glfwMakeContextCurrent(window_);
    ImGui::SetCurrentContext(imgui_);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

void NativeWindow::end_frame() {
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (capture_requested_ && w > 0 && h > 0) {
        capture_requested_ = false;
        RgbaImage image{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
        // OpenGL's rows run bottom to top.
        std::size_t row = std::size_t(w) * 4;
        for (int y = 0; y < h / 2; ++y)
            std::swap_ranges(image.pixels.begin() + y * row, image.pixels.begin() + (y + 1) * row,
                             image.pixels.begin() + (h - 1 - y) * row);
        capture_ = std::move(image);
    }
    glfwSwapBuffers(window_);
}

std::optional<RgbaImage> NativeWindow::take_capture() {
    auto out = std::move(capture_);
    capture_.reset();
    return out;
}

bool wait_for_frame(NativeWindow& window) {
    for (;;) {
        if (window.close_requested()) return false;
        auto now = Clock::now();
        auto due = window.due();
        if (due <= now) return true;
        double seconds = std::chrono::duration<double>(due - now).count();
        glfwWaitEventsTimeout(std::min(seconds, 1.0));
    }
}

}  // namespace tarnwick::ui
