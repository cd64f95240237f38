// The Highlighting and Key Mappings pages drawn with ImGui running headless inside the Session
// Options window: their rows, notes and buttons, and a row recording a key from the frame's
// input while application shortcuts wait.
#include "app/session_actions.hpp"
#include "app/shortcut_actions.hpp"
#include "support/headless_imgui.hpp"
#include "support/recording_toolkit.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/session_options/options_window.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

namespace tarnwick::ui {
namespace {

using config::KeyId;

// Ctrl sets both the ctrl and command modifiers, so the tests' Ctrl+Shift+K reaches shortcut and
// capture code with both flags on.
tab::InputEvent key(KeyId id, bool ctrl = false, bool shift = false) {
    tab::KeyEvent k;
    k.key = id;
    k.modifiers.ctrl = k.modifiers.command = ctrl;
    k.modifiers.shift = shift;
    return k;
}

// The fixture holds one stored session, with id 1, whose options window the tests open. Saving is
// replaced by a callback that always succeeds, so pressing OK writes nothing to disk.
class RowPages : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = testing::start_headless_imgui(1120, 760);
        apply_ui_style(ImGui::GetStyle());
        state.settings = config::default_settings();
        auto p = config::default_profile();
        p.id = 1;
        p.name = "s1";
        p.hostname = "127.0.0.1";
        state.settings.sessions = {p};
        state.services.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    // One frame as the main window runs it: shortcuts, then the dialogs, on `input`.
    void frame(std::vector<tab::InputEvent> events = {}) {
        // The events are kept in `input` so tests can check afterwards what the frame left
        // unconsumed. An empty vector after a frame means something took every event.
        input = std::move(events);
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        trace.clear();
        // The trace is hooked only for the length of this frame and cleared first, so find and
        // text see only the widgets drawn in the last frame.
        set_widget_trace(&trace);
        // Shortcuts run before the dialogs, so while a key capture is active the shortcut pass
        // must leave the key for the capturing row.
        app::run_shortcut_action(state, toolkit, input);
        show_dialogs(state, toolkit, input);
        set_widget_trace(nullptr);
        ImGui::Render();
    }
    void open(std::size_t page, const std::string& keywords = {}, const std::string& keymap = {}) {
        state.settings.sessions[0].keywords = keywords;
        state.settings.sessions[0].keymap = keymap;
        // The page is chosen after the window opens. The two frames let the window appear and lay
        // out before any item's rect is used.
        app::open_session_options(state, true, 1);
        state.options_editor.page = page;
        frame();
        frame();
    }
    const TraceItem* find(std::string_view id) const {
        auto it = std::ranges::find_if(trace, [&](const TraceItem& i) { return i.id == id; });
        // Returns the first traced item with that id, or nullptr when the widget was not drawn in
        // the last frame.
        return it == trace.end() ? nullptr : &*it;
    }
    std::string text(std::string_view id) const {
        const TraceItem* item = find(id);
        // "(none)" stands in for an undrawn widget's text, so a bad id fails the comparison with a
        // readable message instead of dereferencing null.
        return item ? item->text : "(none)";
    }
    // Three frames are needed: hover, press, release. ImGui reports the click on the release
    // frame, so the last frame's trace already shows its effect.
    void click(std::string_view id) {
        const TraceItem* item = find(id);
        ASSERT_TRUE(item) << id;
        ImGui::GetIO().MousePos = ImVec2(item->rect.x + item->rect.w / 2, item->rect.y + item->rect.h / 2);
        frame();
        ImGui::GetIO().MouseDown[0] = true;
        frame();
        ImGui::GetIO().MouseDown[0] = false;
        frame();
    }
    // These read the working copy in the editor, not the stored settings, because nothing is
    // stored until OK.
    const std::string& keywords() const { return state.options_editor.profile.keywords; }
    const std::string& keymap() const { return state.options_editor.profile.keymap; }

    ImGuiContext* context_ = nullptr;
    app::AppState state;
    tarnwick::testing::RecordingToolkit toolkit;
    std::vector<TraceItem> trace;
    std::vector<tab::InputEvent> input;
};

// These are page indices assigned to options_editor.page, counted in the window's page order.
constexpr std::size_t kHighlighting = 13, kKeyMappings = 14;

TEST_F(RowPages, HighlightAddEntryNotesAndRemovingTheOnlyRow) {
    open(kHighlighting);
    EXPECT_EQ(text("page-title"), "Highlighting");
    EXPECT_EQ(text("highlight-empty"), "No highlighting entries yet.");
    click("highlight-add");
    EXPECT_EQ(text("highlight-pattern-0"), "");
    EXPECT_EQ(text("highlight-colour-0"), "#ff0000");
    EXPECT_EQ(text("highlight-pattern-0-note"), "Enter a pattern");
    // Each keywords line holds pattern, colour and regex tick, separated by tabs. A row with an
    // empty pattern is shown but not written.
    EXPECT_EQ(keywords(), "");  // the blank row stays but is not written
    EXPECT_TRUE(find("highlight-up-0")->state.disabled);
    EXPECT_TRUE(find("highlight-down-0")->state.disabled);
    EXPECT_FALSE(find("highlight-remove-0")->state.disabled);
    click("highlight-remove-0");
    EXPECT_EQ(keywords(), "");
    EXPECT_EQ(text("highlight-empty"), "No highlighting entries yet.");
}

TEST_F(RowPages, HighlightRegexNoteFollowsTheTickAndUnknownColours) {
    // Row 0 is the pattern "(" with the regex tick on, which is not a valid expression. Row 1
    // names a colour that is not known.
    open(kHighlighting, "(\tred\t1\nwarn\tredish\t0");
    EXPECT_EQ(text("highlight-pattern-0-note"), "missing ): (");
    EXPECT_EQ(text("highlight-colour-1-note"), "Unknown colour");
    EXPECT_EQ(text("highlight-swatch-1"), "#808080");  // no colour: a grey swatch
    EXPECT_EQ(text("highlight-swatch-0"), "#dc322f");
    click("highlight-regex-0");
    // With the tick off, "(" is plain text, so its note goes away and the row's third field
    // becomes 0.
    EXPECT_FALSE(find("highlight-pattern-0-note"));
    EXPECT_EQ(keywords(), "(\tred\t0\nwarn\tredish\t0");
    click("highlight-down-0");
    // Moving row 0 down swaps the two lines in the text.
    EXPECT_EQ(keywords(), "warn\tredish\t0\n(\tred\t0");
}

TEST_F(RowPages, HighlightRowsRebuiltWhenTheTextChangesElsewhere) {
    open(kHighlighting, "a\tred\t0");
    click("highlight-add");
    EXPECT_TRUE(find("highlight-pattern-1"));
    // Writing the text directly must make the page rebuild its rows from that text on the next
    // frame, which drops the unwritten blank row.
    state.options_editor.profile.keywords = "b\tblue\t1";  // restored defaults, another session…
    frame();
    EXPECT_EQ(text("highlight-pattern-0"), "b");
    EXPECT_FALSE(find("highlight-pattern-1"));
}

TEST_F(RowPages, KeyMappingRowsTextsAndReasons) {
    // The four lines are a valid mapping, one with a third field, a key with an unknown modifier,
    // and a key with an empty action.
    open(kKeyMappings, "Ctrl+Shift+K\tSendLine\nF5\tcopy\tkept\nHyper+F5\tfind\nF6\t");
    EXPECT_EQ(text("keymap-key-0"), "Ctrl+Shift+K");
    // The action is shown lower-cased, while the stored text keeps "SendLine".
    EXPECT_EQ(text("keymap-action-0"), "sendline");
    EXPECT_FALSE(find("keymap-value-0")->state.disabled);
    EXPECT_FALSE(find("keymap-reason-0"));
    EXPECT_EQ(text("keymap-value-1"), "kept");
    EXPECT_EQ(text("keymap-reason-2"), "unknown modifier (use Ctrl, Shift or Alt)");
    EXPECT_EQ(text("keymap-action-3"), "Choose…");
    EXPECT_EQ(text("keymap-reason-3"), "unknown action (see the list on the Key Mappings page)");
    click("keymap-action-3");
    click("keymap-action-3-1");  // entries are "<id> — <label>"
    EXPECT_EQ(keymap(), "Ctrl+Shift+K\tSendLine\nF5\tcopy\tkept\nHyper+F5\tfind\nF6\tsendline");
}

TEST_F(RowPages, AddMappingRecordsTheNextPressWhileShortcutsWait) {
    open(kKeyMappings);
    EXPECT_EQ(text("keymap-empty"), "No key mappings yet.");
    // Adding a row starts a capture at once, and key_capture_active is set for as long as the row
    // waits.
    click("keymap-add");
    EXPECT_EQ(text("keymap-key-0"), "Press a key…");
    EXPECT_TRUE(state.key_capture_active);
    // F2 runs no shortcut while the row waits: the capture takes it.
    frame({key(KeyId::F2)});
    EXPECT_EQ(text("keymap-key-0"), "F2");
    click("keymap-key-0");
    EXPECT_EQ(text("keymap-key-0"), "Press a key…");
    // A text event and a Ctrl+Shift+K press arrive in one frame, and the capture consumes both.
    frame({tab::TextInput{"k"}, key(KeyId::K, true, true)});
    EXPECT_TRUE(input.empty());
    EXPECT_EQ(text("keymap-key-0"), "Ctrl+Shift+K");
    // The new row's action is sendline, so recording the key completes the line.
    EXPECT_EQ(keymap(), "Ctrl+Shift+K\tsendline");
    EXPECT_FALSE(state.key_capture_active);

    click("keymap-key-0");
    // Escape ends the capture and keeps the previous key instead of recording Escape.
    frame({key(KeyId::Escape)});
    EXPECT_EQ(text("keymap-key-0"), "Ctrl+Shift+K");  // Escape cancels
    ASSERT_TRUE(state.options_editor.editing_id);
    // The frame after, F2 is a shortcut again: with no tab it opens the options of a new session.
    frame({key(KeyId::F2)});
    EXPECT_TRUE(input.empty());
    EXPECT_FALSE(state.options_editor.editing_id);
}

TEST_F(RowPages, RemovingAnyRowOrLeavingThePageEndsTheCapture) {
    open(kKeyMappings, "F5\tcopy\nF6\tcopy");
    click("keymap-key-0");
    ASSERT_TRUE(state.key_capture_active);
    // Removing row 1 ends the capture even though row 0 is the one capturing.
    click("keymap-remove-1");
    EXPECT_FALSE(state.key_capture_active);
    EXPECT_EQ(keymap(), "F5\tcopy");
    click("keymap-key-0");
    ASSERT_TRUE(state.key_capture_active);
    click("options-cancel");
    EXPECT_FALSE(state.key_capture_active);
    // Cancel must clear both the capture flag and the stored capture row.
    EXPECT_EQ(state.option_row_pages.keymap.capture_row, std::nullopt);
}

}  // namespace
}  // namespace tarnwick::ui
