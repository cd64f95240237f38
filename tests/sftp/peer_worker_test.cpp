/*
 * Drives the SFTP browser window as the application opens it, through open_sftp_browser and
 * send_sftp_command, against a real SFTP peer, and reads the worker's events from an EventLog. The
 * tests cover connecting and the first listing, a server without realpath, starts that end in
 * Fatal, host-key prompts passed on as log text with the answer sent back, and a worker that
 * outlives its closed window. The dead-connection case has the test binary run itself again inside
 * its own network namespace through unshare. In that run only the disabled inner test does the
 * work, and the outer test reads its output and exit status.
 */
#include "sftp/window.hpp"
#include "sftp_peer.hpp"

#include <pwd.h>
#include <unistd.h>

namespace tarnwick::sftp {
namespace {

namespace fs = std::filesystem;

int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (testing::read_text(task.path() / "comm") == name + "\n") ++count;
    return count;
}

// A window opened as the application opens it, its events read by the test.
struct OpenWindow {
    // Members are built in declaration order, so window exists before its event_receiver is moved
    // into events.
    explicit OpenWindow(const config::SessionProfile& profile)
        : window(std::make_unique<SftpWindow>(open_sftp_browser(profile))),
          events(std::move(window->event_receiver)) {}
    std::unique_ptr<SftpWindow> window;
    EventLog events;
};

TEST(PeerSftpWorker, ConnectsInTheHomeFolderAndListsIt) {
    SftpPeer peer;
    START_SFTP_PEER(peer);
    OpenWindow open(peer.profile);
    auto connected = open.events.wait_for<event::Connected>();
    // When the connect fails, the message shows the first Fatal text, if there is one.
    ASSERT_TRUE(connected) << (open.events.all<event::Fatal>().empty() ? "" : open.events.all<event::Fatal>()[0].text);
    const std::string home = ::getpwuid(::geteuid())->pw_dir;
    EXPECT_EQ(connected->home, home);
    auto listing = open.events.wait_for<event::Listing>();
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->folder, home);

    // A cancel asked for while idle does not stop the next command.
    testing::TempDir remote, local;
    remote.write("f.txt", "contents");
    open.window->cancel_flag->store(true);
    send_sftp_command(*open.window, command::Download{{{(remote / "f.txt").string(), false}}, local.path()});
    auto done = open.events.wait_for<event::Done>();
    ASSERT_TRUE(done);
    // The download completes with the plain text, with no trace of the cancel set beforehand.
    EXPECT_EQ(done->text, "Downloaded 1 file(s) to " + local.path().string());
}

TEST(PeerSftpWorker, AServerWithoutCanonicalPathsStartsAtTheRoot) {
    SftpPeer peer;
    // With realpath refused, the worker has no canonical home folder, so it reports / and lists /.
    START_SFTP_PEER(peer, "internal-sftp -P realpath");
    OpenWindow open(peer.profile);
    auto connected = open.events.wait_for<event::Connected>();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->home, "/");
    auto listing = open.events.wait_for<event::Listing>();
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->folder, "/");
}

TEST(PeerSftpWorker, FatalEnds) {
    SftpPeer peer;
    // /bin/false is given in place of the SFTP server program, so the connection offers no SFTP
    // service.
    START_SFTP_PEER(peer, "/bin/false");
    {
        OpenWindow open(peer.profile);
        auto fatal = open.events.wait_for<event::Fatal>();
        ASSERT_TRUE(fatal);
        EXPECT_TRUE(fatal->text.starts_with("The server has no SFTP service: ")) << fatal->text;
        // The worker ends after Fatal without ever reporting Connected.
        EXPECT_TRUE(open.events.wait_closed()) << "the worker ends after Fatal";
        EXPECT_TRUE(open.events.all<event::Connected>().empty());
    }
    auto needs_openssh = peer.profile;
    // With a ControlMaster option, the window refuses the session. Only the start and end of the
    // text are compared, not what stands inside the parentheses.
    needs_openssh.ssh_options = "ControlMaster auto";
    OpenWindow open(needs_openssh);
    auto fatal = open.events.wait_for<event::Fatal>();
    ASSERT_TRUE(fatal);
    EXPECT_TRUE(fatal->text.starts_with("This session needs the OpenSSH client (")) << fatal->text;
    EXPECT_TRUE(fatal->text.ends_with("), so the SFTP browser cannot open it. Use an SFTP tab instead."));
    EXPECT_TRUE(open.events.wait_closed());
}

TEST(PeerSftpWorker, PromptsArriveAsLogTextAndAnswersGoBack) {
    SftpPeer peer;
    START_SFTP_PEER(peer);
    auto asking = peer.profile;
    // An empty known-hosts file and no extra ssh options make ssh ask about the host key.
    asking.known_hosts_file = (peer.server.dir() / "empty_known_hosts").string();
    asking.ssh_options = "";
    OpenWindow open(asking);
    // The prompt can arrive split across several Log events, so their texts are joined before the
    // question's end is looked for.
    ASSERT_TRUE(testing::wait_until([&] {
        open.events.drain();
        std::string shown;
        for (const auto& log : open.events.all<event::Log>()) shown += log.text;
        return shown.find("(yes/no)? ") != std::string::npos;
    }, std::chrono::seconds(20)));
    // No carriage return reaches the log texts.
    for (const auto& log : open.events.all<event::Log>()) EXPECT_EQ(log.text.find('\r'), std::string::npos);
    // The answer is sent as the bytes a terminal would send, ending in a carriage return.
    open.window->answer_sender.send({'y', 'e', 's', '\r'});
    EXPECT_TRUE(open.events.wait_for<event::Connected>());
}

TEST(PeerSftpWorker, AClosedWindowsWorkerFinishesItsCommandAndEnds) {
    SftpPeer peer;
    START_SFTP_PEER(peer);
    testing::TempDir remote, local;
    const auto big = remote / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        out << pattern_bytes(4096, 2);
    }
    fs::resize_file(big, 64ull << 20);
    // The count is taken before opening, so any sftp-browser threads still alive from earlier
    // tests do not upset the comparison.
    const int before = threads_named("sftp-browser");
    {
        OpenWindow open(peer.profile);
        ASSERT_TRUE(open.events.wait_for<event::Listing>());
        send_sftp_command(*open.window, command::Download{{{big.string(), false}}, local.path()});
        ASSERT_TRUE(open.events.wait_for<event::Progress>());
    }  // the window closes mid-transfer
    // The worker keeps running after its window is gone until the download finishes. Up to 120
    // seconds are allowed for the 64 MiB file.
    EXPECT_TRUE(testing::wait_until([&] { return threads_named("sftp-browser") == before; }, std::chrono::seconds(120)));
    EXPECT_EQ(sha256_of(local / "big.bin"), sha256_of(big));
    EXPECT_FALSE(fs::exists(local / "big.bin.part"));
}

// Run by PeerSftpWorker.ADeadLinkEndsTheCommandAndTheConnection inside a network namespace of its
// own, where taking the loopback link down drops the connection without a word to either side.
TEST(DISABLED_PeerSftpDeadLinkInside, ErrorThenConnectionLost) {
    // A fresh network namespace starts with lo down, so it is raised before the peer starts.
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    SftpPeer peer;
    START_SFTP_PEER(peer);
    testing::TempDir remote, local;
    const auto big = remote / "big.bin";
    { std::ofstream out(big, std::ios::binary); }
    // 4 GiB (4 << 30 bytes) of holes keeps the download under way when the link is taken down.
    fs::resize_file(big, 4ull << 30);
    OpenWindow open(peer.profile);
    ASSERT_TRUE(open.events.wait_for<event::Listing>());
    send_sftp_command(*open.window, command::Download{{{big.string(), false}}, local.path()});
    ASSERT_TRUE(open.events.wait_for<event::Progress>());
    ASSERT_EQ(std::system("ip link set lo down"), 0);
    const auto dropped = std::chrono::steady_clock::now();
    // Up to 150 seconds are allowed, because only a timeout can end a read on a connection that
    // has gone silent.
    auto error = open.events.wait_for<event::Error>(std::chrono::seconds(150));
    ASSERT_TRUE(error) << "the command must end";
    // The error names the file being transferred.
    EXPECT_TRUE(error->text.starts_with("big.bin: ")) << error->text;
    auto fatal = open.events.wait_for<event::Fatal>(std::chrono::seconds(60));
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->text, "Connection lost");
    EXPECT_TRUE(open.events.wait_closed());
    // Prints the time from the link going down to the Error event, for the person running the
    // test.
    std::printf("dead link: Error after %lld s\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - dropped).count()));
    // The worker's thread is gone; the partial file holds what came.
    EXPECT_GT(fs::file_size(local / "big.bin.part"), 0u);
}

TEST(PeerSftpWorker, ADeadLinkEndsTheCommandAndTheConnection) {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: a network namespace of its own needs root";
    // An empty result from require_program ends the test without running anything.
    if (testing::require_program("unshare", "util-linux").empty()) return;
    if (testing::require_program("ip", "iproute2").empty()) return;
    if (testing::require_program("sshd", "openssh-server").empty()) return;
    // The binary finds itself through /proc/self/exe. unshare -n gives that second run a network
    // namespace of its own, and the filter with --gtest_also_run_disabled_tests selects only the
    // inner test.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string line = "unshare -n -- '" + self +
                             "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_PeerSftpDeadLinkInside.* 2>&1";
    FILE* out = ::popen(line.c_str(), "r");
    ASSERT_TRUE(out);
    std::string shown;
    char buffer[4096];
    // Reads everything the child prints until EOF before pclose waits for it. 2>&1 merges stderr
    // in, so any failure text shows in the messages below.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) shown.append(buffer, got);
    const int status = ::pclose(out);
    EXPECT_EQ(status, 0) << shown;
    // A filter that matched no test would also exit with 0, so the line reporting one passed test
    // is checked too.
    EXPECT_NE(shown.find("[  PASSED  ] 1 test"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tarnwick::sftp
