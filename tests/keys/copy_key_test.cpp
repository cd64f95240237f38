#include "keys/copy_key.hpp"
#include "keys/copy_key_window.hpp"

#include "base/process.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarnwick::keys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kData = "AAAAC3NzaC1lZDI1NTE5AAAAIOqrstuvwxyz0123456789+/ABCDEFGHIJKLMN";
const std::string kPrivate = "This is a private key. Choose the public key (the .pub file).";
const std::string kNoKey = "The file has no public key in it.";
const std::string kBadData = "The key data is not valid.";
const std::string kBadComment =
    "The key's comment has characters that cannot be copied safely (quotes, backslashes or control characters). "
    "Edit the comment in the .pub file.";
const std::string kCertificate =
    "This is a certificate, not a public key. Certificates are trusted through the server's TrustedUserCAKeys, not "
    "authorized_keys.";

CheckedPublicKey checked(const std::string& text) {
    auto key = check_public_key_text(text);
    EXPECT_TRUE(key) << key.error();
    return *key;
}

TEST(CheckPublicKey, AcceptedLines) {
    struct Case {
        std::string text, line, comment;
    };
    const std::vector<Case> cases{
        {"ssh-ed25519 " + kData + " ann@laptop\n", "ssh-ed25519 " + kData + " ann@laptop", "ann@laptop"},
        {"\n  # a comment\r\n\t\nssh-ed25519 " + kData + "\r\n", "ssh-ed25519 " + kData, ""},
        {"ssh-ed25519\t" + kData + "  two \t  words\t", "ssh-ed25519 " + kData + " two words", "two words"},
        {"ssh-ed25519 " + kData + " say \"hi\"", "ssh-ed25519 " + kData + " say \"hi\"", "say \"hi\""},
        {"ssh-rsa AAAAAAAAAAAAAAAA", "ssh-rsa AAAAAAAAAAAAAAAA", ""},  // 16 characters of data
        {"sk-ssh-ed25519@openssh.com " + kData + " \"$(touch x)\" ; $HOME",
         "sk-ssh-ed25519@openssh.com " + kData + " \"$(touch x)\" ; $HOME", "\"$(touch x)\" ; $HOME"},
    };
    for (const auto& c : cases) {
        auto key = check_public_key_text(c.text);
        ASSERT_TRUE(key) << c.text << ": " << key.error();
        EXPECT_EQ(key->line(), c.line);
        EXPECT_EQ(key->comment(), c.comment);
        EXPECT_EQ(key->key_data(), c.line.substr(c.line.find(' ') + 1, key->key_data().size()));
    }
}

TEST(CheckPublicKey, RefusedTexts) {
    const std::string forty(40, 'x');
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ssh-ed25519 " + kData + "\n-----BEGIN OPENSSH PRIVATE KEY-----\n", kPrivate},
        {"# only\n\n   # comments\n", kNoKey},
        {"", kNoKey},
        {"ssh-ed25519", kBadData},
        {"ssh-ed25519 AAAAAAAAAAAAAAA", kBadData},  // 15 characters
        {"ssh-ed25519 AAAAAAAA-AAAAAAAAAAA", kBadData},
        {"ssh-ed25519 " + kData + " it's", kBadComment},
        {"ssh-ed25519 " + kData + " back\\slash", kBadComment},
        {"ssh-ed25519 " + kData + " bell\x07", kBadComment},
        {"ssh-ed25519 " + kData + " del\x7f", kBadComment},
        {"ssh-ed25519 " + kData + " c1\xc2\x90 x", kBadComment},
        {"ssh-ed25519-cert-v01@openssh.com " + kData, kCertificate},
        {"ssh-foo " + kData, "Not an OpenSSH public key (it starts with \"ssh-foo\"). Choose a .pub file."},
        {forty + " " + kData, "Not an OpenSSH public key (it starts with \"" + forty.substr(0, 30) + "\"). Choose a .pub file."},
        {"SSH-ED25519 " + kData, "Not an OpenSSH public key (it starts with \"SSH-ED25519\"). Choose a .pub file."},
    };
    for (const auto& [text, error] : cases) {
        auto key = check_public_key_text(text);
        ASSERT_FALSE(key) << text;
        EXPECT_EQ(key.error(), error) << text;
    }
}

TEST(CheckPublicKey, FilesThatCannotBlockOrGrow) {
    TempDir dir;
    const auto good = dir.write("k.pub", "ssh-ed25519 " + kData + " c\n");
    EXPECT_TRUE(check_public_key_file(good.string()));
    const auto fifo = dir / "fifo.pub";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto big = dir.write("big.pub", "ssh-ed25519 " + kData + " c\n" + std::string(65 * 1024, '#'));
    const auto bad_utf8 = dir.write("latin1.pub", "ssh-ed25519 " + kData + " caf\xe9\n");
    const std::vector<std::pair<std::string, std::string>> cases{
        {fifo.string(), "Cannot read " + fifo.string() + ": Not a regular file"},
        {"/dev/zero", "Cannot read /dev/zero: Not a regular file"},
        {big.string(), "Cannot read " + big.string() + ": " + base::os_error_text(EFBIG)},
        {(dir / "missing.pub").string(), "Cannot read " + (dir / "missing.pub").string() + ": " + base::os_error_text(ENOENT)},
        {bad_utf8.string(), "Cannot read " + bad_utf8.string() + ": stream did not contain valid UTF-8"},
    };
    for (const auto& [path, error] : cases) {
        auto key = check_public_key_file(path);
        ASSERT_FALSE(key) << path;
        EXPECT_EQ(key.error(), error);
    }
}

TEST(CopyKeyScript, FixedTextAndInsertedValues) {
    const auto key = checked("ssh-ed25519 " + kData + " \"$(touch x)\" ; $HOME");
    const std::string script = build_copy_key_script(key);
    EXPECT_EQ(script.size() - key.key_data().size() - key.line().size() - kRemoteKeyFolder.size(), 634u);
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 17);
    EXPECT_EQ(script.find('\r'), std::string::npos);
    EXPECT_NE(script.find("printf '%s\\n' '" + key.line() + "' >> \"$f\" || exit 3\n"), std::string::npos);
    EXPECT_TRUE(script.starts_with("umask 077\nd=\"$HOME/.ssh\"\n"));
}

// The script itself, run by the local sh in a folder standing in for a home folder: what the
// server's shell does with it.
struct ScriptRun {
    int status = -1;
    std::string output;
};
ScriptRun run_locally(const fs::path& home, const CheckedPublicKey& key) {
    base::ProcessSpec spec;
    spec.argv = {"sh"};
    spec.env = {{"HOME", home.string()}};
    spec.stdin_bytes = build_copy_key_script(key);
    auto result = base::run_process(spec);
    EXPECT_TRUE(result) << result.error();
    return result ? ScriptRun{result->exit_code, result->out} : ScriptRun{};
}

TEST(CopyKeyScript, AddsOnceKeepsFilesAndPermissions) {
    TempDir home;
    const auto key = checked("ssh-ed25519 " + kData + " \"$(touch x)\" ; $HOME");
    auto first = run_locally(home.path(), key);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output, "TARNWICK-ADDED\n");
    const auto file = home / ".ssh/authorized_keys";
    EXPECT_EQ(testing::read_text(file), key.line() + "\n");
    EXPECT_FALSE(fs::exists(home / "x"));
    EXPECT_EQ(fs::status(home / ".ssh").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto again = run_locally(home.path(), key);
    EXPECT_EQ(again.output, "TARNWICK-PRESENT\n");
    EXPECT_EQ(testing::read_text(file), key.line() + "\n");

    // A commented-out copy does not count; a file without its last line feed gets one first.
    TempDir other;
    other.write(".ssh/authorized_keys", "# " + key.line() + "\nssh-rsa OTHERKEYDATAAAAAAAA old");
    other.write(".ssh/authorised_keys", "spelt the other way\n");
    auto added = run_locally(other.path(), key);
    EXPECT_EQ(added.output, "TARNWICK-ADDED\n");
    EXPECT_EQ(testing::read_text(other / ".ssh/authorized_keys"),
              "# " + key.line() + "\nssh-rsa OTHERKEYDATAAAAAAAA old\n" + key.line() + "\n");
    TempDir misspelt;
    misspelt.write(".ssh/authorised_keys", "x\n");
    EXPECT_EQ(run_locally(misspelt.path(), key).output, "TARNWICK-MISSPELT\nTARNWICK-ADDED\n");
    EXPECT_EQ(testing::read_text(misspelt / ".ssh/authorised_keys"), "x\n");

    TempDir blocked;
    blocked.write(".ssh", "a file where the folder should be");
    EXPECT_EQ(run_locally(blocked.path(), key).status, 3);
}

TEST(CopyKeyOutcome, Decisions) {
    const std::string added = "The key was added to ~/.ssh/authorized_keys.";
    const std::string present = "The key was already in authorized_keys; nothing was added.";
    const std::string note =
        "Note: the server had a file called authorised_keys (British spelling), which SSH ignores. It was left alone; "
        "you can delete it.";
    const std::string no_shell =
        "The server has no POSIX shell (sh). Windows servers keep keys elsewhere (administrators_authorized_keys for "
        "administrators); add the key there by hand.";
    struct Case {
        std::optional<int> status;
        std::string out, err;
        std::expected<std::vector<std::string>, std::string> want;
    };
    const std::vector<Case> cases{
        {0, "TARNWICK-ADDED\n", "", std::vector<std::string>{added}},
        {0, "TARNWICK-PRESENT\n", "", std::vector<std::string>{present}},
        {0, "TARNWICK-MISSPELT\nTARNWICK-ADDED\n", "", std::vector<std::string>{added, note}},
        {std::nullopt, "TARNWICK-PRESENT\n", "", std::vector<std::string>{present}},
        {3, "", "touch: cannot touch 'x': Permission denied",
         std::unexpected("Adding the key failed (exit status 3): touch: cannot touch 'x': Permission denied")},
        {0, "", "", std::unexpected("Adding the key failed (exit status 0)")},
        {127, "", "sh: not found", std::unexpected(no_shell)},
        {std::nullopt, "", "", std::unexpected("The server gave no answer")},
        {std::nullopt, "", "gone", std::unexpected("The server gave no answer: gone")},
        // The misspelling note comes before the file steps: alone it proves nothing was added.
        {std::nullopt, "TARNWICK-MISSPELT\n", "", std::unexpected("The server gave no answer")},
        {0, "TARNWICK-MISSPELT\n", "", std::unexpected("Adding the key failed (exit status 0)")},
        {0, "Welcome! TARNWICK-ADDED is not a line of ours\n", "",
         std::unexpected("Adding the key failed (exit status 0)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_copy_key_outcome(c.status, c.out, c.err), c.want) << c.out << "/" << c.status.value_or(-1);
}

TEST(CopyKeyWindow, CandidatesAndKeyPath) {
    TempDir home;
    testing::ScopedEnv env("HOME", home.path().string());
    for (const char* name : {"id_ed25519.pub", "id_ed25519-cert.pub", ".pub", "known_hosts", "work.pub", "b.pub"})
        home.write(std::string(".ssh/") + name, "x");
    auto session = config::default_profile();
    session.hostname = "server1";
    session.username = "ann";
    session.identity_file = "~/.ssh/work";
    auto window = prepare_copy_key_window(7, session, std::nullopt);
    const fs::path ssh = home / ".ssh";
    EXPECT_EQ(window.candidates, (std::vector<fs::path>{ssh / "work.pub", ssh / "b.pub", ssh / "id_ed25519.pub"}));
    EXPECT_EQ(window.key_path, (ssh / "work.pub").string());
    EXPECT_EQ(copy_key_title(window), "Copy Public Key \u2014 ann@server1");
    EXPECT_EQ(window.remote_folder, "$HOME/.ssh");
    EXPECT_EQ(copy_key_window_offset(7), 126.0f);
    EXPECT_EQ(copy_key_window_offset(6), 90.0f);

    session.username.clear();
    session.identity_file.clear();
    auto given = prepare_copy_key_window(1, session, std::string("/picked/by.pub"));
    EXPECT_EQ(given.key_path, "/picked/by.pub");
    EXPECT_EQ(copy_key_title(given), "Copy Public Key \u2014 server1");
    EXPECT_EQ(given.candidates.size(), 3u);

    fs::remove_all(ssh);
    auto empty = prepare_copy_key_window(2, session, std::nullopt);
    EXPECT_TRUE(empty.candidates.empty());
    EXPECT_EQ(empty.key_path, "");
    EXPECT_EQ(copy_key_face(empty.key_path), "Choose\u2026");
    EXPECT_EQ(copy_key_face("/a/b/id.pub"), "id.pub");
    EXPECT_FALSE(current_key_check(empty).has_value());
}

TEST(CopyKeyWindow, CheckFollowsTheFile) {
    TempDir dir;
    CopyKeyWindow window;
    window.key_path = "  " + (dir / "k.pub").string() + " ";
    auto missing = current_key_check(window);
    ASSERT_TRUE(missing && !*missing);
    dir.write("k.pub", "ssh-ed25519 " + kData + " first");
    auto created = current_key_check(window);
    ASSERT_TRUE(created && *created) << (created ? created->error() : "");
    EXPECT_EQ((*created)->comment(), "first");
    // Another size: read again.
    dir.write("k.pub", "ssh-ed25519 " + kData + " second one");
    EXPECT_EQ((*current_key_check(window))->comment(), "second one");
}

TEST(CopyKeyWindow, PromptTest) {
    const std::vector<std::pair<std::string, PromptKind>> cases{
        {"ann@127.0.0.1's password: ", PromptKind::Secret},
        {"Enter passphrase for key '/k':\n", PromptKind::Secret},
        {"Are you sure you want to continue connecting (yes/no/[fingerprint])? ", PromptKind::Visible},
        {"CONTINUE (YES/NO)?", PromptKind::Visible},
        {"Welcome to server1\nAuthorized use only", PromptKind::None},
        {"", PromptKind::None},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(transcript_prompt(text), want) << text;
}

TEST(CopyKeyWindow, AnswersTryAgainAndClose) {
    CopyKeyWindow window;
    window.answer_slot = std::make_shared<CopyKeyAnswerSlot>();
    window.transcript = "Password: ";
    // Nobody listens yet: the answer is dropped silently.
    window.answer = "early";
    send_copy_key_answer(window);
    EXPECT_EQ(window.answer, "");
    auto [sender, answers] = base::channel<connection::Bytes>();
    window.answer_slot->sender = std::move(sender);
    window.answer = "s3cret";
    send_copy_key_answer(window);
    EXPECT_EQ(answers.try_recv(), (connection::Bytes{'s', '3', 'c', 'r', 'e', 't', '\r'}));
    EXPECT_EQ(window.answer, "");
    EXPECT_EQ(window.transcript, "Password: \n\n");

    // Events arrive in order; the outcome ends the job view's spinner.
    auto [events_sender, events] = base::channel<CopyKeyEvent>();
    window.events = std::move(events);
    window.transcript = "banner";
    events_sender.send(copy_key_event::Progress{"Adding the key\u2026"});
    events_sender.send(copy_key_event::Output{"more"});
    take_copy_key_events(window);
    EXPECT_EQ(window.transcript, "banner\nmore");
    EXPECT_EQ(window.progress, "Adding the key\u2026");
    EXPECT_TRUE(copy_key_job_running(window));
    events_sender.send(copy_key_event::Failed{"no"});
    take_copy_key_events(window);
    ASSERT_TRUE(window.outcome);
    EXPECT_FALSE(window.outcome->done);
    EXPECT_EQ(window.outcome->text, "no");
    EXPECT_EQ(window.progress, "");
    EXPECT_FALSE(copy_key_job_running(window));

    window.key_path = "/k.pub";
    copy_key_try_again(window);
    EXPECT_FALSE(window.events);
    EXPECT_FALSE(window.outcome);
    EXPECT_EQ(window.transcript, "");
    EXPECT_EQ(window.key_path, "/k.pub");

    // Closing drops the login's answer channel: a login waiting at a question ends.
    close_copy_key_window(window);
    EXPECT_FALSE(window.open);
    EXPECT_TRUE(answers.senders_gone());
}

TEST(CopyKeyWindow, PressingWithABadFileStartsNothing) {
    CopyKeyWindow window;
    window.key_path = "/no/such/key.pub";
    start_copy_key_job(window);
    EXPECT_FALSE(window.events);
    ASSERT_TRUE(window.outcome);
    EXPECT_EQ(window.outcome->text, "Cannot read /no/such/key.pub: " + base::os_error_text(ENOENT));
}

TEST(CopyKeyJob, KeyOnlySession) {
    auto session = config::default_profile();
    session.identity_file = "/other";
    session.certificate_file = "/other-cert.pub";
    session.gssapi = true;
    session.ssh_options = "IdentityFile /a\nCompression yes\n  identityfile=/b\nCertificateFile /c\nUser x";
    auto test = key_only_session(session, "/k");
    EXPECT_EQ(test.identity_file, "/k");
    EXPECT_EQ(test.certificate_file, "");
    EXPECT_EQ(test.auth_order, "publickey");
    EXPECT_FALSE(test.gssapi);
    EXPECT_EQ(test.ssh_options, "Compression yes\nUser x");
}

}  // namespace
}  // namespace tarnwick::keys
