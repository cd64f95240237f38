// The update checker against the real curl, a Python HTTPS server on loopback
// (tests/support/update_server.py) whose certificate `openssl req` makes, keys and signatures
// made by the openssl program, and sha256sum. pkexec and xdg-open cannot run here (no
// administrator, no desktop): stand-in scripts on a private PATH record their arguments.
#include "app/update_checker.hpp"

#include "base/process.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/stub_path.hpp"
#include "support/update_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;

using tarnwick::testing::run_ok;
using tarnwick::testing::UpdateServer;

// A server, a private cache folder, and curl trusting the server's authority.
struct UpdatePeer : ::testing::Test {
    // Members are built in declaration order, so dir exists before the server uses it, and the
    // server exists before env reads its certificate. env makes curl trust that certificate, moves
    // the cache into dir, and leaves TARNWICK_UPDATE_URL without a value so each case can set its
    // own.
    TempDir dir;
    UpdateServer server{dir};
    ScopedEnv env{{{"CURL_CA_BUNDLE", server.ca()},
                   {"XDG_CACHE_HOME", (dir / "cache").string()},
                   {"TARNWICK_UPDATE_URL", std::nullopt}}};

    // The cache home set above, followed by the folder downloads are expected to land in.
    fs::path folder() const { return dir / "cache" / "tarnwick" / "updates"; }
    std::vector<std::string> folder_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error_code overload, a missing folder yields an empty list instead of throwing.
        for (const auto& entry : fs::directory_iterator(folder(), ec)) names.push_back(entry.path().filename().string());
        return names;
    }
    // A new Ed25519 key pair: the private key's path and the public key's PEM.
    std::pair<std::string, std::string> key_pair(const std::string& name) {
        const std::string key = (dir / (name + ".pem")).string();
        // run_ok returns the command's output, so pkey -pubout hands back the public key PEM
        // directly.
        run_ok({server.openssl(), "genpkey", "-algorithm", "ed25519", "-out", key});
        return {key, run_ok({server.openssl(), "pkey", "-in", key, "-pubout"})};
    }
    std::string sign(const std::string& key, const fs::path& file) {
        const std::string sig = file.string() + ".sig";
        // -rawin signs the file's bytes as Ed25519 needs. The .sig is written beside the served
        // file, and the server offers it under that name, which is why the no-sig case fails.
        run_ok({server.openssl(), "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", file.string(), "-out", sig});
        return tarnwick::testing::read_text(sig);
    }
    std::string sha256sum(const fs::path& file) {
        // An empty tool path means sha256sum is absent, and an empty sum results. The first 64
        // characters of its output are the hex digest.
        const std::string tool = tarnwick::testing::require_program("sha256sum", "coreutils");
        return tool.empty() ? std::string() : run_ok({tool, file.string()}).substr(0, 64);
    }
};

using PeerUpdateCheck = UpdatePeer;

TEST_F(PeerUpdateCheck, ManifestIsFetchedWithTheUserAgent) {
    ASSERT_TRUE(server.ready());
    // The manifest carries an unknown "extra" field, which is ignored, and its version keeps the
    // leading "v".
    server.serve("latest.json", R"({"version": "v2.1.0", "released": "2027-01-02", "page": "https://example.org/p",)"
                                R"( "notes": "Faster.", "downloads": {"linux-deb": "https://x/a.deb"}, "extra": 1})");
    ScopedEnv url("TARNWICK_UPDATE_URL", server.url("/latest.json"));
    CheckResult result = fetch_latest_release();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->version, "v2.1.0");  // unchanged
    EXPECT_EQ(result->released, "2027-01-02");
    EXPECT_EQ(result->downloads.at("linux-deb"), "https://x/a.deb");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["agent"], "Tarnwick-Terminal/1.9.3 (linux)");

    // The same through the "update-check" thread, which asks for a repaint when done.
    base::Receiver<CheckResult> receiver = start_update_check();
    std::optional<CheckResult> threaded = receiver.recv_until(std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(threaded && *threaded);
    EXPECT_EQ((*threaded)->version, "v2.1.0");
}

TEST_F(PeerUpdateCheck, FailuresBecomeTheirTexts) {
    ASSERT_TRUE(server.ready());
    server.serve("garbage.json", "<html>");
    server.serve("no-version.json", R"({"notes": "x"})");
    server.serve("beta.json", R"({"version": "beta"})");
    server.serve("latest.json", R"({"version": "2.0"})");
    // Swaps the https prefix of the server's address for http while keeping the port, giving a
    // plain-HTTP address.
    const std::string http = "http://127.0.0.1:" + server.url("").substr(std::string("https://127.0.0.1:").size());
    struct Case {
        std::string url;
        std::string error_start;
    };
    // "beta" counts as having no version number. Plain http is refused both directly and after a
    // redirect. A 2097152-byte body is over the 1024 KiB limit. A URL starting with "-o" must
    // reach curl as an address, not as its output option; no file may appear in /tmp.
    const Case cases[] = {
        {server.url("/garbage.json"), "The version information is not valid: "},
        {server.url("/no-version.json"), "The version information has no version number"},
        {server.url("/beta.json"), "The version information has no version number"},
        {server.url("/missing.json"), "curl: (22) The requested URL returned error: 404"},
        {http + "/latest.json", "curl: (1) Protocol \"http\""},
        {server.url("/to-http/latest.json"), "curl: (1) Protocol \"http\""},
        {server.url("/big/2097152"), "The version information is not valid: it is larger than 1024 KiB"},
        {"-o/tmp/tarnwick-never", "curl: ("},  // an address, not an option
        {"", "curl: ("},
    };
    for (const Case& c : cases) {
        ScopedEnv url("TARNWICK_UPDATE_URL", c.url);
        CheckResult result = fetch_latest_release();
        ASSERT_FALSE(result) << c.url;
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.url << ": " << result.error();
    }
    EXPECT_FALSE(fs::exists("/tmp/tarnwick-never"));
    // Followed to https, a redirect is fine.
    ScopedEnv url("TARNWICK_UPDATE_URL", server.url("/to-https/latest.json"));
    CheckResult redirected = fetch_latest_release();
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(redirected->version, "2.0");
}

TEST_F(PeerUpdateCheck, ShaSumAgreesWithSha256sum) {
    // Sizes 0, 3 and 3145728 plus 4 bytes; each sum must equal sha256sum's digest.
    const std::string bytes[] = {"", "abc", std::string(3 << 20, '\x7f') + "tail"};
    for (const std::string& content : bytes) {
        const fs::path file = dir.write("sum-" + std::to_string(content.size()), content);
        auto ours = sha256_file_hex(file);
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, sha256sum(file));
    }
    auto missing = sha256_file_hex(dir / "none");
    ASSERT_FALSE(missing);
    // A missing file fails with the system's error text.
    EXPECT_TRUE(missing.error().starts_with("No such file or directory")) << missing.error();
}

using PeerUpdateDownload = UpdatePeer;

TEST_F(PeerUpdateDownload, SignedPackageIsKeptAndReplacesAnEarlierOne) {
    ASSERT_TRUE(server.ready());
    auto [key, public_pem] = key_pair("release");
    const fs::path package = server.serve("tarnwick_2.0_amd64.deb", std::string(100000, 'p') + "package");
    sign(key, package);
    config::Release release;
    release.version = "2.0";
    release.downloads["linux-deb"] = server.url("/tarnwick_2.0_amd64.deb");
    // Spaces around the expected sum are accepted. The older file of the same name is replaced,
    // and only the package stays in the folder.
    release.sha256["linux-deb"] = "  " + sha256sum(package) + " ";
    fs::create_directories(folder());
    std::ofstream(folder() / "tarnwick_2.0_amd64.deb") << "an older download";
    auto path = download_and_install_update(release, InstallKind::LinuxDeb, public_pem);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, folder() / "tarnwick_2.0_amd64.deb");
    EXPECT_EQ(tarnwick::testing::read_text(*path), tarnwick::testing::read_text(package));
    EXPECT_EQ(folder_files(), std::vector<std::string>{"tarnwick_2.0_amd64.deb"});
    // Every request, signature included, carries the same user agent.
    for (const auto& request : server.requests()) EXPECT_EQ(request["agent"], "Tarnwick-Terminal/1.9.3 (linux)");
}

TEST_F(PeerUpdateDownload, UnsignedDamagedOrRedirectedDownloadsLeaveNoFile) {
    ASSERT_TRUE(server.ready());
    auto [key, public_pem] = key_pair("release");
    auto [other_key, other_pem] = key_pair("other");
    const std::string body = std::string(5000, 'q');
    struct Case {
        const char* name;
        // Prepares the served file and its signature, then returns the sum the manifest will name.
        std::function<std::string(const fs::path& package)> prepare;  // the sum the manifest names
        std::string error;
        const char* address_prefix = "/";
    };
    const std::string not_signed(kNotSignedText);
    const Case cases[] = {
        {"wrong-sum.deb", [&](const fs::path& p) { sign(key, p); return std::string(64, 'a'); },
         "The download is damaged (checksum does not match). Try again later."},
        {"no-sig.deb", [&](const fs::path& p) { return sha256sum(p); }, not_signed},
        {"short-sig.deb", [&](const fs::path& p) {
             // A 63-byte signature, one short of Ed25519's 64; the long case appends a 65th byte.
             server.serve(p.filename().string() + ".sig", sign(key, p).substr(0, 63));
             return sha256sum(p);
         }, not_signed},
        {"long-sig.deb", [&](const fs::path& p) {
             server.serve(p.filename().string() + ".sig", sign(key, p) + "x");
             return sha256sum(p);
         }, not_signed},
        {"other-key.deb", [&](const fs::path& p) { sign(other_key, p); return sha256sum(p); }, not_signed},
        {"flipped.deb", [&](const fs::path& p) {
             sign(key, p);
             std::string changed = body;
             // The byte is flipped after signing and the changed file is served, with its own sum
             // in the manifest. The checksum passes, so only the signature check can reject it.
             changed[100] ^= 1;
             server.serve(p.filename().string(), changed);
             return sha256sum(p);  // the manifest matches the changed file
         }, not_signed},
        {"missing.deb", [&](const fs::path& p) { fs::remove(p); return std::string(64, 'b'); },
         "curl: (22) The requested URL returned error: 404"},
        {"redirected.deb", [&](const fs::path& p) { sign(key, p); return sha256sum(p); },
         "curl: (1) Protocol \"http\"", "/to-http/"},
    };
    for (const Case& c : cases) {
        const fs::path package = server.serve(c.name, body);
        config::Release release;
        release.downloads["linux-deb"] = server.url(c.address_prefix + std::string(c.name));
        release.sha256["linux-deb"] = c.prepare(package);
        auto path = download_and_install_update(release, InstallKind::LinuxDeb, public_pem);
        ASSERT_FALSE(path) << c.name;
        EXPECT_TRUE(path.error().starts_with(c.error)) << c.name << ": " << path.error();
        // No failure leaves a file in the download folder.
        EXPECT_EQ(folder_files(), std::vector<std::string>{}) << c.name;
    }
}

using tarnwick::testing::StubPath;

TEST(PeerUpdateInstall, PkexecExitsBecomeTheirTexts) {
    StubPath stubs;
    struct Case {
        const char* behaviour;
        std::optional<std::string> error;
    };
    // Exits 126 and 127 both read as a cancelled password prompt. Other statuses and a kill by
    // signal are reported with the status or the signal.
    const Case cases[] = {
        {"exit 0", std::nullopt},
        {"exit 126", "Installing was cancelled (no administrator password given)."},
        {"exit 127", "Installing was cancelled (no administrator password given)."},
        {"exit 100", "apt-get could not install the package (exit status: 100)."},
        {"kill -KILL $$", "apt-get could not install the package (signal: 9 (SIGKILL))."},
    };
    for (const Case& c : cases) {
        stubs.stub("pkexec", c.behaviour);
        InstallResult result = install_package("/cache/tarnwick_2.0_amd64.deb", InstallKind::LinuxDeb);
        if (c.error) {
            ASSERT_FALSE(result) << c.behaviour;
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
    }
    // Never "--allow-downgrades": apt refuses an older (replayed) package.
    std::string one = "apt-get\ninstall\n-y\n/cache/tarnwick_2.0_amd64.deb\n--\n", all;
    for (int i = 0; i < 5; ++i) all += one;
    EXPECT_EQ(stubs.calls(), all);
    EXPECT_EQ(install_package("/x.deb", InstallKind::NoPackage).error(), "This copy was not installed from a package");
}

TEST(PeerUpdateInstall, DownloadPageOpensHttpsOnlyAndTheOpenerIsReaped) {
    StubPath stubs;
    stubs.stub("xdg-open", "exit 0");
    const std::string page = builtin_download_page();
    const std::pair<std::string, std::string> cases[] = {
        {"https://example.org/tarnwick/2.0", "https://example.org/tarnwick/2.0"},
        {"", page},
        {"http://example.org/", page},
        {"HTTPS://example.org/", page},
    };
    std::string expected;
    for (const auto& [address, opened] : cases) {
        // Removing the pid file makes the wait below see this run's opener, not the previous one.
        fs::remove(stubs.dir / "xdg-open.pid");
        open_download_page(address);
        expected += opened + "\n--\n";
        ASSERT_TRUE(tarnwick::testing::wait_until([&] { return stubs.calls() == expected; }, 20s)) << stubs.calls();
        ASSERT_TRUE(tarnwick::testing::wait_until([&] { return fs::exists(stubs.dir / "xdg-open.pid"); }, 20s));
        const pid_t pid = stubs.pid("xdg-open");
        // Reaped by its own thread: no zombie of ours stays.
        EXPECT_TRUE(tarnwick::testing::wait_until([&] { return ::kill(pid, 0) != 0; }, 20s)) << "zombie " << pid;
    }
}

}  // namespace
}  // namespace tarnwick::app
