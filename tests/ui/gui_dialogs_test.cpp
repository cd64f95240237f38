// The dialogs in the real main window under the test display, opened by the program's own keys
// and buttons.
#include "app/dialogs/new_session_wizard.hpp"
#include "app/session_actions.hpp"
#include "app/terminal_actions.hpp"
#include "app/menu_commands.hpp"
#include "support/scoped_env.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/stand_in_portal.hpp"
#include "tab/screen_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;

class GuiDialogs : public ::testing::Test {
protected:
    // Saved sessions are cleared so the counts below start at zero. use_wizard is set for the New
    // Session tests.
    void SetUp() override {
        testing::GuiDriverOptions options;
        options.settings.sessions.clear();
        options.settings.use_wizard = true;
        auto started = GuiDriver::start(std::move(options));
        if (!started) FAIL() << started.error();
        gui = std::move(*started);
        gui->step(2);
    }
    // Finds a dialog in the current trace by its title, or nullptr when none is drawn.
    const TraceItem* window(std::string_view title) {
        for (const TraceItem& item : gui->trace())
            if (item.kind == "dialog" && item.text == title) return &item;
        return nullptr;
    }
    // A listening socket on a free loopback port, and the port; -1 when none could be made.
    static std::pair<int, std::uint16_t> listen_loopback() {
        // The zeroed address has port 0, so bind picks a free loopback port, and getsockname reads
        // it back in network order. The listen backlog is 4.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return {-1, 0};
        return {fd, ntohs(addr.sin_port)};
    }
    static config::SessionProfile raw_profile(std::uint16_t port) {
        auto p = config::default_profile();
        p.protocol = config::Protocol::Raw;
        p.name = "raw";
        p.hostname = "127.0.0.1";
        p.port = port;
        return p;
    }
    std::unique_ptr<GuiDriver> gui;
};

TEST_F(GuiDialogs, QuickConnectOpensWithF4AndEnterConnects) {
    const auto [listener, port] = listen_loopback();
    ASSERT_GE(listener, 0);

    gui->press_key(tab::KeyId::F4);
    gui->step(2);
    const TraceItem* quick = window("Quick Connect");
    ASSERT_TRUE(quick);
    // The dialog is 454 wide, and its vertical centre must lie within 1 of 760/2 − 18 = 362.
    EXPECT_FLOAT_EQ(quick->rect.w, 454);
    EXPECT_NEAR(quick->rect.y + quick->rect.h / 2, 760 / 2.0f - 18, 1);

    ASSERT_TRUE(gui->click("quick-protocol"));
    gui->step(2);  // the list settles its size
    ASSERT_TRUE(gui->click("quick-protocol-Raw TCP"));
    gui->with_state([&](app::AppState& s) {
        // Picking Raw TCP sets the port text to "23" before the test puts in its own host and
        // port.
        EXPECT_EQ(s.quick_connect.port_text, "23");
        s.quick_connect.host = "127.0.0.1";
        s.quick_connect.port_text = std::to_string(port);
    });
    // Focusing the port field makes the Enter below go to the dialog.
    ASSERT_TRUE(gui->click("quick-port"));
    gui->press_key(tab::KeyId::Enter);
    gui->step(2);
    gui->with_state([&](app::AppState& s) { EXPECT_EQ(s.status, "Opening 127.0.0.1") << s.quick_connect.message; });
    pollfd p{listener, POLLIN, 0};
    // The listener becomes readable when a connection is pending, so a result of 1 within 10
    // seconds means the tab connected.
    EXPECT_EQ(::poll(&p, 1, 10000), 1);  // the tab connected to us
    gui->with_state([&](app::AppState& s) {
        EXPECT_FALSE(s.dialog);
        ASSERT_EQ(s.tabs.size(), 1u);
        ASSERT_EQ(s.settings.sessions.size(), 1u);
        // Quick Connect saved the profile as a session, and the tab carries that session's id.
        EXPECT_EQ(s.tabs[0].tab->profile.id, s.settings.sessions[0].id);
    });
    EXPECT_FALSE(window("Quick Connect"));
    ::close(listener);
}

TEST_F(GuiDialogs, TypingRightAfterF4FillsTheHostField) {
    gui->press_key(tab::KeyId::F4);
    // The text is typed with no frame after F4 and still has to land in the host field.
    gui->type_text("router.lan");
    gui->step(2);
    gui->with_state([&](app::AppState& s) {
        ASSERT_EQ(s.dialog, app::Dialog::QuickConnect);
        EXPECT_EQ(s.quick_connect.host, "router.lan");
    });
}

TEST_F(GuiDialogs, TheWizardStepsAndTheDeleteQuestion) {
    gui->press_key(tab::KeyId::N, {.ctrl = true, .shift = true});
    gui->step(2);
    const TraceItem* wizard = window("New Session");
    ASSERT_TRUE(wizard);
    EXPECT_FLOAT_EQ(wizard->rect.w, 520);
    // Each click is followed by two frames, since the wizard changes height from step to step.
    auto click = [&](std::string_view id) {
        const bool clicked = gui->click(id);
        gui->step(2);  // the window settles its new height
        return clicked;
    };
    ASSERT_TRUE(click("wizard-next"));
    // Next with an empty host stays on the step and shows the message checked below.
    ASSERT_TRUE(click("wizard-next"));  // no host name yet
    ASSERT_TRUE(gui->find("wizard-message"));
    EXPECT_EQ(gui->find("wizard-message")->text, "Enter a hostname or IP address.");
    gui->with_state([](app::AppState& s) { s.wizard_profile.hostname = "box.example"; });
    ASSERT_TRUE(click("wizard-next"));
    ASSERT_TRUE(gui->find("wizard-finish"));
    ASSERT_TRUE(click("wizard-back"));
    ASSERT_TRUE(click("wizard-next"));
    ASSERT_TRUE(click("wizard-finish"));
    gui->step(2);
    EXPECT_FALSE(window("New Session"));
    gui->with_state([](app::AppState& s) {
        ASSERT_EQ(s.settings.sessions.size(), 1u);
        // The wizard saves under its default name and leaves that session selected.
        EXPECT_EQ(s.settings.sessions[0].name, "New session");
        EXPECT_EQ(s.selected_sessions.size(), 1u);
    });

    // The new session is selected: the manager's Delete asks first.
    ASSERT_TRUE(click("manager-delete"));
    gui->step(2);
    const TraceItem* question = window("Delete Sessions");
    ASSERT_TRUE(question);
    EXPECT_FLOAT_EQ(question->rect.w, 420);
    // The question gives the count and the names of the selected sessions.
    EXPECT_EQ(gui->find("question-message")->text,
              "Delete 1 saved session(s)?\n\nNew session\n\nThis cannot be undone.");
    ASSERT_TRUE(gui->click("question-yes"));
    // Answering Yes has taken effect by the time the click returns, with no further frame.
    gui->with_state([](app::AppState& s) {
        EXPECT_TRUE(s.settings.sessions.empty());
        EXPECT_FALSE(s.confirmation);
        EXPECT_EQ(s.status, "Deleted 1 session(s)");
    });
}

TEST_F(GuiDialogs, EscapeAnswersTheQuestionNotTheFocusedTerminal) {
    const auto [listener, port] = listen_loopback();
    ASSERT_GE(listener, 0);
    gui->with_state([&](app::AppState& s) {
        app::open_session_tab(s, raw_profile(port));
        // With confirm_multiline_paste set, a paste of several lines asks before sending.
        s.settings.confirm_multiline_paste = true;
    });
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    // The peer end is accepted so the test can check that nothing reaches the host.
    int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    gui->step(3);
    gui->with_state([](app::AppState& s) { app::paste_into_active_tab(s, std::string("rm -r a\nrm -r b\n")); });
    gui->step(2);
    ASSERT_TRUE(window("Paste Several Lines"));
    gui->press_key(tab::KeyId::Escape);
    gui->step(2);
    gui->with_state([](app::AppState& s) { EXPECT_FALSE(s.confirmation); });
    EXPECT_FALSE(window("Paste Several Lines"));
    // Neither the paste nor the ESC reached the host.
    pollfd readable{peer, POLLIN, 0};
    // A result of 0 means nothing became readable within 300 ms, so neither the paste nor the
    // Escape byte was sent.
    EXPECT_EQ(::poll(&readable, 1, 300), 0);
    ::close(peer);
    ::close(listener);
}

TEST_F(GuiDialogs, TheWizardShowsTheRdpSizeOnlyWhenFixed) {
    gui->press_key(tab::KeyId::N, {.ctrl = true, .shift = true});
    gui->step(2);
    gui->with_state([](app::AppState& s) {
        app::choose_wizard_protocol(s, config::Protocol::Rdp);
        s.wizard_profile.rdp_fit = true;
        // Skips to wizard step 1, where the RDP size options are shown.
        s.wizard_step = 1;
    });
    gui->step(2);
    EXPECT_FALSE(gui->find("wizard-rdp-width"));
    ASSERT_TRUE(gui->click("wizard-fixed"));
    gui->step(2);
    ASSERT_TRUE(gui->find("wizard-rdp-width"));
    ASSERT_TRUE(gui->find("wizard-rdp-height"));
    gui->with_state([](app::AppState& s) { EXPECT_FALSE(s.wizard_profile.rdp_fit); });
}

TEST_F(GuiDialogs, TabsGoOnWhileTheChooserIsOpen) {
    if (testing::require_program("dbus-daemon", "dbus").empty()) return;
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.start());
    testing::ScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    testing::TempDir dir;
    const auto exported = dir / "export.json";
    testing::StandInPortal portal(bus.address(), 0, {"file://" + exported.string()});
    // The portal holds its answer for 2 seconds, longer than the 1.5 s loop below, so the chooser
    // is still open while the tab is checked.
    portal.hold_answer(std::chrono::seconds(2));

    const auto [listener, port] = listen_loopback();
    ASSERT_GE(listener, 0);
    gui->with_state([&](app::AppState& s) {
        app::open_session_tab(s, raw_profile(port));
    });
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);

    // Export opens the file chooser through the portal on the private bus.
    gui->with_state([&](app::AppState& s) { app::export_settings(s, gui->main_window().toolkit()); });
    ASSERT_EQ(::send(peer, "still here", 10, 0), 10);
    // The tab shows what arrives while the chooser waits for its user.
    bool shown = false, open_meanwhile = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (!shown && std::chrono::steady_clock::now() < until) {
        gui->step();
        gui->with_state([&](app::AppState& s) {
            shown = tab::all_terminal_text(s.tabs[0].tab->emulator->screen).find("still here") != std::string::npos;
            open_meanwhile = s.chooser.has_value();
        });
    }
    EXPECT_TRUE(shown);
    EXPECT_TRUE(open_meanwhile);
    // The file cannot exist yet, because the chooser has not answered.
    EXPECT_FALSE(std::filesystem::exists(exported));
    // Once the chooser answers, the next frame writes the export.
    EXPECT_TRUE(testing::wait_until([&] {
        gui->step();
        return std::filesystem::exists(exported);
    }));
    ::close(peer);
    ::close(listener);
}

TEST_F(GuiDialogs, CtrlShiftSOnAnUnsavedTabAsksForItsName) {
    const auto [listener, port] = listen_loopback();
    ASSERT_GE(listener, 0);
    gui->with_state([&](app::AppState& s) { app::open_session_tab(s, raw_profile(port)); });
    gui->step(2);
    gui->press_key(tab::KeyId::S, {.ctrl = true, .shift = true});
    gui->step(2);
    const TraceItem* save = window("Save Session As");
    ASSERT_TRUE(save);
    EXPECT_FLOAT_EQ(save->rect.w, 430);
    ASSERT_TRUE(gui->find("save-as-name"));
    // The name field starts with the tab's profile name, "raw".
    EXPECT_EQ(gui->find("save-as-name")->text, "raw");
    ASSERT_TRUE(gui->click("save-as-save"));
    gui->step(2);
    EXPECT_FALSE(window("Save Session As"));
    gui->with_state([](app::AppState& s) {
        ASSERT_EQ(s.settings.sessions.size(), 1u);
        EXPECT_EQ(s.settings.sessions[0].name, "raw");
        EXPECT_EQ(s.tabs[0].tab->profile.id, s.settings.sessions[0].id);
        EXPECT_EQ(s.status, "Session saved");
    });
    ::close(listener);
}

}  // namespace
}  // namespace tarnwick::ui
