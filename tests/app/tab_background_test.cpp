// The background thread's timing for tabs with work of their own. The receiver of the upload is
// played by the test, packet by packet, so that each step shows who sent it and when; the real
// lrzsz receivers are run through a tab in tests/tab/tab_peer_test.cpp and the transfer bench.
#include "app/application.hpp"
#include "app/tab_pass.hpp"
#include "base/hooks.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"
#include "tab/tab_fixture.hpp"
#include "tab/tab_transfers.hpp"
#include "transfer/clock.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tab::testing::TabHarness;
using tarnwick::testing::RecordingToolkit;
using tarnwick::testing::TempDir;
using tarnwick::testing::wait_until;

// One whole Xmodem packet from the front of `wire`: SOH or STX block, or a lone EOT.
std::optional<std::string> take_packet(std::string& wire) {
    // A NUL is the sender's poke after a block left long unanswered (a slow test turn).
    wire.erase(0, wire.find_first_not_of('\0'));
    if (wire.empty()) return std::nullopt;
    size_t size = wire[0] == '\x01' ? 133 : wire[0] == '\x02' ? 1029 : 1;
    if (wire.size() < size) return std::nullopt;
    std::string packet = wire.substr(0, size);
    wire.erase(0, size);
    return packet;
}

TEST(TabBackground, AnUploadInATabRunsAtTheEnginesPaceNotAtTheIdleTime) {
    TempDir dir;
    std::string content(5000, 'x');
    auto file = dir.write("up.bin", content);
    RecordingToolkit toolkit;
    StartOptions options;
    options.idle_wait = 60s;  // a pass that waited for the idle time would miss every deadline below
    Application app(std::move(options), toolkit);

    TabHarness h;
    auto services = h.services();
    services.clock = &transfer::steady_clock();  // the engine holds its answers on real time
    tab::Tab* tab = nullptr;
    app.with_state([&](AppState& state) {
        auto made = tab::create_tab(TabHarness::raw_profile(), "", "", 80, 24, services);
        ASSERT_TRUE(made.has_value());
        tab = made->get();
        add_tab(state, std::move(*made));
        h.connect(*tab);
        h.written();
        tab::start_file_transfer(*tab, transfer::TransferKind::XmodemUpload, {file.string()});
        ASSERT_TRUE(tab->transfer);
    });

    // The receiver asks, then acknowledges each packet; every answer wakes the thread as a
    // connection's reader does, and the engine sends the next packet a little later.
    std::string wire;
    std::string received;
    std::string answer = "C";
    bool done = false;
    for (int packets = 0; !done && packets < 100; ++packets) {
        h.post(connection::Data{connection::Bytes(answer.begin(), answer.end()), {}});
        base::wake_background();
        std::optional<std::string> packet;
        ASSERT_TRUE(wait_until([&] {
            wire += h.written();
            packet = take_packet(wire);
            return packet.has_value();
        }, 5s)) << "no packet after answer " << packets;
        if (*packet == "\x04") {
            done = true;
        } else {
            size_t data = packet->size() - 5;
            received += packet->substr(3, data);
        }
        answer = "\x06";
    }
    ASSERT_TRUE(done);
    h.post(connection::Data{connection::Bytes(answer.begin(), answer.end()), {}});
    base::wake_background();
    bool finished = false;
    ASSERT_TRUE(wait_until([&] {
        app.with_state([&](AppState&) { finished = !tab->transfer; });
        return finished;
    }, 5s));
    EXPECT_EQ(received.substr(0, content.size()), content);
    EXPECT_EQ(received.find_first_not_of('\x1a', content.size()), std::string::npos);
}

TEST(TabBackground, TheWaitIsTheEarliestTabDeadlineCappedByTheIdleTime) {
    AppState state;
    TabHarness first;
    TabHarness second;
    auto profile = TabHarness::raw_profile();
    profile.idle_string = "x";
    profile.idle_seconds = 30;
    auto a = first.make(profile);
    first.connect(*a);
    profile.idle_seconds = 5;
    auto b = second.make(profile);
    second.connect(*b);
    second.clock.advance(2s);
    add_tab(state, std::move(a));
    add_tab(state, nullptr);
    add_tab(state, std::move(b));
    EXPECT_EQ(background_wait(state, 60s), 3s);
    EXPECT_EQ(background_wait(state, 100ms), 100ms);
    second.clock.advance(10s);  // overdue: only the breath that lets the frame take the lock
    EXPECT_EQ(background_wait(state, 100ms), 200us);
    EXPECT_EQ(background_wait(state, 50us), 50us);
}

}  // namespace
}  // namespace tarnwick::app
