// Connect in the Session Options window on real peers: a Raw TCP session edited to reach a
// socat listener, a serial session at an uncommon baud rate on a socat pty pair, and an SSH2
// session whose options only the OpenSSH client understands, run by ssh against sshd.
#include "app/session_actions.hpp"
#include "app/session_options/options_pages.hpp"
#include "app/session_options/options_result.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_server.hpp"
#include "base/process.hpp"
#include "tab/screen_text.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace tarnwick::app {
namespace {

using tarnwick::testing::wait_until;

// A loopback port nothing listens on at the moment it is asked.
std::uint16_t free_port() {
    // Binding to port 0 makes the kernel choose an unused loopback port, which getsockname then
    // reports. The socket is closed before returning, so socat can bind the same port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    // If bind or getsockname fails, port stays 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Uses a bare AppState whose save_settings always succeeds, so the peer tests never write a
// settings file.
struct PeerSessionOptions : ::testing::Test {
    AppState state;
    PeerSessionOptions() {
        state.settings.sessions.clear();
        state.services.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
    }
    // Stores the profile under id 1, the id each test later passes to open_session_options.
    config::SessionProfile& saved(config::SessionProfile p) {
        p.id = 1;
        state.settings.sessions.push_back(std::move(p));
        return state.settings.sessions.back();
    }
    // Polls the tab until it reports Connected or wait_until gives up, returning which happened.
    bool connected(tab::Tab& tab) {
        return wait_until([&] {
            tab::poll_tab(tab);
            return tab.connection_state == tab::ConnectionState::Connected;
        });
    }
};

TEST_F(PeerSessionOptions, ConnectOnAnEditedRawSessionReachesSocat) {
    ASSERT_TRUE(base::find_program("socat")) << "socat is not installed: install the Debian package socat";
    const std::uint16_t port = free_port();
    tarnwick::testing::TempDir dir;
    tarnwick::testing::BackgroundProcess socat;
    // With fork, socat accepts repeated connections and answers each one by running printf, whose
    // text the tab must show.
    ASSERT_TRUE(socat.start({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                             "SYSTEM:printf reached-by-options"},
                            {}, dir / "socat.log"));
    // socat starts in the background, so the test waits until the port accepts before connecting.
    ASSERT_TRUE(wait_until([&] { return tarnwick::testing::port_accepts(port); }));

    auto p = config::default_profile();
    p.name = "shore";
    p.protocol = config::Protocol::Raw;
    p.hostname = "127.0.0.1";
    // Port 1 is stored first. Reaching socat then proves that Connect used the edited port rather
    // than the saved one.
    p.port = 1;
    saved(p);
    // true with id 1 opens the saved session for editing.
    open_session_options(state, true, 1);
    state.options_editor.profile.port = port;  // the edit
    carry_out_options_result(state, OptionsButton::Connect);
    // If no tab opened, the status carries the reason.
    ASSERT_EQ(state.tabs.size(), 1u) << state.status;
    EXPECT_EQ(state.settings.sessions[0].port, port);
    tab::Tab& tab = *state.tabs[0].tab;
    EXPECT_TRUE(wait_until([&] {
        tab::poll_tab(tab);
        return tab::all_terminal_text(tab.emulator->screen).find("reached-by-options") != std::string::npos;
    }));
}

TEST_F(PeerSessionOptions, SerialAtAnUncommonBaudOpensOnAPtyPair) {
    ASSERT_TRUE(base::find_program("socat")) << "socat is not installed: install the Debian package socat";
    tarnwick::testing::TempDir dir;
    tarnwick::testing::BackgroundProcess socat;
    const std::string near = (dir / "A").string(), far = (dir / "B").string();
    // socat links two raw ptys and exposes them through the near and far paths; the session opens
    // near as its serial device.
    ASSERT_TRUE(socat.start({"socat", "pty,raw,echo=0,link=" + near, "pty,raw,echo=0,link=" + far}, {}, dir / "socat.log"));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(near) && std::filesystem::exists(far); }));

    // false with id 0 opens a new, unsaved session.
    open_session_options(state, false, 0);
    config::SessionProfile& p = state.options_editor.profile;
    // change_protocol is used rather than assignment, so the port follows the new protocol.
    change_protocol(p, config::Protocol::Serial);
    p.name = "line";
    p.device = near;
    // 250000 is not one of the usual baud rates, so opening at this rate has to work beyond the
    // common list.
    p.baud = 250000;
    carry_out_options_result(state, OptionsButton::Connect);
    ASSERT_EQ(state.tabs.size(), 1u) << state.status;
    // Connect on the named new session also saved it.
    ASSERT_EQ(state.settings.sessions.size(), 1u);
    EXPECT_EQ(state.settings.sessions[0].baud, 250000u);
    EXPECT_TRUE(connected(*state.tabs[0].tab)) << state.status;
}

TEST_F(PeerSessionOptions, AnOptionOnlyOpenSshKnowsRunsTheOpenSshClient) {
    ASSERT_TRUE(base::find_program("ssh")) << "ssh is not installed: install the Debian package openssh-client";
    tarnwick::testing::SshdServer server;
    const std::string problem = server.start();
    ASSERT_TRUE(problem.empty()) << problem;

    auto p = config::default_profile();
    p.name = "visual";
    p.hostname = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(server.port());
    p.username = tarnwick::testing::current_user_name();
    // Host key checking uses the known_hosts file in the test server's directory.
    p.known_hosts_file = (server.dir() / "known_hosts").string();
    saved(p);
    open_session_options(state, true, 1);
    // Editing ssh_options to an option that only OpenSSH understands makes the session use the
    // OpenSSH client.
    state.options_editor.profile.ssh_options = "VisualHostKey=yes";
    EXPECT_EQ(ssh_engine_note(state.options_editor.profile),
              "This session uses the OpenSSH client because it needs the OpenSSH option VisualHostKey.");
    carry_out_options_result(state, OptionsButton::Connect);
    ASSERT_EQ(state.tabs.size(), 1u) << state.status;
    EXPECT_EQ(state.settings.sessions[0].ssh_options, "VisualHostKey=yes");
    // The server logging an OpenSSH client version shows that ssh itself made the connection.
    EXPECT_TRUE(server.wait_for_log("remote software version OpenSSH")) << server.log();
}

}  // namespace
}  // namespace tarnwick::app
