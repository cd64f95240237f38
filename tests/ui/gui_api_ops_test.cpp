// Application operations of the API in the real main window (Xvfb): the clipboard both ways
// against xclip, "dialog.file" over a stand-in desktop portal while frames and other requests
// go on, and "quit" answered before the window closes.
#include "script/wire_client.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/stand_in_portal.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <future>

namespace tarnwick::ui {
namespace {

using nlohmann::json;
using testing::GuiDriver;

struct GuiApiOps : ::testing::Test {
    std::unique_ptr<GuiDriver> gui;
    std::string socket, token;
    std::optional<std::string> saved_bus;
    bool bus_changed = false;

    // The window and its threads go first; then the session bus address is given back, so
    // later tests of the same process do not reach a bus that has ended.
    void TearDown() override {
        gui.reset();
        if (!bus_changed) return;
        if (saved_bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void start() {
        auto started = GuiDriver::start();
        if (!started) FAIL() << started.error();
        gui = std::move(*started);
        gui->with_state([&](app::AppState& s) {
            ASSERT_TRUE(s.script_host.environment);
            socket = s.script_host.environment->socket_path;
            token = s.script_host.environment->token;
        });
    }
    // Starts the requests on a python3 client; the caller steps frames until they are answered.
    std::future<std::vector<std::string>> send(std::vector<json> requests) {
        std::vector<testing::WireExchange> exchanges;
        for (json& r : requests) {
            r["token"] = token;
            exchanges.push_back({r.dump() + "\n"});
        }
        return std::async(std::launch::async, [this, exchanges] { return testing::python_wire_exchanges(socket, exchanges); });
    }
    std::string ask(const json& request) {
        auto answers = send({request});
        while (answers.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) gui->step();
        auto got = answers.get();
        return got.size() == 1 ? got[0] : "<no answer>";
    }
    std::string xclip(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        base::ProcessSpec spec;
        spec.argv = {"xclip", "-selection", "clipboard"};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.stdin_bytes = std::move(input);
        spec.time_limit = std::chrono::seconds(20);
        auto result = base::run_process(spec);
        if (!result) return "<" + result.error() + ">";
        if (!result->success()) return "<" + std::to_string(result->exit_code) + " " + result->err + ">";
        return result->out;
    }
};

std::string ok(const json& value) { return script::api_result_reply(value) + "\n"; }

TEST_F(GuiApiOps, ClipboardBothWaysWithXclip) {
    if (testing::require_program("xclip", "xclip").empty()) return;
    start();
    ASSERT_TRUE(gui);
    EXPECT_EQ(ask({{"op", "clipboard.set"}, {"text", "from a script"}}), ok(json::object()));
    gui->step(2);
    // xclip reads while the window serves the selection: the driver's frames take no X
    // events, so they are let in here.
    auto read = std::async(std::launch::async, [&] { return xclip({"-o"}); });
    while (read.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) glfwPollEvents();
    EXPECT_EQ(read.get(), "from a script");

    // xclip -i keeps serving its text from the background after it returns.
    auto write = std::async(std::launch::async, [&] { return xclip({"-i", "-quiet"}, "from the desktop"); });
    std::string answer;
    ASSERT_TRUE(testing::wait_until([&] {
        answer = ask({{"op", "clipboard.get"}});
        return answer == ok({{"text", "from the desktop"}});
    }, std::chrono::seconds(20))) << answer;
    // Another owner ends xclip's service.
    EXPECT_EQ(ask({{"op", "clipboard.set"}, {"text", "x"}}), ok(json::object()));
    while (write.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        glfwPollEvents();
        gui->step();
    }
}

TEST_F(GuiApiOps, DialogFileWaitsForThePortalWhileFramesGoOn) {
    if (testing::require_program("dbus-daemon", "dbus").empty()) return;
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.start());
    // Set before the window and its threads start.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus = old;
    bus_changed = true;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    start();
    ASSERT_TRUE(gui);
    {
        testing::StandInPortal portal(bus.address(), 0, {"file:///tmp/picked%20file.txt"});
        portal.hold_answer(std::chrono::seconds(8));
        auto file = send({{{"op", "dialog.file"}, {"title", "Pick one"}}});
        ASSERT_TRUE(testing::wait_until([&] {
            gui->step();
            return !portal.calls().empty();
        }, std::chrono::seconds(30)));
        std::uint64_t frames_before = 0, frames_after = 0;
        gui->with_state([&](app::AppState& s) { frames_before = s.frame_count; });
        // The portal still holds the chooser open: frames and other requests go on.
        EXPECT_EQ(ask({{"op", "version"}}), ok({{"version", "1.9.3"}}));
        EXPECT_EQ(file.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        gui->with_state([&](app::AppState& s) { frames_after = s.frame_count; });
        EXPECT_GT(frames_after, frames_before);
        while (file.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) gui->step();
        EXPECT_EQ(file.get(), std::vector<std::string>{ok({{"path", "/tmp/picked file.txt"}})});
        EXPECT_EQ(portal.calls().front().title, "Pick one");
    }
    {
        testing::StandInPortal portal(bus.address(), 1, {});  // cancelled
        EXPECT_EQ(ask({{"op", "dialog.file"}}), ok({{"path", ""}}));
    }
}

TEST_F(GuiApiOps, QuitIsAnsweredBeforeTheWindowCloses) {
    start();
    ASSERT_TRUE(gui);
    auto quit = send({{{"op", "quit"}}});
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        return gui->native().close_requested();
    }, std::chrono::seconds(30)));
    const std::vector<std::string> answers = quit.get();
    EXPECT_EQ(answers, std::vector<std::string>{ok(json::object())});
}

}  // namespace
}  // namespace tarnwick::ui
