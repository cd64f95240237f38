/*
 * Runs a built-in SSH session end to end against the local sshd fixture: the host-key question and
 * StrictHostKeyChecking outcomes, exit status and resize, terminal types and forwarding-only mode,
 * a large paste through cat, keepalive loss, jump hosts and proxy commands. Each test starts sshd
 * with START_SSHD and builds a profile, mostly from trusted_key_profile. It then drives an SshTab
 * by typing and pumping events, and checks the screen text and the end text that finish returns.
 * Threads are counted by name in /proc/self/task to show that session and hop threads are gone
 * once the end is reported.
 */
#include "peer_harness.hpp"

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <signal.h>

#include <fmt/format.h>

namespace tarnwick::ssh {
namespace {

using testing::SshdServer;

TEST(PeerSshHostKey, AnswersToTheQuestion) {
    SshdServer server;
    START_SSHD(server);
    struct Case {
        std::string typed;
        bool accepted;
        int retries;  // "Please type 'yes' or 'no'." lines
    };
    // The cases expect answers matched without regard to case and with outer spaces trimmed. In
    // "y\ryes\r" the "y" draws one retry line and "yes" then accepts, so retries is 1. In "\rn\r"
    // the empty line draws the retry and "n" then refuses.
    const Case cases[] = {{"YES\r", true, 0}, {" yes \r", true, 0}, {"Yes\r", true, 0},
                          {"y\ryes\r", true, 1}, {"no\r", false, 0}, {"\rn\r", false, 1}};
    for (const auto& c : cases) {
        auto profile = trusted_key_profile(server);
        // Clearing the accept-new option that trusted_key_profile sets makes the session ask.
        // Removing the file below means no key is known, so every case meets the question afresh.
        profile.ssh_options = "";
        // "true" ends the remote side by itself, so an accepted case reaches Disconnected without
        // a close.
        profile.remote_command = "true";
        std::filesystem::remove(profile.known_hosts_file);
        SshTab tab(profile);
        ASSERT_TRUE(tab.wait_for("Are you sure you want to continue connecting (yes/no)? ")) << tab.screen();
        EXPECT_NE(tab.screen().find("The authenticity of host '[127.0.0.1]:" + std::to_string(server.port()) +
                                    "' can't be established.\r\nHost key fingerprint is SHA256:"),
                  std::string::npos);
        tab.type(c.typed);
        std::string end = tab.finish();
        std::size_t retries = 0;
        // Moving at one past each match stops the same line from being counted twice.
        for (std::size_t at = 0; (at = tab.screen().find("Please type 'yes' or 'no'.\r\n", at)) != std::string::npos; ++at)
            ++retries;
        EXPECT_EQ(retries, static_cast<std::size_t>(c.retries)) << c.typed;
        if (c.accepted) {
            EXPECT_EQ(end, "Disconnected") << c.typed << tab.screen();
            EXPECT_NE(tab.screen().find("Warning: Permanently added '[127.0.0.1]:"), std::string::npos);
            EXPECT_NE(testing::read_text(profile.known_hosts_file).find("[127.0.0.1]:"), std::string::npos);
        } else {
            EXPECT_EQ(end, "Host key verification failed.") << c.typed;
            // A refused key ends the session before login, so SessionReady never arrives.
            EXPECT_FALSE(tab.ready());
        }
    }
}

// Covers three outcomes. StrictHostKeyChecking yes with no known key fails. accept-new adds the
// key without asking but still warns. A different key stored under this label fails under both
// "no" and "accept-new".
TEST(PeerSshHostKey, StrictSettingsChangedAndOtherTypeKeys) {
    SshdServer server;
    START_SSHD(server);
    // A non-default port gives the bracketed "[host]:port" form used in known_hosts and in the
    // messages.
    const std::string label = "[127.0.0.1]:" + std::to_string(server.port());
    auto base_profile = trusted_key_profile(server);
    base_profile.remote_command = "true";
    {
        auto profile = base_profile;
        profile.ssh_options = "StrictHostKeyChecking yes";
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), "Host key verification failed.");
        EXPECT_NE(tab.screen().find("No matching host key is known for '" + label + "'"), std::string::npos);
    }
    {
        SshTab tab(base_profile);  // accept-new: no question, still the warning
        EXPECT_EQ(tab.finish(), "Disconnected");
        EXPECT_EQ(tab.screen().find("Are you sure"), std::string::npos);
        EXPECT_NE(tab.screen().find("Warning: Permanently added '" + label + "'"), std::string::npos);
    }
    {
        // Another server's key under this host's name.
        auto stranger = server.make_key("stranger", "ed25519");
        std::string line = testing::read_text(stranger.string() + ".pub");
        // A .pub line reads "type base64 comment"; cutting at the last space drops the comment.
        // Opening the stream truncates the file, so this line replaces the key that the accept-new
        // block added.
        std::ofstream(base_profile.known_hosts_file) << label << " " << line.substr(0, line.rfind(' ')) << "\n";
        for (const char* strict : {"StrictHostKeyChecking no", "StrictHostKeyChecking accept-new"}) {
            auto profile = base_profile;
            profile.ssh_options = strict;
            SshTab tab(profile);
            EXPECT_EQ(tab.finish(), "Host key verification failed.");
            EXPECT_NE(tab.screen().find("WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!"), std::string::npos);
            EXPECT_NE(tab.screen().find("(ssh-keygen -R " + label + ")"), std::string::npos) << tab.screen();
        }
    }
}

// A server that offers only its Ed25519 key to a client whose known_hosts holds the host's RSA
// key: refused like a changed key, the fingerprint shown, whatever StrictHostKeyChecking says.
TEST(PeerSshHostKey, KeyOfAnotherTypeIsRefusedLikeAChangedKey) {
    SshdServer server;
    // sshd offers only its Ed25519 host key, while known_hosts gets only the RSA key of the same
    // server.
    START_SSHD(server, {"HostKeyAlgorithms ssh-ed25519"});
    const std::string label = "[127.0.0.1]:" + std::to_string(server.port());
    // "256 SHA256:... comment (ED25519)"
    auto listed = testing::run_program({"ssh-keygen", "-l", "-E", "sha256", "-f", (server.dir() / "host_ed25519.pub").string()});
    ASSERT_TRUE(listed && listed->find("SHA256:") != std::string::npos);
    // Keeps the text from "SHA256:" up to the next space. For "256 SHA256:abc comment (ED25519)"
    // this gives "SHA256:abc".
    const std::string sha = listed->substr(listed->find("SHA256:")).substr(0, listed->substr(listed->find("SHA256:")).find(' '));
    std::string rsa = server.host_public_key("rsa");
    for (const char* strict : {"StrictHostKeyChecking accept-new", "StrictHostKeyChecking ask", "StrictHostKeyChecking no"}) {
        auto profile = trusted_key_profile(server);
        profile.remote_command = "true";
        profile.ssh_options = strict;
        // The file is truncated each round, so the offered key from an earlier round cannot be
        // present.
        std::ofstream(profile.known_hosts_file) << label << " " << rsa.substr(0, rsa.rfind(' ')) << "\n";
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), "Host key verification failed.") << strict;
        const std::string screen = tab.screen();
        const auto other = screen.find("The known_hosts file has a different type of host key for '" + label +
                                       "' than the one the server offered now.\r\n");
        const auto changed = screen.find("WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!");
        EXPECT_NE(other, std::string::npos) << strict << screen;
        EXPECT_NE(changed, std::string::npos) << strict << screen;
        // The different-type note must come before the changed-identification warning.
        EXPECT_LT(other, changed) << strict;
        EXPECT_NE(screen.find("The server's key fingerprint is " + sha + "."), std::string::npos) << strict << screen;
        EXPECT_EQ(screen.find("(yes/no)"), std::string::npos) << strict;
        EXPECT_EQ(screen.find("Permanently added"), std::string::npos) << strict;
        EXPECT_EQ(testing::read_text(profile.known_hosts_file).find("ssh-ed25519"), std::string::npos)
            << strict << ": the offered key was not added";
    }
}

TEST(PeerSshSession, ExitStatusCloseAndResize) {
    SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    struct Case {
        const char* command;
        const char* end;
    };
    // The spaces around "exit 2" are expected to make no difference. A nonzero status is appended
    // to the end text, and a zero status is not.
    for (const Case& c : {Case{"exit 0", "Disconnected"}, Case{"  exit 2  ", "Disconnected (exit status 2)"}}) {
        profile.remote_command = c.command;
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), c.end) << tab.screen();
        EXPECT_TRUE(tab.ready());
        // A clean end writes nothing of its own into the terminal.
        EXPECT_EQ(tab.screen().find("Disconnected"), std::string::npos);
    }
    profile.remote_command = "";
    SshTab tab(profile, 80, 24);
    // The echoed command line holds "MARK$((6*7))" literally, so only the shell's output can match
    // "MARK42". stty size prints rows first, hence "24 80".
    tab.type("stty size; echo MARK$((6*7))\r");
    ASSERT_TRUE(tab.wait_for("MARK42")) << tab.screen();
    EXPECT_NE(tab.screen().find("24 80"), std::string::npos);
    connection::resize_connection(tab.handle(), 100, 40);
    // Only the last of two quick resizes must take effect: "31 91" for 91 columns and 31 rows.
    connection::resize_connection(tab.handle(), 91, 31);
    tab.type("stty size; echo MARK$((7*7))\r");
    ASSERT_TRUE(tab.wait_for("MARK49")) << tab.screen();
    EXPECT_NE(tab.screen().find("31 91"), std::string::npos);
    EXPECT_EQ(threads_named("ssh-session"), 1);
    connection::close_connection(tab.handle());
    EXPECT_EQ(tab.finish(), "Disconnected");
    // The session thread is polled until it is gone after Disconnected.
    EXPECT_TRUE(testing::wait_until([] { return threads_named("ssh-session") == 0; }));
}

TEST(PeerSshSession, TerminalTypesAndForwardingOnly) {
    SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    // The cases expect "ansi-bbs" to be sent as "ansi", an empty type as "xterm-256color", and
    // other types unchanged. The trailing "." in the echo makes each match exact.
    for (const auto& [type, asked] : {std::pair{"ansi-bbs", "ansi"}, std::pair{"", "xterm-256color"}, std::pair{"vt100", "vt100"}}) {
        profile.terminal_type = type;
        profile.remote_command = "echo \"T=$TERM.\"";
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), "Disconnected");
        EXPECT_NE(tab.screen().find(std::string("T=") + asked + "."), std::string::npos) << type << tab.screen();
    }
    // no_shell opens no remote shell. The cases expect typed text and a resize to be dropped, so
    // "dropped" never reaches the screen.
    profile.no_shell = true;
    SshTab tab(profile);
    ASSERT_TRUE(tab.wait_for("Forwarding only: no remote shell. Disconnect to stop forwarding.\r\n"));
    tab.type("dropped\r");
    connection::resize_connection(tab.handle(), 10, 10);
    connection::close_connection(tab.handle());
    EXPECT_EQ(tab.finish(), "Disconnected");
    EXPECT_EQ(tab.screen().find("dropped"), std::string::npos);
}

TEST(PeerSshSession, LargePasteIntoCatComesBackWhole) {
    SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    // A raw terminal without echo makes cat return the bytes unchanged: no CR before LF and no
    // second copy from echo.
    profile.remote_command = "stty raw -echo; echo READY; exec cat";
    SshTab tab(profile);
    // The terminal is raw already when READY is written: no CR before its LF.
    ASSERT_TRUE(tab.wait_for("READY\n")) << tab.screen();
    // 6 is the length of "READY\n"; the paste's echo is counted from there.
    const std::size_t start = tab.screen().find("READY\n") + 6;
    std::string paste;
    for (std::size_t line = 0; paste.size() < (16u << 20); ++line) paste += "line " + std::to_string(line) + " of the paste\n";
    // Lines are appended until they reach 16 MiB, then cut to exactly 16777216 bytes.
    paste.resize(16u << 20);
    tab.type(paste);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Pumps until the whole paste has come back, the session ends, or 120 seconds pass.
    while (tab.screen().size() - start < paste.size() && !tab.ended() && std::chrono::steady_clock::now() < deadline)
        tab.pump(deadline);
    ASSERT_EQ(tab.screen().size() - start, paste.size()) << tab.ended().value_or("");
    EXPECT_TRUE(tab.screen().compare(start, paste.size(), paste) == 0);
    connection::close_connection(tab.handle());
    EXPECT_EQ(tab.finish(), "Disconnected");
}

TEST(PeerSshSession, UnansweredKeepalivesEndTheSession) {
    SshdServer server;
    START_SSHD(server);
    // A TCP relay in front of sshd; stopping it makes the server seem to stop answering.
    const int relay_port = testing::free_loopback_port();
    testing::BackgroundProcess relay;
    ASSERT_TRUE(relay.start({"socat", "TCP-LISTEN:" + std::to_string(relay_port) + ",bind=127.0.0.1,reuseaddr",
                             "TCP:127.0.0.1:" + std::to_string(server.port())}));
    // socat serves one connection only, so its listening socket is looked up, not tried.
    const std::string listening = fmt::format(":{:04X} 00000000:0000 0A", relay_port);
    ASSERT_TRUE(testing::wait_until(
        [&] { return testing::read_text("/proc/net/tcp").find(listening) != std::string::npos; }));
    auto profile = trusted_key_profile(server);
    profile.port = static_cast<std::uint16_t>(relay_port);
    profile.keepalive_seconds = 1;
    // A keepalive is sent every second, and two unanswered ones end the session.
    profile.ssh_options = "StrictHostKeyChecking accept-new\nServerAliveCountMax 2";
    // "_" is no Base64 letter: the mark cannot turn up in the new host key's fingerprint line.
    profile.remote_command = "echo UP_$((1+1)); exec sleep 600";
    SshTab tab(profile);
    ASSERT_TRUE(tab.wait_for("UP_2")) << tab.screen();
    // SIGSTOP freezes the relay but keeps its sockets open, so only the unanswered keepalives can
    // show the loss.
    kill(relay.pid(), SIGSTOP);
    EXPECT_EQ(tab.finish(std::chrono::seconds(60)), "Connection lost: the server did not answer 2 keepalive messages.");
    EXPECT_NE(tab.screen().find("\r\nConnection lost: the server did not answer 2 keepalive messages.\r\n"),
              std::string::npos);
    // Resumed so the relay is not left stopped.
    kill(relay.pid(), SIGCONT);
}

TEST(PeerSshJump, TwoJumpHostsAndTheProxyCommandOnTheFirstHopOnly) {
    SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    profile.proxy_jump = two_jump_hosts(server);
    const auto runs = server.dir() / "proxy.runs";
    // The proxy command appends a line to runs each time it runs. Exactly "run\n" shows it ran for
    // the first hop only, not for the second hop or the target.
    profile.proxy_command = "sh -c 'echo run >> " + runs.string() + "; exec socat - TCP:%h:%p'";
    profile.remote_command = "";
    SshTab tab(profile);
    tab.type("echo THROUGH$((2*3))\r");
    ASSERT_TRUE(tab.wait_for("THROUGH6")) << tab.screen() << tab.ended().value_or("");
    // One thread per jump host while the session runs.
    EXPECT_EQ(threads_named("ssh-jump"), 2);
    EXPECT_EQ(testing::read_text(runs), "run\n");
    connection::close_connection(tab.handle());
    EXPECT_EQ(tab.finish(), "Disconnected");
    // Each hop's thread is joined before the session reports its end.
    EXPECT_EQ(threads_named("ssh-jump"), 0);
}

// Closed at any point of its way through two jump hosts, a session ends with every hop's thread
// joined and every hop's session freed in order: none runs on after Disconnected (into the next
// test or the process's exit), and AddressSanitizer sees no hop used after it was freed.
TEST(PeerSshJump, ClosedAtAnyPointThroughTwoJumpHostsLeavesNoThread) {
    SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    profile.proxy_jump = two_jump_hosts(server);
    profile.remote_command = "";
    // When to close: at once; once the first hop pumps for the second; once both hops pump
    // (the target logging in); once logged in; with output flowing.
    enum class At { Start, OneHop, TwoHops, Ready, Busy };
    // Three rounds vary the timing of each closing point.
    for (int round = 0; round < 3; ++round) {
        for (At at : {At::Start, At::OneHop, At::TwoHops, At::Ready, At::Busy}) {
            SshTab tab(profile);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            switch (at) {
                case At::Start:
                    break;
                case At::OneHop:
                case At::TwoHops: {
                    const int hops = at == At::OneHop ? 1 : 2;
                    ASSERT_TRUE(testing::wait_until([&] { return threads_named("ssh-jump") >= hops; },
                                                    std::chrono::seconds(30), std::chrono::milliseconds(1)));
                    break;
                }
                case At::Ready:
                    while (!tab.ready() && !tab.ended() && std::chrono::steady_clock::now() < deadline)
                        tab.pump(deadline);
                    ASSERT_TRUE(tab.ready()) << tab.screen() << tab.ended().value_or("");
                    break;
                case At::Busy:
                    tab.type("seq 1 1000000; echo SEQ$((4*5))\r");
                    // "\n1000\r\n" appears only in seq's output, not in the echoed command holding
                    // "1000000", so output is flowing when the close comes.
                    ASSERT_TRUE(tab.wait_for("\n1000\r\n")) << tab.screen();
                    break;
            }
            connection::close_connection(tab.handle());
            EXPECT_EQ(tab.finish(), "Disconnected") << static_cast<int>(at) << tab.screen();
            // Checked at once, not polled: each hop's thread must be joined before Disconnected is
            // reported.
            EXPECT_EQ(threads_named("ssh-jump"), 0) << static_cast<int>(at);
        }
    }
}

TEST(PeerSshJump, UnreachableNextHopNamesBothEnds) {
    SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    profile.proxy_jump = testing::current_user_name() + "@127.0.0.1:" + std::to_string(server.port());
    // A free port that nothing listens on, so the single jump host's connect to the target fails.
    profile.port = static_cast<std::uint16_t>(testing::free_loopback_port());
    SshTab tab(profile);
    std::string end = tab.finish();
    const std::string expected = "The jump host 127.0.0.1:" + std::to_string(server.port()) +
                                 " could not connect to 127.0.0.1:" + std::to_string(profile.port) + ": ";
    // Only the prefix is checked, since the text after ": " is the system's error text.
    EXPECT_TRUE(end.starts_with(expected)) << end;
}

TEST(PeerSshProxyCommand, ShellTextInNamesRunsNothing) {
    SshdServer server;
    START_SSHD(server);
    const auto marker = server.dir() / "ran";
    struct Case {
        std::string host, user;
        bool refused_here;  // else libssh refuses the name itself
    };
    const Case cases[] = {
        {"$(touch " + marker.string() + ")", testing::current_user_name(), false},
        {"127.0.0.1", "$(touch " + marker.string() + ")", false},
        {"127.0.0.1", "a b", true},
    };
    for (const auto& c : cases) {
        auto profile = trusted_key_profile(server);
        profile.hostname = c.host;
        profile.username = c.user;
        // %h and %r sit after "#", so they would fall in a shell comment if passed to a shell. The
        // "a b" case expects the client to refuse names with other characters before running the
        // command.
        profile.proxy_command = "socat - TCP:127.0.0.1:%p # %h %r";
        SshTab tab(profile);
        std::string end = tab.finish();
        EXPECT_FALSE(tab.ready());
        if (c.refused_here) {
            EXPECT_EQ(end, "The host '127.0.0.1' cannot be reached through the proxy command: its host or user name "
                           "holds characters other than letters, digits and . - _ : %.");
        }
        // The marker is checked after every case, including those refused by libssh.
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

}  // namespace
}  // namespace tarnwick::ssh
