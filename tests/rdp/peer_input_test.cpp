// Keys translated by the view's rules reach a program on the shadow server's display as text.
#include "rdp/rdp_external.hpp"
#include "rdp/rdp_input.hpp"
#include "rdp/rdp_session.hpp"

#include "support/fixtures.hpp"
#include "support/rdp_shadow.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace tarnwick::rdp {
namespace {

using namespace std::chrono_literals;
using tab::KeyId;

TEST(PeerShadowInput, TypedKeysArriveAsTextShiftAndEnterToo) {
    const std::string xterm = tarnwick::testing::require_program("xterm", "xterm");
    if (xterm.empty()) return;
    tarnwick::testing::RdpShadow shadow;
    auto started = shadow.start("tester", "Secret-1", "nla", "640x480x24");
    ASSERT_TRUE(started) << started.error();
    tarnwick::testing::TempDir dir;
    const auto out = dir / "typed";
    tarnwick::testing::BackgroundProcess term;
    ASSERT_TRUE(term.start({xterm, "-geometry", "80x24+0+0", "-e", "sh", "-c", "cat > '" + out.string() + "'"},
                           {"DISPLAY=" + shadow.display()}));

    auto profile = config::default_profile();
    profile.protocol = config::Protocol::Rdp;
    profile.hostname = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(shadow.port());
    profile.rdp_fit = false;
    profile.rdp_ignore_certificate = true;
    auto services = std::make_shared<RdpWorkerServices>(default_rdp_worker_services());
    RdpSession session(RdpCredentials{"tester", "Secret-1", ""}, dir / "known", services);
    session.start(profile);
    ASSERT_TRUE(tarnwick::testing::wait_until(
        [&] { return std::holds_alternative<RdpWorkerState::Connected>(session.worker_state().value); }, 30s));

    // The pointer over the terminal gives it the keyboard (no window manager: focus follows it).
    RdpKeyboardState keyboard;
    std::vector<RdpInputOp> ops;
    RdpInputOp move;
    move.kind = RdpInputOp::Kind::Move;
    move.x = 100;
    move.y = 100;
    ops.push_back(move);
    auto key = [&](KeyId k, bool pressed, tab::KeyModifiers m = {}) {
        translate_rdp_input_event(keyboard, tab::KeyEvent{k, pressed, m}, ops);
    };
    const tab::KeyModifiers shift{.shift = true};
    key(KeyId::H, true, shift);
    translate_rdp_input_event(keyboard, tab::TextInput{"H"}, ops);  // dropped: the key went as a scancode
    key(KeyId::H, false, shift);
    sync_rdp_modifiers(keyboard, {}, ops);
    key(KeyId::I, true);
    translate_rdp_input_event(keyboard, tab::TextInput{"i"}, ops);
    key(KeyId::I, false);
    key(KeyId::Enter, true);
    key(KeyId::Enter, false);
    // The window needs a moment to map; send until the line arrives.
    ASSERT_TRUE(tarnwick::testing::wait_until(
        [&] {
            session.send_input(ops);
            return tarnwick::testing::wait_until([&] { return !tarnwick::testing::read_text(out).empty(); }, 1s);
        },
        30s, 10ms));
    EXPECT_TRUE(tarnwick::testing::read_text(out).starts_with("Hi\n")) << tarnwick::testing::read_text(out);
    session.stop();
}

TEST(PeerShadowInput, SystemFreeRdpLogsInFromStandardInputAndReportsAWrongPassword) {
    const std::string xfreerdp = tarnwick::testing::require_program("xfreerdp", "freerdp2-x11");
    if (xfreerdp.empty()) return;
    tarnwick::testing::RdpShadow shadow;
    auto started = shadow.start("tester", "Secret-1", "nla", "640x480x24");
    ASSERT_TRUE(started) << started.error();
    // The program opens its window on the server's own display; no thread of ours runs yet.
    setenv("DISPLAY", shadow.display().c_str(), 1);

    auto profile = config::default_profile();
    profile.protocol = config::Protocol::Rdp;
    profile.hostname = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(shadow.port());
    profile.rdp_external = true;
    profile.rdp_program = xfreerdp;
    profile.rdp_ignore_certificate = true;
    RdpConnectSettings settings;
    settings.credentials = RdpCredentials{"tester", "wrong", ""};
    RdpShared shared;
    auto [sender, answers] = base::channel<RdpInput>();
    const std::string text = run_system_rdp_program(profile, settings, shared, answers);
    EXPECT_TRUE(text.starts_with("The RDP program ended (exit status: 147)")) << text;

    // With the right password it runs until the tab lets go.
    RdpShared running;
    auto [tx, rx] = base::channel<RdpInput>();
    settings.credentials = RdpCredentials{"tester", "Secret-1", ""};
    std::thread stopper([&] {
        // Connected, then a moment for the program to log in before the tab closes.
        tarnwick::testing::wait_until([&] {
            std::lock_guard lock(running.mutex);
            return std::holds_alternative<RdpWorkerState::Connected>(running.worker_state.value);
        });
        {
            std::lock_guard lock(running.mutex);
            running.stop = true;
        }
        tx.reset();
    });
    EXPECT_EQ(run_system_rdp_program(profile, settings, running, rx), "Disconnected");
    stopper.join();
}

}  // namespace
}  // namespace tarnwick::rdp
