// The key-pair generator's Generate against the real ssh-keygen (openssh-client), wrapped by a
// script first on PATH that records its arguments and, while a gate file exists, holds the run:
// the program must go on drawing meanwhile, and the result must reach only the form and the
// editor that asked for it.
#include "app/dialogs/dialogs_pass.hpp"
#include "app/dialogs/key_generator.hpp"

#include "action_fixture.hpp"
#include "keys/stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;

struct PeerKeyGenerator : testing::ActionFixture {
    TempDir dir;
    fs::path tools = dir.path() / "tools";
    fs::path home = dir.path() / "home";
    fs::path record = dir.path() / "calls";
    fs::path gate = dir.path() / "gate";
    std::string real;
    std::unique_ptr<ScopedEnv> env;

    void SetUp() override {
        real = tarnwick::testing::require_program("ssh-keygen", "openssh-client");
        ASSERT_FALSE(real.empty());
        fs::create_directories(tools);
        fs::create_directories(home);
        tarnwick::testing::write_script(dir, "tools/ssh-keygen",
                                        tarnwick::testing::record_arguments(record) + "while [ -e '" + gate.string() +
                                            "' ]; do sleep 0.02; done\nexec '" + real + "' \"$@\"\n");
        const char* path = std::getenv("PATH");
        env = std::make_unique<ScopedEnv>(std::map<std::string, std::optional<std::string>>{
            {"HOME", home.string()}, {"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    }
    void TearDown() override {
        // No run may outlive the test's PATH and HOME.
        fs::remove(gate);
        wait_for_job();
    }

    // Opens the editor on a session and asks for the key form, as the SSH2 page's button does.
    void open_form(const std::string& session_name) {
        open_session_options(state, false, 0);
        state.options_editor.profile.name = session_name;
        state.options_editor.profile.hostname = "server.example";
        state.keygen_requested = true;
        start_keygen_form(state);
        ASSERT_TRUE(state.key_gen_form);
    }
    // Waits (with a deadline) until the running Generate has been taken in.
    void wait_for_job() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (poll_keygen_job(state)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "ssh-keygen did not finish";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void generate() {
        apply_keygen_requests(state, toolkit, {.generate = true});
        wait_for_job();
    }
};

TEST(KeyComment, LosesWhatTheCopyScriptRefuses) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "tarnwick"},
        {"  \t ", "tarnwick"},
        {"  Router  ", "tarnwick-Router"},
        {"Team's server", "tarnwick-Team-s server"},
        {"a\\b\tc\x7f" "d", "tarnwick-a-b-c-d"},
        {"Ünïcode \"ok\"", "tarnwick-Ünïcode \"ok\""},
    };
    for (const auto& [name, comment] : cases) EXPECT_EQ(key_comment_for(name), comment) << name;
}

TEST_F(PeerKeyGenerator, GeneratesIntoTheHomeFolderWithThePassphraseOffTheCommandLine) {
    open_form("Team's server");
    KeyGenForm& form = *state.key_gen_form;
    EXPECT_EQ(form.comment, "tarnwick-Team-s server");
    form.key_path = "~/keys/id_test";
    const std::string passphrase = "  spaced 'single' \"double\" $HOME ";
    form.passphrase = form.confirm_passphrase = passphrase;
    generate();
    ASSERT_TRUE(state.key_gen_form);
    ASSERT_EQ(form.message, "");
    const std::string made = (home / "keys/id_test").string();
    EXPECT_EQ(form.generated_key_path, made);
    EXPECT_EQ(state.options_editor.profile.identity_file, made);
    EXPECT_TRUE(form.public_key.starts_with("ssh-ed25519 "));
    EXPECT_TRUE(form.public_key.ends_with(" tarnwick-Team-s server\n"));
    EXPECT_TRUE(form.passphrase.empty() && form.confirm_passphrase.empty());
    auto derived = tarnwick::testing::run_program({real, "-y", "-P", passphrase, "-f", made});
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->substr(0, 60), form.public_key.substr(0, 60));
    for (const auto& call : tarnwick::testing::recorded_calls(record))
        for (const std::string& word : call) EXPECT_EQ(word.find("spaced"), std::string::npos) << word;

    apply_keygen_requests(state, toolkit, {.copy_public_key = true});
    ASSERT_EQ(toolkit.copies.size(), 1u);
    EXPECT_EQ(toolkit.copies[0], form.public_key);
    EXPECT_EQ(state.status, "Public key copied. Add it to the server's authorized_keys file.");
}

TEST_F(PeerKeyGenerator, RsaLengthsAndExistingFiles) {
    open_form("r");
    state.key_gen_form->key_path = (home / "id_rsa").string();
    state.key_gen_form->key_type = 1;
    state.key_gen_form->rsa_bits = 1024;
    generate();
    ASSERT_EQ(state.key_gen_form->message, "");
    EXPECT_TRUE(state.key_gen_form->public_key.starts_with("ssh-rsa "));
    auto bits = tarnwick::testing::run_program({real, "-l", "-f", (home / "id_rsa.pub").string()});
    ASSERT_TRUE(bits);
    EXPECT_TRUE(bits->starts_with("1024 ")) << *bits;

    // Neither the key nor a lone ".pub" is ever written over.
    dir.write("home/lone.pub", "kept");
    for (const fs::path& taken : {home / "id_rsa", home / "lone"}) {
        open_form("r");
        const std::string before = tarnwick::testing::read_text(fs::path(taken.string() + ".pub"));
        state.key_gen_form->key_path = taken.string();
        generate();
        EXPECT_EQ(state.key_gen_form->message,
                  "A key already exists at that location. Choose a new filename; existing keys are never overwritten.");
        EXPECT_TRUE(state.key_gen_form->public_key.empty());
        EXPECT_EQ(tarnwick::testing::read_text(fs::path(taken.string() + ".pub")), before);
    }
}

TEST_F(PeerKeyGenerator, ARunHeldByTheToolLeavesTheFrameFreeAndReachesOnlyItsForm) {
    open_form("first");
    state.key_gen_form->key_path = (home / "held").string();
    dir.write("gate", "");
    apply_keygen_requests(state, toolkit, {.generate = true});
    // Back at once, with the tool still held.
    EXPECT_TRUE(state.key_gen_form->generating);
    EXPECT_TRUE(poll_keygen_job(state));
    // Meanwhile the options window closes; its last working copy still gets the path.
    state.dialog.reset();
    state.options_editor.profile.identity_file = "/typed/meanwhile";
    fs::remove(gate);
    wait_for_job();
    ASSERT_EQ(state.key_gen_form->message, "");
    EXPECT_EQ(state.key_gen_form->generated_key_path, (home / "held").string());
    EXPECT_EQ(state.options_editor.profile.identity_file, (home / "held").string());

    // The working copy's key field is editable afterwards: Copy to Server still sends the key
    // that was made.
    state.options_editor.profile.identity_file = "/elsewhere/key";
    apply_keygen_requests(state, toolkit, {.copy_to_server = true});
    ASSERT_EQ(state.copy_key_windows.size(), 1u);
    EXPECT_EQ(state.copy_key_windows[0].public_key_path, (home / "held.pub").string());
    EXPECT_EQ(state.copy_key_windows[0].profile.name, "first");

    // A run whose form was closed, or replaced by a newer one, is dropped.
    open_form("third");
    state.key_gen_form->key_path = (home / "dropped").string();
    dir.write("gate", "");
    apply_keygen_requests(state, toolkit, {.generate = true});
    apply_keygen_requests(state, toolkit, {.close = true});
    EXPECT_FALSE(state.key_gen_form);
    open_form("fourth");
    fs::remove(gate);
    wait_for_job();
    EXPECT_TRUE(state.key_gen_form->public_key.empty());
    EXPECT_FALSE(state.key_gen_form->generating);
    EXPECT_EQ(state.options_editor.profile.identity_file, "");
}

}  // namespace
}  // namespace tarnwick::app
