// An RDP session opened from the Session Manager against FreeRDP's shadow server, its password
// from the credential store (a stand-in secret-tool).
#include "app/detached_windows.hpp"
#include "app/menu_commands.hpp"
#include "app/session_actions.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/rdp_shadow.hpp"
#include "tab/tab.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tarnwick::ui {
namespace {

using namespace std::chrono_literals;
using testing::GuiDriver;

// Collects the texts of status-item-0 to status-item-7 and skips absent ones. If an earlier item
// is missing, an index in the result is not the item's own number.
std::vector<std::string> status_texts(GuiDriver& gui) {
    std::vector<std::string> out;
    for (int i = 0; i < 8; ++i)
        if (const auto* item = gui.find("status-item-" + std::to_string(i))) out.push_back(item->text);
    return out;
}

// Draws one frame before each check, for up to 30 s at 10 ms steps. Returns whether the condition
// held in time.
bool step_until(GuiDriver& gui, const std::function<bool()>& condition) {
    return testing::wait_until(
        [&] {
            gui.step();
            return condition();
        },
        30s, 10ms);
}

// Opens an RDP session to the shadow server by double-clicking its row in the Session Manager. The
// checks cover the status bar's desktop size and clipboard switch, a profile edit that takes
// effect only after Reconnect, and the size shown in the detached window's bar.
TEST(GuiRdpTab, OpenedFromTheSessionManagerShowsTheDesktopSizeAndItsSwitches) {
    testing::RdpShadow shadow;
    auto started = shadow.start("viewer", "pass word", "nla", "800x600x24");
    ASSERT_TRUE(started) << started.error();

    testing::TempDir dir;
    // The script exits 0 for --version. It prints the shadow server's password only for the exact
    // lookup of the credential Desk, and exits 1 for anything else.
    auto tool = dir.write("secret-tool", "#!/bin/sh\n"
                                         "[ \"$1\" = --version ] && exit 0\n"
                                         "if [ \"$*\" = \"lookup -- application tarnwick credential Desk\" ]; then\n"
                                         "  printf 'pass word\\n'; exit 0; fi\n"
                                         "exit 1\n");
    // owner_all gives the owner read, write and execute rights, so the program can run the script.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // setenv changes the whole test process, so both variables are unset at the test's end.
    setenv("TARNWICK_SECRET_TOOL", tool.c_str(), 1);
    setenv("TARNWICK_CONFIG", (dir / "config").c_str(), 1);

    testing::GuiDriverOptions options;
    auto profile = config::default_profile();
    profile.protocol = config::Protocol::Rdp;
    profile.name = "Desk";
    profile.hostname = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(shadow.port());
    profile.rdp_credential = "Desk";
    profile.rdp_ignore_certificate = true;
    // With fit off, the desktop size is the fixed 800 × 600 given here, which matches the shadow
    // server's 800x600x24. That is why the status reads 800x600.
    profile.rdp_fit = false;
    profile.rdp_width = 800;
    profile.rdp_height = 600;
    profile.rdp_clipboard = true;
    options.settings.sessions = {profile};
    // The entry named Desk is the one rdp_credential names, with viewer as its user. The password
    // comes from the script's lookup.
    options.settings.credentials = {{"Desk", "viewer", "", 0}};
    auto gui_started = GuiDriver::start(options);
    if (!gui_started) FAIL() << gui_started.error();
    auto& gui = **gui_started;
    gui.step(2);

    // A double click on the session's row opens it.
    const ui::TraceItem* row = nullptr;
    // The last traced item whose id starts with session: and whose text is Desk is the row. It is
    // clicked 20 units in from its left edge, halfway down.
    for (const auto& item : gui.trace())
        if (item.id.starts_with("session:") && item.text == "Desk") row = &item;
    ASSERT_NE(row, nullptr);
    float x = row->rect.x + 20, y = row->rect.y + row->rect.h / 2;
    gui.push(tab::PointerMoved{x, y});
    gui.step();
    // Two press-release pairs, each in its own frame, make the double click. The tab exists right
    // after it, before the connection is up.
    for (int i = 0; i < 2; ++i) {
        gui.push(tab::PointerButton{x, y, 0, true});
        gui.step();
        gui.push(tab::PointerButton{x, y, 0, false});
        gui.step();
    }
    std::size_t tabs = 0;
    gui.with_state([&](app::AppState& s) { tabs = s.tabs.size(); });
    ASSERT_EQ(tabs, 1u);

    // Status item 1 reads 800x600 once the desktop is connected. On timeout, the items found are
    // printed.
    ASSERT_TRUE(step_until(gui, [&] {
        auto items = status_texts(gui);
        return items.size() >= 2 && items[1] == "800x600";
    })) << ::testing::PrintToString(status_texts(gui));
    auto items = status_texts(gui);
    // Item 0 is the literal "RDP  " with two trailing spaces. Item 2 shows the rdp_clipboard
    // switch.
    EXPECT_EQ(items[0], "RDP  ");
    EXPECT_EQ(items[2], "Clipboard on");

    // An edit waits for Reconnect.
    gui.with_state([&](app::AppState& s) {
        // Clipboard is turned off in the tab's profile, but the running connection keeps its
        // switch. Item 2 still says on two frames later, and only reconnect_entry brings
        // "Clipboard off".
        auto changed = s.tabs[0].tab->profile;
        changed.rdp_clipboard = false;
        tab::apply_profile_to_tab(*s.tabs[0].tab, changed);
    });
    gui.step(2);
    EXPECT_EQ(status_texts(gui)[2], "Clipboard on");
    gui.with_state([&](app::AppState& s) { app::reconnect_entry(s.tabs[0]); });
    ASSERT_TRUE(step_until(gui, [&] {
        auto now = status_texts(gui);
        return now.size() >= 3 && now[2] == "Clipboard off";
    }));

    // The detached window's bar shows the desktop's size.
    std::uint64_t tab_id = 0;
    gui.with_state([&](app::AppState& s) {
        tab_id = s.tabs[0].id;
        // The command runs as if chosen from the menu. The detached window's viewport id is
        // derived from the tab id, and finds given that id look in that window.
        app::run_menu_command(app::MenuCommand::MoveTabToNewWindow, s, gui.main_window().toolkit());
    });
    const std::string id = app::detached_viewport_id(tab_id);
    ASSERT_TRUE(step_until(gui, [&] {
        const auto* size = gui.find("detached-size", id);
        return size && size->text == "800x600";
    }));
    ASSERT_NE(gui.find("detached-protocol", id), nullptr);
    // The connection is stopped before the driver and the shadow server leave scope.
    gui.with_state([&](app::AppState& s) { s.tabs[0].tab->rdp->stop(); });
    unsetenv("TARNWICK_SECRET_TOOL");
    unsetenv("TARNWICK_CONFIG");
}

}  // namespace
}  // namespace tarnwick::ui
