// Runs the program's real main window in this process (under the test display, Xvfb) and
// drives it frame by frame: events go into the window's own input queue, exactly where the
// window system's callbacks put them, and each frame's widgets are read back from the trace our
// widget wrappers record.
//
//   auto gui = GuiDriver::start();            // skip the test when it returns an error
//   gui->step();
//   gui->click("toolbar-new-tab");            // pointer to the widget's centre, press, release
//   EXPECT_EQ(gui->find("status-item-0")->text, "Ready");
#pragma once

#include "app/app_state.hpp"
#include "tab/input_event.hpp"
#include "ui/main_window.hpp"
#include "ui/widgets.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

struct GuiDriverOptions {
    config::Settings settings = config::default_settings();
    app::MainWindowSettings geometry;  // 1120 x 760 unless changed
    // Where the settings go at the end; the default keeps them in `saved_settings`.
    std::function<std::expected<void, std::string>(const config::Settings&)> save_settings;
};

class GuiDriver {
public:
    // The error explains why there is no window (no display, for one); tests skip on it.
    static std::expected<std::unique_ptr<GuiDriver>, std::string> start(GuiDriverOptions options = {});
    ~GuiDriver();

    // Into the main window's queue, read by the next frame; `viewport` names a detached
    // tab's window instead (app::detached_viewport_id).
    void push(tab::InputEvent event, const std::string& viewport = {});
    // Runs `frames` frames now, without waiting for them to fall due.
    void step(int frames = 1);

    // Input helpers; each pushes its events and then runs the frames it needs.
    void move_pointer(float x, float y);
    // Moves to the centre of the traced widget, presses and releases the primary button in one
    // frame's input (the window splits them over two frames for ImGui) and steps two frames.
    // False when the last frame drew no widget with that id.
    bool click(std::string_view id, const std::string& viewport = {});
    // The same with the secondary button (a right click).
    bool right_click(std::string_view id, const std::string& viewport = {});
    // As `click`, with two presses in quick succession.
    bool double_click(std::string_view id, const std::string& viewport = {});
    // Presses and releases `key` with `modifiers` held, then lets the modifiers go.
    void press_key(tab::KeyId key, tab::KeyModifiers modifiers = {});
    // Renders one more frame and returns its pixels (of the main window or a detached one).
    std::optional<ui::RgbaImage> capture(const std::string& viewport = {});
    void type_text(const std::string& text);
    // Files dropped from another program with the pointer at (x, y), as the window system
    // reports them; steps one frame.
    void drop(const std::vector<std::string>& paths, float x, float y);

    // The last frame's widgets, in drawing order, of the main window or of a detached window.
    const std::vector<ui::TraceItem>& trace(const std::string& viewport = {}) const;
    const ui::TraceItem* find(std::string_view id, const std::string& viewport = {}) const;
    // A detached tab's native window, when open.
    ui::NativeWindow* viewport(const std::string& id) { return window_->viewports().find(id); }
    // The input events the last frame left untaken.
    const std::vector<tab::InputEvent>& unused_input() const { return unused_input_; }
    bool close_requested() const { return close_seen_; }

    void with_state(const std::function<void(app::AppState&)>& body);
    ui::MainWindow& main_window() { return *window_; }
    ui::NativeWindow& native() { return window_->window(); }

    config::Settings saved_settings;
    int saves = 0;

private:
    GuiDriver() = default;
    std::unique_ptr<ui::MainWindow> window_;
    std::vector<tab::InputEvent> unused_input_;
    bool close_seen_ = false;
};

// A profile for pixel tests of the VGA font: 16 px glyphs, light grey on black, a cursor that
// does not blink (so a capture never falls on its off phase).
inline config::SessionProfile vga_test_profile() {
    config::SessionProfile profile;
    profile.vga_font = true;
    profile.font_size = 16;
    profile.foreground = {170, 170, 170};
    profile.background = {0, 0, 0};
    profile.cursor_blink = false;
    return profile;
}

}  // namespace tarnwick::testing
