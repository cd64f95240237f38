// Application operations of the API in the real main window (Xvfb): the clipboard both ways
// against xclip, "dialog.file" over a stand-in desktop portal while frames and other requests
// go on, "quit" answered before the window closes, the message box's dialogs from python3
// clients, and the Activity pane copying its selection to the clipboard xclip reads.
#include "app/script_host.hpp"
#include "script/wire_client.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/stand_in_portal.hpp"
#include "ui/activity_pane.hpp"
#include "ui/platform/window.hpp"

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
    // Reads the clipboard while letting the window serve it.
    std::string clipboard() {
        auto read = std::async(std::launch::async, [&] { return xclip({"-o"}); });
        while (read.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) glfwPollEvents();
        return read.get();
    }
    std::size_t waiting_dialogs() {
        std::size_t n = 0;
        gui->with_state([&](app::AppState& s) { n = s.script_host.dialogs.size(); });
        return n;
    }
    // Steps frames until the client's answers are in.
    std::vector<std::string> answers(std::future<std::vector<std::string>>& pending) {
        while (pending.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) gui->step();
        return pending.get();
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

// Three clients ask at once: their dialogs come one after the other, oldest first, each with
// its own title and kind; a prompt's field starts with its default and has the keys; a password
// shows no text (nor does the trace) yet answers in clear; Cancel answers an empty text.
TEST_F(GuiApiOps, ScriptDialogsComeOldestFirstAndAnswerTheirClients) {
    if (testing::require_program("python3", "python3").empty()) return;
    start();
    ASSERT_TRUE(gui);
    std::vector<std::future<std::vector<std::string>>> clients;
    const json requests[] = {
        {{"op", "dialog.prompt"}, {"title", "First##not an id"}, {"message", "Name?"}, {"default", "guest"}},
        {{"op", "dialog.prompt"}, {"title", "Second"}, {"message", "Password?"}, {"password", true}},
        {{"op", "dialog.confirm"}, {"message", "Go on?"}},
    };
    for (const json& request : requests) {
        const std::size_t before = waiting_dialogs();
        clients.push_back(send({request}));
        ASSERT_TRUE(testing::wait_until([&] {
            gui->step();
            return waiting_dialogs() == before + 1;
        }));
    }
    gui->step(2);
    auto shown_title = [&] {
        const TraceItem* box = gui->find("script-dialog");
        return box ? box->text : "<no message box>";
    };
    EXPECT_EQ(shown_title(), "First##not an id");
    EXPECT_EQ(gui->find("message-text")->text, "Name?");
    EXPECT_EQ(gui->find("message-answer")->text, "guest");
    // The field has the keys: typed after its default text.
    gui->press_key(tab::KeyId::End);
    gui->type_text("-1");
    gui->press_key(tab::KeyId::Enter);
    EXPECT_EQ(answers(clients[0]), std::vector<std::string>{ok({{"cancelled", false}, {"text", "guest-1"}})});

    gui->step(2);
    EXPECT_EQ(shown_title(), "Second");
    gui->type_text("s3cret");
    gui->step();
    EXPECT_EQ(gui->find("message-answer")->text, "");
    ASSERT_TRUE(gui->click("message-ok"));
    EXPECT_EQ(answers(clients[1]), std::vector<std::string>{ok({{"cancelled", false}, {"text", "s3cret"}})});

    gui->step(2);
    EXPECT_EQ(shown_title(), "Script");
    EXPECT_EQ(gui->find("message-answer"), nullptr);
    ASSERT_TRUE(gui->click("message-yes"));
    EXPECT_EQ(answers(clients[2]), std::vector<std::string>{ok({{"yes", true}})});

    auto cancelled = send({{{"op", "dialog.prompt"}, {"message", "Anything?"}, {"default", "kept?"}}});
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        return gui->find("message-cancel") != nullptr;
    }));
    gui->step(2);  // a window sized to its content shows from its second frame
    ASSERT_TRUE(gui->click("message-cancel"));
    EXPECT_EQ(answers(cancelled), std::vector<std::string>{ok({{"cancelled", true}, {"text", ""}})});
    gui->step(2);
    EXPECT_EQ(gui->find("script-dialog"), nullptr);
}

// Activity: an error entry opens the pane; an error of two lines is red on both, the entries
// around it plain; a selection made with the mouse is what Ctrl+C copies while the pointer is
// over the pane (the request never reaches the rest of the window), and not when it is
// elsewhere; Copy All, Clear and Hide.
TEST_F(GuiApiOps, ActivityShowsErrorsInRedAndCopiesItsSelection) {
    if (testing::require_program("xclip", "xclip").empty()) return;
    start();
    ASSERT_TRUE(gui);
    gui->step(2);
    EXPECT_EQ(gui->find("activity-title"), nullptr);
    gui->with_state([](app::AppState& s) {
        s.script_host.output.clear();
        script::push_output_line(s.script_host, false, "plain before");
    });
    gui->step(2);
    EXPECT_EQ(gui->find("activity-title"), nullptr);  // plain output alone does not open it
    gui->with_state([](app::AppState& s) {
        script::push_output_line(s.script_host, true, "first\nsecond");
        script::push_output_line(s.script_host, false, "after");
    });
    gui->step(3);
    ASSERT_NE(gui->find("activity-title"), nullptr);
    std::vector<const TraceItem*> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(gui->find("activity-row-" + std::to_string(i)));
    for (const TraceItem* row : rows) ASSERT_NE(row, nullptr);
    const std::pair<std::string, std::string> expected[] = {
        {"row", "plain before"}, {"error-row", "first"}, {"error-row", "second"}, {"row", "after"}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::pair(rows[i]->kind, rows[i]->text), expected[i]) << i;

    // The pixels agree: red text on the error rows only.
    const std::optional<RgbaImage> image = gui->capture();
    ASSERT_TRUE(image);
    auto red_pixels = [&](const TraceItem& row) {
        int count = 0;
        for (int y = int(row.rect.y); y < int(row.rect.y + row.rect.h); ++y)
            for (int x = int(row.rect.x); x < int(row.rect.x + row.rect.w); ++x) {
                const std::uint8_t* p = &image->pixels[(std::size_t(y) * image->width + std::size_t(x)) * 4];
                if (p[0] > 150 && p[1] < 90 && p[2] < 90) ++count;
            }
        return count;
    };
    EXPECT_EQ(red_pixels(*rows[0]), 0);
    EXPECT_GT(red_pixels(*rows[1]), 10);
    EXPECT_GT(red_pixels(*rows[2]), 10);
    EXPECT_EQ(red_pixels(*rows[3]), 0);

    // Drag from the start of "first" to two characters into "after".
    const float char_width = ui_font(UiFont::Mono12)->GetCharAdvance('M');
    const float x0 = rows[1]->rect.x + 1, y0 = rows[1]->rect.y + rows[1]->rect.h / 2;
    const float x1 = rows[3]->rect.x + 2 * char_width, y1 = rows[3]->rect.y + rows[3]->rect.h / 2;
    gui->move_pointer(x0, y0);
    gui->push(tab::PointerButton{x0, y0, 0, true});
    gui->step(2);
    gui->move_pointer(x1, y1);
    gui->push(tab::PointerButton{x1, y1, 0, false});
    gui->step(2);
    gui->push(tab::CopyRequest{});
    gui->step(2);
    EXPECT_EQ(clipboard(), "first\nsecond\naf");
    EXPECT_TRUE(std::ranges::none_of(gui->unused_input(), [](const tab::InputEvent& e) {
        return std::holds_alternative<tab::CopyRequest>(e);
    }));

    // With the pointer over the (empty) terminal area the pane leaves the request alone.
    gui->move_pointer(500, 300);
    gui->push(tab::CopyRequest{});
    gui->step();
    EXPECT_TRUE(std::ranges::any_of(gui->unused_input(), [](const tab::InputEvent& e) {
        return std::holds_alternative<tab::CopyRequest>(e);
    }));
    gui->step();
    EXPECT_EQ(clipboard(), "first\nsecond\naf");

    ASSERT_TRUE(gui->click("activity-copy-all"));
    EXPECT_EQ(clipboard(), "plain before\nfirst\nsecond\nafter");
    ASSERT_TRUE(gui->click("activity-clear"));
    gui->step();
    EXPECT_NE(gui->find("activity-title"), nullptr);  // cleared, still shown
    EXPECT_EQ(gui->find("activity-row-0"), nullptr);
    ASSERT_TRUE(gui->click("activity-hide"));
    gui->step();
    EXPECT_EQ(gui->find("activity-title"), nullptr);
    ASSERT_TRUE(gui->click("menu:Script"));
    ASSERT_TRUE(gui->click("menu:Script/Activity"));
    gui->step(2);
    EXPECT_NE(gui->find("activity-title"), nullptr);
}

}  // namespace
}  // namespace tarnwick::ui
