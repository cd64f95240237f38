#include "libssh_servers.hpp"
#include "peer_harness.hpp"
#include "ssh/session_io.hpp"

namespace tarnwick::ssh {
namespace {

// A session to one of the libssh test servers, trusting its throwaway key on first sight.
config::SessionProfile server_profile(const testing::LibsshServer& server, const testing::TempDir& dir) {
    auto profile = config::default_profile();
    profile.hostname = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(server.port());
    profile.username = "someone";
    profile.known_hosts_file = (dir / "known_hosts").string();
    profile.ssh_ignore_config = true;
    profile.keepalive_seconds = 0;
    profile.ssh_options = "StrictHostKeyChecking accept-new";
    return profile;
}

TEST(ServerText, KeepsPlainTextTabAndLineFeedOnly) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text and UTF-8", "Pass\tcode für döner:\n", "Pass\tcode für döner:\n"},
        {"CSI with parameters", "\x1b[1;31mred\x1b[0m", "red"},
        {"OSC title ended by BEL", "\x1b]0;title\x07" "after", "after"},
        {"OSC ended by ST", "\x1b]2;t\x1b\\after", "after"},
        {"DCS string", "a\x1bP1$r\x1b\\b", "ab"},
        {"two-byte escape and charset designation", "\x1b" "c\x1b(0x", "x"},
        {"C0 controls, DEL and CR", "a\rb\x08\x18\x7f\x05" "c", "abc"},
        {"C1 controls as UTF-8", "a\xc2\x9b" "31mb", "a31mb"},
        {"invalid bytes", "a\x9b" "b", "a\xef\xbf\xbd" "b"},
        {"escape at the end", "a\x1b", "a"},
        {"unfinished CSI", "a\x1b[12", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable_server_text(c.in), c.out) << c.name;
}

// A server whose keyboard-interactive texts carry escape sequences, control characters and a
// Zmodem start, and which then sends rounds that ask nothing: the terminal gets plain text, and
// the login ends after ten empty rounds in a row.
TEST(PeerSshKeyboardInteractive, HostileTextsAndEmptyRounds) {
    testing::KbdintServer server;
    ASSERT_NE(server.port(), 0) << "libssh server: " << server.error();
    testing::TempDir dir;
    auto profile = server_profile(server, dir);
    profile.auth_order = "keyboard-interactive";
    SshTab tab(profile);
    ASSERT_TRUE(tab.wait_for("Code: ")) << tab.screen();
    tab.type("123456\r");
    EXPECT_EQ(tab.finish(), "Permission denied (keyboard-interactive).");
    // The server counts a round just after sending it, so the client may have given up first.
    testing::wait_until([&] { return server.empty_rounds() >= 10; });
    EXPECT_EQ(server.empty_rounds(), 10);

    const std::string& screen = tab.screen();
    EXPECT_NE(screen.find("Bank login\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("31mFake\r\nlocal$ rz**B00000000000000"), std::string::npos) << screen;
    for (char control : std::string("\x1b\x07\x18\x11\x08", 5))
        EXPECT_EQ(screen.find(control), std::string::npos) << "control " << int(control) << " in " << screen;
    EXPECT_EQ(screen.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(screen.find("Owned title"), std::string::npos);
}

// A server that never reads while the terminal keeps answering: once a megabyte of answers
// waits behind the closed window, the session ends with a clear status instead of growing.
TEST(PeerSshUnreadAnswers, SessionEndsAtTheBound) {
    testing::DeafShellServer server;
    ASSERT_NE(server.port(), 0) << "libssh server: " << server.error();
    testing::TempDir dir;
    auto profile = server_profile(server, dir);
    SshTab tab(profile);
    ASSERT_TRUE(testing::wait_until([&] {
        tab.pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        return tab.ready() || tab.ended();
    }, std::chrono::seconds(20)));
    ASSERT_TRUE(tab.ready()) << tab.screen();
    ASSERT_TRUE(tab.handle().queue);
    const std::string answer = "\x1b[?62;1;6;22c";
    std::string block;
    while (block.size() < 64 * 1024) block += answer;
    // More than the server's window and the bound together.
    for (int i = 0; i < 64 && !tab.ended(); ++i) {
        connection::write_connection_answer(tab.handle(), connection::Bytes(block.begin(), block.end()));
        tab.pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }
    EXPECT_EQ(tab.finish(), "The server reads nothing of what is sent to it.");
}

}  // namespace
}  // namespace tarnwick::ssh
