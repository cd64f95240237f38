/*
 * Tests login against a real sshd started by SshdServer, driven through SshTab: password and
 * passphrase retries, certificates, agent keys and IdentitiesOnly, GSSAPI fallback, FIPS refusal
 * of Ed25519 keys, publickey followed by keyboard-interactive, and cipher-list marks. Each test
 * builds a profile and opens a tab, typing answers once a prompt shows. It then checks the final
 * text from finish() and what the screen holds.
 */
#include "peer_harness.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tarnwick::ssh {
namespace {

using testing::SshdServer;

// Counts non-overlapping matches by resuming the search just past each one, so "aaaa" holds "aa"
// twice.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

TEST(PeerSshAuth, ThreeWrongPasswordsThenTheRightOne) {
    const std::string password = "Corr3ct-Horse-b4ttery";
    auto user = testing::ThrowawayUser::create(password);
    // A missing user is skipped only when not running as root; as root the failure points at the
    // tools that add users.
    if (!user && geteuid() != 0) GTEST_SKIP() << "password logins need root to add a throwaway user";
    if (!user) FAIL() << "useradd or chpasswd cannot add a throwaway user (package passwd)";
    SshdServer server;
    START_SSHD(server);
    auto profile = peer_profile(server);
    profile.username = user->name();
    profile.auth_order = "password,publickey";
    profile.ssh_options = "StrictHostKeyChecking accept-new";
    profile.remote_command = "echo IN-$((40+2))";
    const std::string prompt = user->name() + "@127.0.0.1's password: ";
    {
        SshTab tab(profile);
        for (const char* wrong : {"wrong-one\r", "wrong-two\r", "wrong-three\r"}) {
            // The current screen length is passed as the point to search from, so each round waits
            // for a freshly printed prompt rather than the previous one.
            std::size_t seen = tab.screen().size();
            ASSERT_TRUE(tab.wait_for(prompt, std::chrono::seconds(20), seen)) << tab.screen();
            tab.type(wrong);
        }
        // The third wrong answer ends the login, so only the first two are followed by "please try
        // again", and no typed answer is ever echoed.
        EXPECT_EQ(tab.finish(), "Permission denied (publickey,password).");
        EXPECT_EQ(count_of(tab.screen(), "Permission denied, please try again.\r\n"), 2u);
        EXPECT_EQ(tab.screen().find("wrong"), std::string::npos);
    }
    {
        SshTab tab(profile);
        ASSERT_TRUE(tab.wait_for(prompt)) << tab.screen();
        tab.type(password + "\r");
        EXPECT_EQ(tab.finish(), "Disconnected");
        // The remote shell expands $((40+2)), so IN-42 on screen shows the command ran there.
        EXPECT_NE(tab.screen().find("IN-42"), std::string::npos);
        EXPECT_EQ(tab.screen().find(password), std::string::npos);
    }
}

TEST(PeerSshAuth, PassphraseRetriesAndMissingKeys) {
    SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    auto locked = server.make_key("locked", "ecdsa", "open sesame");
    server.authorize(locked);
    // The profile's identity file does not exist, which produces the missing-file message, while
    // the locked key is offered through IdentityFile in the options.
    profile.identity_file = (server.dir() / "absent").string();
    profile.ssh_options = "StrictHostKeyChecking accept-new\nIdentityFile " + locked.string();
    profile.remote_command = "true";
    SshTab tab(profile);
    const std::string prompt = "Enter passphrase for key '" + locked.string() + "': ";
    // A wrong and then an empty passphrase each count as bad, giving the two retry messages
    // counted below; the third answer unlocks the key.
    for (const char* answer : {"bad\r", "\r", "open sesame\r"}) {
        std::size_t seen = tab.screen().size();
        ASSERT_TRUE(tab.wait_for(prompt, std::chrono::seconds(20), seen)) << tab.screen();
        tab.type(answer);
    }
    EXPECT_EQ(tab.finish(), "Disconnected") << tab.screen();
    EXPECT_NE(tab.screen().find("The key file " + profile.identity_file + " does not exist.\r\n"), std::string::npos);
    EXPECT_EQ(count_of(tab.screen(), "Bad passphrase, try again.\r\n"), 2u);
}

TEST(PeerSshAuth, CertificatesOfEcdsaAndEd25519Keys) {
    SshdServer server;
    START_SSHD(server);
    for (const char* type : {"ecdsa", "ed25519"}) {
        auto profile = peer_profile(server);
        profile.ssh_options = "StrictHostKeyChecking accept-new";
        profile.auth_order = "publickey";
        auto key = server.make_key(std::string("cert_") + type, type);  // not authorized: only the CA is trusted
        auto certificate = server.certify(key, testing::current_user_name());
        profile.certificate_file = certificate.string();  // the key file is found beside it
        profile.remote_command = "true";
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), "Disconnected") << type << tab.screen();
        EXPECT_TRUE(server.wait_for_log("Accepted publickey for " + testing::current_user_name()))
            << type << server.log();
    }
    // Waits until no thread of this process is named ssh-cert-agent; comm holds the name followed
    // by a newline.
    EXPECT_TRUE(testing::wait_until([] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            if (testing::read_text(task.path() / "comm") == "ssh-cert-agent\n") return false;
        return true;
    }));
}

TEST(PeerSshAuth, CertificateForAnotherKeyIsRefused) {
    SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    auto other = server.make_key("other", "ed25519");
    profile.certificate_file = server.certify(other, testing::current_user_name()).string();
    profile.remote_command = "true";
    SshTab tab(profile);
    EXPECT_EQ(tab.finish(), "Permission denied (publickey,password).");
    EXPECT_NE(tab.screen().find("The certificate " + profile.certificate_file + " does not match its private key\r\n"),
              std::string::npos)
        << tab.screen();
}

// The agent is reached through SSH_AUTH_SOCK, which this test sets for its own process only.
TEST(PeerSshAuth, AgentAndIdentitiesOnly) {
    SshdServer server;
    START_SSHD(server);
    testing::AgentProcess agent;
    if (auto why = agent.start(); !why.empty()) FAIL() << why;
    auto key = server.make_key("agent_key", "ed25519");
    server.authorize(key);
    ASSERT_TRUE(agent.add(key));
    // With the file removed, only the agent can offer the key, so success in the first block
    // proves the agent was used.
    std::filesystem::remove(key);  // only the agent holds it now
    setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);
    auto profile = peer_profile(server);
    profile.auth_order = "publickey";
    profile.remote_command = "true";
    {
        profile.ssh_options = "StrictHostKeyChecking accept-new";
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), "Disconnected") << tab.screen();
    }
    {
        // IdentitiesOnly keeps the agent out; the default key files are not there for this user's key.
        profile.ssh_options = "StrictHostKeyChecking accept-new\nIdentitiesOnly yes";
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), "Permission denied (publickey,password).") << tab.screen();
    }
    // SSH_AUTH_SOCK was set for the whole process and is removed again so later tests do not see
    // this agent.
    unsetenv("SSH_AUTH_SOCK");
}

TEST(PeerSshAuth, GssapiFirstAndRefusedThenKey) {
    SshdServer server;
    // sshd offers GSSAPI; the test expects that login to be refused and the session to go on with
    // the key.
    START_SSHD(server, {"GSSAPIAuthentication yes"});
    auto profile = trusted_key_profile(server);
    profile.gssapi = true;
    profile.remote_command = "true";
    SshTab tab(profile);
    EXPECT_EQ(tab.finish(), "Disconnected") << tab.screen();
    EXPECT_NE(tab.screen().find("Kerberos (GSSAPI) login was not accepted; trying the other methods.\r\n"),
              std::string::npos)
        << tab.screen();
}

TEST(PeerSshAuth, FipsRefusesEd25519Keys) {
    SshdServer server;
    START_SSHD(server);
    auto profile = trusted_key_profile(server);
    profile.fips_algorithms = true;
    profile.remote_command = "true";
    SshTab tab(profile);
    // The key from trusted_key_profile is an Ed25519 key, as the expected message says, so with
    // FIPS on no key remains and login fails.
    EXPECT_EQ(tab.finish(), "Permission denied (publickey,password). FIPS mode is on: only ECDSA and RSA (2048 bits "
                            "or more) keys can be used.")
        << tab.screen();
    EXPECT_NE(tab.screen().find("FIPS mode: " + profile.identity_file +
                                " is an Ed25519 key, which is not a FIPS-approved algorithm."),
              std::string::npos);
}

TEST(PeerSshAuth, PartialPublickeyThenKeyboardInteractive) {
    const std::string password = "Sec0nd-Factor-pw";
    auto user = testing::ThrowawayUser::create(password);
    if (!user && geteuid() != 0) GTEST_SKIP() << "keyboard-interactive logins need root to add a throwaway user";
    if (!user) FAIL() << "useradd or chpasswd cannot add a throwaway user (package passwd)";
    SshdServer server;
    // sshd demands a key and then keyboard-interactive in that order, so the key succeeds only
    // partially and a PAM prompt follows.
    START_SSHD(server, {"AuthenticationMethods publickey,keyboard-interactive", "KbdInteractiveAuthentication yes",
                        "UsePAM yes"});
    auto profile = trusted_key_profile(server);
    profile.username = user->name();
    profile.auth_order = "publickey,keyboard-interactive,password";
    profile.remote_command = "echo BOTH-OK";
    SshTab tab(profile);
    // "assword" matches the prompt whether it begins with a capital or not.
    ASSERT_TRUE(tab.wait_for("assword")) << tab.screen() << server.log();
    tab.type(password + "\r");
    EXPECT_EQ(tab.finish(), "Disconnected") << tab.screen();
    EXPECT_NE(tab.screen().find("BOTH-OK"), std::string::npos);
}

TEST(PeerSshAlgorithms, MarksReachTheServer) {
    SshdServer server;
    START_SSHD(server, {"LogLevel DEBUG3"});
    auto profile = trusted_key_profile(server);
    profile.remote_command = "true";
    profile.ciphers = "^aes128-ctr";
    {
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), "Disconnected") << tab.screen();
        // The ^ mark puts aes128-ctr first in the client's proposal, ahead of chacha20.
        EXPECT_TRUE(server.wait_for_log("ciphers ctos: aes128-ctr,chacha20")) << server.log();
    }
    profile.ciphers = "+aes256-cbc";
    {
        SshTab tab(profile);
        EXPECT_EQ(tab.finish(), "Disconnected") << tab.screen();
        // sshd does not offer CBC itself: only the client's proposal can name it.
        EXPECT_TRUE(server.wait_for_log(",aes128-ctr,aes256-cbc [preauth]")) << server.log();
    }
}

}  // namespace
}  // namespace tarnwick::ssh
