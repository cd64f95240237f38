// L, R and D forwards of a built-in session against OpenSSH's sshd, with curl, a python3 HTTP
// server, a socat echo and small socket clients.
#include "forward_peer_support.hpp"

#include "base/process.hpp"
#include "ssh/port_forward.hpp"
#include "ssh/socks.hpp"

#include <fmt/format.h>

#include <regex>

namespace tarnwick::ssh {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::BackgroundProcess;
using testing::SshdServer;
using testing::TempDir;

// A python3 HTTP server on a free port serving a folder with one known file.
struct HttpTarget {
    TempDir dir;
    BackgroundProcess process;
    int port = testing::free_loopback_port();
    std::string body = pattern_bytes(200000);
    bool start() {
        dir.write("site/file.bin", body);
        return process.start({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                              "--directory", (dir / "site").string()}) &&
               testing::wait_until([&] { return testing::port_accepts(port); });
    }
};

// socat passing each connection through `cat`. After the client's end of file socat ends the
// connection once nothing moves for its close wait, 0.5 s unless told otherwise, and drops what
// `cat` has not yet echoed: a slow reader on a busy machine stalls that long. With a long wait socat
// ends when `cat` does, after its last byte.
struct EchoTarget {
    BackgroundProcess process;
    int port = testing::free_loopback_port();
    bool start() {
        return process.start({"socat", "-t", "60", fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", port), "EXEC:cat"}) &&
               testing::wait_until([&] { return testing::port_accepts(port); });
    }
};

std::optional<std::string> curl(const std::vector<std::string>& options, const std::string& url) {
    std::vector<std::string> argv{"curl", "-sS", "--fail", "--max-time", "30"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    return testing::run_program(argv);
}

TEST(PeerForward, LocalRemoteAndDynamicCarryHttp) {
    if (testing::require_program("curl", "curl").empty()) return;
    SshdServer server;
    START_SSHD(server);
    HttpTarget http;
    ASSERT_TRUE(http.start());
    const int local = testing::free_loopback_port(), remote = testing::free_loopback_port(),
              dynamic = testing::free_loopback_port();
    auto profile = forwarding_profile(server, fmt::format("L|{0}:127.0.0.1:{1}\nR|{2}:127.0.0.1:{1}\n"
                                                          "  R|0:localhost:{1}  \nD|{3}\n",
                                                          local, http.port, remote, dynamic));
    SshTab tab(profile);
    ASSERT_TRUE(tab.wait_for(kForwardingOnly)) << tab.screen();
    const std::string path = "/file.bin";
    EXPECT_EQ(curl({}, fmt::format("http://127.0.0.1:{}{}", local, path)), http.body) << "L";
    EXPECT_EQ(curl({}, fmt::format("http://127.0.0.1:{}{}", remote, path)), http.body) << "R";
    // The port sshd picked for R|0 shows in its log.
    ASSERT_TRUE(server.wait_for_log("Allocated listen port"));
    std::smatch match;
    const std::string log = server.log();
    ASSERT_TRUE(std::regex_search(log, match, std::regex("Allocated listen port ([0-9]+)")));
    EXPECT_EQ(curl({}, fmt::format("http://127.0.0.1:{}{}", match[1].str(), path)), http.body) << "R|0";
    for (const char* socks : {"--socks5-hostname", "--socks5", "--socks4", "--socks4a"})
        EXPECT_EQ(curl({socks, fmt::format("127.0.0.1:{}", dynamic)},
                       fmt::format("http://localhost:{}{}", http.port, path)),
                  http.body)
            << socks;
    // Nothing of it reached the terminal.
    EXPECT_EQ(tab.screen().find("Forward "), std::string::npos) << tab.screen();
    connection::close_connection(tab.handle());
    EXPECT_EQ(tab.finish(), "Disconnected");
}

TEST(PeerForward, SetUpProblemsAreLinesInTheTerminal) {
    SshdServer server;
    START_SSHD(server, {"AllowTcpForwarding local"});
    const int taken = testing::free_loopback_port();
    auto holder = listen_tcp("127.0.0.1", static_cast<std::uint16_t>(taken));
    ASSERT_TRUE(holder);
    const std::string lines = fmt::format("L|80a:10.0.0.5:80\nL|{0}:127.0.0.1:22\nD|{0}\nR|9:localhost:22\n"
                                          "R|80a:10.0.0.5:80\nD|x\nX|1:2:3\n",
                                          taken);
    SshTab tab(forwarding_profile(server, lines));
    ASSERT_TRUE(tab.wait_for(kForwardingOnly)) << tab.screen();
    const std::string in_use = connection::system_error_text(EADDRINUSE);
    const std::string expected = fmt::format(
        "Forward L|80a:10.0.0.5:80: bad port\r\nForward L|{0}:127.0.0.1:22: {1}\r\nForward D|{0}: {1}\r\n"
        "Forward R|9:localhost:22: the server refused (",
        taken, in_use);
    EXPECT_NE(tab.screen().find(expected), std::string::npos) << tab.screen();
    // The refused R line is the last forward line: R|80a, D|x and X| say nothing.
    const std::size_t refused = tab.screen().find("the server refused");
    EXPECT_EQ(tab.screen().find("Forward ", refused), std::string::npos) << tab.screen();
    connection::close_connection(tab.handle());
    EXPECT_EQ(tab.finish(), "Disconnected");
}

// sshd, a socat echo, and a session forwarding a local port to the echo.
class PeerEchoForward : public ::testing::Test {
protected:
    void SetUp() override {
        START_SSHD(server);
        ASSERT_TRUE(echo.start());
        tab.emplace(forwarding_profile(server, fmt::format("L|{}:127.0.0.1:{}", local, echo.port)));
        ASSERT_TRUE(tab->wait_for(kForwardingOnly)) << tab->screen();
    }
    SshdServer server;
    EchoTarget echo;
    const int local = testing::free_loopback_port();
    std::optional<SshTab> tab;
};

TEST_F(PeerEchoForward, ClientThatShutsItsSideFirstGetsTheWholeAnswer) {
    const std::string sent = pattern_bytes(300000);
    int fd = connect_loopback(local);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_all(fd, sent));
    shutdown(fd, SHUT_WR);
    auto got = read_until_closed(fd, 30s);
    close(fd);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes.size(), sent.size());
    EXPECT_TRUE(got.bytes == sent);
}

// Closed while a forward through two jump hosts carries data both ways, with every window full
// and bytes waiting in each hop's pump: the session still ends at once, every hop's thread is
// joined before Disconnected, and the client is closed rather than left hanging.
TEST(PeerForward, ClosedWhileBusyThroughTwoJumpHosts) {
    SshdServer server;
    START_SSHD(server);
    EchoTarget echo;
    ASSERT_TRUE(echo.start());
    const int local = testing::free_loopback_port();
    auto profile = forwarding_profile(server, fmt::format("L|{}:127.0.0.1:{}", local, echo.port));
    profile.proxy_jump = two_jump_hosts(server);
    for (int round = 0; round < 3; ++round) {
        SshTab tab(profile);
        ASSERT_TRUE(tab.wait_for(kForwardingOnly)) << tab.screen();
        ASSERT_EQ(threads_named("ssh-jump"), 2);
        int fd = connect_loopback(local);
        ASSERT_GE(fd, 0);
        std::thread writer([fd] { write_all(fd, pattern_bytes(64u << 20)); });
        // Read a little, slowly, then not at all: the echo's answer backs up through every hop.
        auto got = read_until_closed(fd, 60s, 1u << 20, 4096, 200us);
        EXPECT_GE(got.bytes.size(), 1u << 20);
        connection::close_connection(tab.handle());
        EXPECT_EQ(tab.finish(), "Disconnected");
        EXPECT_EQ(threads_named("ssh-jump"), 0);
        // The forward's end closes the client: the writer stops and the reader sees the end.
        writer.join();
        EXPECT_TRUE(read_until_closed(fd, 60s).closed);
        close(fd);
    }
}

// A slow reader holds a full `to_socket` when the server's end of file comes: all of it must
// still arrive.
TEST(PeerForward, SlowReaderGetsAll64MiB) {
    SshdServer server;
    START_SSHD(server);
    TempDir dir;
    const std::string body = pattern_bytes(64u << 20);
    const auto file = dir.write("big.bin", body);
    BackgroundProcess source;
    const int port = testing::free_loopback_port();
    ASSERT_TRUE(source.start({"socat", fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", port),
                              "OPEN:" + file.string() + ",rdonly"}));
    ASSERT_TRUE(testing::wait_until([&] { return testing::port_accepts(port); }));
    const int local = testing::free_loopback_port();
    SshTab tab(forwarding_profile(server, fmt::format("L|{}:127.0.0.1:{}", local, port)));
    ASSERT_TRUE(tab.wait_for(kForwardingOnly)) << tab.screen();
    int fd = connect_loopback(local);
    ASSERT_GE(fd, 0);
    auto got = read_until_closed(fd, 240s, SIZE_MAX, 16384, 300us);
    close(fd);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes.size(), body.size());
    EXPECT_TRUE(sha256(got.bytes) == sha256(body));
}

// An upload whose answer flows back fills both windows; written a window at a time it never
// stops the loop.
TEST_F(PeerEchoForward, BulkIntoEchoReadSlowlyNeitherHangsNorLoses) {
    const std::string sent = pattern_bytes(16u << 20);
    int fd = connect_loopback(local);
    ASSERT_GE(fd, 0);
    std::thread writer([&] {
        write_all(fd, sent);
        shutdown(fd, SHUT_WR);
    });
    auto got = read_until_closed(fd, 120s, sent.size(), 4096, 500us);
    shutdown(fd, SHUT_RDWR);
    writer.join();
    close(fd);
    EXPECT_EQ(got.bytes.size(), sent.size());
    EXPECT_TRUE(sha256(got.bytes) == sha256(sent));
    // The session still answers: another connection goes through.
    int again = connect_loopback(local);
    ASSERT_GE(again, 0);
    ASSERT_TRUE(write_all(again, "ping"));
    shutdown(again, SHUT_WR);
    EXPECT_EQ(read_until_closed(again, 20s).bytes, "ping");
    close(again);
}

TEST(PeerSocks, RawClients) {
    SshdServer server;
    START_SSHD(server);
    EchoTarget echo;
    ASSERT_TRUE(echo.start());
    const int dynamic = testing::free_loopback_port();
    SshTab tab(forwarding_profile(server, fmt::format("D|{}", dynamic)));
    ASSERT_TRUE(tab.wait_for(kForwardingOnly)) << tab.screen();
    const std::string port = {static_cast<char>(echo.port >> 8), static_cast<char>(echo.port & 0xff)};
    struct Case {
        std::string name, request, answer;
        bool carries;  // the connection then reaches the echo
    };
    const Case cases[] = {
        {"bind", "\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01"s + port, "\x05\x00"s, false},
        {"udp associate", "\x05\x01\x00\x05\x03\x00\x01\x7f\x00\x00\x01"s + port, "\x05\x00"s, false},
        {"user/password only", "\x05\x01\x02\x05\x01\x00\x01\x7f\x00\x00\x01"s + port,
         "\x05\x00"s + socks_reply(true, true), true},
        {"socks4 user id of 300", "\x04\x01"s + port + "\x7f\x00\x00\x01"s + std::string(300, 'u') + "\0"s, "",
         false},
        {"socks4a", "\x04\x01"s + port + "\x00\x00\x00\x01u\0localhost\0"s, socks_reply(false, true), true},
        {"unreachable", "\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x01"s, "\x05\x00"s + socks_reply(true, false),
         false},
    };
    for (const auto& c : cases) {
        int fd = connect_loopback(dynamic);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, c.request));
        auto answer = read_until_closed(fd, 20s, c.answer.size());
        EXPECT_EQ(answer.bytes, c.answer) << c.name;
        if (c.carries) {
            ASSERT_TRUE(write_all(fd, "echoed"));
            EXPECT_EQ(read_until_closed(fd, 20s, 6).bytes, "echoed") << c.name;
        } else {
            EXPECT_TRUE(read_until_closed(fd, 20s).closed) << c.name;  // closed without more
        }
        close(fd);
    }
}

TEST(PeerSocks, SilentClientsAreDroppedAndABurstIsCapped) {
    SshdServer server;
    START_SSHD(server);
    const int dynamic = testing::free_loopback_port();
    SshTab tab(forwarding_profile(server, fmt::format("D|{}", dynamic)));
    ASSERT_TRUE(tab.wait_for(kForwardingOnly)) << tab.screen();
    std::vector<int> silent;
    for (int i = 0; i < kSocksHandshakeCap; ++i) silent.push_back(connect_loopback(dynamic));
    int late = connect_loopback(dynamic);
    ASSERT_GE(late, 0);
    // Closed at once, while every silent client still holds its handshake open.
    EXPECT_TRUE(read_until_closed(late, 5s).closed);
    close(late);
    for (int fd : silent) {
        char byte;
        EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
    // After ten silent seconds each is dropped without a reply.
    for (int fd : silent) {
        auto got = read_until_closed(fd, 20s);
        EXPECT_TRUE(got.closed);
        EXPECT_EQ(got.bytes, "");
        close(fd);
    }
}

}  // namespace
}  // namespace tarnwick::ssh
