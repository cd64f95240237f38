// Connecting to BBS entries for real: a Telnet board that is a socat listener on loopback, an SSH
// board that is OpenSSH's sshd, a list served over HTTP and fetched with curl, and hosts that try
// to reach a shell through a proxy command.
#include "app/bbs_connect.hpp"
#include "app/bbs_window.hpp"
#include "bbs/grouping.hpp"
#include "bbs/list_merge.hpp"
#include "records/bbs_json.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"
#include "support/scoped_env.hpp"
#include "ssh/session_thread.hpp"
#include "support/sshd_server.hpp"
#include "tab/screen_text.hpp"
#include "tab/send_input.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnwick::testing::wait_until;

// A loopback port nobody listens on right now.
std::uint16_t free_port() {
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads it back;
    // the socket is then closed, so another process could take the port before socat binds it.
    // Gives 0 if bind or getsockname fails.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// True once a TCP connect to the loopback port succeeds; used to poll until a listener is up.
bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A Telnet board: socat listens on loopback and keeps every byte the client sends in a file.
struct SocatBoard {
    tarnwick::testing::TempDir dir;
    tarnwick::testing::BackgroundProcess socat;
    // This is initialised from dir, which works only because dir is declared first; reordering the
    // members would read an unbuilt dir.
    fs::path received = dir / "received";
    std::uint16_t port = 0;
    // Returns false if socat is not found, fails to start, or does not accept connections within
    // 30 seconds.
    bool start() {
        const std::string program = tarnwick::testing::require_program("socat", "socat");
        if (program.empty()) return false;
        port = free_port();
        // fork lets socat serve every connection in a child, so later connections also reach the
        // board.
        const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
        // With -u data flows only from the client into the file, so the board never answers;
        // creat,append keeps the bytes of every connection in one file.
        if (!socat.start({program, "-u", listen, "OPEN:" + received.string() + ",creat,append"}, {}, dir / "socat.log"))
            return false;
        return wait_until([&] { return accepts(port); }, 30s);
    }
};

struct PeerBbsConnect : ::testing::Test {
    tarnwick::testing::TempDir config;
    // Points the configuration at the temporary directory, which is where the tests later read
    // bbs-directory.json from.
    tarnwick::testing::ScopedEnv env{"TARNWICK_CONFIG", config.path().string()};
    AppState state;
    tarnwick::testing::RecordingToolkit toolkit;
    // A reference into state, so it stays valid only as long as state, which is declared before
    // it.
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;

    PeerBbsConnect() {
        // What the program's start does: SSH2 tabs run on the built-in engine.
        ssh::register_ssh_engine();
        // The save stub reports success without writing the settings anywhere.
        state.services.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
        // Loads the directory from the empty temporary configuration.
        bbsdir::load_bbs_directory(window);
    }
    // Returns the id that add_bbs_entry gives the new entry.
    std::string add(std::string name, std::string protocol, std::string host, std::uint16_t port) {
        bbsdir::BbsEntry e;
        e.name = std::move(name);
        e.protocol = std::move(protocol);
        e.host = std::move(host);
        e.port = port;
        return bbsdir::add_bbs_entry(window.directory, std::move(e));
    }
    tab::Tab& last_tab() { return *state.tabs.back().tab; }
    // Polls the tab each round so incoming output reaches the emulator before the screen is
    // searched.
    bool wait_for_screen(std::string_view text, std::chrono::seconds limit = 20s) {
        return wait_until([&] {
            tab::poll_tab(last_tab());
            return tab::all_terminal_text(last_tab().emulator->screen).find(text) != std::string::npos;
        }, limit);
    }
    // Polls the last tab until its connection reports Disconnected, for at most 20 seconds.
    bool wait_for_end() {
        return wait_until([&] {
            tab::poll_tab(last_tab());
            return last_tab().connection_state == tab::ConnectionState::Disconnected;
        }, 20s);
    }
};

TEST_F(PeerBbsConnect, TelnetBoardNegotiatesRecordsTheUseAndClosesTheWindow) {
    SocatBoard board;
    ASSERT_TRUE(board.start()) << tarnwick::testing::read_text(board.dir / "socat.log");
    const std::string id = add("Harbour", "Telnet", "127.0.0.1", board.port);
    window.is_open = true;
    window.selected = id;
    BbsWindowRequests connect;
    connect.action = BbsAction::Connect;
    // Connect on the selected entry opens one tab, sets the status and closes the window, as the
    // next checks show.
    apply_bbs_window_requests(state, connect);
    ASSERT_EQ(state.tabs.size(), 1u) << window.notice;
    EXPECT_EQ(state.status, "Opening Harbour");
    EXPECT_FALSE(window.is_open);
    // The client's option negotiation reaches the board: IAC followed by WILL, WONT, DO or DONT.
    EXPECT_TRUE(wait_until([&] {
        tab::poll_tab(last_tab());
        const std::string got = tarnwick::testing::read_text(board.received);
        for (std::size_t i = 0; i + 1 < got.size(); ++i)
            if (got[i] == '\xff' && static_cast<unsigned char>(got[i + 1]) >= 0xfb) return true;
        return false;
    }));
    // The use is kept in bbs-directory.json in the test's configuration directory, with a count of
    // 1 and a last-connected value.
    auto data = records::read_bbs_file_text(tarnwick::testing::read_text(config / "bbs-directory.json"));
    ASSERT_TRUE(data) << data.error();
    auto saved = std::find_if(data->entries.begin(), data->entries.end(), [&](auto& e) { return e.id == id; });
    ASSERT_NE(saved, data->entries.end());
    EXPECT_EQ(saved->connections, 1u);
    EXPECT_FALSE(saved->lastConnected.empty());
}

TEST_F(PeerBbsConnect, SshBoardWithoutUserNameAsksThenLogsInOrUsesTelnet) {
    // A missing sshd fails the test rather than skipping it.
    if (tarnwick::testing::require_program("sshd", "openssh-server").empty()) FAIL() << "sshd is missing";
    tarnwick::testing::SshdServer server;
    const std::string problem = server.start();
    ASSERT_EQ(problem, "");
    state.settings.default_session.known_hosts_file = (config / "known_hosts").string();
    state.settings.default_session.ssh_options = "StrictHostKeyChecking accept-new";
    state.settings.default_session.auth_order = "password";
    const std::string id = add("Shell Board", "SSH2", "127.0.0.1", static_cast<std::uint16_t>(server.port()));
    // An SSH2 entry with no username opens no tab and returns kBbsChooseLogin, leaving a login
    // choice in the window.
    ASSERT_EQ(connect_bbs_entry(state, id, false), std::string(kBbsChooseLogin));
    // The padded name is stored trimmed as the entry's override username, as checked further down.
    window.login_choice->username = "  bbsvisitor ";
    answer_bbs_login_choice(state, BbsLoginAnswer::Ssh);
    ASSERT_EQ(state.tabs.size(), 1u) << window.notice;
    // The password prompt naming bbsvisitor shows that the login reached sshd with the chosen
    // name.
    EXPECT_TRUE(wait_for_screen("bbsvisitor@127.0.0.1's password:"))
        << tab::all_terminal_text(last_tab().emulator->screen) << "|" << last_tab().status_text;
    EXPECT_EQ(bbsdir::get_bbs_entry(window.directory, id)->override.username, "bbsvisitor");

    // Telnet on a typed port, for a board that answers Telnet elsewhere.
    SocatBoard board;
    ASSERT_TRUE(board.start());
    // The entry says port 22, but the Telnet answer uses the port typed into the login choice,
    // which the tab's profile then carries.
    const std::string other = add("Twin", "SSH2", "127.0.0.1", 22);
    ASSERT_EQ(connect_bbs_entry(state, other, false), std::string(kBbsChooseLogin));
    window.login_choice->telnet_port = std::to_string(board.port);
    answer_bbs_login_choice(state, BbsLoginAnswer::Telnet);
    ASSERT_EQ(state.tabs.size(), 2u) << window.notice;
    EXPECT_EQ(last_tab().profile.port, board.port);
    EXPECT_TRUE(wait_until([&] {
        tab::poll_tab(last_tab());
        return last_tab().connection_state == tab::ConnectionState::Connected;
    }));
}

// A listed host made to run a command where a proxy command puts the host: refused by the
// built-in engine and by OpenSSH, and the command never runs.
TEST_F(PeerBbsConnect, ListedHostCannotReachAShellThroughTheProxyCommand) {
    if (tarnwick::testing::require_program("ssh", "openssh-client").empty()) FAIL() << "ssh is missing";
    if (tarnwick::testing::require_program("socat", "socat").empty()) FAIL() << "socat is missing";
    const fs::path marker = config / "F";
    // %h and %p place the host and port inside the command that runs the proxy.
    state.settings.default_session.proxy_command = "socat - TCP:%h:%p";
    state.settings.default_session.known_hosts_file = (config / "known_hosts").string();
    for (config::SshEngine engine : {config::SshEngine::Builtin, config::SshEngine::OpenSsh}) {
        state.settings.default_session.ssh_engine = engine;
        // The host holds a command substitution that would create the marker file if a shell
        // expanded it; each engine gets a fresh entry.
        const std::string id = add("Trap", "SSH2", "x$(touch${IFS}" + marker.string() + ")", 22);
        bbsdir::get_bbs_entry(window.directory, id)->username = "visitor";
        auto opened = connect_bbs_entry(state, id, false);
        // Connecting may be refused outright; if a tab opens, it must end by itself, and with
        // OpenSSH its screen must mention invalid characters.
        if (opened) {
            ASSERT_FALSE(state.tabs.empty());
            EXPECT_TRUE(wait_for_end()) << tab::all_terminal_text(last_tab().emulator->screen);
            if (engine == config::SshEngine::OpenSsh)
                EXPECT_NE(tab::all_terminal_text(last_tab().emulator->screen).find("invalid characters"), std::string::npos)
                    << tab::all_terminal_text(last_tab().emulator->screen);
        }
        // Under either engine the marker never appears, so the command never ran.
        EXPECT_FALSE(fs::exists(marker)) << static_cast<int>(engine);
    }
}

// The whole path of a downloaded list: Update lists fetches it with curl, its boards form their
// group, and one of them connects.
TEST_F(PeerBbsConnect, DownloadedListGroupsAndConnects) {
    const std::string python = tarnwick::testing::require_program("python3", "python3");
    ASSERT_FALSE(python.empty());
    ASSERT_FALSE(tarnwick::testing::require_program("curl", "curl").empty());
    tarnwick::testing::TempDir served;
    tarnwick::testing::BackgroundProcess server;
    // The helper script writes the port it serves on into served/port, which the test waits for
    // before building the URL.
    ASSERT_TRUE(server.start({python, std::string(TARNWICK_SOURCE_DIR) + "/tests/support/list_server.py",
                              (served / "port").string(), (served / "log").string()},
                             {}, served / "output"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(served / "port"); }, 30s));
    const std::string url = "http://127.0.0.1:" + tarnwick::testing::read_text(served / "port") + "/list";
    window.directory.lists = {{"Loopback List", url, {}, {}, {}}};
    window.is_open = true;
    BbsWindowRequests update;
    update.action = BbsAction::Update;
    apply_bbs_window_requests(state, update);
    // Each round applies finished downloads until none is still running, for at most 30 seconds.
    ASSERT_TRUE(wait_until([&] {
        bbsdir::apply_bbs_list_downloads(window);
        return window.downloads.running == 0;
    }, 30s)) << window.notice;
    bbsdir::rebuild_bbs_rows(window);
    std::optional<std::string> alpha;
    // Looks for Alpha BBS among the rows grouped under the list's own label.
    for (const bbsdir::GroupedBbsRow& row : bbsdir::group_bbs_entries(window.directory))
        if (row.label == "Loopback List" && row.entry->name == "Alpha BBS") alpha = row.entry->id;
    ASSERT_TRUE(alpha) << window.notice;

    // The list's board is elsewhere; pointing it at a loopback board shows the path to the tab.
    SocatBoard board;
    ASSERT_TRUE(board.start());
    bbsdir::BbsEntry* entry = bbsdir::get_bbs_entry(window.directory, *alpha);
    entry->host = "127.0.0.1";
    entry->port = board.port;
    BbsWindowRequests twice;
    // A double-click on a row connects just as the Connect action does.
    twice.double_clicked = *alpha;
    apply_bbs_window_requests(state, twice);
    ASSERT_EQ(state.tabs.size(), 1u) << window.notice;
    EXPECT_EQ(state.status, "Opening Alpha BBS");
    EXPECT_TRUE(wait_until([&] {
        tab::poll_tab(last_tab());
        return last_tab().connection_state == tab::ConnectionState::Connected;
    }));
    bbsdir::rebuild_bbs_rows(window);
    // After a connection the table opens with a Recent header row.
    EXPECT_EQ(std::get<bbsdir::BbsHeaderRow>(window.table_rows.front()).label, "Recent");
}

}  // namespace
}  // namespace tarnwick::app
