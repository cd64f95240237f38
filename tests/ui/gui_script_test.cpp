// Scripts in the real main window (Xvfb): Ctrl+F12 runs the saved last script, whose waiting
// "stream" request never holds the frames up; the Script menu's Cancel is enabled only while it
// runs, and Shift+F12 cancels it.
#include "app/session_actions.hpp"
#include "app/shortcut_actions.hpp"
#include "script/wire_client.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;

constexpr const char* kWaitingScript = R"PY(
from ask import ask
position = 0
while True:
    position = ask("stream", position=position, wait=1)["result"]["end"]
    print("waited", flush=True)
)PY";

TEST(GuiScript, CtrlF12RunsTheLastScriptAndShiftF12CancelsIt) {
    if (testing::require_program("python3", "python3").empty()) return;
    testing::TempDir dir;
    dir.write("ask.py", testing::kAskPy);
    const auto script = dir.write("waiter.py", kWaitingScript);
    testing::GuiDriverOptions options;
    options.settings.last_script = script.string();
    auto started = GuiDriver::start(std::move(options));
    if (!started) FAIL() << started.error();
    std::unique_ptr<GuiDriver> gui = std::move(*started);
    gui->with_state([](app::AppState& s) { app::open_local_shell_tab(s); });
    gui->step(2);

    auto cancel_disabled = [&] {
        EXPECT_TRUE(gui->click("menu:Script"));
        const TraceItem* cancel = gui->find("menu:Script/Cancel");
        EXPECT_NE(cancel, nullptr);
        const bool disabled = cancel && cancel->state.disabled;
        // A second click on the menu's title closes it again.
        EXPECT_TRUE(gui->click("menu:Script"));
        gui->step(2);
        EXPECT_EQ(gui->find("menu:Script/Cancel"), nullptr);
        return disabled;
    };
    EXPECT_TRUE(cancel_disabled());

    gui->press_key(tab::KeyId::F12, tab::KeyModifiers{.ctrl = true});
    bool held = false;
    std::uint64_t frames_before = 0, frames_after = 0;
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        gui->with_state([&](app::AppState& s) {
            held = !s.script_host.waiting_streams.empty();
            frames_before = s.frame_count;
        });
        return held;
    }, std::chrono::seconds(30)));
    // Frames go on while the request waits.
    gui->step(3);
    gui->with_state([&](app::AppState& s) { frames_after = s.frame_count; });
    EXPECT_GE(frames_after, frames_before + 3);
    EXPECT_FALSE(cancel_disabled());

    gui->press_key(tab::KeyId::F12, tab::KeyModifiers{.shift = true});
    gui->step(2);
    std::vector<std::string> log;
    gui->with_state([&](app::AppState& s) {
        for (const base::OutputLine& line : s.script_host.output) log.push_back(line.text);
        EXPECT_TRUE(s.script_host.running.empty());
    });
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.front().starts_with("Started waiter.py in ")) << log.front();
    EXPECT_EQ(log.back(), "Cancelled waiter.py");
    EXPECT_TRUE(cancel_disabled());
}

}  // namespace
}  // namespace tarnwick::ui
