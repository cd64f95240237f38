// The Credentials dialog's requests against the desktop password store: the real secret-tool on
// a private gnome-keyring, wrapped by a script that records every argument list it is given.
#include "app/dialogs/credentials.hpp"

#include "action_fixture.hpp"
#include "keys/stand_in.hpp"
#include "keys/vault.hpp"
#include "records/settings_json.hpp"
#include "support/scoped_env.hpp"
#include "support/secret_service.hpp"
#include "base/process.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;

// Holds a temporary directory and the file the wrapper script writes its argument lists to; dir is
// declared first so it exists when record is built from it.
struct CredentialWorld : testing::ActionFixture {
    TempDir dir;
    fs::path record = dir.path() / "calls";

    // Marks the store usable so requests try it instead of refusing up front.
    CredentialWorld() { state.vault_usable = true; }
    // Fills the form's name, user and password as a user would and sends one add request.
    void add(const std::string& name, const std::string& user, const std::string& password) {
        state.credential_form.name = name;
        state.credential_form.username = user;
        state.credential_form.password = password;
        apply_credential_requests(state, {.add = true});
    }
    void set_password(std::size_t row, const std::string& password) {
        // at() throws if row is past the list, failing the test instead of reading out of range.
        state.credential_form.password_editor = PasswordEditor{state.settings.credentials.at(row).name, password};
        apply_credential_requests(state, {.save_password = true});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& c : state.settings.credentials) out.push_back(c.name);
        return out;
    }
    std::vector<std::vector<std::string>> calls() const {
        // Returns no calls when the wrapper never ran and so never created the record file.
        return fs::exists(record) ? tarnwick::testing::recorded_calls(record) : std::vector<std::vector<std::string>>{};
    }
};

struct PeerCredentials : CredentialWorld {
    tarnwick::testing::PrivateKeyring keyring;
    std::optional<ScopedEnv> tool;
    void SetUp() override {
        // An empty string from start() means the keyring is running; the ASSERT ends the test
        // otherwise.
        ASSERT_EQ(keyring.start(), "");
        // Records the arguments, then runs the real tool with them.
        const fs::path wrapper = tarnwick::testing::write_script(
            dir, "secret-tool", tarnwick::testing::record_arguments(record) + "exec secret-tool \"$@\"\n");
        // Kept in an optional so the variable is set only once the wrapper exists and stays set
        // for the fixture's life.
        tool.emplace("TARNWICK_SECRET_TOOL", wrapper.string());
    }
};

TEST_F(PeerCredentials, NamesThatLookLikeOptionsReachTheStoreAsNames) {
    const std::vector<std::pair<std::string, std::string>> added = {
        {"-x", "pass word"}, {"--", "$HOME `id`"}, {"a 'b\"", "quote's \"here\""}};
    // Each name and user is padded with spaces, so the stored " user " reads "user" and "  -x  "
    // reads "-x", and names starting with a dash must still reach the tool as names.
    for (const auto& [name, password] : added) add("  " + name + "  ", " user ", password);
    // On failure the form's message shows why the add was refused.
    ASSERT_EQ(names(), (std::vector<std::string>{"-x", "--", "a 'b\""})) << state.credential_form.message;
    EXPECT_EQ(state.settings.credentials[0].username, "user");
    for (const auto& [name, password] : added) EXPECT_EQ(keys::vault_lookup(name), password) << name;

    // Row 1 is "--", the second name added.
    set_password(1, "2nd secret");
    EXPECT_EQ(state.status, "Password stored for --");
    EXPECT_FALSE(state.credential_form.password_editor);
    EXPECT_EQ(keys::vault_lookup("--"), "2nd secret");

    // No password in an argument list, the settings written or the status.
    std::string settings;
    records::PrettyWriter writer{settings};
    // Serializes the last written settings into text so the passwords can be searched for in it.
    records::write_settings_json_pretty(saves.back(), writer);
    // No word of any recorded argument list may contain a password, the quoted and shell-like ones
    // included.
    for (const auto& call : calls())
        for (const std::string& word : call)
            for (const auto& secret : {"pass word", "$HOME `id`", "quote's \"here\"", "2nd secret"})
                EXPECT_EQ(word.find(secret), std::string::npos) << word;
    for (const auto& secret : {"pass word", "2nd secret"}) {
        EXPECT_EQ(settings.find(secret), std::string::npos);
        EXPECT_EQ(state.status.find(secret), std::string::npos);
    }
    // The typed password is emptied after the add.
    EXPECT_TRUE(state.credential_form.password.empty());
}

TEST_F(PeerCredentials, DeleteForgetsThePasswordAndClosesItsEditor) {
    add("Home", "me", "old");
    // Letter case makes "home" a name of its own; its empty password stores nothing.
    add("home", "me", "");  // letter case counts: a second credential, no password stored
    ASSERT_EQ(names(), (std::vector<std::string>{"Home", "home"}));
    EXPECT_FALSE(keys::vault_lookup("home"));

    // An editor is open for "Home" when that credential is removed.
    state.credential_form.password_editor = PasswordEditor{"Home", "typed later"};
    const std::string status_before_delete = state.status;
    const std::size_t saves_before = saves.size();
    apply_credential_requests(state, {.remove = 0});
    EXPECT_EQ(names(), (std::vector<std::string>{"home"}));
    EXPECT_FALSE(keys::vault_lookup("Home"));
    // The removal is written exactly once.
    EXPECT_EQ(saves.size(), saves_before + 1);
    EXPECT_EQ(state.status, status_before_delete);  // no message
    // The editor went with its credential: a Save now stores nothing for a new "Home".
    EXPECT_FALSE(state.credential_form.password_editor);
    // A fresh "Home" with the editor gone: the save request has nothing to store.
    add("Home", "", "");
    apply_credential_requests(state, {.save_password = true});
    EXPECT_FALSE(keys::vault_lookup("Home"));
}

TEST_F(CredentialWorld, AddRefusesBlankAndTakenNames) {
    // The tool path names no file; these adds carry no password, so the store is never needed.
    ScopedEnv no_tool("TARNWICK_SECRET_TOOL", (dir.path() / "missing").string());
    // Tab and the ideographic space (U+3000) count as blank like the ASCII space.
    add(" \t\u3000", "u", "");
    EXPECT_EQ(state.credential_form.message, "Enter a name for the credential.");
    add("Home", "u", "");
    ASSERT_EQ(names(), (std::vector<std::string>{"Home"}));
    EXPECT_TRUE(state.credential_form.message.empty());
    // A successful add empties the typed name.
    EXPECT_TRUE(state.credential_form.name.empty());
    // The trimmed name clashes with "Home"; the typed text is left untouched for editing.
    add(" Home ", "v", "");
    EXPECT_EQ(state.credential_form.message, "A credential with that name already exists.");
    EXPECT_EQ(state.credential_form.name, " Home ");
    EXPECT_EQ(names().size(), 1u);
}

// The password store's tool is missing here (TARNWICK_SECRET_TOOL names no file): a stand-in for
// a desktop without libsecret-tools.
TEST_F(CredentialWorld, WithoutTheStoreToolPasswordsFailAndTheListStillWorks) {
    ScopedEnv no_tool("TARNWICK_SECRET_TOOL", (dir.path() / "missing").string());
    add("bbs", "sysop", "secret");
    // The message carries the operating system's text for ENOENT, the error of a tool that does
    // not exist.
    EXPECT_EQ(state.credential_form.message,
              "Cannot use the password store (" + base::os_error_text(ENOENT) + "). Install libsecret-tools.");
    // An add whose password cannot be stored adds no row at all.
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(state.credential_form.name, "bbs");  // typed name and user stay
    EXPECT_EQ(state.credential_form.username, "sysop");
    EXPECT_TRUE(state.credential_form.password.empty());

    // The same name without a password needs no store and is added.
    add("bbs", "sysop", "");
    ASSERT_EQ(names(), (std::vector<std::string>{"bbs"}));
    set_password(0, "secret");
    EXPECT_EQ(state.credential_form.message,
              "Cannot use the password store (" + base::os_error_text(ENOENT) + "). Install libsecret-tools.");
    // A failed password save still closes the editor.
    EXPECT_FALSE(state.credential_form.password_editor);
    // Removal works without the store.
    apply_credential_requests(state, {.remove = 0});
    EXPECT_TRUE(names().empty());

    // Closing empties the typed password only.
    state.dialog = Dialog::Credentials;
    state.credential_form.name = "kept";
    state.credential_form.password = "typed";
    apply_credential_requests(state, {.closed = true});
    EXPECT_FALSE(state.dialog);
    EXPECT_EQ(state.credential_form.name, "kept");
    EXPECT_TRUE(state.credential_form.password.empty());
}

}  // namespace
}  // namespace tarnwick::app
