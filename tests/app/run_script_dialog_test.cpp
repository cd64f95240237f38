// The Run Script dialog's form: opening, the checks before a run, and what a run remembers.
#include "action_fixture.hpp"
#include "app/script_host.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;

// HOME points at a temporary folder for each test, so "~" paths and the fallback browse folder
// land inside it. saves collects each settings write made through the fixture.
struct RunScriptDialog : testing::ActionFixture {
    TempDir home;
    ScopedEnv env{"HOME", home.path().string()};
    script::ScriptHost& host = state.script_host;

    // Fills both dialog fields and runs, as pressing Run would.
    void run(const std::string& path, const std::string& args) {
        host.dialog_path = path;
        host.dialog_args = args;
        run_script_from_dialog(state);
    }
};

// Without a tab, opening only sets the status. With one, it fills the fields from the last script
// and arguments and clears an old error.
TEST_F(RunScriptDialog, OpensOnlyWithATabAndKeepsItsTexts) {
    state.settings.last_script = "/s/last.py";
    state.settings.last_script_args = "-v";
    open_run_script_dialog(state);
    EXPECT_FALSE(state.dialog);
    EXPECT_EQ(state.status, kOpenSessionFirst);

    open(raw());
    host.dialog_error = "old";
    open_run_script_dialog(state);
    EXPECT_EQ(state.dialog, Dialog::RunScript);
    EXPECT_EQ(host.dialog_path, "/s/last.py");
    EXPECT_EQ(host.dialog_args, "-v");
    EXPECT_EQ(host.dialog_error, "");
    // A second opening shows what was typed, not the last script.
    host.dialog_path = "other.lua";
    host.dialog_args = "x";
    // Closing by resetting dialog leaves the host's texts in place, which is what the reopening
    // shows.
    state.dialog.reset();
    open_run_script_dialog(state);
    EXPECT_EQ(host.dialog_path, "other.lua");
    EXPECT_EQ(host.dialog_args, "x");
}

// A failed run keeps the dialog open with the arguments as typed and sets the error. A
// whitespace-only path counts as no script, and nothing is saved.
TEST_F(RunScriptDialog, ProblemsKeepTheDialogAndItsTexts) {
    open(raw());
    state.dialog = Dialog::RunScript;
    const struct {
        const char* path;
        const char* args;
        const char* message;
    } cases[] = {
        {"", "\"a b", kUnmatchedQuote},  // the quote is checked before the script
        {"   ", "", kChooseScript},
        {"", "'x'", kChooseScript},
    };
    for (const auto& c : cases) {
        run(c.path, c.args);
        EXPECT_EQ(host.dialog_error, c.message) << c.path << c.args;
        EXPECT_EQ(state.dialog, Dialog::RunScript);
        EXPECT_EQ(host.dialog_args, c.args);
    }
    EXPECT_TRUE(saves.empty());
}

// A tab closed while the dialog is open makes the run report kOpenSessionFirst in the dialog,
// without remembering or saving anything.
TEST_F(RunScriptDialog, WithEveryTabClosedRunSaysSoInsteadOfClosing) {
    open(raw());
    open_run_script_dialog(state);
    close_tab(state, 0);
    run("/s/x.py", "");
    EXPECT_EQ(state.dialog, Dialog::RunScript);
    EXPECT_EQ(host.dialog_error, kOpenSessionFirst);
    EXPECT_EQ(state.settings.last_script, "");
    EXPECT_TRUE(saves.empty());
}

// The path is stored trimmed and the arguments as typed. The folder is stored with "~" expanded,
// and there is exactly one save.
TEST_F(RunScriptDialog, ARunRemembersTheScriptAndOnlyAFolderThatExists) {
    open(raw());
    home.write("scripts/go.py", "");
    state.dialog = Dialog::RunScript;
    run("  ~/scripts/go.py ", "\"a b\" c");
    EXPECT_FALSE(state.dialog);
    EXPECT_TRUE(host.output_visible);
    EXPECT_EQ(state.settings.last_script, "~/scripts/go.py");
    EXPECT_EQ(state.settings.last_script_args, "\"a b\" c");
    EXPECT_EQ(state.settings.last_script_dir, (home / "scripts").string());
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].last_script, "~/scripts/go.py");

    // A folder that does not exist leaves last_script_dir at its previous value, while last_script
    // still takes the new path.
    run("/no/such/folder/x.py", "");
    EXPECT_EQ(state.settings.last_script, "/no/such/folder/x.py");
    EXPECT_EQ(state.settings.last_script_dir, (home / "scripts").string());
}

// The last folder is trimmed and "~" is expanded. When it is missing or empty, HOME is used.
TEST_F(RunScriptDialog, BrowseStartsInTheLastFolderThatStillExists) {
    home.write("s/a.py", "");
    const struct {
        std::string last_dir;
        std::string start;
    } cases[] = {
        {" ~/s ", (home / "s").string()},
        {(home / "s").string(), (home / "s").string()},
        {"~/gone", home.path().string()},
        {"", home.path().string()},
    };
    for (const auto& c : cases) {
        state.settings.last_script_dir = c.last_dir;
        EXPECT_EQ(script_browse_folder(state.settings), c.start) << c.last_dir;
    }
    // Choosing a file sets the path field and remembers its folder.
    take_chosen_script(state, (home / "s/a.py").string());
    EXPECT_EQ(state.settings.last_script_dir, (home / "s").string());
    EXPECT_EQ(host.dialog_path, (home / "s/a.py").string());
    EXPECT_TRUE(saves.empty());  // written with the next settings write
}

}  // namespace
}  // namespace tarnwick::app
