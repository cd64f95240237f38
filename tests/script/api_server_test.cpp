/*
 * Tests the script API server from outside: its line-based JSON wire format, its limits on
 * connections and read time, and the private folder that holds its socket. EchoServer starts a
 * real server and runs a thread that takes each request from the server's request queue and
 * answers with the op and tab it saw, so the bytes a client receives show how the server parsed
 * the line. Wire cases go through a Python client helper or socat, while the limit tests hold raw
 * sockets open by hand. Folder tests steer the folder's location through XDG_RUNTIME_DIR and
 * TMPDIR and check modes, owners and cleanup.
 */
#include "script/api_server.hpp"

#include "script/wire_client.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::script {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::python_wire_exchange;
using testing::wait_until;
using testing::ScopedEnv;

// A server whose application side answers every request with what reached it.
class EchoServer {
public:
    // Starts with a callback that does nothing. A start failure is recorded as a test failure and
    // leaves server_ empty, and token() and path() then answer with empty strings.
    explicit EchoServer(ApiServerLimits limits = {}) {
        auto started = start_api_server([] {}, limits);
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        server_ = std::move(*started);
        // The answerer waits at most 20 ms per request so that it sees stop_ soon, which lets the
        // destructor's join return.
        answerer_ = std::thread([this] {
            while (!stop_) {
                auto request = server_->requests.recv_for(std::chrono::milliseconds(20));
                if (!request) continue;
                // A missing tab becomes JSON null, which echo() writes as null; a present tab is
                // text, which echo() quotes.
                nlohmann::json seen = {{"op", request->op}, {"tab", request->tab ? nlohmann::json(*request->tab) : nlohmann::json()}};
                send_api_result(std::move(request->reply), seen);
            }
        });
    }
    // The answerer is joined before server_ is destroyed, since the thread reads
    // server_->requests.
    ~EchoServer() {
        stop_ = true;
        if (answerer_.joinable()) answerer_.join();
    }
    ApiServer& server() { return *server_; }
    std::string token() const { return server_ ? server_->token : std::string(); }
    std::string path() const { return server_ ? server_->socket_path : std::string(); }

private:
    std::optional<ApiServer> server_;
    std::atomic<bool> stop_{false};
    std::thread answerer_;
};

// Builds the exact line the server sends back for an echoed request: ok before result, op then
// tab, and a closing line feed.
std::string echo(const std::string& op, std::optional<std::string> tab = std::nullopt) {
    std::string tab_json = tab ? "\"" + *tab + "\"" : "null";
    return "{\"ok\":true,\"result\":{\"op\":\"" + op + "\",\"tab\":" + tab_json + "}}\n";
}

// Error replies put error before ok, the same order api_error_reply gives below.
const std::string kInvalid = "{\"error\":\"Invalid request\",\"ok\":false}\n";
const std::string kNotAuthorised = "{\"error\":\"Not authorised\",\"ok\":false}\n";

// Byte-exact answers of the server to what real clients send.
TEST(PeerApiWire, AnswersEachRequestShapeByteExactly) {
    EchoServer echo_server;
    const std::string token = echo_server.token();
    // 48 characters; the 47-character case below depends on this length.
    ASSERT_EQ(token.size(), 48u);
    std::string upper = token;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, token) << "a token of digits only cannot show the case check";
    const std::string t = "\"token\":\"" + token + "\"";
    // The expected answers show the order of checks. Anything other than one JSON object on the
    // first line is invalid, and an object without the exact token is unauthorised. After that, op
    // defaults to empty and a numeric tab is passed on as text. Invalid UTF-8 gets no reply at
    // all, and of two lines only the first is answered.
    struct Case {
        const char* name;
        std::string sent;
        bool shut_write;
        std::string expected;
    } cases[] = {
        {"line", "{" + t + ",\"op\":\"tabs\"}\n", false, echo("tabs")},
        {"no line feed, then end of writing", "{" + t + ",\"op\":\"tabs\"}", true, echo("tabs")},
        {"empty object", "{}\n", false, kNotAuthorised},
        {"array", "[]\n", false, kInvalid},
        {"null", "null\n", false, kInvalid},
        {"empty line", "\n", false, kInvalid},
        {"trailing text", "{" + t + ",\"op\":\"tabs\"} x\n", false, kInvalid},
        {"upper-case token", "{\"token\":\"" + upper + "\",\"op\":\"tabs\"}\n", false, kNotAuthorised},
        {"47-digit token", "{\"token\":\"" + token.substr(0, 47) + "\",\"op\":\"tabs\"}\n", false, kNotAuthorised},
        {"token as a number", "{\"token\":5,\"op\":\"tabs\"}\n", false, kNotAuthorised},
        {"no op", "{" + t + "}\n", false, echo("")},
        {"op not a string", "{" + t + ",\"op\":7}\n", false, echo("")},
        {"invalid UTF-8", "{" + t + ",\"op\":\"\xff\"}\n", false, ""},
        {"two requests: only the first", "{" + t + ",\"op\":\"a\"}\n{" + t + ",\"op\":\"b\"}\n", false, echo("a")},
        {"tab number", "{" + t + ",\"op\":\"x\",\"tab\":3}\n", false, echo("x", "3")},
        {"tab fraction", "{" + t + ",\"op\":\"x\",\"tab\":3.5}\n", false, echo("x", "3.5")},
        {"tab text kept as it is", "{" + t + ",\"op\":\"x\",\"tab\":\" 3\"}\n", false, echo("x", " 3")},
        {"tab boolean is no selector", "{" + t + ",\"op\":\"x\",\"tab\":true}\n", false, echo("x")},
    };
    std::vector<testing::WireExchange> exchanges;
    for (const Case& c : cases) exchanges.push_back({c.sent, c.shut_write});
    // Every exchange runs against this one server, and the helper returns one answer per exchange
    // in the same order.
    const std::vector<std::string> answers = testing::python_wire_exchanges(echo_server.path(), exchanges);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], cases[i].expected) << cases[i].name;
}

TEST(PeerApiWire, CutsAnOverlongLineAtTheLimit) {
    EchoServer echo_server;
    const std::string head = "{\"token\":\"" + echo_server.token() + "\",\"op\":\"tabs\",\"x\":\"";
    // 4,194,305 bytes: the limit cuts the string short.
    std::string over = head + std::string(kApiRequestLimit + 1 - head.size() - 2, 'a') + "\"}";
    // The head, then limit + 1 - head - 2 filler bytes, then the two closing bytes, total exactly
    // limit + 1, one byte over. The server stops reading at the limit, so the JSON is unterminated
    // and the answer is Invalid.
    ASSERT_EQ(over.size(), kApiRequestLimit + 1);
    // A two-byte character across the limit: what was read is not UTF-8, so no answer at all.
    std::string cut = head + std::string(kApiRequestLimit - 1 - head.size(), 'a') + "\xc3\xa9\"}\n";
    // In the cut line the two-byte character sits at offsets limit - 1 and limit, so the first
    // limit bytes end in half a character and get no reply.
    EXPECT_EQ(testing::python_wire_exchanges(echo_server.path(), {{over + "\n"}, {cut}}),
              (std::vector<std::string>{kInvalid, ""}));
}

// Returns quietly when socat is not installed. The -t 30 option lets socat keep waiting for the
// reply after its input ends.
TEST(PeerApiWire, SocatClientGetsOneLine) {
    auto socat = testing::require_program("socat", "socat");
    if (socat.empty()) return;
    EchoServer echo_server;
    base::ProcessSpec spec;
    spec.argv = {socat, "-t", "30", "STDIO", "UNIX-CONNECT:" + echo_server.path()};
    spec.stdin_bytes = "{\"token\":\"" + echo_server.token() + "\",\"op\":\"version\"}\n";
    spec.time_limit = std::chrono::seconds(60);
    auto result = base::run_process(spec);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, echo("version"));
}

// Returns a connected stream socket to the Unix path, or -1. The path is copied with its
// terminating zero, so it must fit sun_path.
int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes: everything it sent.
std::string read_to_end(int fd, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::string out;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls in 100 ms steps until the deadline. A recv of zero or an error means the server
    // closed, and the read ends with what was collected.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return out;
        out.append(buffer, std::size_t(n));
    }
    ADD_FAILURE() << "the server did not close the connection";
    return out;
}

// With a 300 ms read deadline, a client that sends only half a line must not hold up a full client
// that connects after it. It is then closed without any reply.
TEST(ApiServerLimits, HalfLineClientIsClosedWhileOthersAreServed) {
    ApiServerLimits limits;
    limits.read_deadline = std::chrono::milliseconds(300);
    EchoServer echo_server(limits);
    int stuck = connect_to(echo_server.path());
    ASSERT_GE(stuck, 0);
    // Nine bytes, the start of an object with no line feed, so the server keeps waiting for the
    // rest.
    ASSERT_GT(::send(stuck, "{\"token\":", 9, MSG_NOSIGNAL), 0);
    EXPECT_EQ(python_wire_exchange(echo_server.path(), "{\"token\":\"" + echo_server.token() + "\",\"op\":\"tabs\"}\n"), echo("tabs"));
    EXPECT_EQ(read_to_end(stuck), "");  // closed unanswered
    ::close(stuck);
}

// Forty idle connections are opened, and the server serves at most 32 at once. Once idle ones pass
// the 500 ms deadline and are closed, their slots are free for a late request.
TEST(ApiServerLimits, ServesAt32ConnectionsAndTakesTheNextWhenIdleOnesTimeOut) {
    ApiServerLimits limits;
    limits.read_deadline = std::chrono::milliseconds(500);
    EchoServer echo_server(limits);
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        int fd = connect_to(echo_server.path());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    EXPECT_TRUE(wait_until([&] { return echo_server.server().active_connections() == 32; }));
    EXPECT_LE(echo_server.server().active_connections(), 32u);
    // This is the forty-first connection, so its answer shows that slots freed by timed-out idle
    // connections are reused.
    EXPECT_EQ(python_wire_exchange(echo_server.path(), "{\"token\":\"" + echo_server.token() + "\",\"op\":\"late\"}\n"), echo("late"));
    for (int fd : idle) {
        // Every idle connection ends closed with nothing sent, whether it held a slot or waited
        // for one.
        EXPECT_EQ(read_to_end(fd), "");
        ::close(fd);
    }
}

// Reads N from a folder name of the form tarnwick-PID-N or tarnwick-PID-N-suffix. stoull stops at
// the first non-digit, so tarnwick-123-7-abc gives 7.
std::uint64_t folder_counter_of(const std::string& folder) {
    const std::string name = fs::path(folder).filename().string();
    // tarnwick-PID-N[-XXXXXX]
    const auto first = name.find('-');
    const auto second = name.find('-', first + 1);
    return std::stoull(name.substr(second + 1));
}

// Reads each thread's comm file under /proc/self/task and looks for one whose name is exactly
// this.
bool thread_named(const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) return true;
    }
    return false;
}

// Starts a server with default limits; a start failure becomes a test failure and nullopt.
std::optional<ApiServer> started_server() {
    auto server = start_api_server([] {});
    if (!server) {
        ADD_FAILURE() << server.error();
        return std::nullopt;
    }
    return std::move(*server);
}

// With a private runtime folder of mode 0700, the server makes its own 0700 folder directly inside
// it and puts api.sock there.
TEST(ApiServerFolder, PrivateRuntimeFolderCountersAndLeftovers) {
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
    auto first = started_server();
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::path(first->folder).parent_path(), runtime.path());
    struct stat st {};
    ASSERT_EQ(::lstat(first->folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(first->socket_path, first->folder + "/api.sock");
    EXPECT_TRUE(fs::exists(first->socket_path));

    const std::uint64_t n = folder_counter_of(first->folder);
    // Pre-creates the name with the next counter value, N + 1, with old content inside. The second
    // server must then take that name and empty it.
    const fs::path leftover = runtime.path() / ("tarnwick-" + std::to_string(::getpid()) + "-" + std::to_string(n + 1));
    fs::create_directories(leftover / "old");
    runtime.write(fs::relative(leftover / "old" / "file", runtime.path()).string(), "x");
    auto second = started_server();
    ASSERT_TRUE(second);
    EXPECT_EQ(fs::path(second->folder), leftover);
    EXPECT_FALSE(fs::exists(leftover / "old"));
    EXPECT_TRUE(fs::exists(first->socket_path));  // the first is untouched

    const std::string first_folder = first->folder;
    // Dropping both servers removes both folders and stops the script-api thread. wait_until
    // allows for the thread ending after reset returns.
    first.reset();
    second.reset();
    EXPECT_FALSE(fs::exists(first_folder));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(wait_until([] { return !thread_named("script-api"); }));
}

// Runs only as root, since it chowns files to uid 65534. The runtime folder is owned by another
// uid, so the base falls back to TMPDIR, a shared sticky folder, where the next counter names are
// made in advance by uid 65534.
TEST(ApiServerFolder, SharedFolderPlantsAreNeitherFollowedNorDeleted) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
    TempDir shared;
    ::chmod(shared.path().c_str(), 01777);
    TempDir victim;
    victim.write("keep", "precious");
    // A runtime folder that is not ours does not count as private.
    TempDir foreign_runtime;
    ASSERT_EQ(::chown(foreign_runtime.path().c_str(), 65534, 65534), 0);
    ScopedEnv xdg("XDG_RUNTIME_DIR", foreign_runtime.path().string());
    ScopedEnv tmp("TMPDIR", shared.path().string());
    EXPECT_FALSE(choose_api_folder_base().private_base);

    // The next few names the counter can give, planted by uid 65534: folders and links.
    auto probe = started_server();
    ASSERT_TRUE(probe);
    const std::uint64_t n = folder_counter_of(probe->folder);
    probe.reset();
    const std::string prefix = "tarnwick-" + std::to_string(::getpid()) + "-";
    std::vector<fs::path> planted;
    for (std::uint64_t k = n + 1; k <= n + 3; ++k) {
        const fs::path name = shared.path() / (prefix + std::to_string(k));
        // Odd counter values get a directory with a file inside and even ones a symlink to the
        // victim folder; each entry is owned by uid 65534.
        if (k % 2) {
            fs::create_directory(name);
            std::ofstream(name / "theirs") << "x";
            ASSERT_EQ(::lchown((name / "theirs").c_str(), 65534, 65534), 0);
        } else {
            fs::create_directory_symlink(victim.path(), name);
        }
        ASSERT_EQ(::lchown(name.c_str(), 65534, 65534), 0);
        planted.push_back(name);
    }
    // The server must end up with its own directory in the shared folder, owned by the effective
    // uid and mode 0700. Every pre-made entry stays as it was, and nothing changes behind the
    // links.
    auto server = started_server();
    ASSERT_TRUE(server);
    EXPECT_EQ(fs::path(server->folder).parent_path(), shared.path());
    struct stat st {};
    ASSERT_EQ(::lstat(server->folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const fs::path& p : planted) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_EQ(testing::read_text(victim.path() / "keep"), "precious");
    for (const fs::path& p : planted)
        if (!fs::is_symlink(p)) EXPECT_TRUE(fs::exists(p / "theirs")) << p;
    const std::string folder = server->folder;
    // Shutdown removes only the server's own folder; the second planted entry and the victim
    // folder's file remain.
    server.reset();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted[1])));
    EXPECT_EQ(testing::read_text(victim.path() / "keep"), "precious");
}

// A runtime path with a 100-character component makes the socket path longer than a Unix address
// can hold. Start fails with the system's text, and the folder it made is removed again.
TEST(ApiServerFolder, SocketPathTooLongFailsWithTheSystemsText) {
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    const fs::path deep = runtime.path() / std::string(100, 'd');
    fs::create_directory(deep);
    ::chmod(deep.c_str(), 0700);
    ScopedEnv xdg("XDG_RUNTIME_DIR", deep.string());
    auto server = start_api_server([] {});
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), "File name too long (os error 36)");
    EXPECT_TRUE(fs::is_empty(deep));  // the folder made for it went again
}

// decode_api_request returns a variant, and a valid line yields a DecodedRequest. Its params still
// include the token, and the tab +3 stays text as it is.
TEST(ApiDecode, RepliesAndRequestsNeverBoth) {
    const std::string token(48, 'a');
    auto decoded = decode_api_request("{\"token\":\"" + token + "\",\"op\":\"tabs\",\"tab\":\"+3\"}\n", token);
    auto* request = std::get_if<DecodedRequest>(&decoded);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->op, "tabs");
    EXPECT_EQ(request->tab, "+3");
    EXPECT_EQ(request->params["token"], token);
    // The reply builders give the line without its line feed and escape the error text as JSON.
    EXPECT_EQ(api_result_reply(nlohmann::json::object()), "{\"ok\":true,\"result\":{}}");
    EXPECT_EQ(api_error_reply("a \"b\""), "{\"error\":\"a \\\"b\\\"\",\"ok\":false}");
}

}  // namespace
}  // namespace tarnwick::script
