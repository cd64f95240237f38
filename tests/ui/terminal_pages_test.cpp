// The terminal pages of the Session Options window (Terminal, Appearance, Input, Behaviour,
// Logging, File Transfer) with ImGui running headless: what they show for stored values, what
// their buttons and boxes write into the working copy, and that OK and Cancel treat the values
// the pages bring into range as the user would expect.
#include "app/chooser.hpp"
#include "app/session_actions.hpp"
#include "app/session_options/options_result.hpp"
#include "app/session_options/terminal_pages.hpp"
#include "support/headless_imgui.hpp"
#include "support/recording_toolkit.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/session_options/options_window.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>

namespace tarnwick::ui {
namespace {

using app::OptionsPageId;
using config::Protocol;

// Enum values are used directly as page indices, so OptionsPageId must follow the window's page
// order.
constexpr std::size_t page_index(OptionsPageId page) { return static_cast<std::size_t>(page); }

// The fixture can draw either one page on a profile the test owns, or the whole dialogs pass with
// the real options window. `saves` counts calls to the save callback, so tests can show that
// nothing was written.
class TerminalPages : public ::testing::Test {
protected:
    void SetUp() override {
        // This height lets the longest page be drawn without scrolling, so every widget appears in
        // the trace with a rect the mouse can reach.
        context_ = testing::start_headless_imgui(1120, 1600);  // tall enough for the longest page
        apply_ui_style(ImGui::GetStyle());
        ImGuiIO& io = ImGui::GetIO();
        // These KeyMap entries let key() press keys by index: 'A' for select-all with Ctrl, 13 for
        // Enter and 8 for Backspace.
        io.KeyMap[ImGuiKey_A] = 'A';
        io.KeyMap[ImGuiKey_Enter] = 13;
        io.KeyMap[ImGuiKey_Backspace] = 8;
        state.settings = config::default_settings();
        state.settings.sessions.clear();
        state.services.save_settings = [this](const config::Settings&) -> std::expected<void, std::string> {
            ++saves;
            return {};
        };
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    // One frame of the dialogs pass, or of page `page` alone on `profile` when one is given.
    void frame() {
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        trace.clear();
        set_widget_trace(&trace);
        // With page_profile set, the page is drawn alone in a fixed host window against that
        // profile, outside the options window and its working copy.
        if (page_profile) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(540, 1400));
            ImGui::Begin("page-host", nullptr, ImGuiWindowFlags_NoMove);
            OptionsPageFrame f{*page_profile, context, state, toolkit};
            show_session_options(f, page);
            ImGui::End();
        } else {
            std::vector<tab::InputEvent> input;
            // The dialogs pass gets an empty event list, because these tests feed input only
            // through ImGui's IO.
            show_dialogs(state, toolkit, input);
        }
        set_widget_trace(nullptr);
        ImGui::Render();
    }
    // Two frames: the page's grids settle their column widths in the first.
    void draw_page(config::SessionProfile& profile, OptionsPageId which) {
        // page_profile stays set afterwards, so later frame, click and key calls keep drawing this
        // page on this profile.
        page_profile = &profile;
        page = page_index(which);
        frame();
        frame();
    }
    const TraceItem* find(std::string_view id) const {
        auto it = std::ranges::find_if(trace, [&](const TraceItem& i) { return i.id == id; });
        return it == trace.end() ? nullptr : &*it;
    }
    std::string text_of(std::string_view id) const {
        const TraceItem* item = find(id);
        // The placeholder names the missing id, so a failed comparison says which widget was not
        // drawn.
        return item ? item->text : "<" + std::string(id) + " not drawn>";
    }
    // Presses and releases on the widget; the release frame is the frame of the click, which
    // `frames_after` more frames follow.
    void click(std::string_view id, int frames_after = 1) {
        const TraceItem* item = find(id);
        ASSERT_TRUE(item) << id;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(item->rect.x + item->rect.w / 2, item->rect.y + item->rect.h / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        // With frames_after set to 0, the last trace is the one from the frame in which the click
        // registered.
        for (int i = 0; i < frames_after; ++i) frame();
    }
    // The key is held for one frame, with Ctrl as given, and then both are released for a second
    // frame.
    void key(int index, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[index] = true;
        frame();
        io.KeysDown[index] = false;
        io.KeyCtrl = false;
        frame();
    }
    // Types `text` into the drag value `id` (Ctrl+click makes it a text field) and presses Enter.
    void type_into_drag(std::string_view id, const char* text) {
        // Ctrl is held through the click so the drag becomes a text field. Ctrl+A then selects its
        // contents so the typed text replaces them, and Enter commits the value.
        ImGui::GetIO().KeyCtrl = true;
        click(id);
        ImGui::GetIO().KeyCtrl = false;
        key('A', true);
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
        key(13);
    }
    // This returns a reference into the sessions vector, and the next push_back can invalidate it,
    // so callers use it straight away.
    config::SessionProfile& saved(std::uint64_t id) {
        auto p = config::default_profile();
        p.id = id;
        p.name = "s" + std::to_string(id);
        p.hostname = "127.0.0.1";
        state.settings.sessions.push_back(p);
        return state.settings.sessions.back();
    }
    // This is the options window's working copy: OK compares it with the stored sessions and
    // writes it back, and Cancel drops it.
    config::SessionProfile& working() { return state.options_editor.profile; }

    ImGuiContext* context_ = nullptr;
    app::AppState state;
    tarnwick::testing::RecordingToolkit toolkit;
    app::OptionsPageContext context;
    config::SessionProfile* page_profile = nullptr;
    std::size_t page = 0;
    std::vector<TraceItem> trace;
    int saves = 0;
};

// Values the controls do not offer, written into "settings.json" by hand, are shown as they are
// and survive being looked at until the user picks or drags.
TEST_F(TerminalPages, StoredValuesOutsideTheControlsAreKept) {
    struct Case {
        OptionsPageId page;
        std::function<void(config::SessionProfile&)> set;
        const char* id;
        const char* shown;
    };
    // For combos, an unlisted value shows as empty text; fields show the number itself.
    const Case cases[] = {
        {OptionsPageId::Terminal, [](auto& p) { p.terminal_type = "xterm-kitty"; }, "terminal-type", ""},
        {OptionsPageId::Terminal, [](auto& p) { p.columns = 5; }, "columns", "5"},
        {OptionsPageId::Terminal, [](auto& p) { p.scrollback = 5000000; }, "scrollback", "5000000"},
        {OptionsPageId::FileTransfer, [](auto& p) { p.modem_packet = 512; }, "modem-packet", ""},
        {OptionsPageId::Behaviour, [](auto& p) { p.reconnect_seconds = 0; }, "reconnect_seconds", "0"},
        {OptionsPageId::Behaviour, [](auto& p) { p.idle_seconds = 0; }, "idle_seconds", "0"},
        {OptionsPageId::Appearance, [](auto& p) { p.font_size = 60; }, "font_size", "60"},
        {OptionsPageId::Appearance, [](auto& p) { p.encoding = "EBCDIC"; }, "encoding", ""},
    };
    for (const Case& c : cases) {
        auto p = config::default_profile();
        c.set(p);
        const auto before = p;
        draw_page(p, c.page);
        // Drawing twice makes four frames in all, and the profile must come out equal to the copy
        // made beforehand.
        draw_page(p, c.page);
        EXPECT_EQ(p, before) << c.id;
        EXPECT_EQ(text_of(c.id), c.shown) << c.id;
    }
}

TEST_F(TerminalPages, PickingAnEntryReplacesAValueTheListLacks) {
    struct Case {
        OptionsPageId page;
        const char* combo;
        std::size_t entry;
        std::function<void(config::SessionProfile&)> set;
        std::function<bool(const config::SessionProfile&)> picked;
        const char* shown;
    };
    // The entry indices are 2 for vt220 among terminal types, 0 for 128 bytes among packet sizes,
    // and 2 for Right button among mouse paste choices.
    const Case cases[] = {
        {OptionsPageId::Terminal, "terminal-type", 2, [](auto& p) { p.terminal_type = "xterm-kitty"; },
         [](const auto& p) { return p.terminal_type == "vt220"; }, "vt220"},
        {OptionsPageId::FileTransfer, "modem-packet", 0, [](auto& p) { p.modem_packet = 512; },
         [](const auto& p) { return p.modem_packet == 128; }, "128 bytes"},
        {OptionsPageId::Input, "mouse-paste", 2, [](auto&) {},
         [](const auto& p) { return p.mouse_paste == config::MousePaste::Right; }, "Right button"},
    };
    for (const Case& c : cases) {
        auto p = config::default_profile();
        c.set(p);
        draw_page(p, c.page);
        click(c.combo);
        // The combo is opened first, and then its entry is clicked. An entry's id is the combo id,
        // "-" and the index.
        click(std::string(c.combo) + "-" + std::to_string(c.entry));
        EXPECT_TRUE(c.picked(p)) << c.combo;
        EXPECT_EQ(text_of(c.combo), c.shown) << c.combo;
    }
}

TEST_F(TerminalPages, TerminalNotesAndTheIceColoursRule) {
    struct Case {
        Protocol protocol;
        config::ResizeMode mode;
        bool ansi_bbs, ice_colours;
        const char* protocol_note;  // nullptr: none
        const char* resize_note;
        bool ice_enabled;
    };
    // SSH2 has no protocol note, while SFTP and RDP have one each. ICE colours is editable with
    // ANSI-BBS on, or when it is already on.
    const Case cases[] = {
        {Protocol::Ssh2, config::ResizeMode::SynchronizeGrid, false, false, nullptr,
         "The rows and columns follow the window; the values above are the starting size.", false},
        {Protocol::Sftp, config::ResizeMode::ScaleFont, true, false,
         "SFTP sessions run the sftp program; these settings change only its window.",
         "The rows and columns stay fixed and the text is scaled to fill the window.", true},
        // Left on after ANSI-BBS was turned off: still editable, so it can be turned off.
        {Protocol::Rdp, config::ResizeMode::RetainGrid, false, true,
         "RDP sessions show a remote desktop; the terminal settings do not apply to them.",
         "The rows and columns and the font size stay fixed.", true},
    };
    for (const Case& c : cases) {
        auto p = config::default_profile();
        p.protocol = c.protocol;
        p.resize_mode = c.mode;
        p.ansi_bbs = c.ansi_bbs;
        p.ice_colours = c.ice_colours;
        draw_page(p, OptionsPageId::Terminal);
        const TraceItem* note = find("terminal-note");
        if (c.protocol_note) EXPECT_EQ(text_of("terminal-note"), c.protocol_note);
        else EXPECT_FALSE(note);
        EXPECT_EQ(text_of("resize-note"), c.resize_note);
        // Dereferenced without a check: ice_colours is drawn on every Terminal page here.
        EXPECT_EQ(!find("ice_colours")->state.disabled, c.ice_enabled);
    }
    auto p = config::default_profile();
    p.ice_colours = true;
    draw_page(p, OptionsPageId::Terminal);
    // With ANSI-BBS off, turning ICE colours off also disables its box.
    click("ice_colours");
    EXPECT_FALSE(p.ice_colours);
    EXPECT_TRUE(find("ice_colours")->state.disabled);
}

TEST_F(TerminalPages, UseBbsSettingsChangesOnlyTheWorkingCopyAndCancelDropsIt) {
    // This test goes through the real window, so page_profile stays null and frame draws the
    // dialogs pass.
    saved(1);
    app::open_session_options(state, true, 1);
    state.options_editor.page = page_index(OptionsPageId::Terminal);
    frame();
    // The "use-bbs" button sets the terminal type and the encoding together, and only in the
    // working copy.
    click("use-bbs");
    EXPECT_EQ(working().terminal_type, "ansi-bbs");
    EXPECT_EQ(working().encoding, "CP437");
    EXPECT_EQ(text_of("terminal-type"), "ansi-bbs");
    EXPECT_EQ(state.settings.sessions[0].terminal_type, "xterm-256color");
    click("options-cancel");
    EXPECT_FALSE(state.dialog);
    EXPECT_EQ(state.settings.sessions[0].terminal_type, "xterm-256color");
    EXPECT_EQ(state.settings.sessions[0].encoding, "UTF-8");
    // Cancel closes the dialog without calling the save callback.
    EXPECT_EQ(saves, 0);
}

TEST_F(TerminalPages, SeparateCursorColourCopiesTheTextColourAfresh) {
    auto p = config::default_profile();
    p.foreground = {128, 128, 128};
    draw_page(p, OptionsPageId::Appearance);
    // Without a separate cursor colour, the cursor colour picker is not drawn.
    EXPECT_FALSE(find("cursor-color"));
    click("separate-cursor");
    // Turning the option on copies the current text colour. 128 is 0x80, so both hex texts read
    // #808080.
    EXPECT_EQ(p.cursor_color, (config::Colour{128, 128, 128}));
    EXPECT_EQ(text_of("cursor-color-text"), "#808080");
    EXPECT_EQ(text_of("cursor-color-text"), text_of("text-color-text"));
    p.foreground = {0x12, 0xab, 0xef};
    // Turning it off clears the colour. Turning it on again copies the new foreground, not the
    // colour that was there before.
    click("separate-cursor");
    EXPECT_FALSE(p.cursor_color);
    EXPECT_FALSE(find("cursor-color"));
    click("separate-cursor");
    EXPECT_EQ(p.cursor_color, (config::Colour{0x12, 0xab, 0xef}));
    EXPECT_EQ(text_of("cursor-color-text"), "#12ABEF");
}

TEST_F(TerminalPages, ColourRowsAndPresets) {
    auto p = config::default_profile();
    p.cursor_color = config::Colour{1, 2, 3};
    draw_page(p, OptionsPageId::Appearance);
    click("background-color");
    // Clicking a colour row opens a picker window whose title names that row.
    EXPECT_EQ(text_of("background-color-window"), "Choose background color");
    click("dark-colours");
    EXPECT_EQ(p.foreground, (config::Colour{220, 223, 228}));
    EXPECT_EQ(p.background, (config::Colour{30, 32, 36}));
    // 30, 32 and 36 in hex are 1E, 20 and 24.
    EXPECT_EQ(text_of("background-color-text"), "#1E2024");
    click("light-colours");
    EXPECT_EQ(p.foreground, (config::Colour{0, 0, 0}));
    EXPECT_EQ(p.background, (config::Colour{255, 255, 255}));
    // The presets set only the text and background colours, so a separate cursor colour set
    // beforehand is kept.
    EXPECT_EQ(p.cursor_color, (config::Colour{1, 2, 3}));
}

TEST_F(TerminalPages, PreviewSizeFontFieldAndSlider) {
    struct Case {
        float font_size;
        bool vga_font;
        const char* preview;
        const char* slider;
    };
    // The preview shows at most 22, so size 30 previews as 22 while the slider shows 30. The VGA
    // font option disables the family field but keeps its text.
    for (const Case& c : {Case{30, false, "22", "30"}, Case{22, true, "22", "22"}, Case{14, false, "14", "14"},
                          Case{6, true, "6", "6"}}) {
        auto p = config::default_profile();
        p.font_size = c.font_size;
        p.font_family = "Iosevka";
        p.vga_font = c.vga_font;
        draw_page(p, OptionsPageId::Appearance);
        EXPECT_EQ(text_of("appearance-preview"), c.preview) << c.font_size;
        EXPECT_EQ(text_of("font_size"), c.slider) << c.font_size;
        EXPECT_EQ(find("font_family")->state.disabled, c.vga_font);
        EXPECT_EQ(text_of("font_family"), "Iosevka");
    }
}

TEST_F(TerminalPages, FunctionKeyNoteFlipsInTheFrameOfTheClick) {
    auto p = config::default_profile();
    draw_page(p, OptionsPageId::Input);
    EXPECT_EQ(text_of("fn-keys-note"), app::function_keys_note(false));
    EXPECT_NE(text_of("fn-keys-note").find("Alt+F1 … Alt+F12"), std::string::npos);
    // With no frames after the click, the note must already show the new value in the frame where
    // the click registers.
    click("fn_keys_remote", 0);
    ASSERT_TRUE(find("fn_keys_remote")->state.clicked);
    EXPECT_EQ(text_of("fn-keys-note"), "F1–F10 and F12 are sent to the remote program; F11 is still full screen.");
}

TEST_F(TerminalPages, InputRangesAreKeptForTypedAndStoredValues) {
    struct Case {
        const char* id;
        const char* typed;
        // A member pointer lets one case table cover several uint32 fields of the profile.
        std::uint32_t config::SessionProfile::*field;
        std::uint32_t stored, after;
    };
    // Line and char delays are capped at 10000 and paste wait at 600000, and 0 is a valid paste
    // wait. So typed 20000 or 10001 becomes 10000, and a stored 4294967295 becomes 10000.
    const Case cases[] = {
        {"line_delay_ms", "20000", &config::SessionProfile::line_delay_ms, 50000, 10000},
        {"char_delay_ms", "10001", &config::SessionProfile::char_delay_ms, 4294967295u, 10000},
        {"paste_wait_ms", "700000", &config::SessionProfile::paste_wait_ms, 700000, 600000},
        {"paste_wait_ms", "0", &config::SessionProfile::paste_wait_ms, 0, 0},
    };
    for (const Case& c : cases) {
        // Typed.
        auto p = config::default_profile();
        draw_page(p, OptionsPageId::Input);
        type_into_drag(c.id, c.typed);
        EXPECT_EQ(p.*c.field, c.after) << c.id << " typed " << c.typed;
        // Stored: brought into range as soon as the page is drawn.
        auto q = config::default_profile();
        q.*c.field = c.stored;
        draw_page(q, OptionsPageId::Input);
        // Drawing alone writes the clamped value back into the profile.
        EXPECT_EQ(q.*c.field, c.after) << c.id << " stored " << c.stored;
        EXPECT_EQ(text_of(c.id), std::to_string(c.after));
    }
}

TEST_F(TerminalPages, WordDelimitersDefaultAndCleared) {
    auto p = config::default_profile();
    // The default delimiter set has 27 characters, with the backslash and double quote escaped in
    // the literal.
    EXPECT_EQ(p.word_delimiters, " `~!@#$%^&*()+=:;,?[]{}|\\\"'");
    EXPECT_EQ(p.word_delimiters.size(), 27u);
    draw_page(p, OptionsPageId::Input);
    EXPECT_EQ(text_of("word_delimiters"), p.word_delimiters);
    click("word_delimiters");
    // Ctrl+A followed by Backspace empties the field.
    key('A', true);
    key(8);
    // Redrawing confirms that an empty string stays empty and is not put back to the default.
    draw_page(p, OptionsPageId::Input);
    EXPECT_EQ(p.word_delimiters, "");
    EXPECT_EQ(text_of("word_delimiters"), "");
}

TEST_F(TerminalPages, LoggingTimestampFollowsRawAndBrowseProposesSessionLog) {
    saved(1);
    app::open_session_options(state, true, 1);
    state.options_editor.page = page_index(OptionsPageId::Logging);
    working().log_timestamp = true;
    frame();
    EXPECT_FALSE(find("log_timestamp")->state.disabled);
    click("log_raw");
    // Raw logging disables the timestamp box but keeps its stored value.
    EXPECT_TRUE(find("log_timestamp")->state.disabled);
    EXPECT_TRUE(working().log_timestamp);
    EXPECT_EQ(text_of("log_connect"), "");
    EXPECT_TRUE(find("privacy-note"));

    // RecordingToolkit records each dialog it is asked for and answers with dialog_answer. The
    // directory in the answer does not exist.
    toolkit.dialog_answer = "/tmp/not-yet/new.log";
    click("log_path-browse");
    ASSERT_EQ(toolkit.dialogs.size(), 1u);
    EXPECT_EQ(toolkit.dialogs[0].first, "save");
    EXPECT_EQ(toolkit.dialogs[0].second.proposed_name, "session.log");
    // The click only starts the chooser. The path reaches the working copy once poll_chooser picks
    // up the answer and a frame is drawn.
    app::poll_chooser(state, toolkit);
    frame();
    EXPECT_EQ(working().log_path, "/tmp/not-yet/new.log");
}

// Several sessions, the first with a line delay the page does not offer: looking at the Input
// page brings the working copy to 10000, and that alone is no change for the other sessions.
TEST_F(TerminalPages, ClampedValueSeenWithSeveralSessionsIsNoChange) {
    saved(1).line_delay_ms = 50000;
    saved(2).line_delay_ms = 20;
    saved(3);
    // The working copy comes to show 10000 from session 1's out-of-range 50000. OK must not count
    // that as a change, so every stored value stays as it was and saves stays 0.
    app::open_session_options_for_selection(state, {1, 2, 3});
    state.options_editor.page = page_index(OptionsPageId::Input);
    frame();
    EXPECT_EQ(working().line_delay_ms, 10000u);
    click("options-ok");
    EXPECT_FALSE(state.dialog);
    EXPECT_EQ(state.status, "Nothing was changed");
    EXPECT_EQ(state.settings.sessions[0].line_delay_ms, 50000u);
    EXPECT_EQ(state.settings.sessions[1].line_delay_ms, 20u);
    // Session 3 keeps the default value of 0.
    EXPECT_EQ(state.settings.sessions[2].line_delay_ms, 0u);
    EXPECT_EQ(saves, 0);

    // An edit on the same page still reaches every session (the drag writes 300; the row lies
    // below the column's fold here).
    app::open_session_options_for_selection(state, {1, 2, 3});
    state.options_editor.page = page_index(OptionsPageId::Input);
    frame();
    working().line_delay_ms = 300;
    click("options-ok");
    // A real edit is written to all three sessions, including session 1, whose 50000 is replaced
    // by 300.
    EXPECT_EQ(state.status, "1 setting(s) changed in 3 sessions");
    for (const auto& s : state.settings.sessions) EXPECT_EQ(s.line_delay_ms, 300u) << s.name;
}

}  // namespace
}  // namespace tarnwick::ui
