// Tabs on real connections: socat on loopback as echo server, prompt server and the host side
// of lrzsz transfers.
#include "tab/received_data.hpp"
#include "tab/tab.hpp"
#include "tab/tab_transfers.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::tab {
namespace {

using tarnwick::testing::BackgroundProcess;
using tarnwick::testing::read_text;
using tarnwick::testing::TempDir;
using tarnwick::testing::wait_until;

// One loopback server per test, with a temporary folder for scripts, downloads and logs. The port
// is chosen when the Peer is built and is shared by the server and the profile.
struct Peer {
    TempDir dir;
    BackgroundProcess server;
    int port = tarnwick::testing::free_loopback_port();

    // Serves each connection with `address` (socat's second address). False, with a failure
    // that says why, when socat is missing or does not listen.
    bool serve(const std::string& address) {
        // require_program gives an empty result when the program is missing; the caller then
        // returns, so the test ends early.
        if (tarnwick::testing::require_program("socat", "socat").empty()) return false;
        // fork makes socat serve each accepted connection in its own child, and reuseaddr lets it
        // bind the port again straight away.
        std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
        if (!server.start({"socat", listen, address})) {
            ADD_FAILURE() << "socat cannot be started";
            return false;
        }
        // Waits until a connection is actually accepted, so the tab's first attempt is not
        // refused.
        if (!wait_until([&] { return tarnwick::testing::port_accepts(port); })) {
            ADD_FAILURE() << "socat does not listen on 127.0.0.1:" << port;
            return false;
        }
        return true;
    }
    // Serves with a bash script run in the temporary folder.
    // `exec_options`: more of socat's EXEC options, such as a pseudo-terminal for the script.
    bool serve_script(const std::string& body, const std::string& exec_options = "") {
        // The script first changes into the temporary folder, so relative paths in each body
        // resolve there.
        auto script = dir.write("server.sh", "#!/bin/bash\ncd " + dir.path().string() + "\n" + body);
        // Without execute permission socat could not run the script.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return serve("EXEC:" + script.string() + exec_options);
    }
    config::SessionProfile profile() const {
        auto p = config::default_profile();
        p.protocol = config::Protocol::Raw;
        p.name = "peer";
        p.hostname = "127.0.0.1";
        p.port = static_cast<uint16_t>(port);
        // Downloads land in down below the temporary folder, where the tests read them back.
        p.download_dir = (dir.path() / "down").string();
        return p;
    }
    std::unique_ptr<Tab> open(const config::SessionProfile& p) {
        auto tab = create_tab(p, "", "", 80, 24);
        EXPECT_TRUE(tab) << (tab ? "" : tab.error());
        return tab ? std::move(*tab) : nullptr;
    }
};

// Each check polls the tab first, so events are handled between checks; the default timeout is 20
// s.
bool poll_until(Tab& tab, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_until([&] {
        poll_tab(tab);
        return condition();
    }, timeout);
}

std::string stream_of(const Tab& tab) { return read_output_stream(tab.output_stream, 0).text; }

// Polls as the application's background thread does: again at the tab's next deadline, or
// after a short wait for data.
bool run_until(Tab& tab, const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        poll_tab(tab);
        if (condition()) return true;
        // Sleeps at most 2 ms, or less when the tab's next deadline comes sooner, so timed work
        // such as paste lines and idle text runs on time.
        auto wait = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        if (auto due = next_tab_deadline(tab)) wait = std::min(wait, *due);
        std::this_thread::sleep_until(wait);
    }
    return false;
}

// Deterministic bytes from the index and seed, covering every byte value; the i >> 9 term changes
// the pattern every 512 bytes. With size 0 the result is empty.
std::string binary_payload(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    if (!bytes.empty()) bytes.back() = 'e';  // Xmodem pads with SUB: the source must not end in one
    return bytes;
}

// socat's PIPE sends every byte back, so what the tab sends returns as host output to the screen,
// the output stream and the session log.
TEST(PeerTabTest, EchoReachesScreenStreamAndLog) {
    Peer peer;
    if (!peer.serve("PIPE")) return;
    auto p = peer.profile();
    p.log_on_connect = true;
    p.log_path = (peer.dir.path() / "echo.log").string();
    auto tab = peer.open(p);
    ASSERT_TRUE(poll_until(*tab, [&] { return tab->connection_state == ConnectionState::Connected; }));
    // The text is sent as given: the echoed stream keeps the LF.
    send_input_text(*tab, "hello\n");
    ASSERT_TRUE(poll_until(*tab, [&] { return stream_of(*tab) == "hello\n"; })) << stream_of(*tab);
    auto rows = vt100::visible_row_texts(tab->emulator->screen, 0, 5);
    EXPECT_EQ(rows.next().value_or(""), "hello");
    flush_session_log(*tab->session_log);
    EXPECT_EQ(read_text(p.log_path), "hello\n");
    // Paste with ESC removed inside bracketed markers, echoed back whole.
    send_input_text(*tab, "\x1b[?2004h");
    ASSERT_TRUE(poll_until(*tab, [&] { return tab->emulator->screen.has_mode(vt100::bracketed_paste); }));
    paste_text(*tab, "a\x1b" "b\n");
    ASSERT_TRUE(poll_until(*tab, [&] { return stream_of(*tab).ends_with("\x1b[200~ab\r\x1b[201~"); }));
    disconnect_tab(*tab);
    // A user disconnect sets exactly "Disconnected", with no reason appended.
    EXPECT_EQ(tab->status_text, "Disconnected");
}

// The script reads each answer up to a CR. expect_send holds prompt and reply pairs split by a
// tab, one pair per line. With local echo on, the stream shows the user name followed by CR LF. In
// the log, line ends are a bare LF.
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
    flush_session_log(*tab->session_log);
    EXPECT_EQ(read_text(p.log_path), "login: guest\nPassword: user=guest pass=s3cret\n$ ");
}

// pre_connect blocks on reading the FIFO, and the user disconnects before it returns. Opening the
// FIFO for writing and closing it lets that command finish. The marker is written only once the
// server's cat reaches end of input, so waiting for it gives the late connection time to be opened
// and closed. After that the tab must still be disconnected and hold no connection.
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
    // Every 97th byte is set from its position, so the payload is not one repeated byte.
    std::string payload(200'000, 'z');
    for (size_t i = 0; i < payload.size(); i += 97) payload[i] = static_cast<char>(i);
    peer.dir.write("host/file.bin", payload);
    if (!peer.serve_script("cd host\nsz -q file.bin\nprintf 'PROMPT$ '\nsleep 30\n")) return;
    auto tab = peer.open(peer.profile());
    ASSERT_TRUE(poll_until(*tab, [&] { return stream_of(*tab).ends_with("PROMPT$ "); })) << tab->status_text;
    // The download is found in the host's output without start_file_transfer, and it is finished
    // by the time the prompt shows.
    EXPECT_FALSE(tab->zmodem);
    EXPECT_EQ(read_text(peer.dir.path() / "down/file.bin"), payload);
}

TEST(PeerTabTest, RzAfterQueuedUpload) {
    // The upload is queued before the host runs rz, because the script waits for a line first. It
    // must complete both with and without disable_zmodem.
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
        // One file waits in the queue until the host's receiver starts.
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
    // 64 MiB keeps the transfer running long enough to stop the server partway through.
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
    // The shell computes 42 itself, so "mark42" can come only from its output and not from the
    // echoed command line.
    send_input_text(tab, "echo mark$((6*7))\r");
    ASSERT_TRUE(poll_until(tab, [&] { return stream_of(tab).find("mark42") != std::string::npos; }));
    send_input_text(tab, "exit 3\r");
    ASSERT_TRUE(poll_until(tab, [&] { return tab.connection_state == ConnectionState::Disconnected; }));
    EXPECT_EQ(tab.status_text, "Disconnected (exit status 3)");
}

// Each protocol through a tab against the real programs, the host side in a pseudo-terminal
// as on a login: the tab starts the transfer (or finds the Kermit sender itself), then the
// host's prompt follows on the screen.
TEST(PeerTabTest, TransfersThroughATabAgainstLrzszAndKermit) {
    using transfer::TransferKind;
    struct Case {
        const char* name;
        const char* program;
        const char* package;
        std::string host;            // run in the host folder after a line from the tab
        std::optional<TransferKind> kind;  // none: the tab finds the start itself
        std::vector<std::string> tab_files;  // below the test folder
        std::vector<std::string> stored;     // below the test folder: each equals the source
        bool padded = false;                 // Xmodem: the copy may end in SUB padding
    };
    const std::vector<Case> cases = {
        {"ymodem upload to rb", "rb", "lrzsz", "rb -q", TransferKind::YmodemUpload, {"up/a.bin", "up/b.txt"},
         {"host/in/a.bin", "host/in/b.txt"}},
        {"xmodem upload to rx", "rx", "lrzsz", "rx -q -c x.bin", TransferKind::XmodemUpload, {"up/a.bin"},
         {"host/in/x.bin"}, true},
        {"ymodem download from sb", "sb", "lrzsz", "sb -q -k a.bin b.txt", TransferKind::YmodemDownload, {},
         {"down/a.bin", "down/b.txt"}},
        {"xmodem download from sx", "sx", "lrzsz", "sx -q -k a.bin", TransferKind::XmodemDownload, {"down/a.bin"},
         {"down/a.bin"}, true},
        {"kermit download from gkermit", "gkermit", "gkermit", "gkermit -q -i -s a.bin b.txt", std::nullopt, {},
         {"down/a.bin", "down/b.txt"}},
        {"kermit upload to gkermit", "gkermit", "gkermit", "gkermit -q -i -r", TransferKind::KermitUpload,
         {"up/a.bin", "up/b.txt"}, {"host/in/a.bin", "host/in/b.txt"}},
        {"kermit download from c-kermit", "kermit", "ckermit", "kermit -Y -q -i -s a.bin", std::nullopt, {},
         {"down/a.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        // A missing program ends the whole test here, so the later cases are not run either.
        if (tarnwick::testing::require_program(c.program, c.package).empty()) return;
        for (const char* side : {"up", "host"}) {
            // up and host hold the same files, so every stored copy, uploaded or downloaded, is
            // compared with its source in up.
            peer.dir.write(std::string(side) + "/a.bin", binary_payload(300'000, 1));
            peer.dir.write(std::string(side) + "/b.txt", "second file\n");
        }
        std::filesystem::create_directories(peer.dir.path() / "down");
        std::filesystem::create_directories(peer.dir.path() / "host/in");
        // Uploads land in host/in, away from the copies the host sends.
        std::string folder = c.kind && (*c.kind == TransferKind::YmodemUpload || *c.kind == TransferKind::XmodemUpload ||
                                        *c.kind == TransferKind::KermitUpload)
                                 ? "host/in"
                                 : "host";
        if (!peer.serve_script("read -r go\ncd " + folder + "\n" + c.host + "\nprintf 'DONE$ '\nsleep 30\n",
                               ",pty,setsid,ctty,raw,echo=0"))
            return;
        auto p = peer.profile();
        p.modem_packet = 1024;
        auto tab = peer.open(p);
        ASSERT_TRUE(run_until(*tab, [&] { return tab->connection_state == ConnectionState::Connected; }));
        // Releases the script's read, so the host program starts only after the tab is connected.
        send_input_text(*tab, "\n");
        // Without a kind the tab must find the Kermit sender on its own.
        if (c.kind) {
            std::vector<std::string> files;
            for (const auto& f : c.tab_files) files.push_back((peer.dir.path() / f).string());
            start_file_transfer(*tab, *c.kind, files);
            ASSERT_TRUE(tab->transfer);
        }
        // Waits until the transfer has ended and the host's prompt has followed it.
        ASSERT_TRUE(run_until(*tab, [&] { return !tab->transfer && stream_of(*tab).ends_with("DONE$ "); }))
            << tab->status_text << " | " << stream_of(*tab);
        EXPECT_FALSE(tab->status_text.find("fail") != std::string::npos) << tab->status_text;
        for (const auto& stored : c.stored) {
            std::string name = std::filesystem::path(stored).filename().string();
            // rx stores the upload as x.bin, whose source is a.bin.
            std::string source = read_text(peer.dir.path() / "up" / (name == "x.bin" ? "a.bin" : name));
            std::string copy = read_text(peer.dir.path() / stored);
            // Xmodem sends whole blocks, so the copy may be longer. Every byte past the source's
            // length must be SUB (0x1A) before the copy is cut back to the source's length.
            if (c.padded) {
                ASSERT_GE(copy.size(), source.size()) << stored;
                EXPECT_EQ(copy.find_first_not_of('\x1a', source.size()), std::string::npos) << stored;
                copy.resize(source.size());
            }
            EXPECT_TRUE(copy == source) << stored << ": " << copy.size() << " bytes, source " << source.size();
        }
    }
}

// A paste larger than one poll's share reaches a real echo server whole and in order, and the
// anti-idle text follows once the line has been quiet.
TEST(PeerTabTest, LargePasteAndAntiIdleOnAnEchoServer) {
    // The paste is at least five times kPasteBytesPerPoll, so it cannot go out in a single poll.
    // An idle string with idle_seconds of 1 should follow once the line has been quiet.
    Peer peer;
    if (!peer.serve("PIPE")) return;
    auto p = peer.profile();
    p.idle_string = "<idle>";
    p.idle_seconds = 1;
    auto tab = peer.open(p);
    ASSERT_TRUE(run_until(*tab, [&] { return tab->connection_state == ConnectionState::Connected; }));
    std::string text;
    for (int i = 0; text.size() < 5 * kPasteBytesPerPoll; ++i) text += "pasted line " + std::to_string(i) + "\n";
    std::string wire = text;
    // The tab sends each newline as CR, so the echo is expected with CR.
    std::replace(wire.begin(), wire.end(), '\n', '\r');
    auto before = std::chrono::steady_clock::now();
    paste_text(*tab, text);
    EXPECT_TRUE(tab->paste_queue.pasting()) << "the rest waits for the next polls";
    ASSERT_TRUE(run_until(*tab, [&] { return stream_of(*tab).size() >= wire.size(); }));
    EXPECT_TRUE(stream_of(*tab).substr(0, wire.size()) == wire);
    ASSERT_TRUE(run_until(*tab, [&] { return stream_of(*tab).ends_with("<idle>"); }));
    // Measured from the start of the paste, the idle text must not come before one second has
    // passed.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "not before a quiet second";
    // The stream must hold the pasted text followed by the idle text and nothing else.
    EXPECT_EQ(stream_of(*tab), wire + "<idle>");
}

}  // namespace
}  // namespace tarnwick::tab
