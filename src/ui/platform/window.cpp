/*
 * Runs each native window. It creates the GLFW window and GL context, each with its own ImGui
 * context that shares one font atlas, and turns GLFW callbacks into a queue of window events. A
 * frame is begin_frame, then the application's ImGui calls, then end_frame. begin_frame splits the
 * queue between the application's input and ImGui. end_frame compares the draw data with the last
 * frame, skips unchanged frames, and otherwise draws the whole window or only its changed part
 * before handing it to the Presenter. Repaint requests from any thread lower an atomic deadline,
 * and wait_for_frames blocks in GLFW until a window has events or a deadline passes.
 */
#include "ui/platform/window.hpp"

#include "ui/platform/glx_present.hpp"
#include "ui/terminal_renderer.hpp"

#include "base/log.hpp"
#include "base/quit_signals.hpp"
#include "base/utf8.hpp"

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
#include <cfloat>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <limits>

#include <dlfcn.h>
#include <link.h>

namespace tarnwick::ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kBodyFontSize = 14.0f;

// The repaint deadline is kept as nanoseconds in an int64 so that it fits in an atomic.
std::int64_t to_ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Callbacks find their NativeWindow through the user pointer that open sets; each callback checks
// for null.
NativeWindow* owner(GLFWwindow* w) { return static_cast<NativeWindow*>(glfwGetWindowUserPointer(w)); }

// Relies on GLFW's modifier key codes running contiguously from left shift to right super.
bool is_modifier_key(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

// GLFW on X11 reports the modifiers held before the event, so a modifier key's own change is
// applied here.
tab::KeyModifiers after_modifier_key(tab::KeyModifiers m, int key, bool down) {
    switch (key) {
    case GLFW_KEY_LEFT_CONTROL: case GLFW_KEY_RIGHT_CONTROL: m.ctrl = m.command = down; break;
    case GLFW_KEY_LEFT_SHIFT: case GLFW_KEY_RIGHT_SHIFT: m.shift = down; break;
    case GLFW_KEY_LEFT_ALT: case GLFW_KEY_RIGHT_ALT: m.alt = down; break;
    case GLFW_KEY_LEFT_SUPER: case GLFW_KEY_RIGHT_SUPER: m.super_key = down; break;
    default: break;
    }
    return m;
}

// The callbacks only queue events, update the pointer or modifiers, or ask for a repaint; none of
// them draws. GLFW_REPEAT counts as down, like a press. Modifier keys become held modifiers, not
// key events. Keys with no KeyId still wake the window.
void install_callbacks(GLFWwindow* w) {
    glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int, int action, int mods) {
        NativeWindow* self = owner(win);
        if (!self) return;
        bool down = action != GLFW_RELEASE;
        if (is_modifier_key(key)) {
            self->set_modifiers(after_modifier_key(modifiers_of_glfw(mods), key, down));
            return;
        }
        if (auto id = key_of_glfw(key)) self->push_event(tab::InputEvent(tab::KeyEvent{*id, down, modifiers_of_glfw(mods)}));
        else self->request_repaint({});
    });
    glfwSetCharCallback(w, [](GLFWwindow* win, unsigned codepoint) {
        if (auto* self = owner(win)) self->push_event(tab::InputEvent(tab::TextInput{base::utf8_encode(char32_t(codepoint))}));
    });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int) {
        NativeWindow* self = owner(win);
        // Only buttons 0 to 4 are queued; others are ignored.
        if (!self || button > 4) return;
        double x = 0, y = 0;
        glfwGetCursorPos(win, &x, &y);
        self->push_event(tab::InputEvent(tab::PointerButton{float(x), float(y), button, action == GLFW_PRESS}));
    });
    glfwSetCursorPosCallback(w, [](GLFWwindow* win, double x, double y) {
        if (auto* self = owner(win)) self->push_event(tab::InputEvent(tab::PointerMoved{float(x), float(y)}));
    });
    glfwSetScrollCallback(w, [](GLFWwindow* win, double dx, double dy) {
        if (auto* self = owner(win))
            self->push_event(tab::InputEvent(tab::WheelMoved{float(dx), float(dy), tab::WheelUnit::Lines}));
    });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int entered) {
        NativeWindow* self = owner(win);
        if (!self) return;
        // Leaving the window moves the pointer to -FLT_MAX, a position ImGui treats as absent, so
        // nothing stays hovered.
        if (!entered) self->set_pointer(-FLT_MAX, -FLT_MAX);
        self->request_repaint({});
    });
    glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int focused) {
        NativeWindow* self = owner(win);
        if (!self) return;
        if (!focused) self->push_event(tab::InputEvent(tab::FocusLost{}));
        else self->request_repaint({});
    });
    glfwSetDropCallback(w, [](GLFWwindow* win, int count, const char** paths) {
        NativeWindow* self = owner(win);
        if (!self || count <= 0) return;
        // The pointer during a drag and drop moves without motion events: ask where it is.
        double x = 0, y = 0;
        glfwGetCursorPos(win, &x, &y);
        FileDrop drop{{}, float(x), float(y)};
        for (int i = 0; i < count; ++i)
            if (paths[i]) drop.paths.emplace_back(paths[i]);
        self->push_event(std::move(drop));
    });
    glfwSetWindowCloseCallback(w, [](GLFWwindow* win) {
        if (auto* self = owner(win)) self->push_event(CloseEvent{});
    });
    glfwSetWindowSizeCallback(w, [](GLFWwindow* win, int, int) {
        // A resize or expose leaves the window's pixels in doubt, so a render is forced as well as
        // requested.
        if (auto* self = owner(win)) self->force_render(), self->request_repaint({});
    });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) {
        if (auto* self = owner(win)) self->force_render(), self->request_repaint({});
    });
}

}  // namespace

std::expected<void, std::string> init_platform() {
    // Installed before glfwInit so that failures during initialisation are logged too.
    glfwSetErrorCallback([](int code, const char* text) { base::logger("ui")->warn("GLFW error {}: {}", code, text); });
#ifdef GLFW_PLATFORM
    // The X11 backend is asked for where GLFW supports choosing one; later code uses X11 calls and
    // the X11 class hints.
    glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
#endif
    if (!glfwInit()) {
        const char* text = nullptr;
        glfwGetError(&text);
        return std::unexpected(std::string("cannot open the window system: ") + (text ? text : "unknown error"));
    }
    return {};
}

#if defined(__SANITIZE_ADDRESS__)
// GLFW's closing of the display unloads Mesa's driver, whose globals still point at a few of its
// allocations; the leak check at exit then reports them with no module to name, which no
// suppression can match. Kept loaded, the driver's globals keep them reachable.
static void keep_gl_driver_loaded() {
    // RTLD_NOLOAD only takes another reference to a driver already loaded, and RTLD_NODELETE keeps
    // it mapped after glfwTerminate drops its own.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so")) dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
#else
static void keep_gl_driver_loaded() {}
#endif

void shutdown_platform() {
    keep_gl_driver_loaded();
    glfwTerminate();
}

std::vector<app::Rect> monitor_work_areas() {
    std::vector<app::Rect> areas;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetMonitorWorkarea(monitors[i], &x, &y, &w, &h);
        // Monitors that report an empty work area are left out, so the list may be shorter than
        // the monitor count, or empty.
        if (w > 0 && h > 0) areas.push_back({float(x), float(y), float(w), float(h)});
    }
    return areas;
}

namespace {

constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";

// The atlas and its faces, in `UiFont` order; a face whose file is missing falls back to the
// body face so that callers never get null.
struct SharedFonts {
    ImFontAtlas* atlas = nullptr;
    ImFont* faces[6] = {};
};

const SharedFonts& shared_fonts() {
    // Built once, on first use, by a static initialiser the language makes thread-safe. The atlas
    // is never freed.
    static const SharedFonts fonts = [] {
        SharedFonts f;
        f.atlas = new ImFontAtlas();
        f.atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        // Latin-1 and the general punctuation: the interface's texts use "…", "“" and "”".
        static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x205E, 0};
        // Face 0 falls back to ImGui's built-in font when the file is missing or fails to load.
        // `add` then falls back to face 0 the same way.
        if (std::filesystem::exists(kFontPath)) f.faces[0] = f.atlas->AddFontFromFileTTF(kFontPath, kBodyFontSize, nullptr, kRanges);
        if (!f.faces[0]) f.faces[0] = f.atlas->AddFontDefault();
        auto add = [&](const char* file, unsigned builder_flags, float size = kBodyFontSize) -> ImFont* {
            const std::string path = std::string(kFontDir) + file;
            if (!std::filesystem::exists(path)) return f.faces[0];
            ImFontConfig config;
            config.FontBuilderFlags = builder_flags;
            ImFont* font = f.atlas->AddFontFromFileTTF(path.c_str(), size, &config, kRanges);
            return font ? font : f.faces[0];
        };
        f.faces[1] = add("DejaVuSans-Bold.ttf", 0);
        // FreeType slants the regular face, so the italic needs no further font file.
        f.faces[2] = add("DejaVuSans.ttf", ImGuiFreeTypeBuilderFlags_Oblique);
        f.faces[3] = add("DejaVuSansMono.ttf", 0);
        f.faces[4] = add("DejaVuSansMono.ttf", 0, 12.0f);
        f.faces[5] = add("DejaVuSans-Oblique.ttf", 0, 13.0f);
        return f;
    }();
    return fonts;
}

}  // namespace

ImFontAtlas* shared_font_atlas() { return shared_fonts().atlas; }

// The enum's value indexes faces directly, so UiFont must keep this order and have at most six
// values.
ImFont* ui_font(UiFont face) { return shared_fonts().faces[static_cast<int>(face)]; }

// The steps run in a fixed order. The hints are reset and set before the window is created. The
// context is made current before the Presenter is built, because the Presenter decides from the
// driver. ImGui's OpenGL backend is also initialised only after that. The window starts hidden and
// is shown only once all of this is done.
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
        // A fullscreen window takes the primary monitor's current video mode size, whatever size
        // the spec asks for.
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
    // Set before any callback is installed, so owner() finds this window from the first event on.
    glfwSetWindowUserPointer(window, self.get());
    glfwSetWindowSizeLimits(window, int(spec.min_width), int(spec.min_height), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (!spec.icon.pixels.empty()) {
        GLFWimage image{int(spec.icon.width), int(spec.icon.height), const_cast<unsigned char*>(spec.icon.pixels.data())};
        glfwSetWindowIcon(window, 1, &image);
    }
    // A position is applied only when both coordinates are given; fullscreen windows ignore it.
    if (g.x && g.y && !fullscreen) {
        // Positions are kept as outer positions; GLFW places the content area.
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
        glfwSetWindowPos(window, int(std::lround(*g.x)) + left, int(std::lround(*g.y)) + top);
    }
    glfwMakeContextCurrent(window);
    // An interval of 0 means a buffer swap does not wait for the display's refresh.
    glfwSwapInterval(0);
    self->presenter_ = std::make_unique<Presenter>(window);

    install_callbacks(window);
    self->imgui_ = ImGui::CreateContext(shared_font_atlas());
    set_grid_puts(self->imgui_, self->presenter_->puts_images());
    self->grid_plan_ = std::make_unique<GridPlan>();
    ImGui::SetCurrentContext(self->imgui_);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    // ImGui learns of input from our queue only (install_callbacks false), so what it sees and
    // what the terminal reads come from one ordered source.
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    // ImGui's text fields copy and paste through the same clipboard code as the terminal: GLFW's
    // own read waits without a limit for the owner's answer.
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = self.get();
    io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<NativeWindow*>(user)->copy_text(text); };
    io.GetClipboardTextFn = [](void* user) -> const char* {
        auto* w = static_cast<NativeWindow*>(user);
        // The text is kept in imgui_paste_ because ImGui uses the returned pointer after the
        // callback returns; the next paste replaces it.
        w->imgui_paste_ = w->read_paste_text();
        return w->imgui_paste_.c_str();
    };
    ImGui_ImplOpenGL3_Init("#version 330 core");
    glfwShowWindow(window);
    // The first request lets the window draw a frame without waiting for input.
    self->request_repaint({});
    return self;
}

// A null window_ means nothing was created. The context is made current and the ImGui context
// selected first because the backends' shutdown frees objects of whichever context is current.
NativeWindow::~NativeWindow() {
    if (!window_) return;
    glfwMakeContextCurrent(window_);
    ImGui::SetCurrentContext(imgui_);
    release_terminal_renderer(imgui_);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(imgui_);
    glfwDestroyWindow(window_);
}

// With slack, a request is dropped when a repaint is already due no later than delay plus slack.
// For example, with delay 100 ms, slack 20 ms and a repaint due in 110 ms, 110 ≤ 120, so it
// returns. compare_exchange_weak reloads `current` on failure, so the loop also ends when another
// thread set an earlier time.
void NativeWindow::request_repaint(std::chrono::milliseconds delay, std::chrono::milliseconds slack) {
    const auto now = Clock::now();
    std::int64_t want = to_ns(now + delay);
    std::int64_t current = due_ns_.load();
    if (slack.count() > 0 && current <= to_ns(now + delay + slack)) return;
    // Only ever brought forward: a later request never delays an earlier one.
    while (current > want && !due_ns_.compare_exchange_weak(current, want)) {}
    // Wakes the wait in glfwWaitEventsTimeout so the new deadline is seen.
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
void NativeWindow::move_outer(float x, float y) {
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
    glfwSetWindowPos(window_, int(std::lround(x)) + left, int(std::lround(y)) + top);
}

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

void NativeWindow::push_event(WindowEvent event) {
    // Every queued event also asks for a frame at once.
    queue_.push_back(std::move(event));
    request_repaint({});
}

// Only the first screenshot in the queue is taken out; the other events keep their order.
std::optional<RgbaImage> NativeWindow::take_pending_screenshot() {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (auto* shot = std::get_if<ScreenshotEvent>(&*it)) {
            RgbaImage image = std::move(shot->image);
            queue_.erase(it);
            return image;
        }
    }
    return std::nullopt;
}

void NativeWindow::set_pointer(float x, float y) {
    pointer_x_ = x;
    pointer_y_ = y;
}

void NativeWindow::copy_text(const std::string& text) {
    glfwSetClipboardString(window_, text.c_str());
    // What this process put on the clipboard, and the owner at that time, are remembered and
    // passed to read_x11_clipboard on later reads.
    own_clipboard_ = app::OwnClipboard{app::x11_clipboard_owner(), text};
}

std::string NativeWindow::read_paste_text() {
    app::ClipboardSources sources;
    sources.x11 = [this] { return app::read_x11_clipboard(app::kInProcessClipboardLimit, own_clipboard_); };
    return app::read_clipboard_text(sources);
}

std::string NativeWindow::read_native_clipboard() {
    app::ClipboardSources sources;
    sources.x11 = [this] { return app::read_x11_clipboard(app::kInProcessClipboardLimit, own_clipboard_); };
    return app::read_clipboard_text_native(sources);
}

// ImGui's IO fields hold one state per key and per button in each frame, so a key pressed and
// released in the same batch would lose its press. The second change to a key or button, and every
// event after it, are carried to the next frame instead. For example, with [A down, A up, B down],
// A down is applied, while A up and B down are carried and applied next frame in that order.
void NativeWindow::feed_imgui(std::vector<tab::InputEvent>& events) {
    ImGuiIO& io = ImGui::GetIO();
    std::bitset<512> keys_changed;
    std::array<bool, 5> buttons_changed{};
    std::vector<tab::InputEvent> later;
    for (tab::InputEvent& event : events) {
        // Once one change waits for the next frame, everything after it waits too, in order.
        if (!later.empty()) {
            later.push_back(std::move(event));
            continue;
        }
        if (auto* key = std::get_if<tab::KeyEvent>(&event)) {
            int code = glfw_key_of(key->key);
            // Keys without a GLFW code, or beyond ImGui's KeysDown array, are ignored.
            if (code < 0 || code >= int(std::size(io.KeysDown))) continue;
            // Ctrl+Tab belongs to the tabs, not to ImGui's window switcher.
            bool down = key->pressed && !(key->key == tab::KeyId::Tab && key->modifiers.ctrl);
            // An event that does not change the state (a repeat, or a release of a key ImGui
            // already sees up) is skipped, so it uses no slot.
            if (io.KeysDown[code] == down) continue;
            if (keys_changed[std::size_t(code)]) {
                later.push_back(std::move(event));
                continue;
            }
            keys_changed.set(std::size_t(code));
            io.KeysDown[code] = down;
            io.KeyCtrl = key->modifiers.ctrl;
            io.KeyShift = key->modifiers.shift;
            io.KeyAlt = key->modifiers.alt;
        } else if (auto* button = std::get_if<tab::PointerButton>(&event)) {
            if (button->button < 0 || button->button >= int(mouse_down_.size())) continue;
            std::size_t b = std::size_t(button->button);
            if (mouse_down_[b] == button->pressed) continue;
            if (buttons_changed[b]) {
                later.push_back(std::move(event));
                continue;
            }
            buttons_changed[b] = true;
            mouse_down_[b] = button->pressed;
            set_pointer(button->x, button->y);
        } else if (auto* moved = std::get_if<tab::PointerMoved>(&event)) {
            set_pointer(moved->x, moved->y);
        } else if (auto* text = std::get_if<tab::TextInput>(&event)) {
            io.AddInputCharactersUTF8(text->text.c_str());
        } else if (auto* wheel = std::get_if<tab::WheelMoved>(&event)) {
            // Wheel movement adds up within the frame, so several wheel events need no carrying.
            io.MouseWheel += wheel->dy;
            io.MouseWheelH += wheel->dx;
        } else if (std::holds_alternative<tab::FocusLost>(event)) {
            // Focus loss releases every key, button and modifier for ImGui, so none stays stuck
            // down.
            std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
            mouse_down_.fill(false);
            io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
        }
    }
    // Modifier keys alone make no events; once everything is through, ImGui gets what is held.
    if (later.empty()) {
        io.KeyCtrl = modifiers_.ctrl;
        io.KeyShift = modifiers_.shift;
        io.KeyAlt = modifiers_.alt;
    }
    imgui_carry_ = std::move(later);
}

FrameEvents NativeWindow::begin_frame() {
    // The frame that starts now has consumed every request made so far.
    due_ns_.store(std::numeric_limits<std::int64_t>::max());
    glfwMakeContextCurrent(window_);
    ImGui::SetCurrentContext(imgui_);

    FrameEvents out;
    // Events carried from the last frame go first, ahead of anything queued since.
    std::vector<tab::InputEvent> for_imgui = std::move(imgui_carry_);
    imgui_carry_.clear();
    while (!queue_.empty()) {
        WindowEvent event = std::move(queue_.front());
        queue_.pop_front();
        // Close, screenshot, modifier and drop events are consumed here and never reach the
        // application's input list.
        if (std::holds_alternative<CloseEvent>(event)) {
            out.close = true;
            continue;
        }
        if (auto* shot = std::get_if<ScreenshotEvent>(&event)) {
            out.screenshot = std::move(shot->image);
            continue;
        }
        if (auto* held = std::get_if<ModifiersHeld>(&event)) {
            modifiers_ = held->modifiers;
            continue;
        }
        if (auto* drop = std::get_if<FileDrop>(&event)) {
            // What lies under the pointer this frame is what the files were dropped on.
            set_pointer(drop->x, drop->y);
            for_imgui.push_back(tab::InputEvent(tab::PointerMoved{drop->x, drop->y}));
            out.drop = std::move(*drop);
            continue;
        }
        // Every other kind of event has been handled above, so what remains is taken as an
        // InputEvent.
        tab::InputEvent input = std::get<tab::InputEvent>(std::move(event));
        const bool keyboard = std::holds_alternative<tab::KeyEvent>(input) || std::holds_alternative<tab::TextInput>(input);
        // While key_capture_ is set, keyboard input goes only to the application, except that key
        // releases also reach ImGui.
        if (key_capture_ && keyboard) {
            if (auto* key = std::get_if<tab::KeyEvent>(&input)) {
                modifiers_ = key->modifiers;
                // ImGui still hears a key go up, so a key held when the capture began is not
                // left down for it.
                if (!key->pressed) for_imgui.push_back(input);
            }
            out.input.push_back(std::move(input));
            continue;
        }
        for_imgui.push_back(input);
        if (auto* key = std::get_if<tab::KeyEvent>(&input)) {
            modifiers_ = key->modifiers;
            // A key that edit_request_of turns into a request reaches the application as that
            // request instead of the key; ImGui has already been given the key.
            if (auto request = edit_request_of(*key, [this] { return read_paste_text(); })) {
                out.input.push_back(std::move(*request));
                continue;
            }
            // The release of a key that made an edit request is not a key of its own.
            if (!key->pressed && key->modifiers.ctrl && !key->modifiers.alt &&
                (key->key == tab::KeyId::C || key->key == tab::KeyId::X || key->key == tab::KeyId::V))
                continue;
        } else if (std::holds_alternative<tab::FocusLost>(input)) {
            modifiers_ = {};
        }
        out.input.push_back(std::move(input));
    }
    out.modifiers = modifiers_;

    // The atlas is shared but each window's context has a texture of its own.
    if (font_texture_) ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(font_texture_));
    ImGui_ImplOpenGL3_NewFrame();
    if (!font_texture_) font_texture_ = reinterpret_cast<unsigned long long>(ImGui::GetIO().Fonts->TexID);
    ImGui_ImplGlfw_NewFrame();
    // The backend polls the pointer itself; ours comes from the queue.
    feed_imgui(for_imgui);
    ImGuiIO& io = ImGui::GetIO();
    // Set after the GLFW backend's NewFrame, so the queued pointer and buttons override what the
    // backend polled.
    io.MousePos = ImVec2(pointer_x_, pointer_y_);
    for (std::size_t i = 0; i < mouse_down_.size(); ++i) io.MouseDown[i] = mouse_down_[i];
    // Carried events need another frame, so one is asked for at once.
    if (!imgui_carry_.empty()) request_repaint({});
    ImGui::NewFrame();
    return out;
}

// Times each phase into end_frame_times_. It returns early, without drawing or presenting, when
// nothing changed and no render or capture was asked for. Otherwise the draw data is clipped to
// the changed part unless the whole window is drawn. Grids are placed, the rest of the changed
// part is cleared, ImGui draws, and a requested capture is read back. The result then goes to the
// Presenter.
void NativeWindow::end_frame() {
    const auto started = Clock::now();
    auto ms_since = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
    end_frame_times_ = {};
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    ImDrawData* data = ImGui::GetDrawData();
    FrameHistory::Change change = history_.compare(*data, w, h);
    using Change = FrameHistory::Change;
    // Nothing is presented, so the screen keeps showing the last frame.
    if (!force_render_ && !capture_requested_ && change.kind == Change::Same) {
        ++skipped_frames_;
        end_frame_times_.imgui_render = ms_since(started);
        return;
    }
    // Drawing only the changed part (or nothing, for a capture of an unchanged frame) needs the
    // back buffer to hold the frame shown last.
    // A capture reads the back buffer, which lacks the grids the server was last given as
    // images: it is drawn whole.
    if (force_render_ || (change.kind != Change::Whole && !presenter_->back_buffer_current()) ||
        (capture_requested_ && images_shown_))
        change = {Change::Whole, {0, 0, w, h}};
    force_render_ = false;
    history_.remember(*data, w, h);
    if (change.kind != Change::Whole) clip_draw_data(*data, change.part);
    ++rendered_frames_;
    end_frame_times_.rendered = true;
    end_frame_times_.part = change.kind != Change::Whole;
    end_frame_times_.imgui_render = ms_since(started);
    const auto drawing = Clock::now();
    glViewport(0, 0, w, h);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    // Grid copies write every pixel they cover: clearing there first only makes the copy wait.
    grid_copy_areas(*data, grid_areas_);
    // A capture reads the back buffer: its grids are copied there.
    plan_grid_copies(*data, presenter_->puts_images() && !capture_requested_, *grid_plan_);
    // The clear below leaves out grid_areas_, so it cannot wipe the grids copied here.
    copy_grids_beneath(*data);
    glEnable(GL_SCISSOR_TEST);
    for (const PixelRect& r : subtract(change.part, grid_areas_)) {
        // GL's scissor y counts from the bottom. In a 600-pixel-high window, a rect with y0 = 10
        // and y1 = 30 gives y = 570 and a height of 20.
        glScissor(r.x0, h - r.y1, r.x1 - r.x0, r.y1 - r.y0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    ImGui_ImplOpenGL3_RenderDrawData(data);
    if (capture_requested_ && w > 0 && h > 0) {
        capture_requested_ = false;
        // The capture is read after drawing but before presenting, while the back buffer still
        // holds this frame.
        RgbaImage image{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
        // OpenGL's rows run bottom to top.
        std::size_t row = std::size_t(w) * 4;
        // Swaps whole rows from the outside in. With h = 5, rows 0 and 4 swap, then 1 and 3, and
        // the middle row stays.
        for (int y = 0; y < h / 2; ++y)
            std::swap_ranges(image.pixels.begin() + y * row, image.pixels.begin() + (y + 1) * row,
                             image.pixels.begin() + (h - 1 - y) * row);
        push_event(ScreenshotEvent{std::move(image)});
    }
    // When finish_before_swap_ is set, glFinish waits for GL to complete the frame, so the draw
    // time includes the work GL did.
    if (finish_before_swap_) glFinish();
    end_frame_times_.draw = ms_since(drawing);
    const auto swapping = Clock::now();
    // images_shown_ tracks whether any shared images have been put since the last whole frame;
    // end_frame reads it to decide whether a capture must be drawn whole.
    if (change.kind == Change::Whole) images_shown_ = false;
    end_frame_times_.images = !grid_plan_->puts.empty();
    images_shown_ = images_shown_ || end_frame_times_.images;
    // After a failed present, the next frame is forced whole and the history forgotten, so nothing
    // relies on the back buffer.
    if (!presenter_->present(change.part, w, h, grid_plan_->puts, grid_plan_->over)) {
        force_render_ = true;
        history_.forget();
    }
    end_frame_times_.swap = ms_since(swapping);
}

// A window is due when it has queued events or its deadline has passed.
bool frame_due(const NativeWindow& window) { return window.has_events() || window.due() <= Clock::now(); }

bool wait_for_frames(NativeWindow& main, const std::vector<NativeWindow*>& others) {
    for (;;) {
        // A quit signal ends the run as the window's close button does.
        if (main.close_requested() || base::quit_signal_received()) return false;
        auto earliest = main.due();
        bool ready = main.has_events();
        for (const NativeWindow* w : others) {
            earliest = std::min(earliest, w->due());
            ready = ready || w->has_events();
        }
        auto now = Clock::now();
        if (ready || earliest <= now) return true;
        // Each wait lasts at most one second, so close requests and quit signals are checked at
        // least that often even with no events. Repaint requests post an empty event that ends the
        // wait early.
        glfwWaitEventsTimeout(std::min(std::chrono::duration<double>(earliest - now).count(), 1.0));
    }
}

// The main window alone, with no other windows to watch.
bool wait_for_frame(NativeWindow& window) { return wait_for_frames(window, {}); }

}  // namespace tarnwick::ui
