// The Command Window in the real main window (Xvfb): opened from the View menu, its hint follows
// "Send to all tabs", a line typed and sent with Enter reaches a Raw TCP tab's peer (socat) once,
// with a carriage return, and History and Clear work on the field.
#include "app/app_state.hpp"
#include "app/session_actions.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"

#include <gtest/gtest.h>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;

std::string field_text(GuiDriver& gui) {
    const TraceItem* field = gui.find("command-line");
    return field ? field->text : "<no field>";
}

std::string hint_text(GuiDriver& gui) {
    const TraceItem* hint = gui.find("command-hint");
    return hint ? hint->text : "<no hint>";
}

TEST(GuiCommandWindow, ViewMenuOpensItAndEnterSendsTheLineOnceToTheTab) {
    if (testing::require_program("socat", "socat").empty()) return;
    testing::TempDir dir;
    const auto received = dir / "received";
    const int port = testing::free_loopback_port();
    testing::BackgroundProcess peer;
    // Every connection (the readiness probe too) appends what it receives to the file.
    ASSERT_TRUE(peer.start({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                            "OPEN:" + received.string() + ",creat,append"}));
    ASSERT_TRUE(testing::wait_until([&] { return testing::port_accepts(port); }));

    auto started = GuiDriver::start();
    if (!started) FAIL() << started.error();
    GuiDriver& gui = **started;
    gui.with_state([&](app::AppState& s) {
        config::SessionProfile p = config::default_profile();
        p.protocol = config::Protocol::Raw;
        p.name = "peer";
        p.hostname = "127.0.0.1";
        p.port = static_cast<std::uint16_t>(port);
        ASSERT_TRUE(app::connect_profile(s, p));
    });
    ASSERT_TRUE(testing::wait_until([&] {
        gui.step();
        bool connected = false;
        gui.with_state([&](app::AppState& s) {
            connected = s.tabs.size() == 1 && s.tabs[0].tab->connection_state == tab::ConnectionState::Connected;
        });
        return connected;
    }));

    EXPECT_EQ(gui.find("command-line"), nullptr);
    ASSERT_TRUE(gui.click("menu:View"));
    ASSERT_TRUE(gui.click("menu:View/Command Window"));
    gui.step(2);
    ASSERT_NE(gui.find("command-line"), nullptr);
    EXPECT_EQ(gui.find("command-title")->text, "Command Window");
    EXPECT_EQ(hint_text(gui), "Enter a command to send to the active tab");
    ASSERT_TRUE(gui.click("command-all-tabs"));
    EXPECT_EQ(hint_text(gui), "Enter a command to send to every open tab");
    ASSERT_TRUE(gui.click("command-all-tabs"));
    EXPECT_EQ(hint_text(gui), "Enter a command to send to the active tab");
    // History with nothing sent leaves the field empty.
    ASSERT_TRUE(gui.click("command-history"));
    EXPECT_EQ(field_text(gui), "");

    ASSERT_TRUE(gui.click("command-line"));
    gui.type_text("ls");
    gui.step();
    EXPECT_EQ(field_text(gui), "ls");
    EXPECT_EQ(gui.find("command-hint"), nullptr);
    gui.press_key(tab::KeyId::Enter);
    gui.step(2);
    EXPECT_TRUE(testing::wait_until([&] { return testing::read_text(received) == "ls\r"; }))
        << testing::read_text(received);
    gui.step(5);
    // Neither the terminal (which saw no keys while the field had them) nor a second send added more.
    EXPECT_EQ(testing::read_text(received), "ls\r");
    gui.with_state([&](app::AppState& s) { EXPECT_EQ(s.command_history, std::vector<std::string>{"ls"}); });

    ASSERT_TRUE(gui.click("command-history"));
    EXPECT_EQ(field_text(gui), "ls");
    ASSERT_TRUE(gui.click("command-clear"));
    EXPECT_EQ(field_text(gui), "");
    ASSERT_TRUE(gui.click("command-history"));
    ASSERT_TRUE(gui.click("command-send"));
    EXPECT_TRUE(testing::wait_until([&] { return testing::read_text(received) == "ls\rls\r"; }))
        << testing::read_text(received);
}

}  // namespace
}  // namespace tarnwick::ui
