/*
 * Runs one SSH session through the connection thread rather than SshTab. The test registers the
 * engine, starts a connection with a channel sender, and drains its events until Disconnected,
 * Failed or a 30-second deadline. It then checks the order of events, the command output and the
 * handle's engine kind.
 */
#include "peer_harness.hpp"

#include "connection/connection_thread.hpp"

namespace tarnwick::ssh {
namespace {

// The connection thread opens built-in SSH2 sessions once the engine has registered itself.
TEST(PeerSshConnectionThread, RegisteredEngineOpensSsh2Sessions) {
    testing::SshdServer server;
    START_SSHD(server);
    register_ssh_engine();
    connection::ConnectRequest request;
    request.profile = trusted_key_profile(server);
    request.profile.remote_command = "echo HELLO-$((3*5))";
    auto [sender, events] = base::channel<connection::ConnectionEvent>();
    connection::start_connection(std::move(request), std::move(sender));
    std::vector<std::string> kinds;
    std::string screen;
    std::optional<connection::ConnectionHandle> handle;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // recv_until yields nothing once the deadline passes, which also ends the loop.
    while (auto event = events.recv_until(deadline)) {
        if (auto* connected = std::get_if<connection::Connected>(&*event)) {
            kinds.push_back("Connected");
            handle = std::move(connected->handle);
        } else if (std::holds_alternative<connection::SessionReady>(*event)) {
            kinds.push_back("SessionReady");
        } else if (auto* data = std::get_if<connection::Data>(&*event)) {
            screen.append(data->bytes.begin(), data->bytes.end());
        } else if (auto* gone = std::get_if<connection::Disconnected>(&*event)) {
            kinds.push_back(gone->text);
            break;
        } else {
            kinds.push_back("Failed: " + std::get<connection::Failed>(*event).text);
            break;
        }
    }
    // Data events are gathered into the screen, not into kinds, so exactly three kinds are
    // expected.
    EXPECT_EQ(kinds, (std::vector<std::string>{"Connected", "SessionReady", "Disconnected"}));
    EXPECT_NE(screen.find("HELLO-15"), std::string::npos) << screen;
    ASSERT_TRUE(handle);
    EXPECT_TRUE(std::holds_alternative<connection::ConnectionKind::SshEngine>(handle->kind.value));
}

}  // namespace
}  // namespace tarnwick::ssh
