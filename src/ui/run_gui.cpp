#include "ui/run_gui.hpp"

#include "app/application.hpp"
#include "base/version.hpp"
#include "records/settings_store.hpp"
#include "ui/app_icon.hpp"
#include "ui/main_frame.hpp"
#include "ui/platform/window.hpp"
#include "ui/style.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstdio>
#include <unistd.h>

namespace tarnwick::ui {

namespace {

class GuiToolkit final : public app::ToolkitContext {
public:
    explicit GuiToolkit(NativeWindow& window) : window_(window) {}
    void request_repaint(std::chrono::milliseconds delay) override { window_.request_repaint(delay); }
    void request_viewport_repaint(const std::string&, std::chrono::milliseconds delay) override {
        // Detached windows are drawn by the main window's loop; one repaint serves them all.
        window_.request_repaint(delay);
    }
    void copy_text(const std::string& text) override { glfwSetClipboardString(window_.handle(), text.c_str()); }
    void set_title(const std::string& title) override { window_.set_title(title); }
    void minimize() override { window_.minimize(); }
    void close() override { window_.request_close(); }
    void request_screenshot() override { window_.request_capture(); }
    std::optional<std::vector<std::string>> choose_files(const std::string&,
                                                         const std::optional<std::string>&) override {
        // No desktop chooser is wired in yet: the request counts as cancelled.
        return std::nullopt;
    }
    void set_inner_size(float width, float height) override {
        glfwSetWindowSize(window_.handle(), static_cast<int>(width), static_cast<int>(height));
    }

private:
    NativeWindow& window_;
};

// A failed capture ends the run at once: nothing else runs and nothing is saved.
[[noreturn]] void fail_now(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(2);
}

}  // namespace

int run_gui(const std::vector<std::string>& args, const app::StartChoice& choice) {
    if (auto started = init_platform(); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    app::MainWindowSettings geometry;
    if (!choice.screenshot_target) {
        auto restart = app::parse_window_restart_args(args);
        std::optional<config::WindowState> saved;
        if (!restart) saved = records::read_saved_window_state();
        geometry = app::settle_main_window(restart, saved, monitor_work_areas());
    }
    auto opened = NativeWindow::open({std::string(base::PROGRAM_NAME), "tarnwick", geometry, load_app_icon()});
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        shutdown_platform();
        return 1;
    }
    std::unique_ptr<NativeWindow> window = std::move(*opened);
    ImGui::SetCurrentContext(window->imgui());
    apply_ui_style(ImGui::GetStyle());

    GuiToolkit toolkit(*window);
    {
        app::StartOptions options;
        options.screenshot_target = choice.screenshot_target;
        options.start_minimized = geometry.start_minimized;
        std::tie(options.settings, options.load_message) = records::load_settings();
        app::Application application(std::move(options), toolkit);
        while (wait_for_frame(*window)) {
            window->begin_frame();
            NativeWindow::Facts native = window->facts();
            WindowFacts facts{native.inner, native.outer, native.maximized, native.minimized, native.fullscreen};
            CaptureStep step;
            application.with_state([&](app::AppState& state) {
                step = update_main_frame(state, toolkit,
                                         {Rect{0, 0, native.inner.w, native.inner.h}, window->take_capture(), facts});
            });
            window->end_frame();
            if (step.outcome == CaptureOutcome::Failed) fail_now(step.line);
            if (step.outcome == CaptureOutcome::Saved) std::fputs(step.line.c_str(), stdout);
        }
        application.app_exit();
        application.shutdown();
    }
    window.reset();
    shutdown_platform();
    return 0;
}

}  // namespace tarnwick::ui
