/*
 * Runs the RLogin client against a real in.rlogind. A Python launcher accepts each connection,
 * forks, and execs the server with the socket as its standard streams. socat relays to it from a
 * low source port. The test expects the server's "Password: " prompt after Connected. It returns
 * early when any of the three programs is missing, and fails when this process may not bind low
 * ports.
 */
#include "connection/connection_thread.hpp"

#include "loopback.hpp"
#include "support/fixtures.hpp"

#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

// in.rlogind expects its connection on standard input, as inetd gives it.
constexpr const char* kLauncher = R"(import os, socket, sys
port = int(sys.argv[1]); prog = sys.argv[2:]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port)); s.listen(8)
while True:
    c, _ = s.accept()
    if os.fork() == 0:
        s.close()
        for fd in (0, 1, 2): os.dup2(c.fileno(), fd)
        os.execv(prog[0], prog)
    c.close()
    try:
        while os.waitpid(-1, os.WNOHANG)[0]: pass
    except ChildProcessError: pass
)";

// Binding a source port below 1024 needs root or CAP_NET_BIND_SERVICE.
bool may_bind_low_ports() {
    // An effective uid of 0 may bind any port.
    if (geteuid() == 0) return true;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // CapEff is a hexadecimal mask. Shifting it right by 10 picks bit 10, which is
        // CAP_NET_BIND_SERVICE.
        if (line.starts_with("CapEff:")) return (std::stoull(line.substr(7), nullptr, 16) >> 10) & 1;
    }
    return false;
}

// The real server refuses clients on unprivileged source ports, so socat relays from a low
// port. The relay drops urgent data; the in-test server covers the window-size request.
TEST(PeerRlogind, HandshakeReachesTheLoginPrompt) {
    const std::string rlogind = testing::require_program("in.rlogind", "rsh-redone-server");
    const std::string socat = testing::require_program("socat", "socat");
    const std::string python = testing::require_program("python3", "python3");
    if (rlogind.empty() || socat.empty() || python.empty()) return;
    ASSERT_TRUE(may_bind_low_ports())
        << "in.rlogind needs a client on a port below 1024: run this test as root or with CAP_NET_BIND_SERVICE";
    testing::TempDir dir;
    auto launcher = dir.write("launcher.py", kLauncher);
    // inner is where the launcher listens for socat; outer is where socat accepts the client.
    const int inner = testing::free_loopback_port();
    const int outer = testing::free_loopback_port();
    testing::BackgroundProcess daemon, relay;
    ASSERT_TRUE(daemon.start({python, launcher.string(), std::to_string(inner), rlogind}, {}, dir / "launcher.log"));
    ASSERT_TRUE(relay.start({socat, "TCP-LISTEN:" + std::to_string(outer) + ",bind=127.0.0.1,reuseaddr,fork",
                             "TCP:127.0.0.1:" + std::to_string(inner) + ",lowport"},
                            {}, dir / "socat.log"));
    // Both processes start in the background, so the client waits until both ports accept.
    ASSERT_TRUE(testing::wait_until([&] { return testing::port_accepts(inner) && testing::port_accepts(outer); }));

    ConnectRequest request;
    request.profile.protocol = config::Protocol::Rlogin;
    request.profile.hostname = "127.0.0.1";
    request.profile.port = static_cast<std::uint16_t>(outer);
    request.profile.terminal_type = "vt100";
    request.client_user = "local";
    request.server_user = "root";
    auto [tab, events] = base::channel<ConnectionEvent>();
    start_connection(std::move(request), std::move(tab));
    auto connected = testing::next_event(events);
    ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected))
        << (connected && std::holds_alternative<Failed>(*connected) ? std::get<Failed>(*connected).text : "");
    // A password prompt shows the server accepted the handshake and passed its terminal output
    // through.
    EXPECT_EQ(testing::collect_until(events, "Password: "), "Password: ");
}

}  // namespace
}  // namespace tarnwick::connection
