// The Lua runner's API client against a server in this process that answers each request as a
// case says: the application's own server never sends broken replies, so a stand-in plays them.
#include "script/lua_json.hpp"
#include "script/lua_runner.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::script {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;

// A listening socket whose one connection gets `behave(fd, request_line)`.
class FakeServer {
public:
    using Behaviour = std::function<void(int fd, const std::string& request)>;

    // Binds and listens on a Unix socket at path. snprintf truncates the path to fit sun_path. The
    // caller unlinks the path after each use so that the next bind on it succeeds.
    explicit FakeServer(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    // A TCP listener on loopback; its port.
    FakeServer() {
        // Port 0 in the zero-filled address lets the system choose a free loopback port, which
        // getsockname then reads back.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    // Joins the serving thread before closing the listening socket.
    ~FakeServer() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Serves one connection on a thread; `read_request` false takes nothing from the client.
    void serve(Behaviour behave, bool read_request = true) {
        // Accepts exactly one connection. The request is read one byte at a time up to the first
        // line feed, which is left out, or to end of input. Then behave runs, and closing the
        // client socket ends the reply.
        thread_ = std::thread([this, behave, read_request] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string line;
            char c = 0;
            while (read_request && ::read(client, &c, 1) == 1 && c != '\n') line += c;
            // Written on the serving thread; request() is read only after finish() has joined that
            // thread.
            request_ = line;
            behave(client, line);
            ::close(client);
        });
    }
    // Does nothing when no thread is running, so it may follow a case that served nothing.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& request() const { return request_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

// The failure's text, or `otherwise` for a result.
std::string error_of(const std::expected<nlohmann::json, std::string>& got, const std::string& otherwise = "") {
    return got ? otherwise : got.error();
}

// Writes once and ignores the result; the (void)! form keeps the unused-result warning quiet.
void send_text(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

// Each case starts a fresh fake server on the same Unix path, sends one request with a 1 s limit,
// and checks the result or the start of the error. The environment gives a token and the socket
// path and clears every other endpoint variable, GORSELL names included, so only that path can be
// used.
TEST(LuaApiClient, RepliesAndFailuresOfTheServer) {
    TempDir dir;
    const std::string path = (dir / "api.sock").string();
    ScopedEnv env({{"TARNWICK_TOKEN", "secret"}, {"TARNWICK_SOCKET_PATH", path}, {"TARNWICK_SOCKET", std::nullopt},
                   {"TARNWICK_API_PORT", std::nullopt}, {"GORSELL_TOKEN", std::nullopt}, {"GORSELL_SOCKET_PATH", std::nullopt},
                   {"GORSELL_SOCKET", std::nullopt}, {"GORSELL_API_PORT", std::nullopt}});
    const std::string long_text(200, 'z');
    struct Case {
        const char* name;
        std::string op;
        FakeServer::Behaviour behave;
        std::string want;  // "=" + result JSON, or the error text's start
        bool read_request = true;
    };
    // Only ok equal to true counts as success. A failure uses the error text when it is a string,
    // and otherwise a generic message. A reply that ends without a line feed still parses. Silence
    // past 1 s fails, but a dialog op is waited on.
    const std::vector<Case> cases = {
        {"result", "tabs", [](int fd, const std::string&) { send_text(fd, "{\"ok\":true,\"result\":{\"n\":[1,null,3]}}\n"); }, "={\"n\":[1,null,3]}"},
        {"no result", "tabs", [](int fd, const std::string&) { send_text(fd, "{\"ok\":true}\n"); }, "=null"},
        {"error text", "tabs", [](int fd, const std::string&) { send_text(fd, "{\"error\":\"No such tab.\",\"ok\":false}\n"); }, "No such tab."},
        {"no error", "tabs", [](int fd, const std::string&) { send_text(fd, "{\"ok\":false}\n"); }, "Application request failed."},
        {"error not text", "tabs", [](int fd, const std::string&) { send_text(fd, "{\"ok\":false,\"error\":5}\n"); }, "Application request failed."},
        {"ok not true", "tabs", [](int fd, const std::string&) { send_text(fd, "{\"ok\":1,\"result\":2}\n"); }, "Application request failed."},
        {"not JSON", "tabs", [&](int fd, const std::string&) { send_text(fd, long_text + "\n"); },
         "Invalid application API reply ("},
        {"end before line feed", "tabs", [](int fd, const std::string&) { send_text(fd, "{\"ok\":true,\"result\":7}"); }, "=7"},
        {"closed unanswered", "tabs", [](int, const std::string&) {}, "Invalid application API reply ("},
        {"not UTF-8", "tabs", [](int fd, const std::string&) { send_text(fd, "{\"ok\":true,\"result\":\"\xff\"}\n"); },
         "Application API closed or timed out before replying: "},
        {"silent past the limit", "tabs", [](int, const std::string&) { std::this_thread::sleep_for(1500ms); },
         "Application API closed or timed out before replying: "},
        // A dialog waits for the user however long that takes.
        {"slow dialog", "dialog.prompt", [](int fd, const std::string&) {
             // 1.5 s is past the 1 s limit given below, so this reply is accepted only because
             // dialog requests are not held to it.
             std::this_thread::sleep_for(1500ms);
             send_text(fd, "{\"ok\":true,\"result\":{\"text\":\"late\"}}\n");
         }, "={\"text\":\"late\"}"},
    };
    for (const Case& c : cases) {
        FakeServer server(path);
        server.serve(c.behave, c.read_request);
        // 1s is the reply limit that the silent case overruns.
        const auto got = lua_api_request({{"op", c.op}, {"token", "from script"}, {"x", 3.0}}, 1s);
        server.finish();
        ::unlink(path.c_str());
        if (c.want.starts_with("=")) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
            EXPECT_EQ(got->dump(), c.want.substr(1)) << c.name;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_TRUE(got.error().starts_with(c.want)) << c.name << ": " << got.error();
        }
        // The token from the environment replaced the script's; keys sorted; 3.0 stays a float.
        EXPECT_EQ(server.request(), "{\"op\":\"" + c.op + "\",\"token\":\"secret\",\"x\":3.0}") << c.name;
    }
    // The reply is quoted up to 120 characters.
    FakeServer server(path);
    // Sends 200 z's that are not JSON, so the error quotes the reply, and the quote stops after
    // 120 of them.
    server.serve([&](int fd, const std::string&) { send_text(fd, long_text + "\n"); });
    const auto got = lua_api_request({{"op", "tabs"}}, 1s);
    server.finish();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().ends_with("): " + std::string(120, 'z'))) << got.error();
}

// The server reads 16 bytes and closes while a 3 MB request is still being written. The client
// must return an error rather than the process being stopped by a broken-pipe signal.
TEST(LuaApiClient, AServerThatClosesWhileTheRequestIsSentGivesAnErrorNotASignal) {
    TempDir dir;
    const std::string path = (dir / "api.sock").string();
    ScopedEnv env({{"TARNWICK_TOKEN", "t"}, {"TARNWICK_SOCKET_PATH", path}, {"TARNWICK_API_PORT", std::nullopt}});
    FakeServer server(path);
    // Closing with unread data resets the connection; the client keeps writing a 3 MB request.
    server.serve([](int fd, const std::string&) {
        char some[16];
        (void)!::read(fd, some, sizeof some);
    }, false);
    // 3 << 20 bytes of text, which stays under the request limit, so the request is written and
    // the server's close is what stops it.
    const auto got = lua_api_request({{"op", "send"}, {"text", std::string(3 << 20, 'a')}}, 1s);
    server.finish();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("Could not send the application request: ") ||
                got.error().starts_with("Application API closed or timed out before replying: ")) << got.error();
    // The text alone is 4 << 20 bytes, so with its JSON wrapping the request is over the limit and
    // fails with the size message.
    const auto huge = lua_api_request({{"op", "send"}, {"text", std::string(4 << 20, 'a')}}, 1s);
    EXPECT_EQ(error_of(huge), "API request exceeds 4 MB.");
}

// Each case lays its variables over a base that sets TARNWICK_TOKEN to t and clears every other
// name. It then serves on the Unix path, on the TCP port or not at all, and checks for success or
// the start of the error.
TEST(LuaApiClient, EndpointAndTokenFromTheEnvironment) {
    TempDir dir;
    const std::string path = (dir / "api.sock").string();
    // One TCP listener serves every case, and its port is known before the cases are built.
    FakeServer tcp;
    const std::string port = std::to_string(tcp.port());
    const auto answer = [](int fd, const std::string&) { send_text(fd, "{\"ok\":true,\"result\":1}\n"); };
    const std::string menu = "Run scripts from Tarnwick Terminal's Script menu.";
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        const char* served;  // "unix", "tcp" or nothing
        std::string want;    // "" for success
    };
    // The cases show the lookup order: TARNWICK names before GORSELL ones, and a socket before a
    // port. An empty TARNWICK_TOKEN still counts as set, so the old token is not tried and the
    // client gives the menu hint. A port may have a leading plus, but -1, 65536 and a lone plus
    // are refused.
    const std::vector<Case> cases = {
        {"socket path", {{"TARNWICK_SOCKET_PATH", path}}, "unix", ""},
        {"socket", {{"TARNWICK_SOCKET", path}}, "unix", ""},
        {"old names", {{"TARNWICK_TOKEN", std::nullopt}, {"GORSELL_TOKEN", "t"}, {"GORSELL_SOCKET", path}}, "unix", ""},
        {"empty token stops the lookup", {{"TARNWICK_TOKEN", ""}, {"GORSELL_TOKEN", "t"}, {"TARNWICK_SOCKET", path}}, nullptr, menu},
        {"no endpoint", {}, nullptr, menu},
        // An inherited port never wins over the socket the host gave.
        {"socket over port", {{"TARNWICK_SOCKET_PATH", path}, {"TARNWICK_API_PORT", "1"}}, "unix", ""},
        {"port", {{"TARNWICK_API_PORT", port}}, "tcp", ""},
        {"plus port", {{"TARNWICK_API_PORT", "+" + port}}, "tcp", ""},
        {"negative port", {{"TARNWICK_API_PORT", "-1"}}, nullptr, "Bad application API port."},
        {"large port", {{"TARNWICK_API_PORT", "65536"}}, nullptr, "Bad application API port."},
        {"lone plus", {{"TARNWICK_API_PORT", "+"}}, nullptr, "Bad application API port."},
        {"nothing listening", {{"TARNWICK_SOCKET_PATH", (dir / "none.sock").string()}}, nullptr, "Application API: No such file"},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::optional<std::string>> env = {
            {"TARNWICK_TOKEN", "t"}, {"TARNWICK_SOCKET_PATH", std::nullopt}, {"TARNWICK_SOCKET", std::nullopt},
            {"TARNWICK_API_PORT", std::nullopt}, {"GORSELL_TOKEN", std::nullopt}, {"GORSELL_SOCKET_PATH", std::nullopt},
            {"GORSELL_SOCKET", std::nullopt}, {"GORSELL_API_PORT", std::nullopt}};
        // Case values override the base, so a case can either set or clear a variable.
        for (const auto& [k, v] : c.env) env[k] = v;
        ScopedEnv scoped(env);
        std::optional<FakeServer> unix_server;
        if (c.served && std::string(c.served) == "unix") {
            unix_server.emplace(path);
            unix_server->serve(answer);
        }
        if (c.served && std::string(c.served) == "tcp") tcp.serve(answer);
        const auto got = lua_api_request({{"op", "version"}}, 1s);
        if (unix_server) unix_server->finish();
        // Called on the TCP listener in every case; it returns at once when that case did not
        // serve on it.
        tcp.finish();
        ::unlink(path.c_str());
        if (c.want.empty()) EXPECT_TRUE(got.has_value()) << c.name << ": " << error_of(got);
        else EXPECT_TRUE(error_of(got).starts_with(c.want)) << c.name << ": " << error_of(got, "<ok>");
    }
}

// Each value is converted from JSON to Lua, described, and then converted back with lua_to_json,
// so each expectation covers both directions.
TEST(LuaJsonBridge, RepliesBecomeLuaValues) {
    lua_State* L = luaL_newstate();
    // round leaves the stack as it found it: it pushes one value, pops each table entry it
    // inspects and finally pops the value, which the lua_gettop check at the end confirms.
    const auto round = [&](const char* json_text) {
        json_to_lua(L, nlohmann::json::parse(json_text));
        std::string shown = lua_typename(L, lua_type(L, -1));
        if (lua_isinteger(L, -1)) shown += " int " + std::to_string(lua_tointeger(L, -1));
        else if (lua_type(L, -1) == LUA_TNUMBER) shown += " float";
        else if (lua_istable(L, -1)) {
            for (int k = 1; k <= 3; ++k) {
                lua_rawgeti(L, -1, k);
                shown += " " + std::string(lua_typename(L, lua_type(L, -1)));
                lua_pop(L, 1);
            }
        }
        // And back: what a script gets it may send again unchanged.
        auto back = lua_to_json(L, -1, 0);
        lua_pop(L, 1);
        return shown + " | " + (back ? back->dump() : back.error());
    };
    // JSON null in an array becomes nil, leaving a hole at index 2, so the table cannot be sent
    // back as a dense array.
    EXPECT_EQ(round("[1,null,3]"), "table number nil number | API tables need string keys or dense one-based array indexes.");
    // A number beyond the signed 64-bit range arrives as a float, while the largest signed value
    // stays an integer both ways.
    EXPECT_EQ(round("18446744073709551615"), "number float | 1.8446744073709552e+19");
    EXPECT_EQ(round("-5"), "number int -5 | -5");
    EXPECT_EQ(round("2.5"), "number float | 2.5");
    EXPECT_EQ(round("9223372036854775807"), "number int 9223372036854775807 | 9223372036854775807");
    // An object key with a null value is absent in Lua, so b is missing on the way back. A keyed
    // table has no entries at 1 to 3.
    EXPECT_EQ(round("{\"a\":[true,\"x\"],\"b\":null}"), "table nil nil nil | {\"a\":[true,\"x\"]}");
    // An empty table goes back as an empty object, not an empty array.
    EXPECT_EQ(round("{}"), "table nil nil nil | {}");
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
}

}  // namespace
}  // namespace tarnwick::script
