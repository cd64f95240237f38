// Steps that finish later than the user's act (a dialog's OK, a chooser's answer, the terminal
// actions of a frame after a pane click) reach the tab the user acted on, whatever tab is
// active by then, and nothing once that tab is gone.
#include "action_fixture.hpp"

#include "app/shortcut_actions.hpp"
#include "app/terminal_actions.hpp"
#include "support/fixtures.hpp"

#include <functional>

namespace tarnwick::app {
namespace {

using config::KeyId;
using testing::ActionFixture;

struct Identity : ActionFixture {
    void ctrl_tab() {
        tab::KeyEvent k;
        k.key = KeyId::Tab;
        k.modifiers.ctrl = true;
        std::vector<tab::InputEvent> events{k};
        run_shortcut_action(state, toolkit, events);
        ASSERT_TRUE(events.empty());
    }
    std::string written_by(std::size_t connect_index) {
        std::string out;
        while (auto bytes = harness.writers.at(connect_index).try_recv()) out.append(bytes->begin(), bytes->end());
        return out;
    }
};

TEST_F(Identity, SaveSessionAsSavesTheTabItOpenedFor) {
    TabEntry& first = open(raw("first"));
    open(raw("second"));
    state.active_tab = 0;
    save_active_tab_session(state);
    ASSERT_EQ(state.dialog, Dialog::SaveSessionAs);
    ctrl_tab();  // works under any dialog
    EXPECT_EQ(state.active_tab, 1u);
    state.save_as_name = "named";
    EXPECT_TRUE(save_session_as(state));
    EXPECT_EQ(first.tab->profile.name, "named");
    EXPECT_NE(first.tab->profile.id, 0u);
    EXPECT_EQ(state.tabs[1].tab->profile.id, 0u);

    // The tab closed while the dialog was open: nothing is saved.
    save_active_tab_session(state);  // the second tab
    close_tab(state, 1);
    state.save_as_name = "ghost";
    EXPECT_TRUE(save_session_as(state));
    EXPECT_EQ(state.settings.sessions.size(), 1u);
}

TEST_F(Identity, TheEditorKeepsTheTabItOpenedFor) {
    TabEntry& first = open(raw("first"));
    const std::uint64_t first_id = first.id;
    open(raw("second"));
    state.active_tab = 0;
    open_session_options_for_tab(state);
    ctrl_tab();
    ASSERT_NE(editor_target_tab(state), nullptr);
    EXPECT_EQ(editor_target_tab(state)->id, first_id);

    // OK on the unsaved copy: the edited settings reach the first tab, not the active one.
    config::SessionProfile edited = state.options_editor.profile;
    edited.name = "edited";
    edited.id = 9;
    apply_edited_profile_to_tabs(state, edited, true);
    EXPECT_EQ(state.tabs[0].tab->profile.name, "edited");
    EXPECT_EQ(state.tabs[1].tab->profile.name, "second");

    close_tab(state, 0);
    EXPECT_EQ(editor_target_tab(state), nullptr);
    apply_edited_profile_to_tabs(state, edited, true);
    EXPECT_EQ(state.tabs[0].tab->profile.name, "second");
}

TEST_F(Identity, TheChoosersFilesGoToTheTabAskedFrom) {
    tarnwick::testing::TempDir dir;
    TabEntry& first = open(raw("first"));
    open(raw("second"));
    state.active_tab = 0;
    testing::LateChooser chooser;
    chooser.record.chooser_answer = std::vector<std::string>{dir.write("f.bin", "data").string()};
    chooser.meanwhile = [&] { ctrl_tab(); };
    upload_with_zmodem(state, chooser);
    poll_chooser(state, chooser);  // the user switched tabs before choosing
    EXPECT_EQ(state.active_tab, 1u);
    // The Zmodem upload waits in the first tab for the host's receiver.
    EXPECT_EQ(first.tab->pending_upload_files.size(), 1u);
    EXPECT_TRUE(state.tabs[1].tab->pending_upload_files.empty());
}

TEST_F(Identity, AFramesActionsFollowTheirTabAfterAPaneClick) {
    TabEntry& left = open(raw("left"));
    TabEntry& right = open(raw("right"));
    set_pane_tab(state.panes, 1, left.id);
    split_pane(state.panes, 1, SplitDirection::LeftRight, 2, right.id);
    state.active_tab = 0;
    // The focused pane's view returned its actions with its tab id; then the click on the other
    // pane made that pane's tab active before the actions run.
    const std::uint64_t view_tab = left.id;
    std::vector<tab::TerminalAction> actions{tab::SendText{"ls"}, tab::ButtonAction{"sendline", ""}};
    state.focused_pane = 2;
    state.active_tab = 1;
    apply_tab_actions(state, toolkit, view_tab, std::move(actions));
    EXPECT_EQ(written_by(0), "ls\r");
    EXPECT_EQ(written_by(1), "");

    close_tab(state, 0);
    apply_tab_actions(state, toolkit, view_tab, {tab::SendText{"gone"}});
    EXPECT_EQ(written_by(1), "");
}

}  // namespace
}  // namespace tarnwick::app
