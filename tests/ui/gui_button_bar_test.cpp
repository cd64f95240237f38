// The button bar in the real main window: shown for the active tab's session, its buttons
// showing their label or else their value.
#include "support/gui_driver.hpp"

#include <gtest/gtest.h>

namespace tarnwick::ui {
namespace {

TEST(GuiButtonBar, ShownForTheActiveSessionWithLabelsOrValues) {
    testing::GuiDriverOptions options;
    options.settings.button_bars = {{"ops", "Ops", {{"List", "send", "ls"}, {"", "send", "pwd"}}, "", 0}};
    auto started = testing::GuiDriver::start(std::move(options));
    if (!started) FAIL() << started.error();
    auto& gui = *started;
    gui->step(2);
    EXPECT_EQ(gui->find("button-bar-0"), nullptr);  // no tab, no bar
    gui->with_state([](app::AppState& state) {
        auto t = std::make_unique<tab::Tab>();
        t->profile.button_bar = "ops";
        t->emulator = std::make_unique<vt100::Emulator>(24, 80, 100);
        app::add_tab(state, std::move(t));
    });
    gui->step(2);
    const TraceItem* name = gui->find("button-bar-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text, "Ops");
    ASSERT_NE(gui->find("button-bar-0"), nullptr);
    EXPECT_EQ(gui->find("button-bar-0")->text, "List");
    EXPECT_EQ(gui->find("button-bar-1")->text, "pwd");
    gui->with_state([](app::AppState& state) { state.tabs[0].tab->profile.button_bar = "none"; });
    gui->step(2);
    EXPECT_EQ(gui->find("button-bar-0"), nullptr);
}

}  // namespace
}  // namespace tarnwick::ui
