#include "ui/main_window.hpp"

#include "base/version.hpp"
#include "ui/app_icon.hpp"
#include "ui/platform/portal_chooser.hpp"
#include "ui/style.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <functional>
#include <memory>

namespace tarnwick::ui {

class GuiToolkit final : public app::ToolkitContext {
public:
    explicit GuiToolkit(NativeWindow& window) : window_(window) {}
    void request_repaint(std::chrono::milliseconds delay) override { window_.request_repaint(delay); }
    void request_viewport_repaint(const std::string&, std::chrono::milliseconds delay) override {
        // Detached windows are drawn by the main window's loop; one repaint serves them all.
        window_.request_repaint(delay);
    }
    void copy_text(const std::string& text) override { window_.copy_text(text); }
    void set_title(const std::string& title) override { window_.set_title(title); }
    void minimize() override { window_.minimize(); }
    void close() override { window_.request_close(); }
    void request_screenshot() override { window_.request_capture(); }
    std::optional<std::vector<std::string>> choose_files(const std::string& title,
                                                         const std::optional<std::string>& start_dir) override {
        ChooserRequest request;
        request.title = title;
        request.multiple = true;
        request.start_dir = start_dir;
        request.parent_window = fmt::format("x11:{:x}", window_.x11_window());
        auto chosen = run_portal_chooser(request);
        chooser_problem_.reset();
        if (chosen) return *chosen;
        chooser_problem_ = kNoChooserMessage;
        return std::nullopt;
    }
    std::optional<std::string> chooser_problem() const override { return chooser_problem_; }
    std::optional<std::string> choose_save_file(const app::SaveFileRequest& save) override {
        ChooserRequest request;
        request.kind = ChooserRequest::Kind::Save;
        request.title = save.title;
        request.start_dir = save.start_dir;
        request.proposed_name = save.proposed_name;
        for (const app::SaveFileRequest::Filter& filter : save.filters)
            request.filters.push_back({filter.name, {filter.extension}});
        request.parent_window = fmt::format("x11:{:x}", window_.x11_window());
        auto chosen = run_portal_chooser(request);
        chooser_problem_.reset();
        if (!chosen) {
            chooser_problem_ = kNoChooserMessage;
            return std::nullopt;
        }
        if (!*chosen || (*chosen)->empty()) return std::nullopt;
        return (*chosen)->front();
    }
    void set_inner_size(float width, float height) override {
        glfwSetWindowSize(window_.handle(), static_cast<int>(width), static_cast<int>(height));
    }

private:
    NativeWindow& window_;
    std::optional<std::string> chooser_problem_;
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
    auto opened = NativeWindow::open({std::string(base::PROGRAM_NAME), "tarnwick", start.geometry, load_app_icon()});
    if (!opened) return std::unexpected(opened.error());
    std::unique_ptr<MainWindow> self(new MainWindow());
    self->window_ = std::move(*opened);
    ImGui::SetCurrentContext(self->window_->imgui());
    apply_ui_style(ImGui::GetStyle());
    self->toolkit_ = std::make_unique<GuiToolkit>(*self->window_);
    start.start.start_minimized = start.geometry.start_minimized;
    self->application_ = std::make_unique<app::Application>(std::move(start.start), *self->toolkit_);
    // The window services the menus and shortcuts reach through the actions.
    GLFWwindow* handle = self->window_->handle();
    app::ToolkitContext* toolkit = self->toolkit_.get();
    self->application_->with_state([handle, toolkit](app::AppState& state) {
        state.services.toggle_full_screen = full_screen_toggle(handle);
        // The session log's file: no title and no starting folder, the suggested name filled in.
        state.services.choose_log_file = [toolkit](const std::string& suggested) {
            app::SaveFileRequest request;
            request.proposed_name = suggested;
            return toolkit->choose_save_file(request);
        };
    });
    return self;
}

MainWindow::~MainWindow() {
    finish();
    // The state goes before the window it may still ask for repaints.
    application_.reset();
    toolkit_.reset();
    window_.reset();
}

app::ToolkitContext& MainWindow::toolkit() { return *toolkit_; }

MainWindow::FrameResult MainWindow::frame() {
    FrameEvents events = window_->begin_frame();
    trace_.clear();
    set_widget_trace(tracing_ ? &trace_ : nullptr);
    NativeWindow::Facts native = window_->facts();
    FrameInput input{Rect{0, 0, native.inner.w, native.inner.h}, std::move(events.screenshot),
                     WindowFacts{native.inner, native.outer, native.maximized, native.minimized, native.fullscreen},
                     std::move(events.input), events.modifiers};
    FrameResult result;
    application_->with_state([&](app::AppState& state) { result.capture = update_main_frame(state, *toolkit_, input); });
    set_widget_trace(nullptr);
    window_->end_frame();
    result.close = events.close;
    result.unused_input = std::move(input.input);
    return result;
}

void MainWindow::finish() {
    if (!application_) return;
    application_->app_exit();
    application_->shutdown();
}

}  // namespace tarnwick::ui
