// The actions' bytes on real connections: Raw TCP tabs to a listener of the test's own on
// loopback, and a serial tab on a socat pseudo-terminal pair for the break.
#include "app/dialogs/confirmations.hpp"
#include "app/dialogs/quick_connect.hpp"
#include "app/session_actions.hpp"
#include "app/shortcut_actions.hpp"
#include "support/scoped_env.hpp"
#include "tab/screen_text.hpp"
#include "records/settings_json.hpp"
#include "app/terminal_actions.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::wait_until;

// Accepts the tabs' connections and reads what they send.
class LoopbackListener {
public:
    // Port 0 is left in `addr`, so the kernel picks a free port and getsockname reads it back. If
    // socket, bind, listen or getsockname fails, port() stays 0, which the tests assert against.
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    // Closes every accepted peer as well as the listening socket.
    ~LoopbackListener() {
        for (int fd : peers_) ::close(fd);
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // The next connection, or -1 after the deadline.
    int accept_one() {
        // Waits up to 10 s for a pending connection. Accepted fds are kept so the destructor
        // closes them.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return -1;
        int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) peers_.push_back(peer);
        return peer;
    }
    // Reads until `want` bytes came or the deadline passed.
    static std::string read(int peer, std::size_t want, std::chrono::milliseconds limit = 10s) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + limit;
        // The 50 ms polls let the deadline be checked between reads. The result can be shorter
        // than `want` on timeout or when the peer closes.
        while (out.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            char buf[256];
            // Asks for no more than the bytes still missing, so nothing past `want` is consumed
            // from the socket.
            ssize_t n = ::recv(peer, buf, std::min(sizeof buf, want - out.size()), 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Whatever arrives within a short while: used to show that nothing was sent.
    static std::string drain(int peer) { return read(peer, 1, 200ms); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> peers_;
};

// A socat pseudo-terminal pair: the tab opens `near`; the test reads and writes `far`.
struct PtyPair {
    // `dir` is declared before `near`, so the temporary folder exists by the time `near`'s path is
    // built from it.
    tarnwick::testing::TempDir dir;
    tarnwick::testing::BackgroundProcess socat;
    std::string near = (dir / "A").string();
    int far = -1;
    // Starts socat with two raw, non-echoing pseudo-terminals linked as A and B in the temp
    // folder, logging to socat.log. Once both links exist it opens B for the test, with O_NOCTTY
    // so B never becomes the process's controlling terminal.
    bool start() {
        const std::string other = (dir / "B").string();
        if (!socat.start({"socat", "pty,raw,echo=0,link=" + near, "pty,raw,echo=0,link=" + other}, {}, dir / "socat.log"))
            return false;
        if (!wait_until([&] { return std::filesystem::exists(near) && std::filesystem::exists(other); })) return false;
        far = ::open(other.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return far >= 0;
    }
    ~PtyPair() {
        if (far >= 0) ::close(far);
    }
};

// Saving settings is stubbed to succeed, so actions that save settings touch no file. The
// quick-connect test clears the stub to write for real.
struct PeerTerminalActions : ::testing::Test {
    AppState state;
    tarnwick::testing::RecordingToolkit toolkit;
    LoopbackListener listener;

    PeerTerminalActions() {
        state.services.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
    }

    // Opens a Raw TCP tab to the listener and waits until both ends are connected; the peer's fd.
    int open_raw(const std::string& encoding = "UTF-8") {
        auto p = config::default_profile();
        p.protocol = config::Protocol::Raw;
        p.name = "raw " + encoding;
        p.hostname = "127.0.0.1";
        p.port = listener.port();
        p.encoding = encoding;
        open_session_tab(state, p);
        EXPECT_EQ(state.status, "Opening " + p.name);
        int peer = listener.accept_one();
        tab::Tab& tab = *state.tabs.back().tab;
        EXPECT_TRUE(wait_until([&] {
            tab::poll_tab(tab);
            return tab.connection_state == tab::ConnectionState::Connected;
        }));
        return peer;
    }
    static std::string read(int peer, std::size_t n) { return LoopbackListener::read(peer, n); }
};

// Button actions use the active tab, the one most recently opened. The two sendline calls together
// put exactly "ls\r" on the wire, and the capitalised "Send" is not recognised and sends nothing.
TEST_F(PeerTerminalActions, ButtonSendsReachThePeerInTheSessionsCharacterSet) {
    ASSERT_NE(listener.port(), 0);
    int utf8 = open_raw();
    ASSERT_GE(utf8, 0);
    run_button_action(state, toolkit, "send", "abc");
    EXPECT_EQ(read(utf8, 3), "abc");
    run_button_action(state, toolkit, "sendline", "ls\\c");
    run_button_action(state, toolkit, "sendline", "");
    EXPECT_EQ(read(utf8, 3), "ls\r");
    run_button_action(state, toolkit, "Send", "nothing");
    EXPECT_EQ(LoopbackListener::drain(utf8), "");

    // "é" goes out as 0xE9 in ISO-8859-1 and as 0x82 in CP437, and the written "\r" escape becomes
    // a carriage return.
    int latin = open_raw("ISO-8859-1");
    run_button_action(state, toolkit, "send", "é\\r");
    EXPECT_EQ(read(latin, 2), "\xE9\r");
    int cp437 = open_raw("CP437");
    run_button_action(state, toolkit, "send", "é");
    EXPECT_EQ(read(cp437, 1), "\x82");
}

// A single line ending in a newline goes straight through as "ls\r", its newline sent as a
// carriage return.
TEST_F(PeerTerminalActions, PastesAskForEveryEnterAndHonourTheMarks) {
    int peer = open_raw();
    ASSERT_GE(peer, 0);
    apply_terminal_actions(state, toolkit, {tab::Paste{std::string("ls\n")}});
    EXPECT_EQ(read(peer, 3), "ls\r");

    // A lone carriage return is Enter too: it asks before anything runs.
    apply_terminal_actions(state, toolkit, {tab::Paste{std::string("a\rb")}});
    ASSERT_TRUE(state.confirmation);
    EXPECT_EQ(LoopbackListener::drain(peer), "");
    confirm_paste_lines(state);
    EXPECT_EQ(read(peer, 3), "a\rb");

    // The peer turns on bracketed paste, and the tab is polled until its screen records the mode.
    // A two-line paste then goes out without asking, wrapped in the 200~ and 201~ marks: 6 + 3 + 6
    // = 15 bytes.
    ASSERT_EQ(::send(peer, "\x1b[?2004h", 8, 0), 8);
    tab::Tab& tab = *state.tabs.back().tab;
    ASSERT_TRUE(wait_until([&] {
        tab::poll_tab(tab);
        return tab.emulator->screen.has_mode(vt100::bracketed_paste);
    }));
    paste_into_active_tab(state, "a\nb");
    EXPECT_FALSE(state.confirmation);
    EXPECT_EQ(read(peer, 15), "\x1b[200~a\rb\x1b[201~");

    // Ignoring the marks brings back the question before a multi-line paste, and the text goes out
    // unwrapped.
    tab.profile.ignore_bracketed = true;
    paste_into_active_tab(state, "c\nd");
    ASSERT_TRUE(state.confirmation);
    confirm_paste_lines(state);
    EXPECT_EQ(read(peer, 3), "c\rd");
}

// With sending to all tabs on, both connected tabs get the line with its newline sent as a
// carriage return. The history keeps the text as it was typed.
TEST_F(PeerTerminalActions, CommandWindowReachesEveryConnectedTab) {
    int one = open_raw();
    int two = open_raw();
    ASSERT_GE(two, 0);
    state.send_to_all_tabs = true;
    state.command_text = "uptime\n";
    send_command_window_line(state);
    EXPECT_EQ(read(one, 7), "uptime\r");
    EXPECT_EQ(read(two, 7), "uptime\r");
    EXPECT_EQ(state.command_history, std::vector<std::string>{"uptime\n"});
}

// On a Raw TCP tab, break is refused with a status message. Without socat the test ends after this
// half rather than being skipped.
TEST_F(PeerTerminalActions, BreakIsForSerialLinesOnly) {
    ASSERT_GE(open_raw(), 0);
    send_break_to_active_tab(state);
    EXPECT_EQ(state.status, "Break can only be sent on serial sessions.");

    if (tarnwick::testing::require_program("socat", "socat").empty()) return;
    PtyPair pair;  // its far end stays open while the break goes
    ASSERT_TRUE(pair.start());
    auto serial = config::default_profile();
    serial.protocol = config::Protocol::Serial;
    serial.name = "line";
    serial.device = pair.near;
    serial.break_ms = 20;
    open_session_tab(state, serial);
    ASSERT_EQ(state.status, "Opening line");
    tab::Tab& tab = *state.tabs.back().tab;
    ASSERT_TRUE(wait_until([&] {
        tab::poll_tab(tab);
        return tab.connection_state == tab::ConnectionState::Connected;
    }));
    send_break_to_active_tab(state);
    EXPECT_EQ(state.status, "Break sent");
}

}  // namespace
}  // namespace tarnwick::app

// The dialogs' outcomes on real connections.
namespace tarnwick::app {
namespace {

using PeerDialogs = PeerTerminalActions;

// The config variable points settings at a temp folder, so the real writer saves there. The opened
// tab's profile carries the id of the one saved session, named after the host.
TEST_F(PeerDialogs, QuickConnectSavesTheSessionAndItsTabConnects) {
    ASSERT_NE(listener.port(), 0);
    tarnwick::testing::TempDir config;
    tarnwick::testing::ScopedEnv env({{"TARNWICK_CONFIG", config.path().string()}});
    state.services.save_settings = {};  // the real "settings.json"
    open_quick_connect(state);
    choose_quick_connect_protocol(state.quick_connect, config::Protocol::Raw);
    state.quick_connect.host = "127.0.0.1";
    state.quick_connect.port_text = std::to_string(listener.port());
    apply_quick_connect(state, true, QuickConnectAction::Connect);
    int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(state.tabs.size(), 1u);
    ASSERT_EQ(state.settings.sessions.size(), 1u);
    EXPECT_EQ(state.tabs[0].tab->profile.id, state.settings.sessions[0].id);

    const auto file = config.path() / "settings.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the permission bits are compared: the settings file must be readable and writable by
    // its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto read = records::read_settings_json_text(tarnwick::testing::read_text(file));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->sessions.size(), 1u);
    EXPECT_EQ(read->sessions[0].name, "127.0.0.1");
    EXPECT_EQ(read->sessions[0].port, listener.port());
}

// A blank name is replaced by the host alone, and a successful connect leaves the status empty.
TEST_F(PeerDialogs, ConnectProfileOpensATabNamedAfterTheHostOrLeavesNone) {
    ASSERT_NE(listener.port(), 0);
    auto p = config::default_profile();
    p.protocol = config::Protocol::Raw;
    p.name = "  ";
    p.username = "ann";
    p.hostname = "127.0.0.1";
    p.port = listener.port();
    p.columns = 12;  // the tab gets at least 20; the profile keeps its 12
    auto id = connect_profile(state, p);
    ASSERT_TRUE(id) << id.error();
    ASSERT_GE(listener.accept_one(), 0);
    ASSERT_EQ(state.tabs.size(), 1u);
    EXPECT_EQ(state.tabs[0].id, *id);
    EXPECT_EQ(state.tabs[0].tab->profile.name, "127.0.0.1");  // the host alone, not user@host
    EXPECT_EQ(state.tabs[0].tab->profile.columns, 12);
    EXPECT_EQ(state.tabs[0].tab->emulator->screen.grid.size.cols, 20);
    EXPECT_EQ(state.status, "");

    // A Telnet profile with no host and port 0 is refused with a message. No tab is added and no
    // dialog opens.
    p.port = 0;
    p.protocol = config::Protocol::Telnet;
    p.hostname = "";
    auto refused = connect_profile(state, p);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    EXPECT_EQ(state.tabs.size(), 1u);
    EXPECT_FALSE(state.dialog);
}

// Both tabs and a saved session share id 9, and accepting the BBS confirmation for id 9 applies to
// them all. Each peer then sends the single byte 0xC9, and the test waits until every tab draws it
// as the CP437 corner "╔". A UTF-8 tab would not decode that lone byte to this glyph.
TEST_F(PeerDialogs, BbsSettingsReachBothTabsOfTheSession) {
    int one = open_raw();
    int two = open_raw();
    ASSERT_GE(two, 0);
    auto saved = state.tabs[0].tab->profile;
    saved.id = 9;
    state.settings.sessions.push_back(saved);
    for (TabEntry& entry : state.tabs) entry.tab->profile.id = 9;
    state.confirmation = Confirmation{ConfirmationKind::ApplyBbsSettings, {9}, {}, 0};
    answer_confirmation(state, true);
    for (int peer : {one, two}) ASSERT_EQ(::send(peer, "\xC9", 1, 0), 1);
    for (TabEntry& entry : state.tabs) {
        EXPECT_TRUE(wait_until([&] {
            tab::poll_tab(*entry.tab);
            return tab::all_terminal_text(entry.tab->emulator->screen).find("╔") != std::string::npos;
        }));
    }
}

// Without socat the test returns early.
TEST_F(PeerDialogs, QuickConnectOpensASerialLineByItsTypedDevice) {
    if (tarnwick::testing::require_program("socat", "socat").empty()) return;
    PtyPair pair;
    ASSERT_TRUE(pair.start());
    const std::string& a = pair.near;
    const int far = pair.far;

    // Connecting with no device chosen only sets the dialog's message; the typed device then has
    // its spaces trimmed. The saved session is named after the device path with port 0.
    open_quick_connect(state);
    choose_quick_connect_protocol(state.quick_connect, config::Protocol::Serial);
    apply_quick_connect(state, true, QuickConnectAction::Connect);
    EXPECT_EQ(state.quick_connect.message, "Select a serial device.");
    state.quick_connect.device = " " + a + " ";  // typed, not picked from the detected list
    apply_quick_connect(state, true, QuickConnectAction::Connect);
    ASSERT_EQ(state.tabs.size(), 1u) << state.status;
    ASSERT_EQ(state.settings.sessions.size(), 1u);
    EXPECT_EQ(state.settings.sessions[0].name, a);
    EXPECT_EQ(state.settings.sessions[0].port, 0);
    tab::Tab& tab = *state.tabs[0].tab;
    ASSERT_TRUE(wait_until([&] {
        tab::poll_tab(tab);
        return tab.connection_state == tab::ConnectionState::Connected;
    }));
    // The far end is read in 20 ms polls until exactly "AT" has arrived from the tab over the
    // serial line.
    run_button_action(state, toolkit, "send", "AT");
    std::string got;
    ASSERT_TRUE(wait_until([&] {
        pollfd p{far, POLLIN, 0};
        char buf[16];
        if (::poll(&p, 1, 20) == 1) {
            ssize_t n = ::read(far, buf, sizeof buf);
            if (n > 0) got.append(buf, std::size_t(n));
        }
        return got == "AT";
    }));
}

}  // namespace
}  // namespace tarnwick::app
