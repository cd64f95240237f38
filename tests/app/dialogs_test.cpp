// The dialogs' outcomes on the application state: the questions' wording and answers, Quick
// Connect, the New Session wizard, Save Session As, and the file chooser's late answers.
#include "action_fixture.hpp"

#include "app/chooser.hpp"
#include "app/dialogs/confirmations.hpp"
#include "app/dialogs/dialogs_pass.hpp"
#include "app/dialogs/new_session_wizard.hpp"
#include "app/dialogs/quick_connect.hpp"
#include "app/menu_commands.hpp"
#include "app/shortcut_actions.hpp"
#include "app/terminal_actions.hpp"
#include "config/settings_store.hpp"
#include "support/fixtures.hpp"
#include "tab/paste.hpp"
#include "tab/tab_transfers.hpp"

#include <fmt/format.h>

namespace tarnwick::app {
namespace {

using testing::ActionFixture;
using config::Protocol;

// saved() returns a reference into the sessions vector, so it holds only until the next push_back.
struct Dialogs : ActionFixture {
    config::SessionProfile& saved(const std::string& name, std::uint64_t id) {
        auto p = raw(name, id);
        state.settings.sessions.push_back(p);
        return state.settings.sessions.back();
    }
    // Words the current question; a confirmation must be set first.
    std::string message() { return confirmation_wording(state, *state.confirmation).message; }
};

TEST_F(Dialogs, SessionQuestionsNameTheSessionsFoundAndCountEveryId) {
    for (std::uint64_t id = 1; id <= 11; ++id) saved(fmt::format("s{}", id), id);
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = 1; id <= 11; ++id) ids.push_back(id);
    // The fields are kind, session ids, text and tab id, as the paste cases below use them.
    state.confirmation = Confirmation{ConfirmationKind::DeleteSessions, ids, {}, 0};
    // With 11 ids the first ten names are listed and the rest is summed up as "… and 1 more".
    EXPECT_EQ(message(), "Delete 11 saved session(s)?\n\ns1\ns2\ns3\ns4\ns5\ns6\ns7\ns8\ns9\ns10\n… and 1 more\n\n"
                         "This cannot be undone.");
    // Ten ids fit the list exactly, so no tail is added.
    ids.pop_back();
    state.confirmation->kind = ConfirmationKind::ApplyBbsSettings;
    state.confirmation->ids = ids;
    EXPECT_EQ(message(), "Apply the BBS settings (CP437, ANSI-BBS, VGA font, 80×25 scaled, BBS keys) to 10 session(s)?"
                         "\n\ns1\ns2\ns3\ns4\ns5\ns6\ns7\ns8\ns9\ns10");

    // An id gone meanwhile: listed nowhere, but the deletion counts it.
    state.selected_sessions = {2, 99};
    state.dialog = Dialog::SessionOptions;
    state.confirmation = Confirmation{ConfirmationKind::DeleteSessions, {2, 99}, {}, 0};
    // The question names and counts only sessions it finds, here s2 alone, but the answer's status
    // counts both ids.
    EXPECT_EQ(message(), "Delete 1 saved session(s)?\n\ns2\n\nThis cannot be undone.");
    answer_confirmation(state, true);
    EXPECT_EQ(state.status, "Deleted 2 session(s)");
    // Eleven sessions less s2 leaves ten, written in one save.
    EXPECT_EQ(state.settings.sessions.size(), 10u);
    EXPECT_TRUE(state.selected_sessions.empty());
    EXPECT_FALSE(state.dialog);  // the session options dialog closes
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(Dialogs, PasteQuestionCountsLinesAsTheLineGetsThem) {
    TabEntry& entry = open(raw());
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"1\n2\n3\n4\n5\n6\n", "Paste 6 lines? Each line may run as a command.\n\n1\n2\n3\n4\n5\n6"},
        {"1\n2\n3\n4\n5\n6\n7\n", "Paste 7 lines? Each line may run as a command.\n\n1\n2\n3\n4\n5\n6\n…"},
        {"a\rb", "Paste 2 lines? Each line may run as a command.\n\na\nb"},
        {"a\r\nb\r\n\r\n", "Paste 2 lines? Each line may run as a command.\n\na\nb\n\n"},
    };
    // Six lines show in full and a seventh turns into "…"; a lone \r ends a line like \r\n, and in
    // "a\r\nb\r\n\r\n" the empty line is shown but not counted.
    for (const auto& c : cases) {
        state.confirmation = Confirmation{ConfirmationKind::PasteLines, {}, c.text, entry.id};
        EXPECT_EQ(message(), c.message) << c.text;
    }
    // A new question of the same length replacing one not yet answered shows its own text.
    state.confirmation = Confirmation{ConfirmationKind::PasteLines, {}, "c\rd", entry.id};
    EXPECT_EQ(message(), "Paste 2 lines? Each line may run as a command.\n\nc\nd");
    // Empty lines count for nothing, and "one\r\n" holds a single line.
    EXPECT_EQ(tab::paste_line_count(""), 0u);
    EXPECT_EQ(tab::paste_line_count("\r\n\n"), 0u);
    EXPECT_FALSE(paste_has_several_lines("one\r\n"));
    EXPECT_TRUE(paste_has_several_lines("a\rb"));
}

// (The paste question's own tab is held by the terminal actions' tests.)
TEST_F(Dialogs, AnswersGoToTheRecordedTabOrNowhere) {
    TabEntry& first = open(raw("first"));
    TabEntry& second = open(raw("second"));
    // Ctrl+Tab between asking and answering: the BBS settings go to the tab that asked.
    state.active_tab = 0;
    // The question records the tab that asked; Ctrl+Tab then moves away before the answer, which
    // still goes to "first".
    ask_apply_bbs_settings_to_tab(state);
    select_next_tab(state, true);
    answer_confirmation(state, true);
    EXPECT_EQ(first.tab->profile.encoding, "CP437");
    EXPECT_NE(second.tab->profile.encoding, "CP437");
    EXPECT_EQ(state.status, "BBS settings applied");

    // Its tab closed before the answer: nothing changes.
    state.active_tab = 1;
    ask_apply_bbs_settings_to_tab(state);
    // With the asking tab closed the answer finds nothing: no save, and the question is cleared.
    close_tab(state, 1);
    const std::size_t saves_before = saves.size();
    answer_confirmation(state, true);
    EXPECT_EQ(saves.size(), saves_before);
    EXPECT_FALSE(state.confirmation);

    // Cancel drops the question without acting.
    state.confirmation = Confirmation{ConfirmationKind::RestoreDefaults, {}, {}, 0};
    state.settings.show_toolbar = false;
    // Declining leaves the settings as they were; accepting restores the defaults.
    answer_confirmation(state, false);
    EXPECT_FALSE(state.settings.show_toolbar);
    state.confirmation = Confirmation{ConfirmationKind::RestoreDefaults, {}, {}, 0};
    answer_confirmation(state, true);
    EXPECT_TRUE(state.settings.show_toolbar);
    EXPECT_EQ(state.status, "Default settings restored");
}

TEST_F(Dialogs, BbsSettingsReachEveryTabOfTheSession) {
    saved("board", 5);
    TabEntry& a = open(raw("board", 5));
    TabEntry& b = open(raw("board", 5));
    // The answer applies to the saved session with id 5 and to every open tab of it.
    state.confirmation = Confirmation{ConfirmationKind::ApplyBbsSettings, {5}, {}, 0};
    answer_confirmation(state, true);
    EXPECT_EQ(state.settings.sessions[0].encoding, "CP437");
    EXPECT_EQ(a.tab->profile.encoding, "CP437");
    EXPECT_EQ(b.tab->profile.encoding, "CP437");
    EXPECT_EQ(state.status, "BBS settings applied to 1 session(s)");
}

TEST_F(Dialogs, QuickConnectSavesOnceAndConnects) {
    open_quick_connect(state);
    state.quick_connect.protocol = Protocol::Raw;
    // The host is trimmed, "+2323" parses as 2323, and with no user the record is named after the
    // host.
    state.quick_connect.host = " 127.0.0.1 ";
    state.quick_connect.port_text = "+2323";
    state.quick_connect.username = "";
    apply_quick_connect(state, true, QuickConnectAction::Connect);
    ASSERT_EQ(state.settings.sessions.size(), 1u);
    EXPECT_EQ(state.settings.sessions[0].name, "127.0.0.1");
    EXPECT_EQ(state.settings.sessions[0].port, 2323);
    ASSERT_EQ(state.tabs.size(), 1u);
    // The new tab carries the id of the record just saved.
    EXPECT_EQ(state.tabs[0].tab->profile.id, state.settings.sessions[0].id);
    EXPECT_FALSE(state.dialog);

    // The close box stores nothing; Cancel stores the start-up box.
    open_quick_connect(state);
    state.quick_connect.show_at_startup = true;
    // The close box (false) stores nothing; Cancel with the dialog still open stores the start-up
    // choice.
    apply_quick_connect(state, false, QuickConnectAction::Nothing);
    EXPECT_FALSE(state.settings.quick_at_startup);
    open_quick_connect(state);
    state.quick_connect.show_at_startup = true;
    apply_quick_connect(state, true, QuickConnectAction::Cancel);
    EXPECT_TRUE(state.settings.quick_at_startup);
}

TEST_F(Dialogs, QuickConnectChecksAndNamesTheRecord) {
    open_quick_connect(state);
    // SSH2 is the default protocol and an empty host is refused before anything is saved.
    apply_quick_connect(state, true, QuickConnectAction::Connect);  // SSH2 without a host
    EXPECT_EQ(state.quick_connect.message, "Enter a hostname or IP address.");
    EXPECT_EQ(state.dialog, Dialog::QuickConnect);
    state.quick_connect.host = "h";
    // Port 0 is outside 1 to 65535 and refused.
    state.quick_connect.port_text = "0";
    apply_quick_connect(state, true, QuickConnectAction::Save);
    EXPECT_EQ(state.quick_connect.message, "Port must be between 1 and 65535.");

    // A port text that is not a number falls back to the protocol's port, 22 for SSH2; with a user
    // the name becomes "me@h".
    state.quick_connect.port_text = "22a";  // not a number: the protocol's port
    state.quick_connect.username = "me";
    apply_quick_connect(state, true, QuickConnectAction::Save);
    ASSERT_EQ(state.settings.sessions.size(), 1u);
    EXPECT_EQ(state.settings.sessions[0].name, "me@h");
    EXPECT_EQ(state.settings.sessions[0].port, 22);
    EXPECT_EQ(state.status, "Session saved");
    // Save records the session without opening a tab.
    EXPECT_TRUE(state.tabs.empty());

    open_quick_connect(state);
    // Choosing Local Shell writes "0" into the port text, and the record is named "Local Shell".
    choose_quick_connect_protocol(state.quick_connect, Protocol::LocalShell);
    EXPECT_EQ(state.quick_connect.port_text, "0");
    apply_quick_connect(state, true, QuickConnectAction::Save);
    EXPECT_EQ(state.settings.sessions.back().name, "Local Shell");
    EXPECT_EQ(state.settings.sessions.back().port, 0);

    QuickConnectForm form;
    form.port_text = "2222";
    // Switching protocol replaces a typed port with the new protocol's own; choosing the protocol
    // already set changes nothing.
    choose_quick_connect_protocol(form, Protocol::Telnet);
    EXPECT_EQ(form.port_text, "23");
    choose_quick_connect_protocol(form, Protocol::Sftp);
    EXPECT_TRUE(form.open_sftp);
    choose_quick_connect_protocol(form, Protocol::Ssh2);
    EXPECT_FALSE(form.open_sftp);
    form.port_text = "2200";
    choose_quick_connect_protocol(form, Protocol::Ssh2);  // the same again: nothing
    EXPECT_EQ(form.port_text, "2200");
}

TEST_F(Dialogs, ARefusedOpeningRetriedKeepsOneSavedSession) {
    // Every local command is refused, so each attempt to connect fails.
    state.services.tab.check_child_command = [](const config::SessionProfile&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("cannot start"));
    };
    open_quick_connect(state);
    choose_quick_connect_protocol(state.quick_connect, Protocol::LocalShell);
    // Each retry reuses the record saved by the first attempt, leaving one session after three
    // tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        apply_quick_connect(state, true, QuickConnectAction::Connect);
        ASSERT_EQ(state.dialog, Dialog::QuickConnect) << attempt;  // brought back by the refusal
    }
    EXPECT_EQ(state.settings.sessions.size(), 1u);
    EXPECT_TRUE(state.tabs.empty());
    open_quick_connect(state);
    // A fresh opening forgets the saved id, so the next connection saves a record of its own.
    EXPECT_FALSE(state.quick_connect.saved_id);
}

TEST_F(Dialogs, WizardStepsCheckAndFinish) {
    auto& in_folder = saved("old", 1);
    in_folder.folder = "Work/Lab";
    state.selected_sessions = {1};
    // The new session's folder is taken from the selected session.
    open_new_session_wizard(state, false);
    EXPECT_EQ(state.wizard_profile.folder, "Work/Lab");
    // A protocol choice brings its default port: 3389 for RDP, 22 for SSH2.
    choose_wizard_protocol(state, Protocol::Rdp);
    EXPECT_EQ(state.wizard_profile.port, 3389);
    choose_wizard_protocol(state, Protocol::Ssh2);
    EXPECT_EQ(state.wizard_profile.port, 22);
    apply_wizard_action(state, true, WizardAction::Next);
    // The second Next stops at step 1 over the empty host; the name is not checked on this step.
    apply_wizard_action(state, true, WizardAction::Next);  // no host yet; no word of the name
    EXPECT_EQ(state.wizard_step, 1u);
    EXPECT_EQ(state.wizard_message, "Enter a hostname or IP address.");
    state.wizard_profile.hostname = "box";
    apply_wizard_action(state, true, WizardAction::Next);
    EXPECT_EQ(state.wizard_step, 2u);
    EXPECT_TRUE(state.wizard_message.empty());
    // A name of spaces only is refused on Finish.
    state.wizard_profile.name = "   ";
    apply_wizard_action(state, true, WizardAction::Finish);
    EXPECT_EQ(state.wizard_message, "Enter a session name.");
    state.wizard_profile.name = "  box  ";
    // next_id is 3 but id 7 is saved, so the new session gets 8, past the highest id, rather than
    // 3.
    state.settings.next_id = 3;
    saved("x", 7);
    apply_wizard_action(state, true, WizardAction::Finish);
    ASSERT_EQ(state.settings.sessions.size(), 3u);
    EXPECT_EQ(state.settings.sessions.back().name, "box");
    EXPECT_EQ(state.settings.sessions.back().id, 8u);
    EXPECT_EQ(state.selected_sessions, std::set<std::uint64_t>{8});
    EXPECT_EQ(state.settings.last_profile, 8u);
    EXPECT_EQ(state.status, "Session \"box\" saved");
    EXPECT_FALSE(state.dialog);

    // The BBS wizard starts on Telnet, port 23, with its own default name.
    open_new_session_wizard(state, true);
    EXPECT_EQ(state.wizard_profile.protocol, Protocol::Telnet);
    EXPECT_EQ(state.wizard_profile.port, 23);
    EXPECT_EQ(state.wizard_profile.name, "New BBS session");
    // Switching to SSH2 keeps the BBS encoding CP437, but the session is saved without BBS keys.
    choose_wizard_protocol(state, Protocol::Ssh2);
    state.wizard_profile.hostname = "bbs";
    state.wizard_step = 2;
    apply_wizard_action(state, true, WizardAction::Finish);
    EXPECT_EQ(state.settings.sessions.back().encoding, "CP437");
    EXPECT_FALSE(state.settings.sessions.back().bbs_keys);
    EXPECT_EQ(state.settings.sessions.back().id, 9u);
}

TEST_F(Dialogs, SaveSessionAsGivesTheCopyANewIdentity) {
    auto p = raw("copied", 4);
    p.uid = "deleted-uid";
    p.modified = 1234;
    p.tab_title = "  Shown  ";
    // The tab's profile has id 4 and a uid no saved session holds.
    TabEntry& entry = open(p);  // its saved session was deleted meanwhile
    saved("a", 1);
    saved("b", 2);
    saved("c", 7);
    // With ids 1, 2 and 7 saved, the copy gets 8 and next_id moves to 9.
    state.settings.next_id = 3;
    save_active_tab_session(state);
    ASSERT_EQ(state.dialog, Dialog::SaveSessionAs);
    state.save_as_name = "   ";
    EXPECT_FALSE(save_session_as(state));
    EXPECT_EQ(state.status, "Enter a session name");
    state.save_as_name = " new ";
    EXPECT_TRUE(save_session_as(state));
    const config::SessionProfile& copy = state.settings.sessions.back();
    EXPECT_EQ(copy.id, 8u);
    EXPECT_EQ(state.settings.next_id, 9u);
    EXPECT_EQ(copy.name, "new");
    // A new identity: saving stamps the copy as a record of its own for the sync folder.
    EXPECT_FALSE(copy.uid.empty());
    for (const config::SessionProfile& other : state.settings.sessions)
        if (other.id != copy.id) EXPECT_NE(other.uid, copy.uid);
    EXPECT_GT(copy.modified, 0u);
    // The tab takes the copy's id 8, keeps an empty uid and shows its title trimmed.
    EXPECT_EQ(entry.tab->profile.uid, "");
    EXPECT_EQ(entry.tab->profile.id, 8u);
    EXPECT_EQ(entry.tab->title, "Shown");
}

TEST_F(Dialogs, LateChooserAnswersFindWhatAskedOrNothing) {
    TabEntry& entry = open(raw());
    // The toolkit holds the chooser's answer until the flag is cleared.
    toolkit.hold_chooser = true;
    toolkit.chooser_answer = std::vector<std::string>{"/tmp/one"};
    start_upload(state, toolkit, transfer::TransferKind::YmodemUpload);
    ASSERT_TRUE(chooser_busy(state));
    // A second chooser asked for while the first waits opens no dialog.
    export_settings(state, toolkit);  // a second chooser waits for the first
    EXPECT_TRUE(toolkit.dialogs.empty());
    // The tab asking for the upload closes before the answer; polling still ends the wait.
    close_tab(state, 0);
    toolkit.hold_chooser = false;
    poll_chooser(state, toolkit);
    EXPECT_FALSE(chooser_busy(state));
    (void)entry;

    // A form's Browse answers only the form it was opened for.
    open_session_options(state, false, 0);
    // The editor's serial ties a Browse answer to this opening of the form.
    const std::uint64_t first = state.options_editor.serial;
    PendingChooser browse;
    browse.purpose = ChooserPurpose::FormField;
    browse.serial = first;
    browse.field = "identity_file";
    toolkit.dialog_answer = "/home/me/.ssh/id";
    toolkit.hold_chooser = true;
    ASSERT_TRUE(start_chooser(state, toolkit, browse, ChooserKind::Open, {}));
    // Reopening gives a new serial, so the answer for the old one is dropped and no choice is
    // left.
    open_session_options(state, false, 0);  // reopened meanwhile
    EXPECT_NE(state.options_editor.serial, first);
    toolkit.hold_chooser = false;
    poll_chooser(state, toolkit);
    EXPECT_FALSE(state.form_choice);

    browse.serial = state.options_editor.serial;
    ASSERT_TRUE(start_chooser(state, toolkit, browse, ChooserKind::Open, {}));
    poll_chooser(state, toolkit);
    // take_form_choice hands the paths over once; asking again gives nothing.
    EXPECT_EQ(take_form_choice(state, ChooserForm::SessionOptions, browse.serial, "identity_file"),
              std::vector<std::string>{"/home/me/.ssh/id"});
    EXPECT_FALSE(take_form_choice(state, ChooserForm::SessionOptions, browse.serial, "identity_file"));

    // The dialog closed before the answer: dropped.
    ASSERT_TRUE(start_chooser(state, toolkit, browse, ChooserKind::Open, {}));
    // The dialog is gone before the answer, so the answer is dropped.
    state.dialog.reset();
    poll_chooser(state, toolkit);
    EXPECT_FALSE(state.form_choice);
}

TEST_F(Dialogs, FindOverARemoteDesktopIsRefusedBeforeItsWindow) {
    open_rdp();
    state.dialog = Dialog::Find;
    DialogLists lists;
    // prepare_dialog refuses Find over a remote desktop, closes the dialog and says why.
    EXPECT_FALSE(prepare_dialog(state, Dialog::Find, lists));
    EXPECT_FALSE(state.dialog);
    EXPECT_EQ(state.status, "Find is not available for RDP sessions.");
}

TEST_F(Dialogs, KeyPairFormNamesTheEditedSession) {
    open_session_options(state, false, 0);
    state.options_editor.profile.name = "  lab box ";
    state.keygen_requested = true;
    start_keygen_form(state);
    ASSERT_TRUE(state.key_gen_form);
    // The comment is "tarnwick-" and the trimmed session name, and the request is used up.
    EXPECT_EQ(state.key_gen_form->comment, "tarnwick-lab box");
    EXPECT_FALSE(state.keygen_requested);
    state.keygen_requested = true;
    // Opening a new editor drops both the key form and a pending request.
    open_session_options(state, false, 0);  // a new editor: the form and the request go
    EXPECT_FALSE(state.key_gen_form);
    EXPECT_FALSE(state.keygen_requested);
}

}  // namespace
}  // namespace tarnwick::app
