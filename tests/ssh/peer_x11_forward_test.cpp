// X11 forwarding against sshd with Xvfb as the local X server (its SECURITY extension serves
// untrusted cookies) and xdpyinfo run on the server side.
#include "forward_peer_support.hpp"

#include "base/process.hpp"
#include "base/text.hpp"
#include "support/scoped_env.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <sys/un.h>

namespace tarnwick::ssh {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::SshdServer;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// Xvfb on a free display, with a cookie in its own authority file unless `open_access`.
struct Xvfb {
    TempDir dir;
    BackgroundProcess process;
    int display = -1;
    std::string authority = (dir / "Xauthority").string();
    std::string start(bool open_access) {
        if (testing::require_program("Xvfb", "xvfb").empty()) return "Xvfb is not installed (xvfb)";
        // Xvfb picks a free display itself and writes its number on standard output, so tests
        // running side by side never race for one. -noreset: a desktop's X server always has
        // clients; without them Xvfb would reset when xauth disconnects and forget the
        // untrusted cookie it just generated.
        std::vector<std::string> argv{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset"};
        const std::string cookie = base::hex_encode(testing_cookie());
        if (open_access) {
            argv.push_back("-ac");
        } else {
            // The server takes every cookie of the file, whatever display it is written for.
            if (!testing::run_program({"xauth", "-f", authority, "add", ":65000", ".", cookie}))
                return "xauth cannot write the cookie (package xauth)";
            argv.insert(argv.end(), {"-auth", authority});
        }
        if (!process.start(argv, {}, dir / "xvfb.log")) return "Xvfb cannot start";
        const bool started = testing::wait_until([&] {
            std::smatch number;
            const std::string log = testing::read_text(dir / "xvfb.log");
            if (!std::regex_search(log, number, std::regex("(^|\\n)([0-9]+)\\n"))) return false;
            display = std::stoi(number[2].str());
            return true;
        });
        if (!started) return "Xvfb did not start: " + testing::read_text(dir / "xvfb.log");
        if (!open_access &&
            !testing::run_program({"xauth", "-f", authority, "add", fmt::format(":{}", display), ".", cookie}))
            return "xauth cannot write the cookie (package xauth)";
        return "";
    }
    static std::string testing_cookie() { return std::string(16, '\x5a'); }
};

// sshd with X11 forwarding; the server side's xauth writes into the test's folder, not $HOME.
std::vector<std::string> x11_sshd_lines(const SshdServer& server) {
    return {"X11Forwarding yes", "X11UseLocalhost yes",
            set_env_line(server, "XAUTHORITY=" + (server.dir() / "remote_xauth").string())};
}

config::SessionProfile x11_profile(const SshdServer& server, bool trusted, const std::string& command) {
    auto profile = trusted_key_profile(server);
    profile.x11 = true;
    profile.x11_trusted = trusted;
    profile.request_pty = false;
    profile.remote_command = command;
    return profile;
}

constexpr const char* kNoUntrusted =
    "X11 forwarding: xauth could not make an untrusted cookie. Tick \"Trust X11 clients\" to forward X11 anyway.\r\n";

TEST(PeerX11Forward, XdpyinfoUntrustedAndTrusted) {
    if (testing::require_program("xdpyinfo", "x11-utils").empty()) return;
    Xvfb x;
    if (auto why = x.start(false); !why.empty()) FAIL() << why;
    SshdServer server;
    START_SSHD(server, x11_sshd_lines(server));
    TempDir tmp;
    // A wrapper in front of xauth notes the mode and kind of the folder its file is in.
    const auto wrapper = tmp.write("bin/xauth", fmt::format("#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in "
                                                            "*/xauthfile) stat -c '%a %F' \"${{a%/*}}\" >> {} ;; "
                                                            "esac; done\nexec /usr/bin/xauth \"$@\"\n",
                                                            (tmp / "modes").string()));
    fs::permissions(wrapper, fs::perms::owner_all);
    fs::create_directories(tmp / "cookies");
    ScopedEnv display("DISPLAY", fmt::format(":{}", x.display));
    ScopedEnv authority("XAUTHORITY", x.authority);
    ScopedEnv tmpdir("TMPDIR", (tmp / "cookies").string());
    ScopedEnv path("PATH", (tmp / "bin").string() + ":" + std::getenv("PATH"));
    // The SECURITY extension shows an untrusted client fewer extensions than a trusted one.
    std::map<bool, int> extensions;
    for (bool trusted : {false, true}) {
        SshTab tab(x11_profile(server, trusted,
                               "xdpyinfo -display \"$DISPLAY\" | grep -E 'name of display|number of extensions'; "
                               "echo x11-done"));
        EXPECT_EQ(tab.finish(), "Disconnected") << tab.screen();
        EXPECT_NE(tab.screen().find("name of display:"), std::string::npos) << trusted << tab.screen();
        std::smatch count;
        if (std::regex_search(tab.screen(), count, std::regex("number of extensions: +([0-9]+)")))
            extensions[trusted] = std::stoi(count[1].str());
        EXPECT_NE(tab.screen().find("x11-done"), std::string::npos);
        EXPECT_EQ(tab.screen().find("X11 forwarding:"), std::string::npos) << tab.screen();
    }
    ASSERT_EQ(extensions.size(), 2u);
    EXPECT_LT(extensions[false], extensions[true]);
    // Only the untrusted session made a folder: private, a real folder, and gone afterwards.
    EXPECT_EQ(testing::read_text(tmp / "modes"), "700 directory\n700 directory\n");
    EXPECT_TRUE(fs::is_empty(tmp / "cookies"));
}

TEST(PeerX11Forward, NoCookieFolderMeansNoUntrustedX11) {
    Xvfb x;
    if (auto why = x.start(false); !why.empty()) FAIL() << why;
    SshdServer server;
    START_SSHD(server, x11_sshd_lines(server));
    TempDir tmp;
    ScopedEnv display("DISPLAY", fmt::format(":{}", x.display));
    ScopedEnv authority("XAUTHORITY", x.authority);
    ScopedEnv tmpdir("TMPDIR", (tmp / "missing").string());
    SshTab tab(x11_profile(server, false, "echo \"display=$DISPLAY\""));
    EXPECT_EQ(tab.finish(), "Disconnected");
    EXPECT_NE(tab.screen().find(kNoUntrusted), std::string::npos) << tab.screen();
    EXPECT_NE(tab.screen().find("display=\n"), std::string::npos) << tab.screen();
}

TEST(PeerX11Forward, WithoutXauthUntrustedIsOffAndTrustedSendsNoAuthorisation) {
    if (testing::require_program("xdpyinfo", "x11-utils").empty()) return;
    Xvfb x;
    if (auto why = x.start(true); !why.empty()) FAIL() << why;
    SshdServer server;
    START_SSHD(server, x11_sshd_lines(server));
    auto untrusted = x11_profile(server, false, "echo \"display=$DISPLAY\"");
    auto trusted = x11_profile(server, true, "xdpyinfo -display \"$DISPLAY\" | head -2; echo x11-done");
    TempDir empty;
    ScopedEnv display("DISPLAY", fmt::format(":{}", x.display));
    ScopedEnv path("PATH", empty.path().string());
    {
        SshTab tab(untrusted);
        EXPECT_EQ(tab.finish(), "Disconnected");
        EXPECT_NE(tab.screen().find(kNoUntrusted), std::string::npos) << tab.screen();
        EXPECT_NE(tab.screen().find("display=\n"), std::string::npos) << tab.screen();
    }
    {
        SshTab tab(trusted);
        EXPECT_EQ(tab.finish(), "Disconnected");
        EXPECT_NE(tab.screen().find("name of display:"), std::string::npos) << tab.screen();
    }
}

TEST(PeerX11Forward, RefusedByTheServerTheShellStillRuns) {
    SshdServer server;
    START_SSHD(server, {"X11Forwarding no", set_env_line(server)});
    ScopedEnv display("DISPLAY", ":0");
    SshTab tab(x11_profile(server, true, "echo shell-ran home=$HOME"));
    EXPECT_EQ(tab.finish(), "Disconnected");
    EXPECT_NE(tab.screen().find("X11 forwarding: the server refused it (X11Forwarding no?).\r\n"), std::string::npos)
        << tab.screen();
    EXPECT_NE(tab.screen().find("shell-ran home=" + server.dir().path().string()), std::string::npos) << tab.screen();
}

// A stand-in X server on a Unix socket records what reaches it: the real Xvfb cannot tell
// "nothing arrived" from "refused".
struct RecordingXServer {
    TempDir dir;
    std::string path = (dir / "X").string() + ":0";
    int listener = -1;
    std::vector<std::string> connections;
    std::thread thread;
    std::atomic<bool> stop{false};
    bool start() {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, path.size());
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 8) != 0)
            return false;
        thread = std::thread([this] {
            while (!stop) {
                pollfd wait{listener, POLLIN, 0};
                if (poll(&wait, 1, 50) <= 0) continue;
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) continue;
                // Everything the connection sends until it closes (the client gives up at once).
                connections.push_back(read_until_closed(fd, 20s).bytes);
                close(fd);
            }
        });
        return true;
    }
    ~RecordingXServer() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

TEST(PeerX11Forward, ClientWithoutTheFakeCookieReachesNothing) {
    if (testing::require_program("xdpyinfo", "x11-utils").empty()) return;
    SshdServer server;
    START_SSHD(server, x11_sshd_lines(server));
    RecordingXServer x;
    ASSERT_TRUE(x.start());
    TempDir home;
    // Trusted, and xauth knows no cookie for this display: the server gets no authorisation.
    ScopedEnv display("DISPLAY", x.path);
    ScopedEnv authority("XAUTHORITY", (home / "none").string());
    SshTab tab(x11_profile(server, true,
                           "XAUTHORITY=/dev/null xdpyinfo -display \"$DISPLAY\" >/dev/null 2>&1; echo refused=$?; "
                           "timeout 3 xdpyinfo -display \"$DISPLAY\" >/dev/null 2>&1; echo passed"));
    EXPECT_EQ(tab.finish(), "Disconnected");
    EXPECT_NE(tab.screen().find("refused=1"), std::string::npos) << tab.screen();
    EXPECT_NE(tab.screen().find("passed"), std::string::npos) << tab.screen();
    x.stop = true;
    x.thread.join();
    // The refused client's connection carried nothing; the one with the fake cookie arrived
    // with an empty authorisation in its own byte order.
    ASSERT_EQ(x.connections.size(), 2u);
    EXPECT_EQ(x.connections[0], "");
    ASSERT_GE(x.connections[1].size(), 12u);
    EXPECT_EQ(x.connections[1].substr(6, 4), std::string(4, '\0'));
}

}  // namespace
}  // namespace tarnwick::ssh
