// Tabs on real connections: socat on loopback as echo server, prompt server and the host side
// of lrzsz transfers.
#include "tab/tab.hpp"
#include "tab/tab_transfers.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::tab {
namespace {

using tarnwick::testing::BackgroundProcess;
using tarnwick::testing::read_text;
using tarnwick::testing::TempDir;
using tarnwick::testing::wait_until;

struct Peer {
    TempDir dir;
    BackgroundProcess server;
    int port = tarnwick::testing::free_loopback_port();

    // Serves each connection with `address` (socat's second address).
    bool serve(const std::string& address) {
        if (tarnwick::testing::require_program("socat", "socat").empty()) return false;
        std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
        if (!server.start({"socat", listen, address})) return false;
        return wait_until([&] { return tarnwick::testing::port_accepts(port); });
    }
    // Serves with a bash script run in the temporary folder.
    bool serve_script(const std::string& body) {
        auto script = dir.write("server.sh", "#!/bin/bash\ncd " + dir.path().string() + "\n" + body);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return serve("EXEC:" + script.string());
    }
    config::SessionProfile profile() const {
        auto p = config::default_profile();
        p.protocol = config::Protocol::Raw;
        p.name = "peer";
        p.hostname = "127.0.0.1";
        p.port = static_cast<uint16_t>(port);
        p.download_dir = (dir.path() / "down").string();
        return p;
    }
    std::unique_ptr<Tab> open(const config::SessionProfile& p) {
        auto tab = create_tab(p, "", "", 80, 24);
        EXPECT_TRUE(tab) << (tab ? "" : tab.error());
        return tab ? std::move(*tab) : nullptr;
    }
};

bool poll_until(Tab& tab, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_until([&] {
        poll_tab(tab);
        return condition();
    }, timeout);
}

std::string stream_of(const Tab& tab) { return read_output_stream(tab.output_stream, 0).text; }

TEST(PeerTabTest, EchoReachesScreenStreamAndLog) {
    Peer peer;
    if (!peer.serve("PIPE")) return;
    auto p = peer.profile();
    p.log_on_connect = true;
    p.log_path = (peer.dir.path() / "echo.log").string();
    auto tab = peer.open(p);
    ASSERT_TRUE(poll_until(*tab, [&] { return tab->connection_state == ConnectionState::Connected; }));
    send_input_text(*tab, "hello\n");
    ASSERT_TRUE(poll_until(*tab, [&] { return stream_of(*tab) == "hello\n"; })) << stream_of(*tab);
    auto rows = vt100::visible_row_texts(tab->emulator->screen, 0, 5);
    EXPECT_EQ(rows.next().value_or(""), "hello");
    EXPECT_EQ(read_text(p.log_path), "hello\n");
    // Paste with ESC removed inside bracketed markers, echoed back whole.
    send_input_text(*tab, "\x1b[?2004h");
    ASSERT_TRUE(poll_until(*tab, [&] { return tab->emulator->screen.has_mode(vt100::bracketed_paste); }));
    paste_text(*tab, "a\x1b" "b\n");
    ASSERT_TRUE(poll_until(*tab, [&] { return stream_of(*tab).ends_with("\x1b[200~ab\r\x1b[201~"); }));
    disconnect_tab(*tab);
    EXPECT_EQ(tab->status_text, "Disconnected");
}

TEST(PeerTabTest, LogonPairsAgainstReadBasedLogin) {
    Peer peer;
    if (!peer.serve_script("printf 'login: '\nIFS= read -r -d $'\\r' u\nprintf 'Password: '\n"
                           "IFS= read -r -d $'\\r' pw\nprintf 'user=%s pass=%s\\r\\n$ ' \"$u\" \"$pw\"\nsleep 30\n"))
        return;
    auto p = peer.profile();
    p.expect_send = "login: \tguest\nPassword: \ts3cret";
    p.local_echo = true;
    p.log_on_connect = true;
    p.log_path = (peer.dir.path() / "logon.log").string();
    auto tab = peer.open(p);
    ASSERT_TRUE(poll_until(*tab, [&] { return stream_of(*tab).ends_with("$ "); })) << stream_of(*tab);
    // The echo of the password is left out everywhere the host's own text goes.
    EXPECT_EQ(stream_of(*tab), "login: guest\r\nPassword: user=guest pass=s3cret\r\n$ ");
    EXPECT_EQ(read_text(p.log_path), "login: guest\nPassword: user=guest pass=s3cret\n$ ");
}

TEST(PeerTabTest, DisconnectDuringPreConnectDropsTheLateConnection) {
    Peer peer;
    auto fifo = peer.dir.path() / "gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto marker = peer.dir.path() / "eof";
    if (!peer.serve_script("cat > /dev/null\necho eof > " + marker.string() + "\n")) return;
    auto p = peer.profile();
    p.pre_connect = "cat " + fifo.string();
    auto tab = peer.open(p);
    disconnect_tab(*tab);
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }));
    poll_tab(*tab);
    EXPECT_EQ(tab->connection_state, ConnectionState::Disconnected);
    EXPECT_FALSE(tab->connection);
}

TEST(PeerTabTest, SzStartsDownloadAndPromptFollows) {
    Peer peer;
    if (tarnwick::testing::require_program("sz", "lrzsz").empty()) return;
    std::string payload(200'000, 'z');
    for (size_t i = 0; i < payload.size(); i += 97) payload[i] = static_cast<char>(i);
    peer.dir.write("host/file.bin", payload);
    if (!peer.serve_script("cd host\nsz -q file.bin\nprintf 'PROMPT$ '\nsleep 30\n")) return;
    auto tab = peer.open(peer.profile());
    ASSERT_TRUE(poll_until(*tab, [&] { return stream_of(*tab).ends_with("PROMPT$ "); })) << tab->status_text;
    EXPECT_FALSE(tab->zmodem);
    EXPECT_EQ(read_text(peer.dir.path() / "down/file.bin"), payload);
}

TEST(PeerTabTest, RzAfterQueuedUpload) {
    for (bool disable : {false, true}) {
        Peer peer;
        if (tarnwick::testing::require_program("rz", "lrzsz").empty()) return;
        auto file = peer.dir.write("up/sent.txt", std::string(50'000, 'u'));
        std::filesystem::create_directories(peer.dir.path() / "host");
        if (!peer.serve_script("read -r go\ncd host\nrz -q\nprintf 'DONE$ '\nsleep 30\n")) return;
        auto p = peer.profile();
        p.disable_zmodem = disable;
        auto tab = peer.open(p);
        ASSERT_TRUE(poll_until(*tab, [&] { return tab->connection_state == ConnectionState::Connected; }));
        start_file_transfer(*tab, transfer::TransferKind::ZmodemUpload, {file.string()});
        EXPECT_EQ(tab->pending_upload_files.size(), 1u);
        send_input_text(*tab, "\n");
        ASSERT_TRUE(poll_until(*tab, [&] { return stream_of(*tab).ends_with("DONE$ "); }))
            << "disable_zmodem=" << disable << " " << tab->status_text;
        EXPECT_EQ(read_text(peer.dir.path() / "host/sent.txt"), std::string(50'000, 'u'));
    }
}

TEST(PeerTabTest, HostKilledMidDownloadLeavesNoTransfer) {
    Peer peer;
    if (tarnwick::testing::require_program("sz", "lrzsz").empty()) return;
    peer.dir.write("host/big.bin", std::string(64u << 20, 'b'));
    if (!peer.serve_script("cd host\nexec sz -q big.bin\n")) return;
    auto tab = peer.open(peer.profile());
    ASSERT_TRUE(poll_until(*tab, [&] { return tab->status_text.starts_with("Zmodem: big.bin"); }))
        << tab->status_text;
    peer.server.stop();
    ASSERT_TRUE(poll_until(*tab, [&] { return tab->connection_state == ConnectionState::Disconnected; }));
    EXPECT_FALSE(tab->zmodem);
    for (const auto& entry : std::filesystem::directory_iterator(peer.dir.path() / "down"))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST(PeerTabTest, LocalShellEchoAndExitStatus) {
    if (tarnwick::testing::require_program("bash", "bash").empty()) return;
    auto p = config::default_profile();
    p.protocol = config::Protocol::LocalShell;
    p.name = "shell";
    p.shell = "/bin/bash";
    p.shell_args = "--norc --noprofile -i";
    auto made = create_tab(p, "", "", 80, 24);
    ASSERT_TRUE(made) << made.error();
    auto& tab = **made;
    ASSERT_TRUE(poll_until(tab, [&] { return tab.connection_state == ConnectionState::Connected; }));
    send_input_text(tab, "echo mark$((6*7))\r");
    ASSERT_TRUE(poll_until(tab, [&] { return stream_of(tab).find("mark42") != std::string::npos; }));
    send_input_text(tab, "exit 3\r");
    ASSERT_TRUE(poll_until(tab, [&] { return tab.connection_state == ConnectionState::Disconnected; }));
    EXPECT_EQ(tab.status_text, "Disconnected (exit status 3)");
}

}  // namespace
}  // namespace tarnwick::tab
