#include "ui/main_window.hpp"

#include "base/hooks.hpp"
#include "base/thread.hpp"
#include "base/version.hpp"
#include "app/script_host.hpp"
#include "app/detached_windows.hpp"
#include "app/tab_pass.hpp"
#include "rdp/rdp_session.hpp"
#include "ui/app_icon.hpp"
#include "ui/detached_frame.hpp"
#include "ui/platform/portal_chooser.hpp"
#include "ui/style.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <map>
#include <array>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick::ui {

namespace {
std::function<void()> full_screen_toggle(GLFWwindow* window);
}  // namespace

class GuiToolkit final : public app::ToolkitContext {
public:
    GuiToolkit(NativeWindow& window, ViewportHost& viewports) : window_(window), viewports_(viewports) {}
    void request_repaint(std::chrono::milliseconds delay) override { window_.request_repaint(delay); }
    void request_viewport_repaint(const std::string& id, std::chrono::milliseconds delay) override {
        // A window not open yet opens in the main window's next frame.
        if (!viewports_.request_repaint(id, delay)) window_.request_repaint(delay);
    }
    void request_repaint_near(std::chrono::milliseconds delay, std::chrono::milliseconds slack) override {
        window_.request_repaint(delay, slack);
    }
    void request_viewport_repaint_near(const std::string& id, std::chrono::milliseconds delay,
                                       std::chrono::milliseconds slack) override {
        if (!viewports_.request_repaint(id, delay, slack)) window_.request_repaint(delay, slack);
    }
    void copy_text(const std::string& text) override { window_.copy_text(text); }
    std::string read_clipboard_native() override { return window_.read_native_clipboard(); }
    void set_title(const std::string& title) override { window_.set_title(title); }
    void minimize() override { window_.minimize(); }
    void close() override { window_.request_close(); }
    void request_screenshot() override { window_.request_capture(); }
    void start_chooser(app::ChooserKind kind, const app::FileDialog& dialog, std::uint64_t token) override {
        ChooserRequest request = request_of(kind, dialog);
        request.parent_window = fmt::format("x11:{:x}", window_.x11_window());
        // The thread may outlive this toolkit: it shares only the answer box and reports through
        // the process-wide repaint hook.
        base::spawn_detached("file-chooser", [answers = answers_, request = std::move(request), token] {
            auto chosen = run_portal_chooser(request);
            app::ChooserAnswer answer;
            if (!chosen) answer.problem = kNoChooserMessage;
            else if (*chosen) answer.paths = std::move(**chosen);
            {
                std::lock_guard lock(answers->mutex);
                answers->ready[token] = std::move(answer);
            }
            base::request_repaint();
        });
    }
    std::optional<app::ChooserAnswer> poll_chooser(std::uint64_t token) override {
        std::lock_guard lock(answers_->mutex);
        auto it = answers_->ready.find(token);
        if (it == answers_->ready.end()) return std::nullopt;
        app::ChooserAnswer answer = std::move(it->second);
        answers_->ready.erase(it);
        return answer;
    }

private:
    struct Answers {
        std::mutex mutex;
        std::map<std::uint64_t, app::ChooserAnswer> ready;
    };

    static ChooserRequest request_of(app::ChooserKind kind, const app::FileDialog& dialog) {
        ChooserRequest request;
        switch (kind) {
        case app::ChooserKind::OpenFiles: request.kind = ChooserRequest::Kind::Open, request.multiple = true; break;
        case app::ChooserKind::Open: request.kind = ChooserRequest::Kind::Open; break;
        case app::ChooserKind::Save: request.kind = ChooserRequest::Kind::Save; break;
        case app::ChooserKind::Folder: request.kind = ChooserRequest::Kind::Folder; break;
        }
        request.title = dialog.title;
        request.start_dir = dialog.start_dir;
        request.proposed_name = dialog.proposed_name;
        request.filters = dialog.filters;
        return request;
    }
    void focus_window(const std::string& id) override {
        NativeWindow* w = id.empty() ? &window_ : viewports_.find(id);
        if (w) glfwFocusWindow(w->handle());
    }
    void move_viewport(const std::string& id, float x, float y) override {
        if (NativeWindow* w = viewports_.find(id)) w->move_outer(x, y);
    }
    void set_inner_size(float width, float height) override {
        glfwSetWindowSize(window_.handle(), static_cast<int>(width), static_cast<int>(height));
    }
    void toggle_full_screen(const std::string& id) override {
        NativeWindow* w = id.empty() ? &window_ : viewports_.find(id);
        if (!w) return;
        // Each window remembers the place and size it goes back to; a window that closed and
        // opened again is a new one.
        auto it = full_screen_.find(id);
        if (it == full_screen_.end() || it->second.first != w->handle())
            it = full_screen_.insert_or_assign(id, std::pair(w->handle(), full_screen_toggle(w->handle()))).first;
        it->second.second();
    }

public:
    // The main window's toggle, which F11 uses as well.
    std::function<void()> main_full_screen() {
        auto it = full_screen_.find({});
        if (it == full_screen_.end())
            it = full_screen_.emplace(std::string(), std::pair(window_.handle(), full_screen_toggle(window_.handle()))).first;
        return it->second.second;
    }

private:

    NativeWindow& window_;
    ViewportHost& viewports_;
    std::map<std::string, std::pair<GLFWwindow*, std::function<void()>>> full_screen_;
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

namespace {

// Full screen on the window's monitor (the primary one), and back to the place and size it had.
std::function<void()> full_screen_toggle(GLFWwindow* window) {
    auto windowed = std::make_shared<std::array<int, 4>>();
    return [window, windowed] {
        std::array<int, 4>& w = *windowed;
        if (glfwGetWindowMonitor(window)) {
            glfwSetWindowMonitor(window, nullptr, w[0], w[1], w[2], w[3], 0);
            return;
        }
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (!mode) return;
        glfwGetWindowPos(window, &w[0], &w[1]);
        glfwGetWindowSize(window, &w[2], &w[3]);
        glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    };
}

}  // namespace

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::open(MainWindowStart start) {
    std::unique_ptr<MainWindow> self(new MainWindow());
    self->icon_ = load_app_icon();
    auto opened = NativeWindow::open({std::string(base::PROGRAM_NAME), "tarnwick", start.geometry, self->icon_});
    if (!opened) return std::unexpected(opened.error());
    self->window_ = std::move(*opened);
    ImGui::SetCurrentContext(self->window_->imgui());
    apply_ui_style(ImGui::GetStyle());
    self->toolkit_ = std::make_unique<GuiToolkit>(*self->window_, self->viewports_);
    start.start.start_minimized = start.geometry.start_minimized;
    self->application_ = std::make_unique<app::Application>(std::move(start.start), *self->toolkit_);
    // The window services the menus and shortcuts reach through the actions.
    NativeWindow* native = self->window_.get();
    std::function<void()> full_screen = self->toolkit_->main_full_screen();
    self->application_->with_state([full_screen, native](app::AppState& state) {
        state.services.toggle_full_screen = full_screen;
        // Pastes read through the window, which answers our own copy at once (GLFW holds the
        // selection in a hidden window, and asking the X server for it from here would stall).
        state.services.read_clipboard = [native] { return native->paste_text(); };
        state.services.open_rdp = [](const config::SessionProfile& profile, const std::optional<app::RdpLogin>& login)
            -> std::unique_ptr<tab::RdpLink> {
            std::optional<rdp::RdpCredentials> credentials;
            if (login) credentials = rdp::RdpCredentials{login->user, login->password, login->domain};
            return rdp::open_rdp_session(profile, std::move(credentials));
        };
    });
    return self;
}

MainWindow::~MainWindow() {
    finish();
    // The state goes before the window it may still ask for repaints.
    application_.reset();
    toolkit_.reset();
    viewports_.close_all();
    window_.reset();
}

app::ToolkitContext& MainWindow::toolkit() { return *toolkit_; }

namespace {

FrameInput frame_input(NativeWindow& window, FrameEvents events) {
    NativeWindow::Facts native = window.facts();
    FrameInput input{Rect{0, 0, native.inner.w, native.inner.h}, std::move(events.screenshot),
                     WindowFacts{native.inner, native.outer, native.maximized, native.minimized, native.fullscreen},
                     std::move(events.input), events.modifiers, events.close, std::move(events.drop)};
    return input;
}

}  // namespace

MainWindow::FrameResult MainWindow::frame(bool only_due) {
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    FrameResult result;
    phases_ = {};
    if (!only_due || frame_due(*window_)) {
        bool capture = false;
        application_->with_state([&](app::AppState& state) { capture = app::window_captures_keys(state, std::nullopt); });
        window_->set_key_capture(capture);
        FrameEvents events = window_->begin_frame();
        trace_.clear();
        set_widget_trace(tracing_ ? &trace_ : nullptr);
        FrameInput input = frame_input(*window_, std::move(events));
        Clock::time_point built;
        application_->with_state([&](app::AppState& state) {
            const auto locked = Clock::now();
            state.multi_window = multi_window_;
            result.capture = update_main_frame(state, *toolkit_, input);
            built = Clock::now();
            phases_.poll = last_frame_poll_ms();
            phases_.build = ms(built - locked) - phases_.poll;
        });
        phases_.main_ran = true;
        phases_.lock_wait = application_->lock_stats().frame_wait_ms;
        set_widget_trace(nullptr);
        window_->end_frame();
        phases_.end = window_->last_end_frame();
        result.close = input.close;
        result.unused_input = std::move(input.input);
    }
    const auto detached = Clock::now();
    detached_frames(only_due);
    phases_.detached = ms(Clock::now() - detached);
    return result;
}

void MainWindow::detached_frames(bool only_due) {
    // The windows the main frame left standing, opened and closed outside any frame.
    std::vector<ViewportWanted> wanted;
    std::map<std::string, std::uint64_t> tab_of;
    std::optional<std::vector<app::Rect>> work_areas;  // asked of the X server only when needed
    bool scripts = false;
    application_->with_state([&](app::AppState& state) {
        // A script may change any tab: while one runs, every window draws with the main one.
        scripts = phases_.main_ran && app::script_running(state, std::nullopt);
        for (const app::DetachedWindow& w : state.detached_windows) {
            auto entry = std::ranges::find_if(state.tabs, [&](const app::TabEntry& e) { return e.id == w.tab_id; });
            if (entry == state.tabs.end()) continue;
            std::string id = app::detached_viewport_id(w.tab_id);
            tab_of[id] = w.tab_id;
            // Size, place and icon only matter to a window that opens now; others take just the title.
            WindowSpec spec{app::detached_window_title(*entry), "tarnwick", {}, {}, app::kDetachedMinWidth,
                            app::kDetachedMinHeight};
            if (!viewports_.find(id)) spec.icon = icon_;
            spec.geometry.width = w.width;
            spec.geometry.height = w.height;
            // A drop off every screen opens where the window system puts new windows.
            if (w.position && !viewports_.find(id)) {
                if (!work_areas) work_areas = monitor_work_areas();
                if (auto at = app::position_on_monitors(w.position, *work_areas))
                    spec.geometry.x = at->x, spec.geometry.y = at->y;
            }
            wanted.push_back({std::move(id), std::move(spec)});
        }
    });
    // Every window looks like the main one: its context starts from the main context's style.
    ImGui::SetCurrentContext(window_->imgui());
    const ImGuiStyle style = ImGui::GetStyle();
    const std::vector<std::string> failed = viewports_.sync(wanted, [&](NativeWindow& opened) {
        ImGui::SetCurrentContext(opened.imgui());
        ImGui::GetStyle() = style;
    });
    // A tab whose window could not open goes back to the main window rather than showing nowhere,
    // and no further tab is sent out to a window that cannot open.
    if (!failed.empty()) {
        multi_window_ = false;
        application_->with_state([&](app::AppState& state) {
            for (const std::string& id : failed)
                for (app::DetachedWindow& w : state.detached_windows)
                    if (w.tab_id == tab_of[id]) w.dock = true;
            state.multi_window = false;
            app::set_status(state, app::kNoMoreWindows);
        });
        toolkit_->request_repaint({});
    }
    std::erase_if(viewport_traces_, [&](const auto& entry) { return !tab_of.contains(entry.first); });
    if (scripts)
        for (auto& [id, window] : viewports_.windows()) viewports_.request_repaint(id, {});
    for (auto& [id, window] : viewports_.windows()) {
        if (only_due && !frame_due(*window)) continue;
        std::uint64_t tab_id = tab_of[id];
        bool capture = false;
        application_->with_state([&](app::AppState& state) { capture = app::window_captures_keys(state, tab_id); });
        window->set_key_capture(capture);
        FrameEvents events = window->begin_frame();
        FrameInput input = frame_input(*window, std::move(events));
        std::vector<TraceItem>& trace = viewport_traces_[id];
        trace.clear();
        set_widget_trace(tracing_ ? &trace : nullptr);
        application_->with_state([&](app::AppState& state) { update_detached_frame(state, *toolkit_, tab_id, input); });
        set_widget_trace(nullptr);
        window->end_frame();
    }
}

void MainWindow::finish() {
    if (!application_) return;
    // A quit that comes before the first frame recorded the window, or right after a resize,
    // still saves where the window is.
    if (window_) {
        const NativeWindow::Facts native = window_->facts();
        application_->with_state([&](app::AppState& state) {
            if (state.screenshot_target) return;
            record_window_state(state.settings.window, WindowFacts{native.inner, native.outer, native.maximized,
                                                                   native.minimized, native.fullscreen});
        });
    }
    application_->app_exit();
    application_->shutdown();
}

}  // namespace tarnwick::ui
