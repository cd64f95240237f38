#include "support/gui_driver.hpp"

#include "support/x_display.hpp"
#include "ui/platform/window.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace tarnwick::testing {

namespace {

// GLFW starts once per process and stays up: tests open and close windows in turn.
std::expected<void, std::string> platform_once() {
    static std::once_flag once;
    static std::expected<void, std::string> started;
    std::call_once(once, [] {
        // A display of its own: the driven window owns the clipboard and the focus, which
        // tests running beside it on the shared display would otherwise take.
        (void)use_private_x_display();
        if (!std::getenv("DISPLAY")) started = std::unexpected(std::string("needs a display (run under xvfb-run)"));
        else started = ui::init_platform();
    });
    return started;
}

}  // namespace

std::expected<std::unique_ptr<GuiDriver>, std::string> GuiDriver::start(GuiDriverOptions options) {
    if (auto up = platform_once(); !up) return std::unexpected(up.error());
    std::unique_ptr<GuiDriver> self(new GuiDriver());
    ui::MainWindowStart start;
    start.geometry = options.geometry;
    start.start.settings = std::move(options.settings);
    if (options.save_settings) {
        start.start.save_settings = std::move(options.save_settings);
    } else {
        start.start.save_settings = [driver = self.get()](const config::Settings& s) -> std::expected<void, std::string> {
            driver->saved_settings = app::clone_settings(s);
            ++driver->saves;
            return {};
        };
    }
    auto opened = ui::MainWindow::open(std::move(start));
    if (!opened) return std::unexpected(opened.error());
    self->window_ = std::move(*opened);
    self->window_->keep_trace(true);
    return self;
}

GuiDriver::~GuiDriver() = default;

void GuiDriver::push(tab::InputEvent event, const std::string& viewport) {
    ui::NativeWindow* target = viewport.empty() ? &window_->window() : window_->viewports().find(viewport);
    if (target) target->push_event(std::move(event));
}

const std::vector<ui::TraceItem>& GuiDriver::trace(const std::string& viewport) const {
    return viewport.empty() ? window_->trace() : window_->viewport_trace(viewport);
}

void GuiDriver::step(int frames) {
    for (int i = 0; i < frames; ++i) {
        ui::MainWindow::FrameResult result = window_->frame();
        unused_input_ = std::move(result.unused_input);
        close_seen_ = close_seen_ || result.close;
    }
}

void GuiDriver::drop(const std::vector<std::string>& paths, float x, float y) {
    window_->window().push_event(ui::FileDrop{paths, x, y});
    step();
}

void GuiDriver::move_pointer(float x, float y) {
    push(tab::PointerMoved{x, y});
    step();
}

const ui::TraceItem* GuiDriver::find(std::string_view id, const std::string& viewport) const {
    const auto& items = trace(viewport);
    auto it = std::find_if(items.begin(), items.end(), [&](const ui::TraceItem& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

namespace {

bool click_with(GuiDriver& gui, std::string_view id, const std::string& viewport, int button) {
    const ui::TraceItem* item = gui.find(id, viewport);
    if (!item) return false;
    float x = item->rect.x + item->rect.w / 2, y = item->rect.y + item->rect.h / 2;
    // ImGui needs the pointer over the widget for a frame before the press counts as its own.
    gui.push(tab::PointerMoved{x, y}, viewport);
    gui.step();
    gui.push(tab::PointerButton{x, y, button, true}, viewport);
    gui.push(tab::PointerButton{x, y, button, false}, viewport);
    gui.step(2);
    return true;
}

}  // namespace

bool GuiDriver::click(std::string_view id, const std::string& viewport) { return click_with(*this, id, viewport, 0); }

bool GuiDriver::right_click(std::string_view id, const std::string& viewport) {
    return click_with(*this, id, viewport, 1);
}

bool GuiDriver::double_click(std::string_view id, const std::string& viewport) {
    const ui::TraceItem* item = find(id, viewport);
    if (!item) return false;
    float x = item->rect.x + item->rect.w / 2, y = item->rect.y + item->rect.h / 2;
    push(tab::PointerMoved{x, y}, viewport);
    step();
    for (int i = 0; i < 2; ++i) {
        push(tab::PointerButton{x, y, 0, true}, viewport);
        push(tab::PointerButton{x, y, 0, false}, viewport);
    }
    step(4);
    return true;
}

void GuiDriver::press_key(tab::KeyId key, tab::KeyModifiers modifiers) {
    push(tab::KeyEvent{key, true, modifiers});
    push(tab::KeyEvent{key, false, modifiers});
    step(2);
    if (!modifiers.any()) return;
    // The chord's modifier keys come up after the key, as the window system reports them;
    // without it the window would go on seeing them held (the key events carry them), and the
    // next click would be a Ctrl+click.
    window_->window().set_modifiers({});
    step();
}

std::optional<ui::RgbaImage> GuiDriver::capture(const std::string& viewport) {
    ui::NativeWindow* target = viewport.empty() ? &window_->window() : window_->viewports().find(viewport);
    if (!target) return std::nullopt;
    target->request_capture();
    step();
    return target->take_pending_screenshot();
}

void GuiDriver::type_text(const std::string& text) {
    push(tab::TextInput{text});
    step();
}

void GuiDriver::with_state(const std::function<void(app::AppState&)>& body) { window_->application().with_state(body); }

}  // namespace tarnwick::testing
