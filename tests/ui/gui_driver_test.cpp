// The real main window in this process, driven through its input queue.
#include "app/clipboard.hpp"
#include "base/process.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;
using tab::KeyId;

tab::KeyModifiers ctrl(bool shift = false) {
    tab::KeyModifiers m;
    m.ctrl = m.command = true;
    m.shift = shift;
    return m;
}

class GuiDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = GuiDriver::start();
        if (!started) FAIL() << started.error();
        gui = std::move(*started);
        gui->step();
    }
    std::unique_ptr<GuiDriver> gui;
};

using GuiMainWindow = GuiDriverTest;

TEST_F(GuiMainWindow, TraceShowsTheStatusBarText) {
    const TraceItem* status = gui->find("status-item-0");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text, "Ready");
    EXPECT_GE(status->rect.y, 736.0f);  // inside the status bar at the bottom of 760 points
    EXPECT_EQ(gui->find("status-message"), nullptr);
    gui->with_state([](app::AppState& s) { app::set_status(s, "Copied 3 lines"); });
    gui->step();
    ASSERT_NE(gui->find("status-message"), nullptr);
    EXPECT_EQ(gui->find("status-message")->text, "Copied 3 lines");
}

TEST_F(GuiMainWindow, EditChordsBecomeRequestsAndPasteCarriesTheClipboard) {
    gui->main_window().toolkit().copy_text("our own text");
    // In order: Ctrl+C, Ctrl+Shift+X, Ctrl+V with their releases, then a plain key and Alt+Ctrl+V.
    tab::KeyModifiers alt_ctrl = ctrl();
    alt_ctrl.alt = true;
    for (auto [key, mods] : {std::pair{KeyId::C, ctrl()}, std::pair{KeyId::X, ctrl(true)}, std::pair{KeyId::V, ctrl()}}) {
        gui->push(tab::KeyEvent{key, true, mods});
        gui->push(tab::KeyEvent{key, false, mods});
    }
    gui->push(tab::KeyEvent{KeyId::Q, true, {}});
    gui->push(tab::KeyEvent{KeyId::V, true, alt_ctrl});
    gui->step();
    const auto& input = gui->unused_input();
    ASSERT_EQ(input.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<tab::CopyRequest>(input[0]));
    EXPECT_TRUE(std::holds_alternative<tab::CutRequest>(input[1]));
    ASSERT_TRUE(std::holds_alternative<tab::PasteRequest>(input[2]));
    EXPECT_EQ(std::get<tab::PasteRequest>(input[2]).text, "our own text");
    EXPECT_EQ(std::get<tab::KeyEvent>(input[3]).key, KeyId::Q);
    EXPECT_EQ(std::get<tab::KeyEvent>(input[4]).key, KeyId::V);

    // ImGui's own text fields go through the same clipboard.
    ImGui::SetClipboardText("from a text field");
    EXPECT_STREQ(ImGui::GetClipboardText(), "from a text field");
    gui->push(tab::KeyEvent{KeyId::V, true, ctrl()});
    gui->step();
    EXPECT_EQ(std::get<tab::PasteRequest>(gui->unused_input().at(0)).text, "from a text field");
}

TEST_F(GuiMainWindow, PasteReadsAnotherProgramsClipboard) {
    if (testing::require_program("xclip", "xclip").empty()) return;
    gui->main_window().toolkit().copy_text("ours");
    base::ProcessSpec spec;
    // xclip stays to serve the selection and leaves after its one answer.
    spec.argv = {"xclip", "-selection", "clipboard", "-loops", "1", "-i"};
    spec.stdin_bytes = "from xclip";
    spec.capture_stdout = spec.capture_stderr = false;
    unsigned long ours = app::x11_clipboard_owner();
    ASSERT_TRUE(base::run_process(spec));
    // xclip takes the selection from a process of its own, a moment later.
    ASSERT_TRUE(testing::wait_until([&] { return app::x11_clipboard_owner() != ours; }));
    gui->push(tab::KeyEvent{KeyId::V, true, ctrl(true)});
    gui->step();
    ASSERT_EQ(gui->unused_input().size(), 1u);
    EXPECT_EQ(std::get<tab::PasteRequest>(gui->unused_input()[0]).text, "from xclip");
}

TEST_F(GuiMainWindow, ImGuiSeesAPressAndReleaseOfOneFrameOverTwoFrames) {
    ImGuiIO& io = ImGui::GetIO();
    int a = glfw_key_of(KeyId::A);
    gui->push(tab::KeyEvent{KeyId::A, true, {}});
    gui->push(tab::KeyEvent{KeyId::A, false, {}});
    gui->push(tab::PointerButton{5, 5, 0, true});
    gui->push(tab::PointerButton{5, 5, 0, false});
    gui->step();
    EXPECT_TRUE(io.KeysDown[a]);
    EXPECT_FALSE(io.MouseDown[0]);  // waits behind the key's release: the order holds
    // The terminal side gets all four at once, in order.
    EXPECT_EQ(gui->unused_input().size(), 4u);
    gui->step();
    EXPECT_FALSE(io.KeysDown[a]);
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_TRUE(gui->unused_input().empty());
    gui->step();
    EXPECT_FALSE(io.MouseDown[0]);

    // Ctrl held alone (no key event of its own) still reaches ImGui, for Ctrl+click.
    gui->native().set_modifiers(ctrl());
    gui->step();
    EXPECT_TRUE(io.KeyCtrl);

    // Ctrl+Tab is for the tabs: ImGui's window switcher never sees Tab go down with Ctrl, and
    // the frame's shortcuts take it.
    gui->push(tab::KeyEvent{KeyId::Tab, true, ctrl()});
    gui->step();
    EXPECT_FALSE(io.KeysDown[glfw_key_of(KeyId::Tab)]);
    EXPECT_TRUE(gui->unused_input().empty());
}

TEST_F(GuiMainWindow, ShortcutsRunInTheFrame) {
    // Ctrl+Shift+T opens a Local Shell tab; the press is taken, so no terminal sees it.
    gui->push(tab::KeyEvent{KeyId::T, true, ctrl(true)});
    gui->push(tab::KeyEvent{KeyId::T, false, ctrl(true)});
    gui->step();
    std::size_t tabs = 0;
    gui->with_state([&](app::AppState& s) { tabs = s.tabs.size(); });
    EXPECT_EQ(tabs, 1u);
    for (const auto& event : gui->unused_input())
        if (const auto* key = std::get_if<tab::KeyEvent>(&event)) EXPECT_NE(key->key, KeyId::T);
}

TEST_F(GuiMainWindow, AChordLeavesNoModifierHeld) {
    ImGuiIO& io = ImGui::GetIO();
    gui->press_key(KeyId::T, ctrl(true));  // Ctrl+Shift+T: a new Local Shell tab
    std::size_t tabs = 0;
    gui->with_state([&](app::AppState& s) { tabs = s.tabs.size(); });
    EXPECT_EQ(tabs, 1u);
    // What follows the chord is plain: a click is not a Ctrl+click or a Shift+click.
    EXPECT_FALSE(io.KeyCtrl);
    EXPECT_FALSE(io.KeyShift);
    EXPECT_FALSE(gui->native().modifiers().any());
    gui->step();
    EXPECT_FALSE(io.KeyCtrl);
}

TEST_F(GuiMainWindow, AModifierLetGoBeforeTheFrameIsNotHeldAfterIt) {
    // The window's own key callback, called as GLFW on X11 calls it: each event carries the
    // modifiers held before it. A chord typed quickly (modifier down, key down and up, modifier
    // up) can all arrive before one frame.
    GLFWwindow* handle = gui->native().handle();
    GLFWkeyfun key_callback = glfwSetKeyCallback(handle, nullptr);
    glfwSetKeyCallback(handle, key_callback);
    ASSERT_NE(key_callback, nullptr);
    struct Case {
        const char* name;
        int modifier_key;
        int mod_bit;
    };
    const Case cases[] = {
        {"Ctrl", GLFW_KEY_LEFT_CONTROL, GLFW_MOD_CONTROL},
        {"Shift", GLFW_KEY_RIGHT_SHIFT, GLFW_MOD_SHIFT},
        {"Alt", GLFW_KEY_LEFT_ALT, GLFW_MOD_ALT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key_callback(handle, c.modifier_key, 0, GLFW_PRESS, 0);
        key_callback(handle, GLFW_KEY_T, 0, GLFW_PRESS, c.mod_bit);
        key_callback(handle, GLFW_KEY_T, 0, GLFW_RELEASE, c.mod_bit);
        key_callback(handle, c.modifier_key, 0, GLFW_RELEASE, c.mod_bit);
        FrameEvents chord = gui->native().begin_frame();
        gui->native().end_frame();
        // The key itself still came with its modifier ...
        ASSERT_EQ(chord.input.size(), 2u);
        const auto* t = std::get_if<tab::KeyEvent>(&chord.input[0]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->key, KeyId::T);
        EXPECT_EQ(t->modifiers, modifiers_of_glfw(c.mod_bit));
        // ... but the modifier's release came after it and counts.
        EXPECT_FALSE(chord.modifiers.any());

        // The click in the next frame is a plain one, for the frame's consumers and for ImGui.
        gui->push(tab::PointerButton{5, 5, 0, true});
        FrameEvents click = gui->native().begin_frame();
        EXPECT_FALSE(click.modifiers.any());
        EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
        EXPECT_FALSE(ImGui::GetIO().KeyShift);
        EXPECT_FALSE(ImGui::GetIO().KeyAlt);
        gui->native().end_frame();
        gui->push(tab::PointerButton{5, 5, 0, false});
        gui->step();
    }
}

TEST_F(GuiMainWindow, CloseAndScreenshotArriveAsEvents) {
    gui->native().push_event(CloseEvent{});
    gui->step();
    EXPECT_TRUE(gui->close_requested());
    gui->main_window().toolkit().request_screenshot();
    gui->step();
    // The pixels come with the next frame's input, which hands them to the frame.
    FrameEvents next = gui->native().begin_frame();
    gui->native().end_frame();
    ASSERT_TRUE(next.screenshot);
    EXPECT_EQ(next.screenshot->width, 1120u);
}

TEST_F(GuiMainWindow, FramesEqualToTheLastAreNotRendered) {
    gui->step(3);
    std::uint64_t rendered = gui->native().rendered_frames(), skipped = gui->native().skipped_frames();
    gui->step(5);
    EXPECT_EQ(gui->native().rendered_frames(), rendered);
    EXPECT_EQ(gui->native().skipped_frames(), skipped + 5);
    gui->with_state([](app::AppState& s) { app::set_status(s, "Something new"); });
    gui->step();
    EXPECT_EQ(gui->native().rendered_frames(), rendered + 1);
    gui->native().force_render();
    gui->step();
    EXPECT_EQ(gui->native().rendered_frames(), rendered + 2);
}

}  // namespace
}  // namespace tarnwick::ui
