/*
 * Runs connect_sftp_session against a test sshd on its own thread while the test plays the user's
 * terminal. The test reads prompts from the event channel and types answers on the input channel.
 * One test answers the host-key question and checks that the session connects. The other checks
 * two failures: an option the SFTP path refuses gives a fixed error text, and dropping the input
 * sender during a password prompt ends the connect with "Disconnected".
 */
#include "peer_harness.hpp"

#include "ssh/sftp_connect.hpp"

#include <future>

namespace tarnwick::ssh {
namespace {

// Holds the test's ends of both channels; shown keeps every Data byte seen so far, so a prompt
// split across several events is still found.
struct Caller {
    base::Receiver<connection::ConnectionEvent> events;
    base::Sender<connection::Bytes> typed;
    std::string shown;
    bool wait_for(std::string_view text) {
        return testing::wait_until([&] {
            // Each poll drains every queued event before searching; the whole wait gives up after
            // 20 seconds.
            while (auto event = events.try_recv())
                if (auto* data = std::get_if<connection::Data>(&*event)) shown.append(data->bytes.begin(), data->bytes.end());
            return shown.find(text) != std::string::npos;
        }, std::chrono::seconds(20));
    }
};

// Keeps the test's channel ends in caller and moves the others into the task, so dropping
// caller.typed closes the input the connect reads.
std::future<std::expected<SharedSshSession, std::string>> start(const config::SessionProfile& profile, Caller& caller) {
    auto [event_sender, events] = base::channel<connection::ConnectionEvent>();
    auto [typed, input] = base::channel<connection::Bytes>();
    caller.events = std::move(events);
    caller.typed = std::move(typed);
    // std::launch::async puts the connect on its own thread, leaving this thread free to answer
    // prompts while get() would otherwise block.
    return std::async(std::launch::async, [profile, sender = std::move(event_sender), input = std::move(input)]() mutable {
        return connect_sftp_session(profile, connection::EventSender(std::move(sender), nullptr), std::move(input));
    });
}

TEST(PeerSshSftpConnect, AsksInTheCallersWindow) {
    testing::SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    profile.ssh_options = "";
    Caller caller;
    auto result = start(profile, caller);
    // With no options set, the host-key question reaches the caller's window; yes followed by a
    // carriage return accepts it.
    ASSERT_TRUE(caller.wait_for("(yes/no)? "));
    caller.typed.send(connection::Bytes{'y', 'e', 's', '\r'});
    auto session = result.get();
    ASSERT_TRUE(session) << session.error();
    // Takes the session's lock before using the raw handle.
    auto guard = (*session)->lock();
    EXPECT_TRUE(ssh_is_connected((*session)->raw()));
}

TEST(PeerSshSftpConnect, RefusalsAndAClosedWindow) {
    testing::SshdServer server;
    START_SSHD(server);
    auto profile = peer_profile(server);
    profile.ssh_options = "ControlMaster auto";
    {
        Caller caller;
        // The connect fails before any prompt, so get() returns without the test typing anything.
        auto refused = start(profile, caller).get();
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("This session needs the OpenSSH client (")) << refused.error();
        EXPECT_TRUE(refused.error().ends_with("), so the SFTP browser cannot open it. Use an SFTP tab instead."));
    }
    profile.ssh_options = "StrictHostKeyChecking accept-new";
    profile.auth_order = "password";
    Caller caller;
    auto result = start(profile, caller);
    ASSERT_TRUE(caller.wait_for("password: ")) << caller.shown;
    caller.typed.reset();  // the window closes during the prompt
    // Losing the input during the prompt makes the connect return an error instead of waiting for
    // an answer.
    auto closed = result.get();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "Disconnected");
}

}  // namespace
}  // namespace tarnwick::ssh
