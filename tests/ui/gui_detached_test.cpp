// Detached tab windows as real native windows beside the main window.
#include "app/detached_windows.hpp"
#include "support/gui_driver.hpp"
#include "ui/detached_frame.hpp"

#include <gtest/gtest.h>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;

class GuiDetachedWindow : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = GuiDriver::start();
        if (!started) GTEST_SKIP() << started.error();
        gui = std::move(*started);
        gui->with_state([&](app::AppState& s) {
            first = app::add_tab(s, nullptr);
            second = app::add_tab(s, nullptr);
            s.active_tab = 0;
            s.detached_windows.push_back({second});
        });
        id = app::detached_viewport_id(second);
        gui->step();
    }
    std::size_t active() {
        std::size_t a = 0;
        gui->with_state([&](app::AppState& s) { a = s.active_tab; });
        return a;
    }
    std::size_t windows() {
        std::size_t n = 0;
        gui->with_state([&](app::AppState& s) { n = s.detached_windows.size(); });
        return n;
    }
    std::unique_ptr<GuiDriver> gui;
    std::uint64_t first = 0, second = 0;
    std::string id;
};

TEST_F(GuiDetachedWindow, OpensAtItsSizeAndTheCloseBoxDocksTheTab) {
    NativeWindow* window = gui->viewport(id);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->facts().inner.w, app::kDetachedWidth);
    EXPECT_EQ(window->facts().inner.h, app::kDetachedHeight);
    ASSERT_NE(gui->find("dock-button", id), nullptr);
    EXPECT_EQ(gui->find("dock-button", id)->text, "Dock to Main Window");
    // Its frame made its tab active only while it drew.
    EXPECT_EQ(active(), 0u);

    window->push_event(CloseEvent{});
    gui->step(2);
    EXPECT_EQ(gui->viewport(id), nullptr);
    EXPECT_EQ(windows(), 0u);
    EXPECT_EQ(active(), 1u);  // the docked tab
}

TEST_F(GuiDetachedWindow, TheDockButtonDocksAndAClosedTabTakesItsWindowAlong) {
    ASSERT_TRUE(gui->click("dock-button", id));
    gui->step();
    EXPECT_EQ(gui->viewport(id), nullptr);
    EXPECT_EQ(active(), 1u);

    gui->with_state([&](app::AppState& s) { s.detached_windows.push_back({first}); });
    gui->step();
    std::string first_id = app::detached_viewport_id(first);
    ASSERT_NE(gui->viewport(first_id), nullptr);
    gui->with_state([&](app::AppState& s) { app::close_tab(s, 0); });
    gui->step();
    EXPECT_EQ(gui->viewport(first_id), nullptr);
    EXPECT_EQ(windows(), 0u);
}

TEST_F(GuiDetachedWindow, AHoveredButtonKeepsItsSizeAndTakesTheHoverFill) {
    const TraceItem before = *gui->find("dock-button", id);
    EXPECT_FALSE(before.state.hovered);
    gui->push(tab::PointerMoved{before.rect.x + 4, before.rect.y + before.rect.h / 2}, id);
    gui->step(2);
    const TraceItem* hovered = gui->find("dock-button", id);
    ASSERT_NE(hovered, nullptr);
    EXPECT_TRUE(hovered->state.hovered);
    EXPECT_EQ(hovered->rect, before.rect);
    auto image = gui->capture(id);
    ASSERT_TRUE(image);
    // Inside the frame, clear of the rounded corners and the text.
    std::uint32_t x = std::uint32_t(before.rect.x + 4), y = std::uint32_t(before.rect.y + before.rect.h / 2);
    const std::uint8_t* p = &image->pixels[(std::size_t(y) * image->width + x) * 4];
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{218, 231, 243}));
}

TEST(GuiDetachedTerminal, TheWindowDrawsItsTabsBitmapGlyphsAndPicture) {
    auto started = GuiDriver::start();
    if (!started) GTEST_SKIP() << started.error();
    std::unique_ptr<GuiDriver> gui = std::move(*started);
    std::uint64_t detached = 0;
    gui->with_state([&](app::AppState& s) {
        app::add_tab(s, nullptr);
        config::SessionProfile profile;
        profile.vga_font = true;
        profile.font_size = 16;
        profile.foreground = {170, 170, 170};
        profile.background = {0, 0, 0};
        profile.cursor_blink = false;
        auto t = std::make_unique<tab::Tab>();
        t->profile = profile;
        t->emulator = std::make_unique<vt100::Emulator>(24, 80, 100);
        t->connection_state = tab::ConnectionState::Connected;
        // A full block, then on the next rows a red sixel of 24 × 24 pixels.
        vt100::feed_screen(*t->emulator, "\u2588\r\n\x1bPq\"1;1;24;24#1;2;100;0;0#1!24~-#1!24~-#1!24~-#1!24~-\x1b\\");
        detached = app::add_tab(s, std::move(t));
        s.active_tab = 0;
        s.detached_windows.push_back({detached});
    });
    const std::string id = app::detached_viewport_id(detached);
    gui->step(3);
    auto image = gui->capture(id);
    ASSERT_TRUE(image);
    auto pixel = [&](float x, float y) {
        const std::uint8_t* p = &image->pixels[(std::size_t(y) * image->width + std::size_t(x)) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The view sits 8 points in and 5 below the bar.
    const float x0 = 8, y0 = kDetachedBarHeight + 5;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(pixel(x0 + x, y0 + y), (std::array<int, 3>{170, 170, 170})) << x << "," << y;
    EXPECT_EQ(pixel(x0 + 8 + 4, y0 + 8), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(pixel(x0 + 12, y0 + 16 + 12), (std::array<int, 3>{255, 0, 0}));
}

}  // namespace
}  // namespace tarnwick::ui
