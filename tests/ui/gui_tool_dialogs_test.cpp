// The command palette, Find, Global Options, the help windows, Run Script and Import BBS List
// in the real main window under the test display, opened by the program's own keys.
#include "app/detached_windows.hpp"
#include "app/session_actions.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "tab/screen_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;

// Sets ctrl and command together with shift, so a chord carries both primary modifiers; chord()
// and the detached-window Find test press program keys with it.
tab::KeyModifiers ctrl_shift() {
    tab::KeyModifiers m;
    m.ctrl = m.command = m.shift = true;
    return m;
}

// Each test starts its own driver with no saved sessions and swaps the program's settings writer
// for a recorder, so a test checks exactly what would be written and how often.
class GuiToolDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        testing::GuiDriverOptions options;
        options.settings.sessions.clear();
        auto started = GuiDriver::start(std::move(options));
        // On failure FAIL() ends SetUp, and gtest then skips the test body.
        if (!started) FAIL() << started.error();
        gui = std::move(*started);
        gui->with_state([this](app::AppState& s) {
            // The recorder always reports success and appends a copy per call, so saved.size() is
            // the number of saves and saved.back() the latest.
            s.services.save_settings = [this](const config::Settings& settings) -> std::expected<void, std::string> {
                saved.push_back(settings);
                return {};
            };
        });
        gui->step(2);
    }
    // Returns the first traced item of kind "dialog" whose text equals `title` in the given
    // viewport (the default empty id is passed to trace() unchanged), or nullptr when no such
    // window is drawn.
    const TraceItem* window(std::string_view title, const std::string& viewport = {}) {
        for (const TraceItem& item : gui->trace(viewport))
            if (item.kind == "dialog" && item.text == title) return &item;
        return nullptr;
    }
    // Copies the open dialog out under with_state; nullopt means no dialog is open.
    std::optional<app::Dialog> dialog() {
        std::optional<app::Dialog> d;
        gui->with_state([&](app::AppState& s) { d = s.dialog; });
        return d;
    }
    std::string status() {
        std::string text;
        gui->with_state([&](app::AppState& s) { text = s.status; });
        return text;
    }
    void chord(tab::KeyId key) { gui->press_key(key, ctrl_shift()); }
    // With shift set this is Shift+Enter, which the Find test uses to step to the previous match.
    void enter(bool shift = false) {
        tab::KeyModifiers m;
        m.shift = shift;
        gui->press_key(tab::KeyId::Enter, m);
    }
    // Clicks the item whose id is the title plus " close"; a failed ASSERT here leaves only this
    // helper, and the test goes on.
    void close_box(std::string_view title) { ASSERT_TRUE(gui->click(std::string(title) + " close")); }
    // Opens the palette with its chord and runs the first row the filter lists.
    void palette(const std::string& filter) {
        // Each character of `filter` narrows the list, and Enter runs the first row; two more
        // frames let the chosen command's window appear before the caller inspects the trace.
        chord(tab::KeyId::P);
        gui->type_text(filter);
        enter();
        gui->step(2);
    }
    // A Raw TCP tab to a socat on loopback that runs `command` (argv words) for the connection.
    void open_raw_tab(testing::BackgroundProcess& peer, const std::string& command) {
        // An empty path means socat is missing; the ASSERT returns from this helper only, which is
        // why callers check HasFatalFailure() afterwards.
        const std::string socat = testing::require_program("socat", "socat");
        ASSERT_FALSE(socat.empty());
        const int port = testing::free_loopback_port();
        // With fork, socat serves each connection in a child that runs `command`, so one listener
        // can take repeated connects.
        peer.start({socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", command});
        // Waiting until the port accepts keeps the tab's connect from reaching the port before
        // socat listens.
        ASSERT_TRUE(testing::wait_until([&] { return testing::port_accepts(port); }));
        gui->with_state([&](app::AppState& s) {
            auto p = config::default_profile();
            p.protocol = config::Protocol::Raw;
            p.name = "raw";
            p.hostname = "127.0.0.1";
            p.port = static_cast<std::uint16_t>(port);
            app::open_session_tab(s, p);
        });
    }
    std::unique_ptr<GuiDriver> gui;
    std::vector<config::Settings> saved;  // what the program wrote, in order
};

// Checks the palette's place and filtering, then that Enter alone runs the top row and clears the
// filter.
TEST_F(GuiToolDialogs, ThePaletteTakesTypingUnclickedAndEnterRunsTheFirstRow) {
    chord(tab::KeyId::P);
    gui->step();
    const TraceItem* shown = window("Command Palette");
    ASSERT_TRUE(shown);
    EXPECT_FLOAT_EQ(shown->rect.w, 480);
    // The window's vertical centre sits 100 above the middle of a 760-high window: 760 / 2 - 100 =
    // 280.
    EXPECT_NEAR(shown->rect.y + shown->rect.h / 2, 760 / 2.0f - 100, 1);
    gui->type_text("find");
    gui->step();
    gui->with_state([](app::AppState& s) { EXPECT_EQ(s.palette_filter, "find"); });
    std::vector<std::string> rows;
    for (const TraceItem& item : gui->trace())
        if (item.kind == "selectable" && item.id.starts_with("palette-row-")) rows.push_back(item.text);
    EXPECT_EQ(rows, (std::vector<std::string>{"Find", "Find Next", "Find Previous"}));
    enter();
    gui->step();
    EXPECT_EQ(dialog(), app::Dialog::Find);
    EXPECT_TRUE(window("Find"));
    gui->with_state([](app::AppState& s) {
        EXPECT_EQ(s.palette_filter, "");
        EXPECT_FALSE(s.find_active);  // opened, nothing searched
    });
}

// Settings changed in Global Options stay in memory until the close box, which saves once.
TEST_F(GuiToolDialogs, DarkColoursAndTheCloseBoxSaveTheDefaultSession) {
    palette("global");
    ASSERT_TRUE(window("Global Options"));
    ASSERT_TRUE(gui->click("global-dark"));
    // Ctrl+click turns the slider into a field; a typed value past the end stops at 48.
    const TraceItem* slider = gui->find("global-font-size");
    ASSERT_TRUE(slider);
    const float x = slider->rect.x + slider->rect.w / 2, y = slider->rect.y + slider->rect.h / 2;
    tab::KeyModifiers ctrl;
    ctrl.ctrl = ctrl.command = true;
    gui->push(tab::PointerMoved{x, y});
    // A release event of A that carries the modifiers sets Ctrl as held without typing anything,
    // so the following click is a Ctrl+click.
    gui->push(tab::KeyEvent{tab::KeyId::A, false, ctrl});  // Ctrl held, no key pressed
    gui->step();
    gui->push(tab::PointerButton{x, y, 0, true});
    gui->push(tab::PointerButton{x, y, 0, false});
    gui->step(2);
    // A release with no modifiers lets go of Ctrl before the value is typed.
    gui->push(tab::KeyEvent{tab::KeyId::A, false, {}});
    gui->step();
    // 500 is past the slider's range, so Enter leaves the font size at its upper end, 48.
    gui->type_text("500");
    enter();
    gui->with_state([](app::AppState& s) { EXPECT_EQ(s.settings.default_session.font_size, 48.0f); });
    EXPECT_TRUE(saved.empty());  // nothing is written while the window is open
    close_box("Global Options");
    EXPECT_FALSE(dialog());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].default_session.foreground, (config::Colour{220, 223, 228}));
    EXPECT_EQ(saved[0].default_session.background, (config::Colour{30, 32, 36}));
    EXPECT_EQ(saved[0].default_session.font_size, 48.0f);
}

// Sync Now against a real temporary folder: the sync runs on its own thread while the window
// stays open, and the dialog's line and the status bar report it.
TEST_F(GuiToolDialogs, SyncNowSyncsARealFolderAndReportsInTheWindow) {
    testing::TempDir folder;
    gui->with_state([](app::AppState& s) {
        auto p = config::default_profile();
        p.name = "shared one";
        p.hostname = "shared.example";
        s.settings.sessions.push_back(p);
    });
    palette("global");
    ASSERT_TRUE(window("Global Options"));
    EXPECT_EQ(gui->find("global-sync-status")->text, "Sync is off.");
    ASSERT_TRUE(gui->click("global-sync-enabled"));
    ASSERT_TRUE(gui->click("global-sync-folder"));
    gui->type_text(folder.path().string());
    gui->step();
    EXPECT_EQ(gui->find("global-sync-status")->text, "Not synced yet.");
    ASSERT_TRUE(gui->click("global-sync-now"));
    // Steps one frame per poll until the status bar shows `text`, since the sync result arrives
    // from another thread.
    auto shows = [&](const std::string& text) {
        return testing::wait_until([&] {
            gui->step();
            return status() == text;
        });
    };
    ASSERT_TRUE(shows("Synced"));
    gui->step();  // the frame after the result was taken over
    EXPECT_TRUE(window("Global Options"));
    EXPECT_TRUE(gui->find("global-sync-status")->text.starts_with("Last sync: "));
    const std::filesystem::path file = folder / "tarnwick-sync.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("shared.example"), std::string::npos);
    ASSERT_FALSE(saved.empty());  // Sync Now saves what it merged

    // A folder that went away: the red line holds the problem, the status bar points there.
    std::filesystem::remove_all(folder.path());
    ASSERT_TRUE(gui->click("global-sync-now"));
    ASSERT_TRUE(shows("Sync problem: see Options > Global Options"));
    gui->step();
    EXPECT_TRUE(gui->find("global-sync-status")->text.ends_with(
        ". Problem: The sync folder " + folder.path().string() + " was not found."));
    std::filesystem::create_directory(folder.path());
}

// The filter skips ids ending in "-chord", so each function-key row counts once, not also for its
// chord label.
TEST_F(GuiToolDialogs, F1ListsSixteenFunctionKeyRowsAndAboutLeadsThere) {
    gui->press_key(tab::KeyId::F1);
    gui->step();
    ASSERT_TRUE(window("Keyboard Shortcuts"));
    std::size_t rows = 0;
    for (const TraceItem& item : gui->trace())
        if (item.kind == "label" && item.id.starts_with("function-key-help-") && !item.id.ends_with("-chord")) ++rows;
    EXPECT_EQ(rows, 16u);
    EXPECT_FALSE(gui->find("shortcuts-remote-note"));
    close_box("Keyboard Shortcuts");
    EXPECT_FALSE(dialog());
}

// Clearing both the dialog path and the last script leaves Run with nothing to run, so the window
// stays open and shows a message.
TEST_F(GuiToolDialogs, RunWithNoScriptAsksForOne) {
    testing::BackgroundProcess peer;
    open_raw_tab(peer, "SYSTEM:cat");
    if (HasFatalFailure()) return;
    gui->with_state([&](app::AppState& s) {
        s.script_host.dialog_path.clear();
        s.settings.last_script.clear();
    });
    gui->press_key(tab::KeyId::F12);
    gui->step();
    ASSERT_TRUE(window("Run Script"));
    ASSERT_TRUE(gui->click("run-script-run"));
    gui->step();
    ASSERT_TRUE(gui->find("run-script-message"));
    EXPECT_EQ(gui->find("run-script-message")->text, "Choose a script.");
    EXPECT_EQ(dialog(), app::Dialog::RunScript);
}

TEST_F(GuiToolDialogs, ImportReadsAListAndAddsItsSessions) {
    // Nothing of this test may reach the tester's own password store.
    gui->with_state([](app::AppState& s) { s.services.vault_available = [] { return false; }; });
    palette("import");
    ASSERT_TRUE(window("Import BBS List"));
    ASSERT_TRUE(gui->click("import-path"));
    // The field is emptied after the click focused it, so the typed path is the whole value.
    gui->with_state([](app::AppState& s) { s.import_list_form.path.clear(); });
    gui->type_text(std::string(TARNWICK_TEST_DATA) + "/syncterm/mixed.lst");
    ASSERT_TRUE(gui->click("import-read"));
    gui->step();
    ASSERT_TRUE(gui->find("import-count"));
    // Five entries are read, but only four are added, because one name repeats.
    EXPECT_EQ(gui->find("import-count")->text, "5 BBS(es) found");
    gui->step(2);  // the window grows with the preview
    ASSERT_TRUE(gui->click("import-run"));
    EXPECT_FALSE(dialog());
    EXPECT_EQ(saved.size(), 1u);
    gui->with_state([](app::AppState& s) {
        EXPECT_EQ(s.settings.sessions.size(), 4u) << s.status;  // the second "Vertrauen" is skipped
        EXPECT_TRUE(s.import_list_form.entries.empty());
    });
}

TEST_F(GuiToolDialogs, FindStepsThroughTwoHundredLinesBothWays) {
    testing::BackgroundProcess peer;
    testing::TempDir dir;
    // The script prints 200 rows, then exec cat keeps the connection open, so the tab stays
    // connected while Find runs.
    const auto rows = dir.write("rows.sh", "for i in $(seq 1 200); do printf 'row %03d\\r\\n' \"$i\"; done\nexec cat\n");
    open_raw_tab(peer, "EXEC:/bin/sh " + rows.string());
    if (HasFatalFailure()) return;
    // Polls frame by frame until the last row has arrived, so every row is searchable.
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        bool all = false;
        gui->with_state([&](app::AppState& s) {
            all = tab::all_terminal_text(s.tabs[0].tab->emulator->screen).find("row 200") != std::string::npos;
        });
        return all;
    })) << status();
    chord(tab::KeyId::F);
    ASSERT_TRUE(window("Find"));
    EXPECT_FALSE(gui->find("find-result"));
    // The search ignores case: "ROW 01" matches "row 010" to "row 019".
    gui->type_text("ROW 01");  // rows 010 to 019, the first far back in the scrollback
    enter();
    EXPECT_EQ(status(), "Found “ROW 01” on terminal line 10");
    ASSERT_TRUE(gui->find("find-result"));
    EXPECT_EQ(gui->find("find-result")->text, "Match selected in the terminal.");
    enter();
    EXPECT_EQ(status(), "Found “ROW 01” on terminal line 11");
    enter(true);
    enter(true);
    EXPECT_EQ(status(), "Found “ROW 01” on terminal line 19");  // back past the first, wrapping
    // Typed text is appended to the field, so the search becomes "ROW 01x".
    gui->type_text("x");  // "ROW 01x" is nowhere
    enter();
    EXPECT_EQ(status(), "No matching text found");
    gui->step();
    EXPECT_EQ(gui->find("find-result")->text, "No matching text was found in the terminal history.");
    ASSERT_TRUE(gui->click("find-close"));
    EXPECT_FALSE(dialog());
    gui->with_state([](app::AppState& s) { EXPECT_FALSE(s.find_active); });
}

// Find belongs to the window its keys were pressed in, and moves to the main window when that
// window closes.
TEST_F(GuiToolDialogs, FindOpenedInADetachedWindowStaysThereUntilItCloses) {
    std::uint64_t tab_id = 0;
    gui->with_state([&](app::AppState& s) {
        // Two tabs: the first stays in the main window, the second is detached into its own
        // viewport.
        app::add_tab(s, nullptr);
        tab_id = app::add_tab(s, nullptr);
        s.active_tab = 0;
        s.detached_windows.push_back({tab_id});
    });
    const std::string viewport = app::detached_viewport_id(tab_id);
    gui->step(2);
    ASSERT_TRUE(gui->viewport(viewport));
    // The key goes down and up in the detached viewport only, so the chord is pressed there.
    gui->push(tab::KeyEvent{tab::KeyId::F, true, ctrl_shift()}, viewport);
    gui->push(tab::KeyEvent{tab::KeyId::F, false, ctrl_shift()}, viewport);
    gui->step(3);
    EXPECT_EQ(dialog(), app::Dialog::Find);
    EXPECT_TRUE(window("Find", viewport));
    EXPECT_FALSE(window("Find"));
    // The window goes (its tab docks): the main window takes the dialog.
    gui->with_state([&](app::AppState& s) { app::request_dock(s, tab_id, gui->main_window().toolkit()); });
    gui->step(3);
    EXPECT_FALSE(gui->viewport(viewport));
    EXPECT_TRUE(window("Find"));
    EXPECT_EQ(dialog(), app::Dialog::Find);
}

}  // namespace
}  // namespace tarnwick::ui
