#include "connection/connection_thread.hpp"
#include "connection/telnet.hpp"

#include "loopback.hpp"
#include "support/fixtures.hpp"

#include <filesystem>

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

// inetutils' telnetd, one per connection behind socat, running a script in place of login
// that shows what the server learnt through TTYPE and NAWS.
TEST(PeerTelnetd, TerminalTypeAndWindowSizeReachTheServer) {
    const std::string telnetd = testing::require_program("telnetd", "inetutils-telnetd");
    const std::string socat = testing::require_program("socat", "socat");
    if (telnetd.empty() || socat.empty()) return;
    testing::TempDir dir;
    auto script = dir.write("login.sh",
                            "#!/bin/sh\n"
                            "read go\n"
                            "echo \"TERM=$TERM\"\n"
                            "echo \"SIZE=$(stty size)\"\n"
                            "read line\n"
                            "echo \"SIZE=$(stty size) LINE=$line\"\n"
                            // telnetd may drop output still queued when the script exits
                            "read end\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const int port = testing::free_loopback_port();
    testing::BackgroundProcess server;
    ASSERT_TRUE(server.start({socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                              "EXEC:" + telnetd + " -h -E " + script.string()},
                             {}, dir / "socat.log"));
    ASSERT_TRUE(testing::wait_until([&] { return testing::port_accepts(port); }));

    ConnectRequest request;
    request.profile.protocol = config::Protocol::Telnet;
    request.profile.hostname = "127.0.0.1";
    request.profile.port = static_cast<std::uint16_t>(port);
    request.columns = 80;
    request.rows = 24;
    auto [tab, events] = base::channel<ConnectionEvent>();
    start_connection(std::move(request), std::move(tab));
    auto connected = testing::next_event(events);
    ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected));
    ConnectionHandle handle = std::move(std::get<Connected>(*connected).handle);
    ASSERT_TRUE(handle.telnet);

    // The server may start the script before the size arrives; it reports once told to go.
    ASSERT_TRUE(testing::wait_until([&]() -> bool {  // read the flag before the lock goes
        std::lock_guard lock(handle.telnet->mutex);
        return handle.telnet->state.local_enabled[static_cast<std::size_t>(TelnetOption::Naws)];
    }));
    write_connection_text(handle, testing::bytes_of("go\r"));
    std::string seen = testing::collect_until(events, "SIZE=24 80");
    EXPECT_NE(seen.find("TERM=xterm-256color"), std::string::npos) << seen;
    EXPECT_NE(seen.find("SIZE=24 80"), std::string::npos) << seen;

    resize_connection(handle, 100, 30);
    write_connection_text(handle, testing::bytes_of("done\r"));
    seen = testing::collect_until(events, "LINE=done");
    EXPECT_NE(seen.find("SIZE=30 100 LINE=done"), std::string::npos) << seen;
}

}  // namespace
}  // namespace tarnwick::connection
