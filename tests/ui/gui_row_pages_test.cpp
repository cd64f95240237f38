// The Highlighting and Key Mappings pages in the real main window under the test display: keys
// recorded through the window's own event queue, what OK writes into "settings.json", and what
// each page shows.
#include "records/settings_store.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;

// Each test first saves settings with one session into the folder TARNWICK_CONFIG points at. It
// then starts the driver with the same settings and a save hook that writes through
// records::save_settings, selects that session and draws two frames.
class GuiRowPages : public ::testing::Test {
protected:
    void SetUp() override {
        auto session = config::default_profile();
        session.id = 1;
        session.name = "harbour";
        session.hostname = "127.0.0.1";
        // Two rows of tab-separated fields, separated by a newline. The first pattern, "(", is
        // unbalanced, and the Highlighting page shows a note for it.
        session.keywords = "(\tred\t1\nwarn\tyellow\t0";
        settings = config::default_settings();
        settings.sessions = {session};
        settings.use_wizard = false;
        ASSERT_TRUE(records::save_settings(settings));
        testing::GuiDriverOptions options;
        options.settings = settings;
        options.save_settings = [](const config::Settings& s) { return records::save_settings(s); };
        auto started = GuiDriver::start(std::move(options));
        if (!started) FAIL() << started.error();
        gui = std::move(*started);
        // Selecting session 1 makes the options editor opened by F2 work on this session's
        // profile.
        gui->with_state([](app::AppState& s) { s.selected_sessions = {1}; });
        gui->step(2);
    }
    // F2, then the page (both pages lie below the page list's fold).
    void open_page(std::size_t page) {
        gui->press_key(tab::KeyId::F2);
        gui->step(2);
        // The page is set directly because both pages lie below the page list's fold.
        gui->with_state([&](app::AppState& st) { st.options_editor.page = page; });
        gui->step(2);
    }
    std::string text(std::string_view id) {
        const TraceItem* item = gui->find(id);
        // "(none)" stands for a missing item, so a failed find shows up as a text mismatch rather
        // than a crash.
        return item ? item->text : "(none)";
    }

    testing::TempDir config;
    // env reads config's path, so config must be declared before it. Members are built in
    // declaration order, so the variable is set before SetUp saves anything.
    testing::ScopedEnv env{"TARNWICK_CONFIG", config.path().string()};
    config::Settings settings;
    std::unique_ptr<GuiDriver> gui;
};

TEST_F(GuiRowPages, AddMappingRecordsCtrlShiftKAndOkStoresIt) {
    open_page(14);
    ASSERT_TRUE(gui->click("keymap-add"));
    EXPECT_EQ(text("keymap-key-0"), "Press a key…");
    // The recorded name is Ctrl+Shift+K, even though command is held too, and a new row's action
    // starts as sendline.
    gui->press_key(tab::KeyId::K, tab::KeyModifiers{.ctrl = true, .shift = true, .command = true});
    gui->step();
    EXPECT_EQ(text("keymap-key-0"), "Ctrl+Shift+K");
    EXPECT_EQ(text("keymap-action-0"), "sendline");
    ASSERT_TRUE(gui->click("options-ok"));
    gui->step(2);
    // The saved keymap is read back from disk as key and action joined by a tab.
    auto [loaded, problem] = records::load_settings();
    ASSERT_FALSE(problem) << *problem;
    EXPECT_EQ(loaded.sessions.at(0).keymap, "Ctrl+Shift+K\tsendline");
    // JSON writes the tab as the two characters \t, so the raw file holds the escaped form.
    EXPECT_NE(tarnwick::testing::read_text(config.path() / "settings.json").find("Ctrl+Shift+K\\tsendline"), std::string::npos);
}

TEST_F(GuiRowPages, TabAndCtrlShiftCAreRecordedNotActedOn) {
    // "before" is put on the clipboard so that a copy made by Ctrl+Shift+C would show as a change.
    gui->main_window().toolkit().copy_text("before");
    open_page(14);
    ASSERT_TRUE(gui->click("keymap-add"));
    gui->press_key(tab::KeyId::Tab);
    gui->step();
    EXPECT_EQ(text("keymap-key-0"), "Tab");
    // Tab moved the focus nowhere: what is typed next lands in no field.
    gui->type_text("q");
    gui->step();
    EXPECT_EQ(text("keymap-value-0"), "");

    ASSERT_TRUE(gui->click("keymap-add"));
    gui->press_key(tab::KeyId::C, tab::KeyModifiers{.ctrl = true, .shift = true, .command = true});
    gui->step();
    EXPECT_EQ(text("keymap-key-1"), "Ctrl+Shift+C");
    EXPECT_EQ(gui->native().read_native_clipboard(), "before");
    // Rows are joined by newlines, each as key, tab, action.
    gui->with_state([](app::AppState& st) { EXPECT_EQ(st.options_editor.profile.keymap, "Tab\tsendline\nCtrl+Shift+C\tsendline"); });
}

TEST_F(GuiRowPages, EachPageShowsItsRows) {
    open_page(13);
    EXPECT_EQ(text("highlight-pattern-0"), "(");
    EXPECT_EQ(text("highlight-pattern-0-note"), "missing ): (");
    EXPECT_EQ(text("highlight-pattern-1"), "warn");
    auto shot = gui->capture();
    ASSERT_TRUE(shot);
    // The note is painted in its red (180, 45, 40) beside the pattern.
    const TraceItem* note = gui->find("highlight-pattern-0-note");
    ASSERT_TRUE(note);
    bool red = false;
    // Scans the note's rect in the capture and stops at the first pixel whose red is above 150
    // while green and blue are below 90.
    for (int y = int(note->rect.y); y < int(note->rect.y + note->rect.h) && !red; ++y)
        for (int x = int(note->rect.x); x < int(note->rect.x + note->rect.w) && !red; ++x) {
            const std::uint8_t* px = &shot->pixels[(std::size_t(y) * shot->width + std::size_t(x)) * 4];
            red = px[0] > 150 && px[1] < 90 && px[2] < 90;
        }
    EXPECT_TRUE(red);

    // The keymap and page are set directly, so the page shows a row it did not record itself.
    gui->with_state([](app::AppState& st) { st.options_editor.profile.keymap = "F5\tcopy"; st.options_editor.page = 14; });
    gui->step(2);
    EXPECT_EQ(text("keymap-key-0"), "F5");
    EXPECT_EQ(text("keymap-action-0"), "copy");
    // The copy action takes no value, so its value field is disabled.
    EXPECT_TRUE(gui->find("keymap-value-0")->state.disabled);
    ASSERT_TRUE(gui->capture());
}

}  // namespace
}  // namespace tarnwick::ui
