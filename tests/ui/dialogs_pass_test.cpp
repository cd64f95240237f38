// The dialogs pass with ImGui running headless: what it draws, where, in which order, and the
// answers taken from the frame's keys and clicks.
#include "app/dialogs/button_bars.hpp"
#include "app/chooser.hpp"
#include "app/dialogs/global_options.hpp"
#include "app/dialogs/import_bbs_list.hpp"
#include "app/script_host.hpp"
#include "app/session_actions.hpp"
#include "base/version.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/sshd_server.hpp"
#include "app/shortcut_actions.hpp"
#include "support/headless_imgui.hpp"
#include "support/recording_toolkit.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/style.hpp"
#include "ui/update_buttons.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>

namespace tarnwick::ui {
namespace {

// Runs the dialogs pass each frame on a headless ImGui context of 1120 by 760 points. Every traced
// widget is recorded, so tests find widgets by id and click their centres.
class DialogsPass : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = testing::start_headless_imgui(1120, 760);
        apply_ui_style(ImGui::GetStyle());
        state.settings = config::default_settings();
        state.settings.sessions.clear();
        // Saving is counted, never written, so tests can check how many actions stored the
        // settings.
        state.services.save_settings = [this](const config::Settings&) -> std::expected<void, std::string> {
            ++saves;
            return {};
        };
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    // When body is set, it is drawn instead of the dialogs pass, so one widget can be tested
    // alone. The trace holds only this frame's widgets. left keeps what show_dialogs left of the
    // events, so a test sees which keys a window took.
    void frame(std::vector<tab::InputEvent> input = {}) {
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        trace.clear();
        set_widget_trace(&trace);
        if (body) body();  // a piece drawn alone
        else show_dialogs(state, toolkit, input);
        set_widget_trace(nullptr);
        ImGui::Render();
        left = std::move(input);
    }
    // Only top-level dialog windows, in the order the pass drew them.
    std::vector<const TraceItem*> windows() const {
        std::vector<const TraceItem*> out;
        for (const TraceItem& item : trace)
            if (item.kind == "dialog") out.push_back(&item);
        return out;
    }
    const TraceItem* find(std::string_view id) const {
        auto it = std::ranges::find_if(trace, [&](const TraceItem& i) { return i.id == id; });
        return it == trace.end() ? nullptr : &*it;
    }
    // Presses and releases the primary button on the widget; `input` goes with the release.
    void click(std::string_view id, std::vector<tab::InputEvent> input = {}) {
        // The widget's place comes from the last frame's trace, and three frames follow: hover,
        // press, release.
        const TraceItem* item = find(id);
        ASSERT_TRUE(item) << id;
        ImGui::GetIO().MousePos = ImVec2(item->rect.x + item->rect.w / 2, item->rect.y + item->rect.h / 2);
        frame();
        ImGui::GetIO().MouseDown[0] = true;
        frame();
        ImGui::GetIO().MouseDown[0] = false;
        frame(std::move(input));
    }
    // The same once a window that grew or shrank has settled where it is centred.
    void click_settled(std::string_view id) {
        // Two frames let a window that changed size centre itself again, so the traced rect
        // matches where the widget is drawn when it is clicked.
        frame();
        frame();
        click(id);
    }
    // A key-down event with no modifiers.
    static tab::InputEvent key(tab::KeyId k) { return tab::KeyEvent{k, true, {}}; }
    // Returns the name of the topmost active window that is not a child window, or an empty string
    // when none is active.
    static const char* front_window() {
        // The display order: the last window is drawn on top.
        for (int i = GImGui->Windows.Size - 1; i >= 0; --i)
            if (GImGui->Windows[i]->Active && !(GImGui->Windows[i]->Flags & ImGuiWindowFlags_ChildWindow))
                return GImGui->Windows[i]->Name;
        return "";
    }

    ImGuiContext* context_ = nullptr;
    app::AppState state;
    tarnwick::testing::RecordingToolkit toolkit;
    std::vector<TraceItem> trace;
    std::vector<tab::InputEvent> left;
    std::function<void()> body;
    int saves = 0;
};

TEST_F(DialogsPass, NothingOpenDrawsNothingButEndsAKeyCapture) {
    // With no dialog open the pass still ends the key capture, and both keys stay in the input for
    // the rest of the frame.
    state.key_capture_active = true;
    frame({key(tab::KeyId::Escape), key(tab::KeyId::Enter)});
    EXPECT_TRUE(windows().empty());
    EXPECT_FALSE(state.key_capture_active);
    EXPECT_EQ(left.size(), 2u);  // no window took the keys
}

TEST_F(DialogsPass, WindowsSitWhereTheirPlacementSays) {
    const struct {
        app::Dialog dialog;
        const char* title;
        float width;
        float up;
    } cases[] = {
        {app::Dialog::QuickConnect, "Quick Connect", 454, 18},
        {app::Dialog::NewSession, "New Session", 520, 0},
        {app::Dialog::SaveSessionAs, "Save Session As", 430, 0},
        {app::Dialog::CommandPalette, "Command Palette", 480, 100},
    };
    // Windows centre on 560, half of 1120, and vertically on 380, half of 760, less each window's
    // `up`: Quick Connect sits 18 points higher and the palette 100.
    for (const auto& c : cases) {
        state.dialog = c.dialog;
        frame();
        frame();  // the height follows the content from the second frame
        auto shown = windows();
        ASSERT_EQ(shown.size(), 1u) << c.title;
        EXPECT_EQ(shown[0]->text, c.title);
        EXPECT_FLOAT_EQ(shown[0]->rect.w, c.width) << c.title;
        EXPECT_NEAR(shown[0]->rect.x + shown[0]->rect.w / 2, 560, 1) << c.title;
        EXPECT_NEAR(shown[0]->rect.y + shown[0]->rect.h / 2, 380 - c.up, 1) << c.title;
    }
}

TEST_F(DialogsPass, TheQuestionComesLastAndInFront) {
    app::open_quick_connect(state);
    frame();
    // The confirmation opens over Quick Connect; two frames let it settle at 420 wide.
    state.confirmation = app::Confirmation{app::ConfirmationKind::RestoreDefaults, {}, {}, 0};
    frame();
    frame();
    auto shown = windows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->text, "Quick Connect");
    EXPECT_EQ(shown[1]->text, "Restore Defaults");
    EXPECT_FLOAT_EQ(shown[1]->rect.w, 420);
    EXPECT_STREQ(front_window(), "Restore Defaults");

    // Escape answers no, and Quick Connect does not see it.
    state.settings.show_toolbar = false;
    // Escape goes to the question alone. The confirmation closes without restoring defaults, which
    // would have turned the toolbar back on, and Quick Connect stays open.
    frame({key(tab::KeyId::Escape)});
    EXPECT_FALSE(state.confirmation);
    EXPECT_FALSE(state.settings.show_toolbar);
    EXPECT_EQ(state.dialog, app::Dialog::QuickConnect);
}

TEST_F(DialogsPass, TheActionButtonWinsOverEscape) {
    state.confirmation = app::Confirmation{app::ConfirmationKind::RestoreDefaults, {}, {}, 0};
    state.settings.show_toolbar = false;
    frame();
    frame();
    // Yes and Escape reach the question in the same frame. The button's answer is taken, so the
    // defaults come back and the status says so.
    click("question-yes", {key(tab::KeyId::Escape)});
    EXPECT_FALSE(state.confirmation);
    EXPECT_TRUE(state.settings.show_toolbar);
    EXPECT_EQ(state.status, "Default settings restored");
}

TEST_F(DialogsPass, TheKeyPairWindowIsDrawnOncePerFrame) {
    state.dialog = app::Dialog::SessionOptions;
    // The key pair form is open together with Session Options. It must draw one window, before the
    // options window, and keep drawing once after that dialog closes.
    state.key_gen_form = app::default_key_path();
    frame();
    auto count = [&] {
        return std::ranges::count_if(windows(), [](const TraceItem* w) { return w->text == "Generate SSH Key Pair"; });
    };
    EXPECT_EQ(count(), 1);
    // Its window goes first, then the options window.
    EXPECT_EQ(windows().front()->text, "Generate SSH Key Pair");
    state.dialog.reset();
    frame();
    EXPECT_EQ(count(), 1);
}

TEST_F(DialogsPass, EnterConnectsQuickConnectWhereverTheFocusIs) {
    app::open_quick_connect(state);
    state.quick_connect.host = "";
    // Enter runs Connect with no field focused. An empty host gives the message, the dialog stays
    // open, and the key is taken from the input.
    frame({key(tab::KeyId::Enter)});
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(state.quick_connect.message, "Enter a hostname or IP address.");
    EXPECT_EQ(state.dialog, app::Dialog::QuickConnect);
}

TEST_F(DialogsPass, SaveSessionAsWithoutItsTabOffersOnlyClose) {
    state.dialog = app::Dialog::SaveSessionAs;
    state.save_as_tab = 5;  // closed meanwhile
    frame();
    frame();
    // No tab has id 5, so the dialog shows a note and Close but no Save.
    ASSERT_TRUE(find("save-as-none"));
    EXPECT_EQ(find("save-as-none")->text, "There is no active session.");
    EXPECT_FALSE(find("save-as-save"));
    click("save-as-close");
    EXPECT_FALSE(state.dialog);
}

// The bars as "id name".
std::vector<std::string> bar_names(const app::AppState& state) {
    std::vector<std::string> out;
    for (const auto& b : state.settings.button_bars) out.push_back(b.id + " " + b.name);
    return out;
}

TEST_F(DialogsPass, NewBarsTakeFreeIdsUnderAFrozenClockAndSaveOnce) {
    state.settings.button_bars.clear();
    // Both bars are made in the same millisecond, so the second takes the next free id,
    // 1700000000001, instead of repeating the first.
    state.services.unix_ms_now = [] { return std::int64_t{1700000000000}; };  // a frozen clock
    state.dialog = app::Dialog::ButtonBars;
    frame();
    ASSERT_TRUE(find("bar-none"));
    EXPECT_EQ(find("bar-none")->text, "Create a bar to add buttons.");
    EXPECT_FALSE(find("bar-delete"));

    // Each new bar is saved at once and selected, and starts with one button that sends "ls -la".
    click_settled("bar-new");
    EXPECT_EQ(saves, 1);
    click_settled("bar-new");
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(bar_names(state), (std::vector<std::string>{"bar-1700000000000 Buttons 1", "bar-1700000000001 Buttons 2"}));
    EXPECT_EQ(state.selected_button_bar, 1u);
    const auto& first = state.settings.button_bars[0].buttons;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (config::BarButton{"ls", "sendline", "ls -la"}));
    // A clock before the epoch counts as 0.
    EXPECT_EQ(app::new_button_bar_id(state.settings, -5), "bar-0");

    // Rows: "Up" only after the first; Up then Remove each save once.
    click_settled("bar-add-button");
    click_settled("bar-add-button");
    // Each Add Button saves. After two adds the count is 4, and the second bar holds its default
    // button plus two more.
    EXPECT_EQ(saves, 4);
    auto& buttons = state.settings.button_bars[1].buttons;
    ASSERT_EQ(buttons.size(), 3u);
    // A change made straight in the state is not saved. Up on row 1 swaps it to row 0, and
    // removing row 0 leaves "ls" first again.
    buttons[1].label = "second";
    frame();
    EXPECT_FALSE(find("bar-up-0"));
    ASSERT_TRUE(find("bar-up-1"));
    click_settled("bar-up-1");
    EXPECT_EQ(buttons[0].label, "second");
    click_settled("bar-remove-0");
    EXPECT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].label, "ls");
    EXPECT_EQ(saves, 6);
    // An action outside the table shows as stored.
    buttons[1].action = "Beep";
    frame();
    // The action is shown as stored even though it is not among the choices.
    EXPECT_EQ(find("bar-action-1")->text, "Beep");
    EXPECT_EQ(saves, 6);  // drawing alone writes nothing
}

TEST_F(DialogsPass, DeletingTheGlobalBarEmptiesTheGlobalChoice) {
    state.settings.button_bars = {{"bar-1", "one", {}, {}, 0}, {"bar-2", "two", {}, {}, 0}, {"bar-3", "three", {}, {}, 0}};
    state.settings.global_button_bar = "bar-2";
    state.dialog = app::Dialog::ButtonBars;
    frame();
    // Row ids follow list positions, so "bar-2" is the third row.
    click_settled("bar-2");  // "three": not the global bar
    click_settled("bar-delete");
    // Deleting a bar other than the global one keeps the global choice, and the selection becomes
    // 0.
    EXPECT_EQ(state.settings.global_button_bar, "bar-2");
    EXPECT_EQ(state.selected_button_bar, 0u);
    state.selected_button_bar = 1;
    // Deleting row 1, the global bar, empties the global choice.
    click_settled("bar-delete");
    EXPECT_EQ(state.settings.global_button_bar, "");
    EXPECT_EQ(bar_names(state), (std::vector<std::string>{"bar-1 one"}));
    // Past the end: the last bar goes.
    state.selected_button_bar = 7;
    frame();
    // With the selection past the end the pass shows the empty-list note, yet Delete still removes
    // the remaining bar. Three deletes make three saves.
    EXPECT_TRUE(find("bar-none"));
    click_settled("bar-delete");
    EXPECT_TRUE(state.settings.button_bars.empty());
    EXPECT_EQ(saves, 3);
}

TEST_F(DialogsPass, OutsideNamesAreShownWholeAndRowsKeepTheirOwnIds) {
    // Names from settings and sync reach the list as they are: "##" does not cut them, "%n" is
    // not a format, and two equal names are still two rows.
    state.settings.button_bars = {{"bar-1", "a##b%n", {}, {}, 0}, {"bar-2", "a##b%n", {}, {}, 0}};
    state.settings.credentials = {{"a##b%n%s", "%n", {}, 0}};
    state.dialog = app::Dialog::ButtonBars;
    frame();
    // Each row's id is its position, not its name, so two bars with the same name stay separate
    // rows and a click selects the second.
    ASSERT_TRUE(find("bar-1"));
    EXPECT_EQ(find("bar-1")->text, "a##b%n");
    click_settled("bar-1");
    EXPECT_EQ(state.selected_button_bar, 1u);
    EXPECT_EQ(find("bar-name")->text, "a##b%n");

    state.dialog = app::Dialog::Credentials;
    // Without a usable vault, Set password is disabled and the note about the missing tool shows.
    state.vault_usable = false;
    frame();
    EXPECT_EQ(find("credential-name-0")->text, "a##b%n%s");
    EXPECT_EQ(find("credential-user-0")->text, "%n");
    EXPECT_TRUE(find("credential-set-password-0")->state.disabled);
    EXPECT_TRUE(find("credentials-no-tool"));
}

TEST_F(DialogsPass, CredentialsListsHeaderAndEmptyNote) {
    state.dialog = app::Dialog::Credentials;
    state.vault_usable = true;
    // With no credentials the header still shows, with a note in place of rows.
    frame();
    EXPECT_TRUE(find("credentials-head-name"));
    ASSERT_TRUE(find("credentials-none"));
    EXPECT_EQ(find("credentials-none")->text, "No credentials yet.");
    EXPECT_FALSE(find("credentials-no-tool"));

    state.settings.credentials = {{"bbs", "sysop", {}, 0}, {"other", "x", {}, 0}};
    frame();
    EXPECT_FALSE(find("credentials-none"));
    // Set password on row 1 opens the editor for that credential, labelled with its name.
    click_settled("credential-set-password-1");
    ASSERT_TRUE(state.credential_form.password_editor);
    EXPECT_EQ(state.credential_form.password_editor->name, "other");
    EXPECT_EQ(find("credential-editor-label")->text, "New password for other:");
    // Another row's "Set password…" moves the editor there.
    click_settled("credential-set-password-0");
    EXPECT_EQ(state.credential_form.password_editor->name, "bbs");
}

TEST_F(DialogsPass, KeyFormShowsTheRsaLengthOnlyForRsaAndRefusesMismatchedPassphrases) {
    state.key_gen_form = app::default_key_path();
    frame();
    // Ed25519 comes first and has no length choice. key_type 1 switches to RSA, starting at 3072
    // bits.
    EXPECT_EQ(find("key-type")->text, "Ed25519 (recommended)");
    EXPECT_FALSE(find("rsa-bits"));
    state.key_gen_form->key_type = 1;
    frame();
    ASSERT_TRUE(find("rsa-bits"));
    EXPECT_EQ(find("rsa-bits")->text, "3072 bits");
    // Opening the length list shows all its entries, with 3072 checked.
    click_settled("rsa-bits");
    frame();
    int entries = 0;
    for (const TraceItem& item : trace) entries += item.id.starts_with("rsa-bits-");
    EXPECT_EQ(entries, 61);
    ASSERT_TRUE(find("rsa-bits-3072"));
    EXPECT_TRUE(find("rsa-bits-3072")->state.checked);

    state.key_gen_form->key_type = 0;
    state.key_gen_form->passphrase = "one";
    // With mismatched passphrases, Generate empties both fields and shows a message. It keeps the
    // chosen RSA length and starts no job, and the form stays open until Cancel.
    state.key_gen_form->confirm_passphrase = "two";
    frame();
    EXPECT_FALSE(find("rsa-bits"));
    click_settled("keygen-generate");
    ASSERT_TRUE(state.key_gen_form);
    EXPECT_EQ(state.key_gen_form->message, "The passphrases do not match.");
    EXPECT_EQ(state.key_gen_form->passphrase, "");
    EXPECT_EQ(state.key_gen_form->confirm_passphrase, "");
    EXPECT_EQ(state.key_gen_form->rsa_bits, 3072u);
    EXPECT_FALSE(state.keygen_job);  // nothing ran
    click_settled("keygen-cancel");
    EXPECT_FALSE(state.key_gen_form);
}

TEST_F(DialogsPass, UpdateButtonsRaiseTheirRequests) {
    config::Release offered{"2.0", "2026-01-02", "https://example.invalid/r", "notes", {{"linux-deb", "u"}}, {{"linux-deb", "ab"}}};
    std::optional<config::Release> install;
    bool close = false, restart = false, restart_close = false;
    // The update buttons are drawn in a window of their own with no dialogs, so only their flags
    // change.
    body = [&] {
        ImGui::Begin("updates");
        draw_update_offer_buttons(offered, install, close);
        draw_restart_buttons(restart, restart_close);
        ImGui::End();
    };
    frame();
    // Update Now sets the release to install and leaves the close flag alone, while Not Now sets
    // close. The restart pair sets its own two flags the same way.
    click_settled("update-now");
    click_settled("update-now");
    EXPECT_EQ(install, offered);
    EXPECT_FALSE(close);
    click_settled("update-not-now");
    EXPECT_TRUE(close);
    click_settled("update-restart-now");
    EXPECT_TRUE(restart);
    EXPECT_FALSE(restart_close);
    click_settled("update-later");
    EXPECT_TRUE(restart_close);
}

TEST_F(DialogsPass, PaletteEnterTakesTheFirstMatchOverAClickAndNothingWithoutOne) {
    state.dialog = app::Dialog::CommandPalette;
    state.palette_filter = "zzz";
    // No row matches "zzz", so Enter neither runs anything nor clears the filter.
    frame({key(tab::KeyId::Enter)});
    EXPECT_EQ(state.dialog, app::Dialog::CommandPalette);
    EXPECT_EQ(state.palette_filter, "zzz");
    state.palette_filter = "options";
    frame();
    frame();
    // A click on the second row and Enter in one frame: Enter's first row wins.
    click("palette-row-8", {key(tab::KeyId::Enter)});
    // The first row for "options" opens Session Options, and running a row clears the filter.
    EXPECT_EQ(state.dialog, app::Dialog::SessionOptions);
    EXPECT_EQ(state.palette_filter, "");
}

TEST_F(DialogsPass, AboutLeadsToTheShortcutsAndShowsTheProgramsVersion) {
    state.dialog = app::Dialog::About;
    frame();
    frame();
    ASSERT_TRUE(find("about-version"));
    // The program's own --version output must contain the same version the dialog shows.
    auto version = tarnwick::testing::run_program({TARNWICK_BINARY, "--version"});
    ASSERT_TRUE(version);
    EXPECT_EQ(find("about-version")->text, "Version " + std::string(base::PROGRAM_VERSION));
    EXPECT_NE(version->find(base::PROGRAM_VERSION), std::string::npos) << *version;
    // Keyboard Shortcuts replaces About instead of opening over it.
    click("about-shortcuts");
    frame();
    auto shown = windows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->text, "Keyboard Shortcuts");

    state.dialog = app::Dialog::About;
    frame();
    frame();
    click("about-close");
    EXPECT_FALSE(state.dialog);
}

TEST_F(DialogsPass, TheRemoteKeysNoteShowsOnlyForASessionThatSendsThem) {
    state.dialog = app::Dialog::KeyboardShortcuts;
    frame();
    // No tab is open, so only the general note shows.
    EXPECT_FALSE(find("shortcuts-remote-note"));
    EXPECT_TRUE(find("shortcuts-note"));
}

TEST_F(DialogsPass, GlobalBarNamesItsBarOrNoneAndKeepsAVanishedId) {
    state.settings.button_bars.resize(1);
    state.settings.button_bars[0].id = "b1";
    state.settings.button_bars[0].name = "Bar one";
    // The id names no bar, so the choice shows "None", but the stored id is left as it is.
    state.settings.global_button_bar = "gone";
    app::open_global_options(state);
    frame();
    ASSERT_TRUE(find("global-bar"));
    EXPECT_EQ(find("global-bar")->text, "None");
    EXPECT_EQ(state.settings.global_button_bar, "gone");
    state.settings.global_button_bar = "b1";
    frame();
    EXPECT_EQ(find("global-bar")->text, "Bar one");
}

TEST_F(DialogsPass, SyncNowNeedsSyncOnAndAFolder) {
    app::open_global_options(state);
    frame();
    frame();
    // Sync Now is disabled while sync is off, and a folder of spaces counts as none.
    EXPECT_TRUE(find("global-sync-now")->state.disabled);
    EXPECT_EQ(find("global-sync-status")->text, "Sync is off.");
    state.settings.sync.enabled = true;
    state.settings.sync.folder = "   ";
    frame();
    EXPECT_TRUE(find("global-sync-now")->state.disabled);
    state.settings.sync.folder = "/shared";
    frame();
    EXPECT_FALSE(find("global-sync-now")->state.disabled);
    // Sync Now only raises a request. Nothing is saved and the dialog stays open until OK, which
    // saves once.
    click("global-sync-now");
    EXPECT_TRUE(state.sync_now_requested);
    EXPECT_EQ(state.dialog, app::Dialog::GlobalOptions);
    EXPECT_EQ(saves, 0);
    click("global-ok");
    EXPECT_FALSE(state.dialog);
    EXPECT_EQ(saves, 1);
}

// The dialogs' Browse buttons: the chooser's filters and start folder, its answer carried to the
// form that asked, and nothing for a cancelled, missing or late chooser.
struct DialogChoosers : DialogsPass {
    // HOME points into a temporary folder, so paths starting with "~" resolve there.
    tarnwick::testing::TempDir home;
    tarnwick::testing::ScopedEnv env{"HOME", home.path().string()};
    void answer() {
        // Hands the toolkit's chooser answer to the form that asked, then draws a frame so the
        // form shows it.
        app::poll_chooser(state, toolkit);
        frame();
    }
};

TEST_F(DialogChoosers, ImportReadsTheChosenListAtOnce) {
    state.services.vault_available = [] { return false; };
    const auto list = home.write("boards.lst", "[One]\nAddress=one.example\n");
    app::open_import_bbs_list_dialog(state);
    frame();
    frame();
    // The chooser will answer with the list's path. The Browse click records one "open" chooser,
    // filtered to .lst files.
    toolkit.dialog_answer = list.string();
    click("import-browse");
    ASSERT_EQ(toolkit.dialogs.size(), 1u);
    EXPECT_EQ(toolkit.dialogs[0].first, "open");
    ASSERT_EQ(toolkit.dialogs[0].second.filters.size(), 1u);
    EXPECT_EQ(toolkit.dialogs[0].second.filters[0].name, "SyncTERM list");
    EXPECT_EQ(toolkit.dialogs[0].second.filters[0].extensions, std::vector<std::string>{"lst"});
    answer();
    // The chosen list is read at once: one entry, shown with Telnet's port 23.
    EXPECT_EQ(state.import_list_form.path, list.string());
    EXPECT_TRUE(state.import_list_form.loaded);
    ASSERT_EQ(state.import_list_form.entries.size(), 1u);
    frame();
    frame();  // the preview's area has its size from its second frame
    ASSERT_TRUE(find("import-row-0"));
    EXPECT_EQ(find("import-row-0")->text, "One  —  Telnet one.example:23");

    // Cancelled: nothing changes. No chooser: the status bar says why.
    toolkit.dialog_answer.reset();
    state.import_list_form.path = "typed";
    click("import-browse");
    answer();
    EXPECT_EQ(state.import_list_form.path, "typed");
    // With no chooser available, its message goes to the status bar and the typed path stays.
    toolkit.chooser_missing = "No file chooser";
    click("import-browse");
    answer();
    EXPECT_EQ(state.status, "No file chooser");
    EXPECT_EQ(state.import_list_form.path, "typed");
}

TEST_F(DialogChoosers, AnAnswerForAnEarlierOpeningIsDropped) {
    app::open_import_bbs_list_dialog(state);
    frame();
    frame();
    // The chooser is held open while the dialog is closed and opened again. Its answer then
    // belongs to the earlier opening and is dropped.
    toolkit.hold_chooser = true;
    toolkit.dialog_answer = "/late.lst";
    click("import-browse");
    state.dialog.reset();
    app::open_import_bbs_list_dialog(state);
    toolkit.hold_chooser = false;
    answer();
    frame();
    EXPECT_EQ(state.import_list_form.path, "");
    EXPECT_FALSE(state.import_list_form.loaded);
}

TEST_F(DialogChoosers, RunScriptBrowsesScriptsFromTheLastFolder) {
    // A tab with no contents is enough for the dialog to open.
    app::add_tab(state, nullptr);  // the dialog opens only with a tab
    home.write("s/old.py", "");
    state.settings.last_script_dir = "~/s";
    app::open_run_script_dialog(state);
    ASSERT_EQ(state.dialog, app::Dialog::RunScript);
    frame();
    frame();
    toolkit.dialog_answer = (home / "t/new.lua").string();
    click("run-script-browse");
    ASSERT_EQ(toolkit.dialogs.size(), 1u);
    // "~/s" from the last script folder is expanded under HOME to give the chooser's start folder.
    EXPECT_EQ(toolkit.dialogs[0].second.start_dir, (home / "s").string());
    ASSERT_EQ(toolkit.dialogs[0].second.filters.size(), 1u);
    EXPECT_EQ(toolkit.dialogs[0].second.filters[0].name, "Scripts");
    EXPECT_EQ(toolkit.dialogs[0].second.filters[0].extensions, (std::vector<std::string>{"py", "lua"}));
    answer();
    EXPECT_EQ(state.script_host.dialog_path, (home / "t/new.lua").string());
    // The last script folder becomes the chosen file's folder.
    EXPECT_EQ(state.settings.last_script_dir, (home / "t").string());
}

TEST_F(DialogChoosers, GlobalOptionsChoosesTheSyncFolder) {
    app::open_global_options(state);
    frame();
    frame();
    toolkit.dialog_answer = "/mnt/share";
    click("global-sync-browse");
    ASSERT_EQ(toolkit.dialogs.size(), 1u);
    EXPECT_EQ(toolkit.dialogs[0].first, "folder");
    // The folder chooser opens with no start folder.
    EXPECT_FALSE(toolkit.dialogs[0].second.start_dir);
    answer();
    EXPECT_EQ(state.settings.sync.folder, "/mnt/share");
}

}  // namespace
}  // namespace tarnwick::ui
