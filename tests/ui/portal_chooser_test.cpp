// The desktop-portal file chooser against a stand-in portal on a private session bus (no
// desktop portal runs here).
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/stand_in_portal.hpp"
#include "ui/platform/portal_chooser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarnwick::ui {
namespace {

using testing::PrivateBus;
using testing::StandInPortal;

class PeerPortalChooser : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty result from require_program means dbus-daemon could not be found, so the test
        // is skipped instead of failed.
        if (testing::require_program("dbus-daemon", "dbus").empty()) GTEST_SKIP();
        ASSERT_TRUE(bus.start());
    }
    PrivateBus bus;
};

TEST_F(PeerPortalChooser, ChosenFilesComeBackAsPaths) {
    StandInPortal portal(bus.address(), 0, {"file:///tmp/a%20b.txt", "file:///srv/c", "https://example.org/x"});
    ChooserRequest request;
    request.title = "The remote system is ready to receive files (Zmodem)";
    request.multiple = true;
    request.start_dir = "/tmp";
    request.parent_window = "x11:1a";
    // The result has two layers. The outer value holds an error when the portal cannot be reached,
    // and the inner optional is empty when the chooser was cancelled.
    auto chosen = run_portal_chooser(request, bus.address());
    ASSERT_TRUE(chosen) << chosen.error();
    ASSERT_TRUE(*chosen);
    // "%20" is decoded to a space, and the https URI is left out, so three URIs give two paths.
    EXPECT_EQ(**chosen, (std::vector<std::string>{"/tmp/a b.txt", "/srv/c"}));
    auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "OpenFile");
    EXPECT_EQ(calls[0].title, request.title);
    EXPECT_EQ(calls[0].parent, "x11:1a");
    EXPECT_TRUE(calls[0].multiple);
    // The folder option reaches the portal as a byte string with a trailing NUL, so the expected
    // value is the five bytes "/tmp" plus the terminator.
    EXPECT_EQ(calls[0].folder, std::string("/tmp\0", 5));
}

TEST_F(PeerPortalChooser, SaveAndFolderRequestsCarryTheirOptions) {
    StandInPortal portal(bus.address(), 0, {"file:///home/u/recording.lua"});
    ChooserRequest save;
    save.kind = ChooserRequest::Kind::Save;
    save.proposed_name = "recording.lua";
    save.filters = {{"Lua script", {"lua"}}, {"Python script", {"py"}}};
    auto saved = run_portal_chooser(save, bus.address());
    // On failure this prints "cancelled" when the outer result holds a value but the inner one is
    // empty, and the error text otherwise.
    ASSERT_TRUE(saved && *saved) << (saved ? "cancelled" : saved.error());
    EXPECT_EQ(**saved, std::vector<std::string>{"/home/u/recording.lua"});
    ChooserRequest folder;
    folder.kind = ChooserRequest::Kind::Folder;
    // A folder request goes through OpenFile with the directory flag set, as the second recorded
    // call shows.
    ASSERT_TRUE(run_portal_chooser(folder, bus.address()));
    auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "SaveFile");
    EXPECT_EQ(calls[0].name, "recording.lua");
    EXPECT_EQ(calls[0].filters, 2u);
    EXPECT_EQ(calls[1].method, "OpenFile");
    EXPECT_TRUE(calls[1].directory);
}

TEST_F(PeerPortalChooser, CancelledChooserGivesNothingAndNoPortalAnError) {
    {
        // Reply code 1 must come back as a value holding no paths, not as an error.
        StandInPortal portal(bus.address(), 1, {});
        auto chosen = run_portal_chooser({}, bus.address());
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_FALSE(*chosen);
    }
    // The stand-in has left the bus: nobody owns the portal's name any more.
    auto none = run_portal_chooser({}, bus.address());
    EXPECT_FALSE(none);
}

// This test drives the real main window. Its chooser uses the session bus named by
// DBUS_SESSION_BUS_ADDRESS, so the test points that variable at the private bus and restores the
// old value at the end.
TEST(GuiPortalChooser, TheMainWindowAsksThePortalAndSaysWhenThereIsNone) {
    if (testing::require_program("dbus-daemon", "dbus").empty()) GTEST_SKIP();
    auto started = testing::GuiDriver::start();
    if (!started) FAIL() << started.error();
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The old value is copied out before setenv runs, because the pointer from getenv may not stay
    // valid once the environment changes.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    app::ToolkitContext& toolkit = (*started)->main_window().toolkit();

    // The chooser answers on its own thread; the frame only looks for the answer.
    std::uint64_t token = 0;
    // Each request gets a fresh token, and poll_chooser answers only for that token. After 20
    // seconds the loop returns nullopt, so the ASSERT that follows fails instead of the test
    // hanging.
    auto ask = [&](app::ChooserKind kind, const app::FileDialog& dialog) -> std::optional<app::ChooserAnswer> {
        toolkit.start_chooser(kind, dialog, ++token);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto answer = toolkit.poll_chooser(token)) return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    };
    auto none = ask(app::ChooserKind::OpenFiles, {"Upload", std::nullopt, {}, {}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->paths.empty());
    EXPECT_EQ(none->problem, kNoChooserMessage);
    {
        StandInPortal portal(bus.address(), 0, {"file:///tmp/up.txt"});
        auto chosen = ask(app::ChooserKind::OpenFiles, {"Upload", "/tmp", {}, {}});
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->paths, std::vector<std::string>{"/tmp/up.txt"});
        EXPECT_FALSE(chosen->problem);
        // Once an answer has been handed out, a second poll with the same token finds nothing.
        EXPECT_FALSE(toolkit.poll_chooser(token));  // handed out once
        auto calls = portal.calls();
        ASSERT_EQ(calls.size(), 1u);
        // The parent handle comes from the main window and is not known in advance, so only its
        // "x11:" prefix is checked.
        EXPECT_TRUE(calls[0].parent.starts_with("x11:")) << calls[0].parent;  // over the main window
        EXPECT_TRUE(calls[0].multiple);

        app::FileDialog save{"Save the recording as a Lua (.lua) or Python (.py) script", std::nullopt, "recording.lua",
                             {{"Lua script", {"lua"}}, {"Python script", {"py"}}}};
        EXPECT_EQ(ask(app::ChooserKind::Save, save)->paths, std::vector<std::string>{"/tmp/up.txt"});
        EXPECT_EQ(ask(app::ChooserKind::Folder, {})->paths, std::vector<std::string>{"/tmp/up.txt"});
        calls = portal.calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].method, "SaveFile");
        EXPECT_EQ(calls[1].name, "recording.lua");
        EXPECT_EQ(calls[1].filters, 2u);
        EXPECT_TRUE(calls[2].directory);
    }
    // This puts the environment back as it was before the test: the saved value if there was one,
    // otherwise no variable at all.
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Escapes are decoded to raw bytes, here a two-byte UTF-8 sequence. An empty host or "localhost"
// is accepted. A truncated escape, a non-hex escape, an encoded NUL, any other host or any other
// scheme gives nullopt.
TEST(PortalChooser, FileUrisToPaths) {
    const struct {
        std::string uri;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///a%20b/%C3%A9", "/a b/\xC3\xA9"},
        {"file://localhost/etc/x", "/etc/x"},
        {"file:///x%2", std::nullopt},
        {"file:///x%zz", std::nullopt},
        {"file:///x%00y", std::nullopt},
        {"file://host/x", std::nullopt},
        {"sftp:///x", std::nullopt},
    };
    // The URI is streamed with each failure so the failing case is named.
    for (const auto& c : cases) EXPECT_EQ(path_of_file_uri(c.uri), c.path) << c.uri;
}

}  // namespace
}  // namespace tarnwick::ui
