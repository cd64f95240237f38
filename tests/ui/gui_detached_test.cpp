// Detached tab windows as real native windows beside the main window.
#include "app/detached_windows.hpp"
#include "support/gui_driver.hpp"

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

}  // namespace
}  // namespace tarnwick::ui
