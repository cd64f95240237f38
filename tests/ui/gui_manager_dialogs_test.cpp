// The Session Manager's context menus, Credentials and Button Bars in the real main window under
// the test display, opened by the program's own menus and clicks.
#include "keys/vault.hpp"
#include "support/gui_driver.hpp"
#include "support/scoped_env.hpp"
#include "support/secret_service.hpp"

#include <gtest/gtest.h>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;

config::SessionProfile saved(std::uint64_t id, std::string name, config::Protocol protocol, std::string folder) {
    auto p = config::default_profile();
    p.id = id;
    p.name = std::move(name);
    p.protocol = protocol;
    p.hostname = "127.0.0.1";
    p.folder = std::move(folder);
    return p;
}

std::unique_ptr<GuiDriver> start_gui(config::Settings settings) {
    testing::GuiDriverOptions options;
    options.settings = std::move(settings);
    auto started = GuiDriver::start(std::move(options));
    if (!started) ADD_FAILURE() << started.error();
    if (!started) return nullptr;
    // Edits are saved as they happen; kept in memory here, never in the tester's own settings.
    (*started)->with_state([](app::AppState& s) {
        s.services.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
    });
    (*started)->step(2);
    return std::move(*started);
}

// A dialog that grows or shrinks is centred again over the next frames: click once it settled.
bool click(GuiDriver& gui, std::string_view id) {
    gui.step(2);
    return gui.click(id);
}

bool right_click(GuiDriver& gui, std::string_view id) {
    gui.step(2);
    return gui.right_click(id);
}

bool open_tools_entry(GuiDriver& gui, const std::string& entry) {
    return gui.click("menu:Tools") && gui.click("menu:Tools/" + entry);
}

// The settings as the program holds them (they are written to disk, not to the driver, until exit).
config::Settings settings_of(GuiDriver& gui) {
    config::Settings out;
    gui.with_state([&](app::AppState& s) { out = app::clone_settings(s.settings); });
    return out;
}

TEST(GuiManagerMenus, RowAndHeadingMenusActOnTheirSessions) {
    auto settings = config::default_settings();
    settings.sessions = {saved(1, "alpha", config::Protocol::Ssh2, "Sessions"),
                         saved(2, "bravo", config::Protocol::Telnet, "Sessions"),
                         saved(3, "net", config::Protocol::Ssh2, "Sessions/Network")};
    settings.next_id = 4;
    settings.show_manager = true;
    auto gui = start_gui(std::move(settings));
    ASSERT_TRUE(gui);

    ASSERT_TRUE(right_click(*gui, "session:2"));
    gui->step();
    ASSERT_TRUE(gui->find("session-menu/Connect"));
    EXPECT_TRUE(gui->find("session-menu/Duplicate"));
    EXPECT_FALSE(gui->find("session-menu/SFTP Browser…"));  // a Telnet session
    // Duplicate with the list at capacity: the copy is made before the list grows.
    gui->with_state([](app::AppState& s) { s.settings.sessions.shrink_to_fit(); });
    ASSERT_TRUE(click(*gui, "session-menu/Duplicate"));
    gui->step();
    ASSERT_EQ(settings_of(*gui).sessions.size(), 4u);
    EXPECT_EQ(settings_of(*gui).sessions.back().name, "bravo (copy)");
    EXPECT_EQ(settings_of(*gui).sessions.back().id, 4u);
    EXPECT_FALSE(gui->find("session-menu/Connect"));  // the menu closed

    ASSERT_TRUE(right_click(*gui, "session:1"));
    gui->step();
    EXPECT_TRUE(gui->find("session-menu/SFTP Browser…"));
    ASSERT_TRUE(click(*gui, "session-menu/Properties…"));
    gui->with_state([](app::AppState& s) {
        EXPECT_EQ(s.dialog, app::Dialog::SessionOptions);
        EXPECT_EQ(s.options_editor.profile.name, "alpha");
        EXPECT_EQ(s.selected_sessions, (std::set<std::uint64_t>{1}));
        s.dialog.reset();
    });
    gui->step(2);

    ASSERT_TRUE(right_click(*gui, "folder:Sessions"));
    gui->step();
    ASSERT_TRUE(click(*gui, "folder-menu/Select All in Folder"));
    gui->with_state([](app::AppState& s) { EXPECT_EQ(s.selected_sessions, (std::set<std::uint64_t>{1, 2, 4})); });

    // Inside the selection: all three (the copy went into the folder too); Delete… asks.
    ASSERT_TRUE(right_click(*gui, "session:1"));
    gui->step();
    ASSERT_TRUE(gui->find("session-menu/Connect 3 Sessions"));
    ASSERT_TRUE(click(*gui, "session-menu/Delete…"));
    gui->step();
    gui->with_state([](app::AppState& s) {
        ASSERT_TRUE(s.confirmation);
        EXPECT_EQ(s.confirmation->kind, app::ConfirmationKind::DeleteSessions);
        EXPECT_EQ(s.confirmation->ids, (std::vector<std::uint64_t>{1, 2, 4}));
    });
}

TEST(GuiManagerMenus, ConnectFromTheRowMenuOpensATab) {
    auto settings = config::default_settings();
    auto raw = saved(5, "raw", config::Protocol::Raw, "");
    raw.port = 9;  // nothing listens: the tab opens and reports, which is all the menu does
    settings.sessions = {raw};
    settings.show_manager = true;
    auto gui = start_gui(std::move(settings));
    ASSERT_TRUE(gui);
    ASSERT_TRUE(right_click(*gui, "session:5"));
    gui->step();
    ASSERT_TRUE(click(*gui, "session-menu/Connect"));
    gui->with_state([](app::AppState& s) {
        ASSERT_EQ(s.tabs.size(), 1u);
        EXPECT_EQ(s.tabs[0].tab->profile.name, "raw");
    });
}

TEST(GuiButtonBarsEditor, EditsReachTheSavedSettings) {
    auto settings = config::default_settings();
    settings.button_bars.clear();
    auto gui = start_gui(std::move(settings));
    ASSERT_TRUE(gui);
    ASSERT_TRUE(open_tools_entry(*gui, "Button Bars…"));
    ASSERT_TRUE(gui->find("bar-none"));
    ASSERT_TRUE(click(*gui, "bar-new"));
    ASSERT_TRUE(click(*gui, "bar-add-button"));
    ASSERT_TRUE(click(*gui, "bar-label-1"));
    gui->type_text("pwd");
    ASSERT_TRUE(click(*gui, "bar-up-1"));
    const config::Settings edited = settings_of(*gui);
    ASSERT_EQ(edited.button_bars.size(), 1u);
    const auto& buttons = edited.button_bars[0].buttons;
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].label, "pwd");
    EXPECT_EQ(buttons[1].label, "ls");
    ASSERT_TRUE(click(*gui, "bar-remove-1"));
    EXPECT_EQ(settings_of(*gui).button_bars[0].buttons.size(), 1u);
    EXPECT_EQ(settings_of(*gui).button_bars[0].name, "Buttons 1");
}

// The real password store: secret-tool on a private gnome-keyring.
struct GuiCredentials : ::testing::Test {
    testing::PrivateKeyring keyring;
    testing::ScopedEnv real_tool{"TARNWICK_SECRET_TOOL", std::nullopt};
};

TEST_F(GuiCredentials, AddSetPasswordAndDelete) {
    // Started before the window's threads, as it changes this process's environment.
    ASSERT_EQ(keyring.start(), "");
    auto gui = start_gui(config::default_settings());
    ASSERT_TRUE(gui);
    ASSERT_TRUE(open_tools_entry(*gui, "Credentials…"));
    ASSERT_TRUE(gui->find("credentials-none"));
    EXPECT_FALSE(gui->find("credentials-no-tool"));

    ASSERT_TRUE(click(*gui, "credential-new-name"));
    gui->type_text("-x");
    ASSERT_TRUE(click(*gui, "credential-new-user"));
    gui->type_text("sysop");
    ASSERT_TRUE(click(*gui, "credential-new-password"));
    gui->type_text("first pw");
    EXPECT_EQ(gui->find("credential-new-password")->text, "********");
    ASSERT_TRUE(click(*gui, "credential-add"));
    ASSERT_EQ(settings_of(*gui).credentials.size(), 1u);
    EXPECT_EQ(settings_of(*gui).credentials[0].name, "-x");
    EXPECT_EQ(settings_of(*gui).credentials[0].username, "sysop");
    EXPECT_EQ(keys::vault_lookup("-x"), "first pw");
    gui->step(2);  // the list grows into the window
    ASSERT_TRUE(gui->find("credential-name-0"));
    EXPECT_EQ(gui->find("credential-name-0")->text, "-x");

    ASSERT_TRUE(click(*gui, "credential-set-password-0"));
    ASSERT_TRUE(click(*gui, "credential-editor-password"));
    gui->type_text("second pw");
    ASSERT_TRUE(click(*gui, "credential-editor-save"));
    EXPECT_EQ(keys::vault_lookup("-x"), "second pw");
    gui->with_state([](app::AppState& s) { EXPECT_EQ(s.status, "Password stored for -x"); });
    gui->step();
    EXPECT_FALSE(gui->find("credential-editor-password"));

    ASSERT_TRUE(click(*gui, "credential-delete-0"));
    EXPECT_TRUE(settings_of(*gui).credentials.empty());
    EXPECT_FALSE(keys::vault_lookup("-x"));
}

}  // namespace
}  // namespace tarnwick::ui
