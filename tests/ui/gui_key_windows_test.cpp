// The SSH Agent window and the Copy Key to Server window in the real main window, opened from
// the Tools menu, with the real ssh-agent, ssh-add and sshd; the key-pair generator opened from
// the Session Options SSH2 page, with the real ssh-keygen and xclip.
#include "keys/agent.hpp"
#include "keys/copy_key_window.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/scoped_env.hpp"
#include "support/sshd_server.hpp"
#include "support/stand_in_portal.hpp"
#include "ui/screenshot.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace tarnwick::ui {
namespace {

namespace fs = std::filesystem;
using testing::GuiDriver;
using testing::run_program;
using testing::TempDir;

// Each test gets a fresh temp dir that serves as HOME and XDG_RUNTIME_DIR. SSH_AUTH_SOCK and
// SSH_AGENT_PID are cleared, so the window starts with no agent to find.
struct GuiKeyWindows : ::testing::Test {
    TempDir dir;
    // The initializer reads dir, so dir must stay declared above env. Members are built in
    // declaration order.
    testing::ScopedEnv env{std::map<std::string, std::optional<std::string>>{
        {"HOME", (dir / "home").string()},
        {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
        {"SSH_AUTH_SOCK", std::nullopt},
        {"SSH_AGENT_PID", std::nullopt}}};
    // Stays null until start() runs. TearDown resets it whether or not a test started the window.
    std::unique_ptr<GuiDriver> gui;

    // The .ssh and runtime directories are created before the driver starts, so the window and
    // ssh-keygen both find them. Tests that need saved sessions pass their own settings.
    void start(config::Settings settings = config::default_settings()) {
        for (const char* sub : {"home/.ssh", "runtime"}) fs::create_directories(dir / sub);
        testing::GuiDriverOptions options;
        options.settings = std::move(settings);
        auto started = GuiDriver::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        gui = std::move(*started);
        // Two frames are drawn first, so find and click see a laid-out window.
        gui->step(2);
    }
    // The window is torn down before keys::agent_stop is called, so no frame runs against a
    // stopped agent.
    void TearDown() override {
        gui.reset();
        keys::agent_stop();
    }
    // Makes an ed25519 key with an empty passphrase and returns the private key's path; ssh-keygen
    // writes the public half to that path plus ".pub". A failure is recorded with EXPECT, and the
    // path is still returned.
    std::string make_key(const std::string& name, const std::string& comment) {
        const auto path = dir / "home/.ssh" / name;
        EXPECT_TRUE(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path.string()}));
        return path.string();
    }
    // An item that was never drawn is reported as a failure and counts as enabled.
    bool disabled(std::string_view id) {
        const TraceItem* item = gui->find(id);
        EXPECT_TRUE(item) << id;
        return item && item->state.disabled;
    }
    // The "(not drawn)" placeholder makes a missing item fail an equality check with a readable
    // message instead of a null dereference.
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
    // The && stops before the entry click if the Tools menu did not open.
    bool open_from_tools(const std::string& entry) {
        return gui->click("menu:Tools") && gui->click("menu:Tools/" + entry);
    }
};

TEST_F(GuiKeyWindows, AgentWindowFromTheToolsMenu) {
    // An empty result from require_program means the program is missing, and here that fails the
    // test instead of skipping it.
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
    // With no agent running, every action that needs one is disabled.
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
    // The portal answers the chooser with the first key's file URI. The second key has to be
    // entered another way.
    testing::StandInPortal portal(bus.address(), 0, {"file://" + first});
    ASSERT_TRUE(press("agent-key-browse"));
    // The chooser answer arrives asynchronously, so each poll steps a frame. On failure the
    // message shows the path field, how many calls the portal got, and the status line, plus a
    // note if a chooser is still open.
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
    // The second key path goes straight into the window's state, because the portal only ever
    // returns the first key.
    gui->with_state([&](app::AppState& s) { s.agent_window.key_path = second; });
    ASSERT_TRUE(press("agent-add-key"));
    gui->step();
    // The list shows comments in the order the keys were added.
    EXPECT_EQ(text("agent-key-comment-0"), "first key");
    EXPECT_EQ(text("agent-key-comment-1"), "second key");
    auto picture = gui->capture();
    ASSERT_TRUE(picture);
    // The picture goes under the source tree's build directory. A failed save is reported without
    // stopping the test.
    const auto shot = fs::path(TARNWICK_SOURCE_DIR) / "build/agent-window.png";
    auto saved = save_screenshot(shot.string(), *picture);
    EXPECT_TRUE(saved) << saved.error();

    // Any non-empty lock password enables the Lock button, even a single space.
    gui->with_state([&](app::AppState& s) { s.agent_window.lock_password = " "; });
    gui->step();
    EXPECT_FALSE(disabled("agent-lock"));
    ASSERT_TRUE(press("agent-lock"));
    gui->step();
    EXPECT_EQ(text("agent-status"), "The agent is locked. Unlock it with its password to use its keys.");
    // While locked, the key list is hidden and keys cannot be added.
    EXPECT_TRUE(disabled("agent-add-key"));
    EXPECT_FALSE(gui->find("agent-key-comment-0"));

    ASSERT_TRUE(press("agent-close"));
    gui->step();
    // Closing forgets everything the window loaded, including the lock password.
    gui->with_state([&](app::AppState& s) {
        EXPECT_FALSE(s.dialog.has_value());
        EXPECT_FALSE(s.agent_window.loaded);
        EXPECT_EQ(s.agent_window.lock_password, "");
    });
}

TEST_F(GuiKeyWindows, CopyKeyFromTheToolsMenu) {
    testing::SshdServer server;
    // sshd reads two authorized_keys files. The one under .ssh must end up holding exactly the
    // copied key.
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
    // known_hosts lives in the temp dir, so the loopback host is unknown and the copy asks about
    // it.
    session.known_hosts_file = (dir / "known_hosts").string();
    session.ssh_ignore_config = true;
    session.keepalive_seconds = 0;
    // The session logs in with its own key, using publickey only. The key being copied is a
    // different one, made below.
    const auto login = server.make_key("login_key", "ed25519");
    server.authorize(login);
    session.identity_file = login.string();
    session.auth_order = "publickey";
    auto settings = config::default_settings();
    settings.sessions = {session};
    start(std::move(settings));
    const std::string pub = make_key("id_ed25519", "gui key") + ".pub";
    // The Copy Key window opens for the selected session.
    gui->with_state([](app::AppState& s) { s.selected_sessions = {1}; });
    ASSERT_TRUE(open_from_tools("Copy Public Key to Server\u2026"));
    gui->step();
    std::string n;
    gui->with_state([&](app::AppState& s) {
        ASSERT_EQ(s.copy_key_windows.size(), 1u);
        // The window's id becomes the suffix of every item id the window draws.
        n = std::to_string(s.copy_key_windows[0].id);
    });
    // The session's own key comes first; the key to copy is chosen from the list.
    EXPECT_EQ(text("copy-key-list-" + n), "login_key.pub");
    ASSERT_TRUE(press("copy-key-list-" + n));
    // Choice 1 is the second list entry. Choice 0 is the session's own login_key.pub.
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
        // The answer is written straight into the window's state, so the "Send" press delivers
        // "yes".
        std::static_pointer_cast<keys::CopyKeyWindow>(s.copy_key_windows[0].state)->answer = "yes";
    });
    ASSERT_TRUE(press("copy-key-send-" + n));
    // Either the done row or the error row ends the wait. If the error row appears, the assertion
    // below prints its text.
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        return gui->find("copy-key-done-" + n) != nullptr || gui->find("copy-key-error-" + n) != nullptr;
    }, std::chrono::seconds(60)));
    ASSERT_TRUE(gui->find("copy-key-done-" + n)) << text("copy-key-error-" + n);
    EXPECT_EQ(text("copy-key-summary-" + n),
              "The key was added to ~/.ssh/authorized_keys.\nA test login with the key worked: this session will now "
              "log in without a password.");
    // The copied line must match the .pub file byte for byte, trailing newline included.
    EXPECT_EQ(testing::read_text(server.dir() / ".ssh/authorized_keys"), testing::read_text(pub));
    ASSERT_TRUE(press("copy-key-close-" + n));
    gui->step();
    gui->with_state([](app::AppState& s) { EXPECT_TRUE(s.copy_key_windows.empty()); });
}

TEST_F(GuiKeyWindows, KeyPairFromTheSsh2PageCopiesItsPublicKey) {
    ASSERT_FALSE(testing::require_program("ssh-keygen", "openssh-client").empty());
    ASSERT_FALSE(testing::require_program("xclip", "xclip").empty());
    auto session = config::default_profile();
    session.id = 1;
    session.name = "Team's server";
    session.protocol = config::Protocol::Ssh2;
    session.hostname = "127.0.0.1";
    auto settings = config::default_settings();
    settings.sessions = {session};
    settings.use_wizard = false;
    start(std::move(settings));
    gui->with_state([](app::AppState& s) { s.selected_sessions = {1}; });

    // Session Options ▸ SSH2 ▸ "Generate SSH key pair…".
    gui->press_key(tab::KeyId::F2);
    gui->step(2);
    ASSERT_TRUE(gui->click("SSH2"));
    gui->step();
    ASSERT_TRUE(press("generate-key"));
    const std::string key = (dir / "home/.ssh/id_ed25519").string();
    EXPECT_EQ(text("keygen-path"), key);
    // Only the apostrophe becomes "-". So "Team's server" turns into "tarnwick-Team-s server", and
    // its space is kept.
    EXPECT_EQ(text("keygen-comment"), "tarnwick-Team-s server");  // the apostrophe would stop ssh-copy-id
    // The spaces, quotes and $HOME check that the passphrase reaches ssh-keygen as typed, with no
    // shell expansion.
    const std::string passphrase = "two words 'and' $HOME";
    for (const char* field : {"keygen-passphrase", "keygen-confirm"}) {
        ASSERT_TRUE(press(field));
        gui->type_text(passphrase);
    }
    ASSERT_TRUE(press("keygen-generate"));
    // ssh-keygen runs on a thread of its own; frames go on meanwhile.
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        return gui->find("keygen-done") || gui->find("keygen-message");
    }, std::chrono::seconds(60)));
    ASSERT_TRUE(gui->find("keygen-done")) << text("keygen-message");
    EXPECT_EQ(text("keygen-saved-to"), "Private key saved to: " + key);
    const std::string public_key = testing::read_text(key + ".pub");
    EXPECT_TRUE(public_key.starts_with("ssh-ed25519 ")) << public_key;
    EXPECT_TRUE(public_key.ends_with(" tarnwick-Team-s server\n")) << public_key;
    EXPECT_EQ(text("keygen-public"), public_key);
    // The passphrase is the one typed, and the key went into the session being edited.
    auto derived = run_program({"ssh-keygen", "-y", "-P", passphrase, "-f", key});
    ASSERT_TRUE(derived);
    // Type and key, without the comment.
    auto key_part = [](const std::string& line) { return line.substr(0, line.find_first_of(" \n", line.find(' ') + 1)); };
    EXPECT_EQ(key_part(*derived), key_part(public_key));
    gui->with_state([&](app::AppState& s) { EXPECT_EQ(s.options_editor.profile.identity_file, key); });

    // "Copy Public Key" puts it on the desktop's clipboard, where another program reads it.
    ASSERT_TRUE(press("keygen-copy"));
    std::string status;
    gui->with_state([&](app::AppState& s) { status = s.status; });
    EXPECT_EQ(status, "Public key copied. Add it to the server's authorized_keys file.");
    // xclip runs on another thread, because this window owns the selection and has to answer
    // xclip's request. Meanwhile the loop pumps X events every millisecond until xclip has
    // printed.
    auto read = std::async(std::launch::async, [] {
        return run_program({"xclip", "-selection", "clipboard", "-o"}).value_or("<xclip failed>");
    });
    // The window serves the selection from its X events, which the driver's frames leave alone.
    while (read.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) glfwPollEvents();
    EXPECT_EQ(read.get(), public_key);

    // "Done" closes the generator; the Session Options window stays with the new key in it.
    ASSERT_TRUE(press("keygen-done-button"));
    // The generator's form is gone, but the Session Options editor still shows the new key as its
    // identity file.
    gui->with_state([](app::AppState& s) { EXPECT_FALSE(s.key_gen_form.has_value()); });
    EXPECT_FALSE(gui->find("keygen-done"));
    EXPECT_EQ(text("identity_file"), key);
}

}  // namespace
}  // namespace tarnwick::ui
