// Copy Key to Server against OpenSSH's sshd on loopback. The fixture's sessions take its folder
// as their home, so the job writes the folder's .ssh/authorized_keys; an extra AuthorizedKeysFile
// line lets the proving login see that file. No real ~/.ssh is read or written.
#include "keys/copy_key.hpp"
#include "keys/copy_key_window.hpp"

#include "../ssh/peer_harness.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace tarnwick::keys {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_program;
using testing::SshdServer;
using testing::TempDir;

const std::string kAdded = "The key was added to ~/.ssh/authorized_keys.";
const std::string kPresent = "The key was already in authorized_keys; nothing was added.";
const std::string kWorked = "A test login with the key worked: this session will now log in without a password.";
const std::string kNotTested = "The key login was not tested: no private key was found next to the .pub file.";
const std::string kMisspelt =
    "Note: the server had a file called authorised_keys (British spelling), which SSH ignores. It was left alone; you "
    "can delete it.";

// The line that lets the proving login read the file the job wrote.
std::vector<std::string> reading_job_file(const SshdServer& server) {
    return {"AuthorizedKeysFile " + (server.dir() / ".ssh/authorized_keys").string() + " " +
            (server.dir() / "authorized_keys").string()};
}

// A session that logs in with the fixture's authorized key and knows its host key.
config::SessionProfile login_session(const SshdServer& server, bool known = true) {
    auto profile = ssh::peer_profile(server);
    auto login = server.make_key("login_key", "ed25519");
    server.authorize(login);
    profile.identity_file = login.string();
    profile.auth_order = "publickey";
    if (known)
        server.dir().write("known_hosts",
                           "[127.0.0.1]:" + std::to_string(server.port()) + " " + server.host_public_key("ed25519"));
    return profile;
}

// The key to copy, in a folder of its own; with `keep_private` false only the .pub stays.
std::string key_to_copy(const TempDir& dir, const std::string& comment, bool keep_private = true) {
    const auto path = dir / "copy_me";
    EXPECT_TRUE(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path.string()}));
    if (!keep_private) fs::remove(path);
    return path.string() + ".pub";
}

// Runs the window's job to its outcome, answering the login's questions in order.
struct Drive {
    CopyKeyOutcome outcome;
    std::string transcript;
    std::vector<PromptKind> prompts;
};
Drive drive(CopyKeyWindow& window, std::vector<std::string> answers = {}) {
    start_copy_key_job(window);
    EXPECT_TRUE(window.events) << (window.outcome ? window.outcome->text : "");
    std::size_t next = 0;
    Drive result;
    EXPECT_TRUE(testing::wait_until(
        [&] {
            take_copy_key_events(window);
            if (copy_key_job_running(window) && next < answers.size()) {
                if (auto kind = transcript_prompt(window.transcript); kind != PromptKind::None) {
                    result.prompts.push_back(kind);
                    window.answer = answers[next++];
                    send_copy_key_answer(window);
                }
            }
            return window.outcome.has_value();
        },
        std::chrono::seconds(60)));
    if (window.outcome) result.outcome = *window.outcome;
    result.transcript = window.transcript;
    return result;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) out.push_back(text.substr(at, end - at));
    out.push_back(text.substr(at));
    return out;
}

TEST(PeerCopyKey, AddsThenFindsTheKey) {
    SshdServer server;
    START_SSHD(server, reading_job_file(server));
    auto session = login_session(server);
    // The British spelling is left alone and noted.
    server.dir().write(".ssh/authorised_keys", "kept\n");
    TempDir keys;
    const std::string comment = "\"$(touch x)\" ; $HOME";
    const auto pub = key_to_copy(keys, comment);
    auto window = prepare_copy_key_window(1, session, pub);
    auto first = drive(window);
    ASSERT_TRUE(first.outcome.done) << first.outcome.text << "\n" << first.transcript;
    EXPECT_EQ(lines(first.outcome.text), (std::vector<std::string>{kAdded, kMisspelt, kWorked}));
    const std::string line = read_text(pub);
    EXPECT_EQ(read_text(server.dir() / ".ssh/authorized_keys"), line);
    EXPECT_NE(line.find(" " + comment + "\n"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(server.dir() / "x"));
    EXPECT_EQ(read_text(server.dir() / ".ssh/authorised_keys"), "kept\n");

    copy_key_try_again(window);
    auto second = drive(window);
    ASSERT_TRUE(second.outcome.done) << second.outcome.text;
    EXPECT_EQ(lines(second.outcome.text), (std::vector<std::string>{kPresent, kWorked}));
    EXPECT_EQ(read_text(server.dir() / ".ssh/authorized_keys"), line);
}

TEST(PeerCopyKey, WithoutThePrivateKeyNothingIsTested) {
    SshdServer server;
    START_SSHD(server, reading_job_file(server));
    auto session = login_session(server);
    server.dir().write(".ssh/authorized_keys", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB old");
    TempDir keys;
    const auto pub = key_to_copy(keys, "c", false);
    auto window = prepare_copy_key_window(1, session, pub);
    auto result = drive(window);
    ASSERT_TRUE(result.outcome.done) << result.outcome.text;
    EXPECT_EQ(lines(result.outcome.text), (std::vector<std::string>{kAdded, kNotTested}));
    EXPECT_EQ(read_text(server.dir() / ".ssh/authorized_keys"),
              "ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB old\n" + read_text(pub));
}

TEST(PeerCopyKey, OnlyTheCopiedKeyMayProveIt) {
    // The server never reads the job's file, so only another key could log in: the session's
    // own IdentityFile line, which the proving login must not offer.
    SshdServer server;
    START_SSHD(server);
    auto session = login_session(server);
    session.ssh_options = "IdentityFile " + session.identity_file;
    TempDir keys;
    auto window = prepare_copy_key_window(1, session, key_to_copy(keys, "c"));
    auto result = drive(window);
    ASSERT_TRUE(result.outcome.done) << result.outcome.text;
    auto got = lines(result.outcome.text);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kAdded);
    EXPECT_TRUE(got[1].starts_with("But a test login with only the key failed (")) << got[1];
}

TEST(PeerCopyKey, ServerSideFailures) {
    TempDir keys;
    const auto pub = key_to_copy(keys, "c");
    struct Case {
        std::vector<std::string> extra;
        std::string wanted_start;
        bool ssh_folder_is_a_file = false;
    };
    const std::vector<Case> cases{
        {{}, "Adding the key failed (exit status 3): mkdir: ", true},
        {{"ForceCommand exit 127"},
         "The server has no POSIX shell (sh). Windows servers keep keys elsewhere (administrators_authorized_keys for "
         "administrators); add the key there by hand."},
        {{"ForceCommand sleep 600"}, "The server did not finish within 2 seconds."},
    };
    const auto saved = copy_key_script_limit();
    set_copy_key_script_limit(std::chrono::seconds(2));
    for (const auto& c : cases) {
        SshdServer server;
        START_SSHD(server, c.extra);
        auto session = login_session(server);
        if (c.ssh_folder_is_a_file) server.dir().write(".ssh", "not a folder");
        auto window = prepare_copy_key_window(1, session, pub);
        auto result = drive(window);
        EXPECT_FALSE(result.outcome.done);
        EXPECT_TRUE(result.outcome.text.starts_with(c.wanted_start)) << result.outcome.text;
    }
    set_copy_key_script_limit(saved);
}

TEST(PeerCopyKey, HostKeysAndRefusedSessions) {
    SshdServer server;
    START_SSHD(server);
    TempDir keys;
    const auto pub = key_to_copy(keys, "c");
    {
        // An unknown host answered "no": nothing happens on the server.
        auto session = login_session(server, false);
        auto window = prepare_copy_key_window(1, session, pub);
        auto result = drive(window, {"no"});
        EXPECT_FALSE(result.outcome.done);
        ASSERT_EQ(result.prompts, std::vector<PromptKind>{PromptKind::Visible}) << result.transcript;
        EXPECT_FALSE(fs::exists(server.dir() / ".ssh"));
    }
    {
        // A host key that changed is refused without a question.
        auto session = login_session(server);
        server.dir().write("known_hosts", "[127.0.0.1]:" + std::to_string(server.port()) + " " +
                                              read_text(server.make_key("impostor", "ed25519").string() + ".pub"));
        auto window = prepare_copy_key_window(1, session, pub);
        auto result = drive(window);
        EXPECT_FALSE(result.outcome.done) << result.outcome.text;
        EXPECT_TRUE(result.prompts.empty());
        EXPECT_FALSE(fs::exists(server.dir() / ".ssh"));
    }
    {
        // A session that needs the OpenSSH client is refused before any connection.
        auto session = login_session(server);
        session.ssh_options = "ControlMaster auto";
        const std::string log_before = server.log();
        auto window = prepare_copy_key_window(1, session, pub);
        auto result = drive(window);
        EXPECT_FALSE(result.outcome.done);
        EXPECT_TRUE(result.outcome.text.starts_with("This session needs the OpenSSH client (")) << result.outcome.text;
        EXPECT_TRUE(result.outcome.text.ends_with(
            "so Tarnwick cannot copy the key itself. Use ssh-copy-id in a terminal instead."))
            << result.outcome.text;
        EXPECT_EQ(server.log().size(), log_before.size());
    }
}

TEST(PeerCopyKey, ClosingAtAPromptEndsTheLogin) {
    SshdServer server;
    START_SSHD(server);
    auto session = login_session(server);
    session.auth_order = "password";
    session.identity_file.clear();
    TempDir keys;
    auto window = prepare_copy_key_window(1, session, key_to_copy(keys, "c"));
    start_copy_key_job(window);
    ASSERT_TRUE(window.events);
    ASSERT_TRUE(testing::wait_until(
        [&] {
            take_copy_key_events(window);
            return transcript_prompt(window.transcript) == PromptKind::Secret || window.outcome;
        },
        std::chrono::seconds(20)))
        << window.transcript;
    ASSERT_FALSE(window.outcome) << window.outcome->text;
    // The window goes; its receiver is kept here to see how the job ends. sshd would wait 120
    // seconds for the password.
    close_copy_key_window(window);
    ASSERT_TRUE(testing::wait_until(
        [&] {
            take_copy_key_events(window);
            return window.outcome.has_value();
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(window.outcome->done);
    EXPECT_EQ(window.outcome->text, "Disconnected");
}

TEST(PeerCopyKey, PasswordIsAnsweredHidden) {
    // A real password needs a user of its own, which only root can make.
    ASSERT_EQ(geteuid(), 0u) << "this test makes a system user and must run as root";
    const std::string password = "pw-for-copy-key";
    auto user = testing::ThrowawayUser::create(password);
    ASSERT_TRUE(user) << "useradd/chpasswd (Debian package passwd) could not make a user";
    TempDir home;
    const struct passwd* entry = getpwnam(user->name().c_str());
    ASSERT_TRUE(entry);
    ASSERT_EQ(chown(home.path().c_str(), entry->pw_uid, entry->pw_gid), 0);
    SshdServer server;
    START_SSHD(server, {"SetEnv HOME=" + home.path().string(),
                   "AuthorizedKeysFile " + (home / ".ssh/authorized_keys").string()});
    auto session = login_session(server);
    session.username = user->name();
    session.auth_order = "password";
    session.identity_file.clear();
    TempDir keys;
    const auto pub = key_to_copy(keys, "c");
    // The proving login reads the private key as the test's user; the server reads the file as
    // the new user.
    auto window = prepare_copy_key_window(1, session, pub);
    auto result = drive(window, {password});
    ASSERT_TRUE(result.outcome.done) << result.outcome.text << "\n" << result.transcript;
    EXPECT_EQ(result.prompts, std::vector<PromptKind>{PromptKind::Secret});
    EXPECT_EQ(result.transcript.find(password), std::string::npos);
    EXPECT_EQ(lines(result.outcome.text), (std::vector<std::string>{kAdded, kWorked}));
    EXPECT_EQ(read_text(home / ".ssh/authorized_keys"), read_text(pub));
}

}  // namespace
}  // namespace tarnwick::keys
