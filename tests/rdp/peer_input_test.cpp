// Keys translated by the view's rules reach a program on the shadow server's display as text;
// the wheel and letting go of everything reach xev there.
#include "rdp/rdp_external.hpp"
#include "rdp/rdp_input.hpp"
#include "rdp/rdp_session.hpp"

#include "support/fixtures.hpp"
#include "support/rdp_shadow.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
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

// xev's events as "ButtonPress 4", "KeyRelease Shift_L", in order.
std::vector<std::string> xev_events(const std::string& log) {
    static const std::regex event(R"((ButtonPress|ButtonRelease|KeyPress|KeyRelease) event[\s\S]*?(?:button (\d+)|keysym 0x[0-9a-f]+, (\w+)\)))");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), event); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str() + " " + ((*it)[2].matched ? (*it)[2].str() : (*it)[3].str()));
    return out;
}

TEST(PeerShadowInput, WheelAndReleaseAllReachTheDesktop) {
    const std::string xev = tarnwick::testing::require_program("xev", "x11-utils");
    const std::string stdbuf = tarnwick::testing::require_program("stdbuf", "coreutils");
    if (xev.empty() || stdbuf.empty()) return;
    tarnwick::testing::RdpShadow shadow;
    auto started = shadow.start("tester", "Secret-1", "nla", "640x480x24");
    ASSERT_TRUE(started) << started.error();
    tarnwick::testing::TempDir dir;
    const auto log = dir / "xev.log";
    tarnwick::testing::BackgroundProcess watcher;
    ASSERT_TRUE(watcher.start({stdbuf, "-oL", xev, "-geometry", "600x440+0+0", "-event", "keyboard", "-event", "mouse"},
                              {"DISPLAY=" + shadow.display()}, log));
    ASSERT_TRUE(tarnwick::testing::wait_until([&] { return tarnwick::testing::read_text(log).find("0x") != std::string::npos; }, 30s));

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

    // The window's events over an image drawn at the desktop's own size, through the view's rules.
    RdpInputFrame frame;
    frame.rect = {0, 0, 639, 479};
    frame.width = 640;
    frame.height = 480;
    frame.hovered = frame.pointer_inside = frame.focused = true;
    RdpKeyboardState keyboard;
    RdpPointerState pointer;
    auto run = [&](std::vector<tab::InputEvent> events) {
        std::vector<RdpInputOp> ops;
        collect_rdp_input(events, frame, keyboard, pointer, ops);
        take_rdp_wheel(pointer, ops);
        session.send_input(std::move(ops));
    };
    const std::vector<std::string> expected = {
        "ButtonPress 4", "ButtonRelease 4",  // one notch up
        "ButtonPress 5", "ButtonRelease 5",  // one notch down
        "ButtonPress 1", "KeyPress Shift_L",
        "KeyRelease Shift_L", "ButtonRelease 1",  // let go of at once
    };
    // The window needs a moment to map under the pointer; move until xev sees us.
    ASSERT_TRUE(tarnwick::testing::wait_until(
        [&] {
            run({tab::PointerMoved{100, 100}, tab::PointerMoved{101, 100}});
            return tarnwick::testing::read_text(log).find("MotionNotify") != std::string::npos ||
                   tarnwick::testing::wait_until([&] { return tarnwick::testing::read_text(log).find("EnterNotify") != std::string::npos; }, 500ms);
        },
        30s, 10ms));
    const std::size_t before = xev_events(tarnwick::testing::read_text(log)).size();
    run({tab::WheelMoved{0, 1, tab::WheelUnit::Lines}});
    run({tab::WheelMoved{0, -1, tab::WheelUnit::Lines}});
    // Shift held (the view learns it from the frame's modifiers) and the primary button down.
    frame.modifiers.shift = true;
    run({tab::PointerButton{100, 100, 0, true}});
    session.release_keys();
    std::vector<std::string> seen;
    EXPECT_TRUE(tarnwick::testing::wait_until([&] {
        seen = xev_events(tarnwick::testing::read_text(log));
        seen.erase(seen.begin(), seen.begin() + std::ptrdiff_t(std::min(before, seen.size())));
        return seen.size() >= expected.size();
    }, 20s));
    EXPECT_EQ(seen, expected) << tarnwick::testing::read_text(log);
    session.stop();
}

}  // namespace
}  // namespace tarnwick::rdp
