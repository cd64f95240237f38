// The SSH Agent window and the Copy Key to Server window in the real main window, opened from
// the Tools menu, with the real ssh-agent, ssh-add and sshd.
#include "keys/agent.hpp"
#include "keys/copy_key_window.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/scoped_env.hpp"
#include "support/sshd_server.hpp"
#include "support/stand_in_portal.hpp"
#include "ui/screenshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick::ui {
namespace {

namespace fs = std::filesystem;
using testing::GuiDriver;
using testing::run_program;
using testing::TempDir;

struct GuiKeyWindows : ::testing::Test {
    TempDir dir;
    testing::ScopedEnv env{std::map<std::string, std::optional<std::string>>{
        {"HOME", (dir / "home").string()},
        {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
        {"SSH_AUTH_SOCK", std::nullopt},
        {"SSH_AGENT_PID", std::nullopt}}};
    std::unique_ptr<GuiDriver> gui;

    void start(config::Settings settings = config::default_settings()) {
        for (const char* sub : {"home/.ssh", "runtime"}) fs::create_directories(dir / sub);
        testing::GuiDriverOptions options;
        options.settings = std::move(settings);
        auto started = GuiDriver::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        gui = std::move(*started);
        gui->step(2);
    }
    void TearDown() override {
        gui.reset();
        keys::agent_stop();
    }
    std::string make_key(const std::string& name, const std::string& comment) {
        const auto path = dir / "home/.ssh" / name;
        EXPECT_TRUE(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path.string()}));
        return path.string();
    }
    bool disabled(std::string_view id) {
        const TraceItem* item = gui->find(id);
        EXPECT_TRUE(item) << id;
        return item && item->state.disabled;
    }
    std::string text(std::string_view id) {
        const TraceItem* item = gui->find(id);
        return item ? item->text : "(not drawn)";
    }
    // The dialog grows with its content and is centred again in the next frame: the click waits
    // until the layout has settled, and so does what follows it.
    bool press(std::string_view id) {
        gui->step(3);
        const bool clicked = gui->click(id);
        gui->step(3);
        return clicked;
    }
    bool open_from_tools(const std::string& entry) {
        return gui->click("menu:Tools") && gui->click("menu:Tools/" + entry);
    }
};

TEST_F(GuiKeyWindows, AgentWindowFromTheToolsMenu) {
    ASSERT_FALSE(testing::require_program("ssh-agent", "openssh-client").empty());
    ASSERT_FALSE(testing::require_program("dbus-daemon", "dbus").empty());
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.start());
    testing::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    start();
    ASSERT_TRUE(open_from_tools("SSH Agent\u2026"));
    gui->step();
    EXPECT_EQ(text("agent-status"),
              "No SSH agent is running for Tarnwick. Start one below, or log in to a desktop that starts one.");
    EXPECT_TRUE(disabled("agent-remove-all"));
    EXPECT_TRUE(disabled("agent-add-key"));
    EXPECT_TRUE(disabled("agent-lock"));

    ASSERT_TRUE(press("agent-start"));
    gui->step();
    EXPECT_FALSE(gui->find("agent-start"));
    EXPECT_TRUE(gui->find("agent-stop"));
    EXPECT_TRUE(disabled("agent-add-key"));  // no key path yet

    // "Browse…" through the desktop's chooser (a stand-in portal on a private bus).
    const std::string first = make_key("id_ed25519", "first key");
    const std::string second = make_key("work", "second key");
    testing::StandInPortal portal(bus.address(), 0, {"file://" + first});
    ASSERT_TRUE(press("agent-key-browse"));
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        return text("agent-key-path") == first;
    })) << text("agent-key-path") << " calls: " << portal.calls().size() << " status: " << [&] {
        std::string status;
        gui->with_state([&](app::AppState& s) { status = s.status + (s.chooser ? " (chooser open)" : ""); });
        return status;
    }();
    EXPECT_FALSE(disabled("agent-add-key"));
    ASSERT_TRUE(press("agent-add-key"));
    gui->step();
    EXPECT_EQ(text("agent-status"), "The agent holds 1 key. (Tarnwick started this agent; it stops when Tarnwick exits.)");
    gui->with_state([&](app::AppState& s) { s.agent_window.key_path = second; });
    ASSERT_TRUE(press("agent-add-key"));
    gui->step();
    EXPECT_EQ(text("agent-key-comment-0"), "first key");
    EXPECT_EQ(text("agent-key-comment-1"), "second key");
    auto picture = gui->capture();
    ASSERT_TRUE(picture);
    const auto shot = fs::path(TARNWICK_SOURCE_DIR) / "build/agent-window.png";
    auto saved = save_screenshot(shot.string(), *picture);
    EXPECT_TRUE(saved) << saved.error();

    gui->with_state([&](app::AppState& s) { s.agent_window.lock_password = " "; });
    gui->step();
    EXPECT_FALSE(disabled("agent-lock"));
    ASSERT_TRUE(press("agent-lock"));
    gui->step();
    EXPECT_EQ(text("agent-status"), "The agent is locked. Unlock it with its password to use its keys.");
    EXPECT_TRUE(disabled("agent-add-key"));
    EXPECT_FALSE(gui->find("agent-key-comment-0"));

    ASSERT_TRUE(press("agent-close"));
    gui->step();
    gui->with_state([&](app::AppState& s) {
        EXPECT_FALSE(s.dialog.has_value());
        EXPECT_FALSE(s.agent_window.loaded);
        EXPECT_EQ(s.agent_window.lock_password, "");
    });
}

TEST_F(GuiKeyWindows, CopyKeyFromTheToolsMenu) {
    testing::SshdServer server;
    if (auto why = server.start({"AuthorizedKeysFile " + (server.dir() / ".ssh/authorized_keys").string() + " " +
                                 (server.dir() / "authorized_keys").string()});
        !why.empty())
        FAIL() << why;
    auto session = config::default_profile();
    session.id = 1;
    session.name = "loop";
    session.protocol = config::Protocol::Ssh2;
    session.hostname = "127.0.0.1";
    session.port = static_cast<std::uint16_t>(server.port());
    session.username = testing::current_user_name();
    session.known_hosts_file = (dir / "known_hosts").string();
    session.ssh_ignore_config = true;
    session.keepalive_seconds = 0;
    const auto login = server.make_key("login_key", "ed25519");
    server.authorize(login);
    session.identity_file = login.string();
    session.auth_order = "publickey";
    auto settings = config::default_settings();
    settings.sessions = {session};
    start(std::move(settings));
    const std::string pub = make_key("id_ed25519", "gui key") + ".pub";
    gui->with_state([](app::AppState& s) { s.selected_sessions = {1}; });
    ASSERT_TRUE(open_from_tools("Copy Public Key to Server\u2026"));
    gui->step();
    std::string n;
    gui->with_state([&](app::AppState& s) {
        ASSERT_EQ(s.copy_key_windows.size(), 1u);
        n = std::to_string(s.copy_key_windows[0].id);
    });
    // The session's own key comes first; the key to copy is chosen from the list.
    EXPECT_EQ(text("copy-key-list-" + n), "login_key.pub");
    ASSERT_TRUE(press("copy-key-list-" + n));
    ASSERT_TRUE(press("copy-key-choice-" + n + "-1"));
    gui->step();
    EXPECT_EQ(text("copy-key-list-" + n), "id_ed25519.pub");
    EXPECT_EQ(text("copy-key-check-" + n), "ssh-ed25519 key, \"gui key\"");
    ASSERT_TRUE(press("copy-key-start-" + n));
    // The unknown host's question is answered in the answer row.
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        return gui->find("copy-key-answer-" + n) != nullptr;
    }, std::chrono::seconds(30)));
    EXPECT_TRUE(gui->find("copy-key-send-" + n));
    gui->with_state([](app::AppState& s) {
        std::static_pointer_cast<keys::CopyKeyWindow>(s.copy_key_windows[0].state)->answer = "yes";
    });
    ASSERT_TRUE(press("copy-key-send-" + n));
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        return gui->find("copy-key-done-" + n) != nullptr || gui->find("copy-key-error-" + n) != nullptr;
    }, std::chrono::seconds(60)));
    ASSERT_TRUE(gui->find("copy-key-done-" + n)) << text("copy-key-error-" + n);
    EXPECT_EQ(text("copy-key-summary-" + n),
              "The key was added to ~/.ssh/authorized_keys.\nA test login with the key worked: this session will now "
              "log in without a password.");
    EXPECT_EQ(testing::read_text(server.dir() / ".ssh/authorized_keys"), testing::read_text(pub));
    ASSERT_TRUE(press("copy-key-close-" + n));
    gui->step();
    gui->with_state([](app::AppState& s) { EXPECT_TRUE(s.copy_key_windows.empty()); });
}

}  // namespace
}  // namespace tarnwick::ui
