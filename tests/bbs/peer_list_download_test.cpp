// List downloads against the real curl and a Python HTTP server on loopback
// (tests/support/list_server.py), which logs the headers of every request it gets.
#include "bbs/list_download.hpp"

#include "base/process.hpp"
#include "bbs/bbs_test_support.hpp"
#include "bbs/list_merge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwick::bbsdir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One request as logged by the server: its path, and its headers in the order received.
struct Request {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    // Compares names exactly, so the lookup is case-sensitive, and returns the first header of
    // that name; nullopt means the request did not carry it.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return std::nullopt;
    }
};

// Runs the test list server as a child process for the lifetime of the object. Any setup failure
// leaves the port at zero, and the tests check ready() before using the server.
class ListServer {
public:
    explicit ListServer(const testing::TempDir& dir, bool tls = false) : log_(dir / "server-log.jsonl") {
        const std::string python = testing::require_program("python3", "python3");
        // An empty path from require_program means python3 was not found; the constructor returns
        // with the port still zero.
        if (python.empty()) return;
        std::vector<std::string> argv = {python, std::string(TARNWICK_SOURCE_DIR) + "/tests/support/list_server.py",
                                         (dir / "server-port").string(), log_.string()};
        if (tls) {
            const std::string openssl = testing::require_program("openssl", "openssl");
            if (openssl.empty()) return;
            base::ProcessSpec spec;
            spec.argv = {openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                         "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(),
                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
            auto made = base::run_process(spec);
            if (!made || !made->success()) {
                ADD_FAILURE() << "openssl req failed: " << (made ? made->err : made.error());
                return;
            }
            argv.push_back((dir / "cert.pem").string());
            argv.push_back((dir / "key.pem").string());
            // Setting ca_ also switches url() to https.
            ca_ = dir / "cert.pem";
        }
        if (!process_.start(argv, {}, dir / "server-output")) {
            ADD_FAILURE() << "could not start the list server";
            return;
        }
        // The server writes its port to this file once it listens, so the file's appearance
        // signals that requests can be sent; the wait gives up after 20 seconds.
        if (!testing::wait_until([&] { return fs::exists(dir / "server-port"); }, 20s)) {
            ADD_FAILURE() << "the list server did not start: " << testing::read_text(dir / "server-output");
            return;
        }
        port_ = std::stoi(testing::read_text(dir / "server-port"));
    }
    bool ready() const { return port_ != 0; }
    std::string url(std::string_view path) const {
        return std::string(ca_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    const std::optional<fs::path>& ca() const { return ca_; }
    // Parses the log, one JSON object per line holding a path and a list of name and value pairs.
    // The file is read afresh on each call, so counts taken before and after a fetch show how many
    // requests that fetch made.
    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::istringstream in(testing::read_text(log_));
        for (std::string line; std::getline(in, line);) {
            auto json = nlohmann::json::parse(line);
            Request r{json["path"], {}};
            for (const auto& h : json["headers"]) r.headers.emplace_back(h[0], h[1]);
            out.push_back(std::move(r));
        }
        return out;
    }
    // Returns an empty Request, with no headers, when nothing has been logged yet.
    Request last_request() const {
        auto all = requests();
        return all.empty() ? Request{} : all.back();
    }

private:
    fs::path log_;
    std::optional<fs::path> ca_;
    testing::BackgroundProcess process_;
    // Stays zero until the port file has been read; ready() tests it.
    int port_ = 0;
};

// Runs download_bbs_list for real against the server, using curl from PATH. curl_ is empty when
// curl was not found, and the tests turn that into a failed assertion.
class PeerListDownload : public test::ConfigFolder {
protected:
    void SetUp() override {
        ConfigFolder::SetUp();
        curl_ = testing::require_program("curl", "curl");
    }
    // The stored tag and date are passed as a list would hold them; cache_exists both goes into
    // the job and is passed on its own to download_bbs_list.
    BbsListOutcome fetch(const std::string& url, bool cache_exists = false, std::string etag = {},
                         std::string last_modified = {}) {
        BbsListJob job{"Test List", url, std::move(etag), std::move(last_modified), cache_exists};
        return download_bbs_list(job, folder(), cache_exists);
    }
    fs::path folder() const { return dir / "bbs-lists"; }
    // Nothing of a run is left in the folder but cache files.
    void expect_only_cache_files() {
        // A missing folder counts as clean, since a download need not create it.
        if (!fs::exists(folder())) return;
        // Anything other than a .lst file left behind by a run, such as a temporary download,
        // fails here.
        for (const auto& item : fs::directory_iterator(folder()))
            EXPECT_EQ(item.path().extension(), ".lst") << item.path();
    }
    std::string curl_;
    // The server keeps its port file, log and certificate in this folder, apart from the config
    // folder the downloads write to.
    testing::TempDir server_dir;
};

// Returns a fixed text when the outcome is not a failure, so EXPECT_NE against that text asserts
// only that some failure happened, whatever curl's message was.
std::string failure(const BbsListOutcome& outcome) {
    const Failed* failed = std::get_if<Failed>(&outcome);
    return failed ? failed->message : "(not a failure)";
}

TEST_F(PeerListDownload, ConditionalRequestsAndUserAgent) {
    ListServer server(server_dir);
    ASSERT_TRUE(server.ready() && !curl_.empty());

    // No cache file: no conditional headers, even with a stored tag.
    BbsListOutcome first = fetch(server.url("/list"), false, "\"v1\"", "Tue, 05 Mar 2024 07:08:09 GMT");
    // The returned tag and date are the server's values unchanged, including the quotes around the
    // tag.
    ASSERT_TRUE(std::holds_alternative<Downloaded>(first)) << failure(first);
    const Downloaded& body = std::get<Downloaded>(first);
    EXPECT_NE(body.body.find("[Alpha BBS]"), std::string::npos);
    EXPECT_EQ(body.etag, "\"v1\"");
    EXPECT_EQ(body.last_modified, "Tue, 05 Mar 2024 07:08:09 GMT");
    Request request = server.last_request();
    EXPECT_FALSE(request.header("If-None-Match"));
    EXPECT_FALSE(request.header("If-Modified-Since"));
    // The User-Agent is compared as one whole string.
    EXPECT_EQ(request.header("User-Agent"), "Tarnwick-Terminal/1.9.3 (linux)");

    // With a cache file both stored values go out, exactly as stored, and the server says 304.
    EXPECT_TRUE(std::holds_alternative<NotModified>(
        fetch(server.url("/list"), true, "\"v1\"", "Tue, 05 Mar 2024 07:08:09 GMT")));
    request = server.last_request();
    EXPECT_EQ(request.header("If-None-Match"), "\"v1\"");
    EXPECT_EQ(request.header("If-Modified-Since"), "Tue, 05 Mar 2024 07:08:09 GMT");

    // Another tag: the server sends the list again; only the date goes when there is no tag.
    EXPECT_TRUE(std::holds_alternative<Downloaded>(fetch(server.url("/list"), true, "\"v0\"")));
    // The tag sent just before differs from the server's, so the full list comes back. Here only a
    // date is stored, so If-Modified-Since goes out and If-None-Match does not.
    EXPECT_TRUE(std::holds_alternative<Downloaded>(fetch(server.url("/list"), true, "", "yesterday")));
    request = server.last_request();
    EXPECT_FALSE(request.header("If-None-Match"));
    EXPECT_EQ(request.header("If-Modified-Since"), "yesterday");
    // A stored value with a line break is never replayed.
    EXPECT_TRUE(std::holds_alternative<Downloaded>(fetch(server.url("/list"), true, "\"v1\"\r\nX-Evil: 1")));
    // The value contains CR LF, which in a request would begin a header line of its own; the whole
    // header is left out rather than sent cut short.
    request = server.last_request();
    EXPECT_FALSE(request.header("If-None-Match"));
    EXPECT_FALSE(request.header("X-Evil"));
    expect_only_cache_files();
}

TEST_F(PeerListDownload, ResponseHeaders) {
    ListServer server(server_dir);
    ASSERT_TRUE(server.ready() && !curl_.empty());
    struct Case {
        const char* path;
        const char* etag;
        const char* last_modified;
    };
    // The tag is found whatever the case of the ETag header name, while a header that merely ends
    // in Etag is not taken. /redirect shows the values come from the final response, and for
    // /cr-tag the tag is dropped while the date is kept.
    for (const Case& c : {Case{"/redirect", "\"v1\"", "Tue, 05 Mar 2024 07:08:09 GMT"},
                          Case{"/header/ETag", "\"t-ETag\"", ""}, Case{"/header/Etag", "\"t-Etag\"", ""},
                          Case{"/header/etag", "\"t-etag\"", ""}, Case{"/header/X-Etag", "", ""},
                          Case{"/cr-tag", "", "Tue, 05 Mar 2024 07:08:09 GMT"}}) {
        SCOPED_TRACE(c.path);
        BbsListOutcome outcome = fetch(server.url(c.path));
        ASSERT_TRUE(std::holds_alternative<Downloaded>(outcome)) << failure(outcome);
        EXPECT_EQ(std::get<Downloaded>(outcome).etag, c.etag);
        EXPECT_EQ(std::get<Downloaded>(outcome).last_modified, c.last_modified);
    }
    expect_only_cache_files();
}

TEST_F(PeerListDownload, Failures) {
    ListServer server(server_dir);
    ASSERT_TRUE(server.ready() && !curl_.empty());
    EXPECT_EQ(failure(fetch(server.url("/missing"))), "the server answered 404");
    // When curl itself fails, its own error line comes back unchanged as the message.
    EXPECT_EQ(failure(fetch("http://nowhere.invalid/list")), "curl: (6) Could not resolve host: nowhere.invalid");
    // Only HTTP and HTTPS, also after a redirect.
    const std::size_t before = server.requests().size();
    EXPECT_NE(failure(fetch(server.url("/to-file"))), "(not a failure)");
    EXPECT_NE(failure(fetch(server.url("/to-ftp"))), "(not a failure)");
    // Each redirect produced exactly one logged request, so no further request reached this server
    // after either redirect.
    EXPECT_EQ(server.requests().size(), before + 2);  // nothing was fetched after the redirects
    // An address that looks like an option stays an address: the config file is never read.
    const fs::path config = dir.write("curl.config", "output = \"" + (dir / "planted").string() + "\"\nurl = \"" +
                                                         server.url("/list") + "\"\n");
    // The address must be handed to curl as a URL and not as the -K option; had the config been
    // read, its output line would have created the planted file.
    EXPECT_NE(failure(fetch("-K" + config.string())), "(not a failure)");
    EXPECT_FALSE(fs::exists(dir / "planted"));
    expect_only_cache_files();
}

TEST_F(PeerListDownload, SizeLimits) {
    ListServer server(server_dir);
    ASSERT_TRUE(server.ready() && !curl_.empty());
    // A body of exactly 8388608 bytes is accepted, whether its length is declared or it is
    // chunked; one byte more fails either way.
    BbsListOutcome exact = fetch(server.url("/size/8388608"));
    ASSERT_TRUE(std::holds_alternative<Downloaded>(exact)) << failure(exact);
    EXPECT_EQ(std::get<Downloaded>(exact).body.size(), 8388608u);
    EXPECT_EQ(failure(fetch(server.url("/size/8388609"))), "larger than 8 MB");     // curl refuses by length
    EXPECT_EQ(failure(fetch(server.url("/chunked/8388608"))), "(not a failure)");
    EXPECT_EQ(failure(fetch(server.url("/chunked/8388609"))), "larger than 8 MB");  // found afterwards
    EXPECT_EQ(failure(fetch(server.url("/chunked/20971520"))), "larger than 8 MB"); // stopped by the file limit
    expect_only_cache_files();
}

TEST_F(PeerListDownload, NoCurlOnPath) {
    testing::TempDir empty;
    // With PATH pointing at an empty folder curl cannot be started, and the failure carries the
    // operating system's error text.
    testing::ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(failure(fetch("http://127.0.0.1:1/list")), "could not run curl: No such file or directory (os error 2)");
    expect_only_cache_files();
}

TEST_F(PeerListDownload, Https) {
    ListServer server(server_dir, true);
    ASSERT_TRUE(server.ready() && !curl_.empty());
    // Without the test's authority the server is not trusted.
    EXPECT_NE(failure(fetch(server.url("/list"))), "(not a failure)");
    // CURL_CA_BUNDLE is the environment variable curl reads for its trusted certificates; pointing
    // it at the test certificate makes the same fetch succeed.
    testing::ScopedEnv bundle("CURL_CA_BUNDLE", server.ca()->string());
    BbsListOutcome outcome = fetch(server.url("/list"));
    ASSERT_TRUE(std::holds_alternative<Downloaded>(outcome)) << failure(outcome);
    EXPECT_EQ(std::get<Downloaded>(outcome).etag, "\"v1\"");
}

// The whole road: threads, channel, merge, cache file and the conditional second update.
TEST_F(PeerListDownload, UpdateThenNotModified) {
    ListServer server(server_dir);
    ASSERT_TRUE(server.ready() && !curl_.empty());
    BbsDirectoryWindow window = load();
    // The first list name holds a slash and a non-ASCII letter to check the cache file name; the
    // second list fails with 404 on every run.
    window.directory.lists = {ListSource{"Good/List \u00e9", server.url("/list"), "", "", ""},
                              ListSource{"Missing", server.url("/missing"), "", "", ""}};
    // Starts an update and then polls apply_bbs_list_downloads until no download is running, for
    // up to a minute; each call merges whatever reports have arrived.
    auto run_update = [&] {
        start_bbs_list_update(window);
        EXPECT_EQ(window.notice, "Downloading\u2026");
        start_bbs_list_update(window);  // a second press while it runs is ignored
        EXPECT_TRUE(testing::wait_until(
            [&] {
                apply_bbs_list_downloads(window);
                return window.downloads.running == 0;
            },
            60s));
    };
    // The lists report in whatever order their downloads end.
    auto notice_lines = [&] {
        // Sorting the notice lines makes the comparison independent of arrival order.
        std::vector<std::string> lines;
        std::istringstream in(window.notice);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const std::string missing = "Missing: download failed (the server answered 404); the old list was kept.";
    run_update();
    EXPECT_EQ(notice_lines(),
              (std::vector<std::string>{"Good/List \u00e9: 2 BBS systems (2 new, 0 changed, 0 removed).", missing}));
    // One request per list on the first run.
    EXPECT_EQ(server.requests().size(), 2u);
    // The slash and the accented letter each became one underscore in the cache file name.
    EXPECT_TRUE(fs::exists(folder() / "Good_List _.lst"));
    EXPECT_EQ(window.directory.lists[0].etag, "\"v1\"");

    // The cache file now exists, so the stored tag is sent and the server answers not modified;
    // the missing list fails again.
    run_update();
    EXPECT_EQ(notice_lines(), (std::vector<std::string>{"Good/List \u00e9: not changed since the last update.", missing}));
    EXPECT_EQ(server.requests().size(), 4u);
    // The two listed systems and the entry the window started with are all still there after the
    // not-modified answer.
    EXPECT_EQ(window.directory.entries.size(), 3u);
    expect_only_cache_files();

    // With no lists, no download starts: the notice says so and no receiver is made.
    window.directory.lists.clear();
    start_bbs_list_update(window);
    EXPECT_EQ(window.notice, "There are no lists to update. Press Lists\u2026 to add one.");
    EXPECT_FALSE(window.downloads.receiver);
}

}  // namespace
}  // namespace tarnwick::bbsdir
