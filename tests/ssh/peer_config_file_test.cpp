#include "peer_harness.hpp"

#include "base/process.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tarnwick::ssh {
namespace {

// The library of the libnss-wrapper package, wherever this machine's architecture keeps it:
// from the package's file list, else from the loader's cache. Empty when it is not installed.
std::filesystem::path nss_wrapper_library() {
    auto listed = testing::run_program({"dpkg", "-L", "libnss-wrapper"});
    auto cached = listed ? std::nullopt : testing::run_program({"ldconfig", "-p"});
    std::string text = listed ? *listed : cached ? *cached : "";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find('/');
        if (start == std::string::npos || !line.ends_with("/libnss_wrapper.so")) continue;
        const std::filesystem::path path = line.substr(start);
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

// libssh finds ~/.ssh/config through the password database, not HOME, so the session runs in a
// child of this binary under nss_wrapper with a temporary home.
TEST(PeerSshConfigFile, AliasWithHostNameAndPort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "this build cannot take it: nss_wrapper cannot be preloaded ahead of AddressSanitizer's runtime";
#endif
    const std::filesystem::path wrapper = nss_wrapper_library();
    if (wrapper.empty()) FAIL() << "libnss_wrapper.so is not installed: install the Debian package libnss-wrapper";
    testing::SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    testing::TempDir home;
    home.write(".ssh/config", "Host tarnwick-alias\n  HostName 127.0.0.1\n  Port " + std::to_string(server.port()) + "\n");
    const auto passwd = home.write("passwd", testing::current_user_name() + ":x:" + std::to_string(getuid()) + ":" +
                                                 std::to_string(getgid()) + ":test:" + home.path().string() + ":/bin/sh\n");
    const auto group = home.write("group", "tw:x:" + std::to_string(getgid()) + ":\n");
    base::ProcessSpec spec;
    spec.argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
                 "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_PeerSshConfigFileChild.ThroughAlias"};
    spec.env["LD_PRELOAD"] = wrapper.string();
    spec.env["NSS_WRAPPER_PASSWD"] = passwd.string();
    spec.env["NSS_WRAPPER_GROUP"] = group.string();
    spec.env["TARNWICK_ALIAS_KEY"] = profile.identity_file;
    spec.env["TARNWICK_ALIAS_KNOWN_HOSTS"] = profile.known_hosts_file;
    spec.time_limit = std::chrono::seconds(60);
    auto child = base::run_process(spec);
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->success()) << child->out << child->err;
    EXPECT_NE(child->out.find("[  PASSED  ] 1 test"), std::string::npos) << child->out;
}

// Disabled so that it runs only as the child of AliasWithHostNameAndPort, which asks for it by name.
TEST(DISABLED_PeerSshConfigFileChild, ThroughAlias) {
    const char* key = std::getenv("TARNWICK_ALIAS_KEY");
    const char* known = std::getenv("TARNWICK_ALIAS_KNOWN_HOSTS");
    ASSERT_TRUE(key && known) << "the parent test sets TARNWICK_ALIAS_KEY and TARNWICK_ALIAS_KNOWN_HOSTS";
    auto profile = config::default_profile();
    profile.hostname = "tarnwick-alias";
    profile.identity_file = key;
    profile.known_hosts_file = known;
    profile.auth_order = "publickey";
    profile.ssh_options = "StrictHostKeyChecking accept-new";
    profile.remote_command = "true";
    profile.keepalive_seconds = 0;
    SshTab tab(profile);
    EXPECT_EQ(tab.finish(), "Disconnected") << tab.screen();
    // The known-hosts messages name the session's own host name.
    EXPECT_NE(tab.screen().find("Permanently added 'tarnwick-alias'"), std::string::npos) << tab.screen();
    profile.ssh_ignore_config = true;  // no mapping: the alias does not resolve
    SshTab unmapped(profile);
    EXPECT_TRUE(unmapped.finish().starts_with("Cannot connect to tarnwick-alias:22: "));
}

}  // namespace
}  // namespace tarnwick::ssh
