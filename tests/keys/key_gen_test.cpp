#include "keys/key_gen.hpp"

#include "support/scoped_env.hpp"
#include "keys/tool_run.hpp"
#include "stand_in.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarnwick::keys {
namespace {

namespace fs = std::filesystem;
using testing::recorded_calls;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// "type base64" of a public-key line.
std::string type_and_key(const std::string& line) {
    std::istringstream fields(line);
    std::string type, key;
    fields >> type >> key;
    return type + " " + key;
}

// A test folder with its own HOME, askpass folder parent and PATH: `tools` is first on PATH,
// so a script put there stands in for (or wraps) ssh-keygen.
struct KeyGen : ::testing::Test {
    TempDir dir;
    fs::path tools = dir / "tools";
    fs::path home = dir / "home";
    fs::path runtime = dir / "runtime";
    fs::path record = dir / "calls";
    std::unique_ptr<ScopedEnv> env;
    ToolLimits saved_limits = tool_limits();

    KeyGen() {
        fs::create_directories(tools);
        fs::create_directories(home);
        fs::create_directories(runtime);
        env = std::make_unique<ScopedEnv>(std::map<std::string, std::optional<std::string>>{
            {"HOME", home.string()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"PATH", tools.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}});
    }
    ~KeyGen() override { set_tool_limits(saved_limits); }

    // A stand-in ssh-keygen that records its arguments, writes an empty private key and the
    // given public-key text, and exits with `status`.
    void stand_in(const std::string& public_text, int status = 0, const std::string& before = "") {
        write_script(dir, "tools/ssh-keygen",
                     testing::record_arguments(record) + before +
                         "while [ $# -gt 0 ]; do [ \"$1\" = -f ] && f=\"$2\"; shift; done\n"
                         ": > \"$f\"; printf '%s' '" + public_text + "' > \"$f.pub\"\nexit " + std::to_string(status) + "\n");
    }

    bool runtime_is_empty() const { return fs::is_empty(runtime); }
};

TEST_F(KeyGen, RequestsThatCannotBeMetAreRefusedBeforeAnyRun) {
    stand_in("ssh-ed25519 AAAA x\n");
    dir.write("home/.ssh/taken", "old");
    dir.write("home/.ssh/half.pub", "old");
    fs::create_symlink(dir / "nowhere", home / ".ssh/dangling");
    const std::string length_text = "RSA key length must be a multiple of 256 from 1024 through 16384 bits.";
    const std::string exists_text =
        "A key already exists at that location. Choose a new filename; existing keys are never overwritten.";
    struct Case {
        std::string path;
        bool rsa;
        std::uint32_t bits;
        std::string error;
    };
    const std::string ssh = (home / ".ssh").string();
    for (const Case& c : {Case{ssh + "/a", true, 1000, length_text}, Case{ssh + "/a", true, 1100, length_text},
                          Case{ssh + "/a", true, 768, length_text}, Case{ssh + "/a", true, 16640, length_text},
                          Case{"", false, 0, "Choose a private-key filename."},
                          Case{ssh + "/taken", false, 0, exists_text},
                          Case{ssh + "/half", false, 0, exists_text},  // only its ".pub" is there
                          Case{ssh + "/dangling", false, 0, exists_text},
                          Case{"bare-name", false, 0, "Choose a key location."}}) {
        auto made = generate_ssh_key(c.path, c.rsa, c.bits, "", "c");
        ASSERT_FALSE(made) << c.path << " " << c.bits;
        EXPECT_EQ(made.error(), c.error) << c.path << " " << c.bits;
    }
    EXPECT_TRUE(recorded_calls(record).empty());
    EXPECT_EQ(testing::read_text(home / ".ssh/taken"), "old");

    auto blocked = generate_ssh_key((dir / "home/.ssh/taken/sub/key").string(), false, 0, "", "c");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Cannot create the key folder: " + base::os_error_text(ENOTDIR));
}

TEST_F(KeyGen, ArgumentsForEachTypeAndLength) {
    stand_in("ssh-rsa AAAA me\n");
    for (std::uint32_t bits : {1024u, 1280u, 3072u, 4096u, 16384u}) {
        auto path = (home / ("rsa" + std::to_string(bits))).string();
        auto made = generate_ssh_key(path, true, bits, "", "-C me");
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->private_key_path, path);
        EXPECT_EQ(made->public_key, "ssh-rsa AAAA me\n");
        EXPECT_EQ(recorded_calls(record).back(), (std::vector<std::string>{"-q", "-f", path, "-C", "-C me", "-N", "",
                                                                           "-t", "rsa", "-b", std::to_string(bits)}));
    }
    // The length of an Ed25519 request is not looked at; an empty comment is still passed.
    auto path = (home / "ed").string();
    ASSERT_TRUE(generate_ssh_key(path, false, 0, "", ""));
    EXPECT_EQ(recorded_calls(record).back(), (std::vector<std::string>{"-q", "-f", path, "-C", "", "-N", "", "-t", "ed25519"}));
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(KeyGen, KeyFolderModes) {
    stand_in("ssh-ed25519 AAAA x\n");
    const mode_t old_mask = umask(022);
    fs::create_directories(home / ".ssh");
    fs::permissions(home / ".ssh", fs::perms(0755));
    fs::create_directories(dir / "shared");
    fs::permissions(dir / "shared", fs::perms(0755));

    ASSERT_TRUE(generate_ssh_key((home / "keys/new/id").string(), false, 0, "", "c"));
    EXPECT_EQ(mode_of(home / "keys/new"), 0700u);  // made here
    EXPECT_EQ(mode_of(home / "keys"), 0755u);      // a missing parent keeps the umask's mode
    // The home folder's ".ssh", however it is spelt.
    ASSERT_TRUE(generate_ssh_key(home.string() + "//.ssh/./id", false, 0, "", "c"));
    EXPECT_EQ(mode_of(home / ".ssh"), 0700u);
    ASSERT_TRUE(generate_ssh_key((dir / "shared/id").string(), false, 0, "", "c"));
    EXPECT_EQ(mode_of(dir / "shared"), 0755u);  // any other existing folder is left alone
    umask(old_mask);
}

TEST_F(KeyGen, WhatTheToolLeavesIsChecked) {
    // Stand-ins: each writes or does what the real tool never would.
    const std::string long_error(700, 'e');
    struct Case {
        std::string public_text;
        int status;
        std::string before;
        std::string error;
    };
    const std::string format_text = "The generated public key has an unexpected format.";
    const Case cases[] = {
        {"ecdsa-sha2-nistp256 AAAA x\n", 0, "", format_text},
        {"", 0, "", format_text},
        {"ssh", 0, "", format_text},
        {"ssh-ed25519 AAAA x\n", 1, "printf '  bad \\377 length\\n' >&2\n",
         "Key generation failed: bad \xEF\xBF\xBD length"},
        {"x", 1, "printf '" + long_error + "' >&2\n", "Key generation failed: " + long_error.substr(0, 600)},
        {"x", 0, "exec sleep 300\n", "Key generation failed: ssh-keygen did not finish in time and was stopped."},
    };
    ToolLimits short_limits;
    short_limits.keygen_ed25519 = std::chrono::milliseconds(300);
    set_tool_limits(short_limits);
    int n = 0;
    for (const Case& c : cases) {
        stand_in(c.public_text, c.status, c.before);
        auto made = generate_ssh_key((home / ("k" + std::to_string(n++))).string(), false, 0, "", "c");
        ASSERT_FALSE(made) << c.error;
        EXPECT_EQ(made.error(), c.error);
    }

    fs::remove(tools / "ssh-keygen");
    ScopedEnv no_tools("PATH", tools.string());
    auto missing = generate_ssh_key((home / "none").string(), false, 0, "", "c");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Could not start ssh-keygen: " + base::os_error_text(ENOENT) + ". Install OpenSSH client tools.");
}

// The real ssh-keygen (openssh-client), wrapped by a script that records its arguments and the
// askpass script it was given before running it.
using PeerKeyGen = KeyGen;
TEST_F(PeerKeyGen, KeysOpenWithTheirPassphraseThatNeverReachesTheCommandLine) {
    const std::string real = testing::require_program("ssh-keygen", "openssh-client");
    if (real.empty()) return;
    write_script(dir, "tools/ssh-keygen",
                 testing::record_arguments(record) + "printf '%s\\n' \"$SSH_ASKPASS\" >> '" + (dir / "askpass").string() +
                     "'\nexec '" + real + "' \"$@\"\n");
    const std::string passphrase = "two words 'single' \"double\" $HOME `x` \\n";

    auto ed = generate_ssh_key((home / ".ssh/id_ed25519").string(), false, 0, passphrase, "me@there");
    ASSERT_TRUE(ed) << ed.error();
    auto rsa = generate_ssh_key((home / "rsa/id_rsa").string(), true, 1024, passphrase, "rsa key");
    ASSERT_TRUE(rsa) << rsa.error();
    auto plain = generate_ssh_key((home / "plain").string(), false, 0, "", "");
    ASSERT_TRUE(plain) << plain.error();

    for (const auto* made : {&*ed, &*rsa}) {
        EXPECT_EQ(made->public_key, testing::read_text(made->private_key_path + ".pub"));
        EXPECT_EQ(mode_of(made->private_key_path), 0600u);
        auto derived = testing::run_program({real, "-y", "-P", passphrase, "-f", made->private_key_path});
        ASSERT_TRUE(derived) << made->private_key_path;
        EXPECT_EQ(type_and_key(*derived), type_and_key(made->public_key));
        EXPECT_FALSE(testing::run_program({real, "-y", "-P", "wrong", "-f", made->private_key_path}));
    }
    EXPECT_TRUE(ed->public_key.starts_with("ssh-ed25519 ") && ed->public_key.ends_with(" me@there\n"));
    EXPECT_TRUE(rsa->public_key.starts_with("ssh-rsa "));
    EXPECT_TRUE(testing::run_program({real, "-y", "-P", "", "-f", plain->private_key_path}));

    for (const auto& call : recorded_calls(record))
        for (const auto& argument : call) EXPECT_EQ(argument.find("words"), std::string::npos) << argument;
    // The askpass folders were inside the runtime folder and are gone.
    std::istringstream askpass_lines(testing::read_text(dir / "askpass"));
    int with_askpass = 0;
    for (std::string line; std::getline(askpass_lines, line);) {
        if (line.empty()) continue;
        ++with_askpass;
        EXPECT_TRUE(line.starts_with(runtime.string())) << line;
    }
    EXPECT_EQ(with_askpass, 2);
    EXPECT_TRUE(runtime_is_empty());
}

}  // namespace
}  // namespace tarnwick::keys
