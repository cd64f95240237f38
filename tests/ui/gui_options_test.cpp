// The Session Options window in the real main window under the test display: opened with F2,
// every setting of the pages edited by pointer and keyboard, stored with OK into
// "settings.json" and read back from it; key chords recorded through the window's own queue.
#include "app/session_options/options_result.hpp"
#include "base/process.hpp"
#include "ui/platform/png.hpp"
#include "records/settings_store.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/scoped_env.hpp"
#include "support/stand_in_portal.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace tarnwick::ui {
namespace {

using testing::GuiDriver;

// Drives the Session Options window of a real main window through a GuiDriver, which feeds
// pointer, wheel and key events frame by frame and is checked against the trace of drawn items,
// captured pixels and the settings file. The GuiOptions fixture points TARNWICK_CONFIG at a
// temporary directory and stores one session and one credential there. It starts the driver with a
// saver that writes that same file and selects the session. Each test then opens the window and
// moves through pages with show_page or open_page before editing. The helpers reveal, drag and
// text turn a missing widget into a false result, a failed assertion or the text "(none)". The
// file is read whole for a byte-for-byte comparison, and the last test instead runs the built
// program with a screenshot flag and inspects the PNG it writes.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class GuiOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // Session id 1 is the id that selected_sessions names below, and the page tests look it up
        // as sessions[0].
        auto session = config::default_profile();
        session.id = 1;
        session.name = "harbour";
        session.hostname = "127.0.0.1";
        settings = config::default_settings();
        settings.sessions = {session};
        // The only credential. Its name, with its '#' and '%' characters, is expected back
        // verbatim in rdp_credential and rlogin_credential after entry 1 of each credential combo
        // is picked and stored.
        settings.credentials = {config::Credential{"a##b%n", "bob", "", 0}};
        settings.use_wizard = false;
        // Written and read through the real settings file.
        ASSERT_TRUE(records::save_settings(settings));
        testing::GuiDriverOptions options;
        options.settings = settings;
        // OK goes through the same records::save_settings as SetUp, so whatever the window stores
        // lands in the file that records::load_settings later reads back.
        options.save_settings = [](const config::Settings& s) { return records::save_settings(s); };
        auto started = GuiDriver::start(std::move(options));
        if (!started) FAIL() << started.error();
        gui = std::move(*started);
        // Two frames are run after the selection, so every test starts from a drawn main window
        // with session 1 selected.
        gui->with_state([](app::AppState& s) { s.selected_sessions = {1}; });
        gui->step(2);
    }
    // Searches the whole trace for a dialog whose text is the title and returns the first match,
    // or nullptr when the window is not drawn.
    const TraceItem* window(std::string_view title) {
        for (const TraceItem& item : gui->trace())
            if (item.kind == "dialog" && item.text == title) return &item;
        return nullptr;
    }
    void open_options() {
        gui->press_key(tab::KeyId::F2);
        gui->step(2);
        ASSERT_TRUE(window("Session Options"));
    }
    // Scrolls the page column until the widget lies inside it.
    bool reveal(std::string_view id) {
        // At most 40 wheel steps of one line each. A widget still outside the column after that,
        // or a column or widget missing from the trace, gives false.
        for (int i = 0; i < 40; ++i) {
            const TraceItem* column = gui->find("options-page");
            const TraceItem* item = gui->find(id);
            if (!column || !item) return false;
            const float top = column->rect.y, bottom = column->rect.y + column->rect.h;
            // The widget must lie wholly inside the column's vertical span. Partly clipped rows
            // keep scrolling.
            if (item->rect.y >= top && item->rect.y + item->rect.h <= bottom) return true;
            // The wheel only reaches the column when the pointer is over it, so the pointer is
            // moved to the column's centre first.
            gui->move_pointer(column->rect.x + column->rect.w / 2, column->rect.y + column->rect.h / 2);
            // A widget above the top scrolls by +1 line (towards the start) and anything below the
            // bottom by -1. Two frames let the new offset take effect before the next check.
            gui->push(tab::WheelMoved{0, item->rect.y < top ? 1.0f : -1.0f, tab::WheelUnit::Lines});
            gui->step(2);
        }
        return false;
    }
    // Clicks the page's row: its body shows in that same frame. One more frame lets the page's
    // grids settle their column widths before their fields are clicked.
    bool show_page(std::string_view page) {
        // Rows below the list's fold are chosen as a scrolled click would choose them.
        const auto row = std::ranges::find(app::kOptionsPages, page, &app::OptionsPage::name);
        // Rows at index 12 and beyond are set straight into the editor state, for example index 13
        // for Highlighting. Rows 0 to 11 are clicked by their label, and a missing label makes the
        // call return false.
        if (row - app::kOptionsPages.begin() >= 12) {
            gui->with_state([&](app::AppState& st) { st.options_editor.page = row - app::kOptionsPages.begin(); });
            gui->step();
        } else if (!gui->click(page)) {
            return false;
        }
        const TraceItem* title = gui->find("page-title");
        // The title is checked in the frame of the click itself, before the extra settling frame
        // runs.
        const bool shown = title && title->text == page;
        gui->step();
        return shown;
    }
    // Presses on the drag value and pulls it 40 points to the right.
    void drag(std::string_view id) {
        const TraceItem* item = gui->find(id);
        ASSERT_TRUE(item) << id;
        // The press and every move use the centre of the widget's rectangle as their origin.
        const float x = item->rect.x + item->rect.w / 2, y = item->rect.y + item->rect.h / 2;
        gui->push(tab::PointerMoved{x, y});
        gui->step();
        // Button 0 goes down and is held for two frames, so the press is taken as the start of a
        // drag before the pointer moves.
        gui->push(tab::PointerButton{x, y, 0, true});
        gui->step(2);
        // Four moves of 10 points each, one frame apiece, take the pointer to x + 40, where the
        // button is released.
        for (int dx = 10; dx <= 40; dx += 10) {
            gui->push(tab::PointerMoved{x + dx, y});
            gui->step();
        }
        gui->push(tab::PointerButton{x + 40, y, 0, false});
        gui->step(2);
    }

    // A page below the page list's fold, shown by its index.
    void open_page(std::size_t page) {
        gui->with_state([&](app::AppState& st) { st.options_editor.page = page; });
        gui->step(2);
    }
    // Gives "(none)" for a widget missing from the trace, so a comparison fails with a readable
    // value instead of dereferencing null.
    std::string text(std::string_view id) {
        const TraceItem* item = gui->find(id);
        return item ? item->text : "(none)";
    }

    // config is declared before env so the directory exists when env reads its path. In reverse
    // order, gui is destroyed first and the variable is restored before the directory goes.
    testing::TempDir config;
    testing::ScopedEnv env{"TARNWICK_CONFIG", config.path().string()};
    config::Settings settings;
    std::unique_ptr<GuiDriver> gui;
};

TEST_F(GuiOptions, F2OpensTheCentredWindowAndARowShowsItsPage) {
    open_options();
    const TraceItem* w = window("Session Options");
    EXPECT_FLOAT_EQ(w->rect.w, 760);
    EXPECT_FLOAT_EQ(w->rect.h, 560);
    // The window's centre must sit within one point of the 1120 × 760 main window's centre, 560 ×
    // 380.
    EXPECT_NEAR(w->rect.x + w->rect.w / 2, 1120 / 2.0f, 1);
    EXPECT_NEAR(w->rect.y + w->rect.h / 2, 760 / 2.0f, 1);
    // With no row clicked, the window opens on the Connection page.
    EXPECT_EQ(gui->find("page-title")->text, "Connection");
    ASSERT_TRUE(show_page("Forwarding"));
    EXPECT_TRUE(gui->find("Forwarding")->state.checked);
    EXPECT_TRUE(gui->find("forwards"));
    const TraceItem* cancel = gui->find("options-cancel");
    const TraceItem* connect = gui->find("options-connect");
    const TraceItem* ok = gui->find("options-ok");
    ASSERT_TRUE(cancel && connect && ok);
    // The buttons run left to right: Delete, Cancel, Connect, OK.
    EXPECT_LT(cancel->rect.x, connect->rect.x);
    EXPECT_LT(connect->rect.x, ok->rect.x);
    EXPECT_LT(gui->find("options-delete")->rect.x, cancel->rect.x);
}

TEST_F(GuiOptions, EverySettingOfThePagesIsEditedStoredAndReadBack) {
    // Each kind has its own gesture below: typed text, a click, a 40-point drag, a popup pick, or
    // a colour picker's hex field.
    enum class Kind { Text, Check, Drag, Combo, Radio, Colour };
    struct Step {
        const char* page;
        const char* id;
        Kind kind;
        // Only Combo steps name an entry, and the loop clicks it after the popup opens.
        const char* item = nullptr;  // the combo's entry to pick
        const char* text = "7";      // typed into a text field
    };
    // In an order in which each row is shown and enabled when it is reached.
    const Step steps[] = {
        {"Connection", "name", Kind::Text},
        {"Connection", "hostname", Kind::Text},
        {"Connection", "port", Kind::Drag},
        {"Connection", "username", Kind::Text},
        {"Connection", "folder", Kind::Text},
        {"Connection", "description", Kind::Text},
        {"Connection", "profile-protocol", Kind::Combo, "profile-protocol-SFTP"},
        {"SSH2", "known_hosts_file", Kind::Text},
        {"SSH2", "ssh_ignore_config", Kind::Check},
        {"SSH2", "identity_file", Kind::Text},
        {"SSH2", "certificate_file", Kind::Text},
        {"SSH2", "auth_order", Kind::Text},
        {"SSH2", "proxy_jump", Kind::Text},
        {"SSH2", "proxy_command", Kind::Text},
        {"SSH2", "kex", Kind::Text, nullptr, "ecdh-sha2-nistp256"},
        {"SSH2", "ciphers", Kind::Text, nullptr, "aes256-ctr"},
        {"SSH2", "macs", Kind::Text, nullptr, "hmac-sha2-256"},
        {"SSH2", "host_algorithms", Kind::Text, nullptr, "ecdsa-sha2-nistp256"},
        {"SSH2", "agent_forward", Kind::Check},
        {"SSH2", "compression", Kind::Check},
        {"SSH2", "fips_algorithms", Kind::Check},
        {"SSH2", "gssapi", Kind::Check},
        {"SSH2", "gssapi_delegate", Kind::Check},
        {"SSH2", "request_pty", Kind::Check},
        {"SSH2", "ssh_options", Kind::Text, nullptr, "ServerAliveCountMax=3"},
        {"SSH2", "ssh-engine", Kind::Combo, "ssh-engine-1"},
        {"Forwarding", "forwards", Kind::Text, nullptr, "D|1080"},
        {"Forwarding", "no_shell", Kind::Check},
        {"Forwarding", "x11", Kind::Check},
        {"Forwarding", "x11_trusted", Kind::Check},
        {"Local Shell", "shell", Kind::Text},
        {"Local Shell", "shell_args", Kind::Text},
        {"Local Shell", "working_directory", Kind::Text},
        {"Local Shell", "environment", Kind::Text, nullptr, "EDITOR=nano"},
        {"Serial", "device", Kind::Text},
        {"Serial", "baud", Kind::Drag},
        {"Serial", "data-bits", Kind::Combo, "data-bits-0"},
        {"Serial", "parity", Kind::Combo, "parity-1"},
        {"Serial", "stop-bits", Kind::Combo, "stop-bits-2"},
        {"Serial", "flow", Kind::Combo, "flow-1"},
        {"Serial", "break_ms", Kind::Drag},
        {"Telnet", "naws", Kind::Check},
        {"Telnet", "telnet_sga", Kind::Check},
        {"Telnet", "bare_cr", Kind::Check},
        {"RLogin", "rlogin-credential", Kind::Combo, "rlogin-credential-1"},
        {"RLogin", "rlogin_client_user", Kind::Text},
        {"RLogin", "rlogin_speed", Kind::Drag},
        {"RDP", "rdp-credential", Kind::Combo, "rdp-credential-1"},
        {"RDP", "rdp_domain", Kind::Text},
        {"RDP", "rdp_fixed", Kind::Radio},
        {"RDP", "rdp_width", Kind::Drag},
        {"RDP", "rdp_height", Kind::Drag},
        {"RDP", "rdp_clipboard", Kind::Check},
        {"RDP", "rdp_ignore_certificate", Kind::Check},
        {"RDP", "rdp_external", Kind::Check},
        {"RDP", "rdp_program", Kind::Text},
        {"Logon", "pre_connect", Kind::Text},
        {"Logon", "remote_command", Kind::Text},
        {"Logon", "initial_cr", Kind::Check},
        {"Logon", "expect_send", Kind::Text},
        {"Logon", "logon_script", Kind::Text},
        {"Terminal", "columns", Kind::Drag},
        {"Terminal", "rows", Kind::Drag},
        {"Terminal", "scrollback", Kind::Drag},
        {"Terminal", "ansi_bbs", Kind::Check},
        {"Terminal", "ice_colours", Kind::Check},
        {"Terminal", "allow_alternate", Kind::Check},
        {"Terminal", "line_wrap", Kind::Check},
        {"Terminal", "terminal-type", Kind::Combo, "terminal-type-1"},
        {"Terminal", "resize-mode", Kind::Combo, "resize-mode-1"},
        {"Appearance", "text-color", Kind::Colour, nullptr, "#123456"},
        {"Appearance", "background-color", Kind::Colour, nullptr, "#fedcba"},
        {"Appearance", "separate-cursor", Kind::Check},
        {"Appearance", "cursor-color", Kind::Colour, nullptr, "#00ff00"},
        {"Appearance", "font_family", Kind::Text, nullptr, "Iosevka"},
        {"Appearance", "vga_font", Kind::Check},
        {"Appearance", "font_size", Kind::Drag},
        {"Appearance", "cursor-shape", Kind::Combo, "cursor-shape-2"},
        {"Appearance", "cursor_blink", Kind::Check},
        {"Appearance", "encoding", Kind::Combo, "encoding-1"},
        {"Appearance", "tab_title", Kind::Text},
        {"Input", "local_echo", Kind::Check},
        {"Input", "backspace_delete", Kind::Check},
        {"Input", "delete_backspace", Kind::Check},
        {"Input", "bbs_keys", Kind::Check},
        {"Input", "copy_hotkeys", Kind::Check},
        {"Input", "fn_keys_remote", Kind::Check},
        {"Input", "scroll_on_key", Kind::Check},
        {"Input", "scroll_on_output", Kind::Check},
        {"Input", "translate_cr", Kind::Check},
        {"Input", "strip_high_bit", Kind::Check},
        {"Input", "ignore_title", Kind::Check},
        {"Input", "allow_osc52", Kind::Check},
        {"Input", "ignore_bracketed", Kind::Check},
        {"Input", "answerback", Kind::Text},
        {"Input", "copy_on_select", Kind::Check},
        {"Input", "mouse-paste", Kind::Combo, "mouse-paste-2"},
        {"Input", "word_delimiters", Kind::Text},
        {"Input", "line_delay_ms", Kind::Drag},
        {"Input", "char_delay_ms", Kind::Drag},
        {"Input", "paste_prompt", Kind::Text},
        {"Input", "paste_wait_ms", Kind::Drag},
        {"Behaviour", "audio_bell", Kind::Check},
        {"Behaviour", "visual_bell", Kind::Check},
        {"Behaviour", "auto_reconnect", Kind::Check},
        {"Behaviour", "reconnect_seconds", Kind::Drag},
        {"Behaviour", "close_on_disconnect", Kind::Check},
        {"Behaviour", "clear_on_disconnect", Kind::Check},
        {"Behaviour", "keepalive_seconds", Kind::Drag},
        {"Behaviour", "idle_string", Kind::Text},
        {"Behaviour", "idle_seconds", Kind::Drag},
        {"Logging", "log_on_connect", Kind::Check},
        {"Logging", "log_path", Kind::Text},
        {"Logging", "log_timestamp", Kind::Check},
        {"Logging", "log_raw", Kind::Check},
        {"Logging", "log_append", Kind::Check},
        {"Logging", "log_rotate", Kind::Check},
        {"Logging", "log_line_prefix", Kind::Text},
        {"Logging", "log_connect", Kind::Text},
        {"Logging", "log_disconnect", Kind::Text},
        {"File Transfer", "upload_dir", Kind::Text},
        {"File Transfer", "download_dir", Kind::Text},
        {"File Transfer", "sftp_remote", Kind::Text},
        {"File Transfer", "disable_zmodem", Kind::Check},
        {"File Transfer", "zmodem-existing", Kind::Combo, "zmodem-existing-1"},
        {"File Transfer", "modem-packet", Kind::Combo, "modem-packet-0"},
    };
    open_options();
    std::string page;
    // show_page runs only when the page changes, so consecutive steps on one page keep its scroll
    // position and open editor.
    for (const Step& s : steps) {
        if (page != s.page) {
            ASSERT_TRUE(show_page(s.page)) << s.page;
            page = s.page;
        }
        ASSERT_TRUE(reveal(s.id)) << s.id;
        switch (s.kind) {
        case Kind::Text:
            ASSERT_TRUE(gui->click(s.id)) << s.id;
            gui->type_text(s.text);
            break;
        case Kind::Check:
        // Checks and radios flip with a single click.
        case Kind::Radio: ASSERT_TRUE(gui->click(s.id)) << s.id; break;
        case Kind::Drag: drag(s.id); break;
        case Kind::Combo:
            ASSERT_TRUE(gui->click(s.id)) << s.id;
            // The popup is drawn two frames after the combo is clicked, and only then can its
            // entry be clicked.
            gui->step(2);
            ASSERT_TRUE(gui->click(s.item)) << s.item;
            break;
        case Kind::Colour: {
            // The swatch opens its picker; the hex field takes the whole new text.
            ASSERT_TRUE(gui->click(s.id)) << s.id;
            gui->step(2);
            const std::string field = std::string(s.id) + "-hex";
            ASSERT_TRUE(gui->click(field)) << field;
            gui->press_key(tab::KeyId::End);
            // End followed by seven Backspaces erases a seven-character hex such as "#123456"
            // before the new text is typed.
            for (int i = 0; i < 7; ++i) gui->press_key(tab::KeyId::Backspace);
            gui->type_text(s.text);
            gui->step();
            // The swatch's own text must already show the typed hex, before the picker is closed.
            EXPECT_EQ(gui->find(s.id)->text, s.text) << s.id;
            ASSERT_TRUE(gui->click(std::string(s.id) + "-close"));
            gui->step();
            break;
        }
        }
    }
    // Buttons sits below the list's fold.
    gui->with_state([](app::AppState& st) { st.options_editor.page = 16; });
    gui->step(2);
    ASSERT_TRUE(gui->click("button-bar"));
    gui->step(2);
    ASSERT_TRUE(gui->click("button-bar-1"));
    gui->step();
    // Entry 1 of the button-bar combo reads "No button bar".
    EXPECT_EQ(gui->find("button-bar")->text, "No button bar");

    // Highlighting and Key Mappings sit below the fold too; their tables start with a new row.
    gui->with_state([](app::AppState& st) { st.options_editor.page = 13; });
    gui->step(2);
    ASSERT_TRUE(gui->click("highlight-add"));
    gui->step(2);  // the new row is drawn from the frame after the click
    ASSERT_TRUE(gui->click("highlight-pattern-0"));
    gui->type_text("7");
    // Both flags belong to the new highlight row, whose pattern got "7".
    ASSERT_TRUE(gui->click("keyword_case"));
    ASSERT_TRUE(gui->click("keyword_whole"));
    gui->with_state([](app::AppState& st) { st.options_editor.page = 14; });
    gui->step(2);
    ASSERT_TRUE(gui->click("keymap-add"));
    gui->step(2);  // the new row is drawn from the frame after the click
    // The new key row waits for a chord, so F7 is recorded as its key instead of acting.
    gui->press_key(tab::KeyId::F7);
    gui->step(2);
    EXPECT_EQ(gui->find("keymap-key-0")->text, "F7");

    ASSERT_TRUE(gui->click("options-ok"));
    gui->step(2);
    EXPECT_FALSE(window("Session Options"));
    // OK closes the window and reports the save in the status line.
    gui->with_state([](app::AppState& st) { EXPECT_EQ(st.status, "Session settings saved"); });

    // load_settings reads the file on disk again; problem carries a message only when reading
    // fails.
    auto [loaded, problem] = records::load_settings();
    ASSERT_FALSE(problem) << *problem;
    ASSERT_EQ(loaded.sessions.size(), 1u);
    const config::SessionProfile& before = settings.sessions[0];
    const config::SessionProfile& after = loaded.sessions[0];
    std::set<std::string> changed;
    // changed_settings yields one ProfileField per differing member, and each value indexes
    // kSessionProfileKeys to get the key's name.
    for (config::ProfileField f : app::changed_settings(after, before))
        changed.insert(std::string(config::kSessionProfileKeys[static_cast<std::size_t>(f)]));
    for (const char* key : {"name", "hostname", "description"}) {
        auto one = before, other = after;
        // Compared through the members that the merge leaves out.
        if ((std::string_view(key) == "name" && one.name != other.name) ||
            (std::string_view(key) == "hostname" && one.hostname != other.hostname) ||
            (std::string_view(key) == "description" && one.description != other.description))
            changed.insert(key);
    }
    // Every setting but the record's own keys; a setting left out is named.
    std::vector<std::string> missing;
    // Every profile key except id, uid and modified must appear in changed. One not reached by any
    // step is listed in the failure message.
    for (std::string_view key : config::kSessionProfileKeys)
        if (!changed.contains(std::string(key)) && key != "id" && key != "uid" && key != "modified")
            missing.emplace_back(key);
    EXPECT_TRUE(missing.empty()) << "not edited: " << ::testing::PrintToString(missing);
    // Spot checks across pages. rdp_fit comes from the rdp_fixed radio and button_bar from the
    // combo on page 16.
    for (const char* key : {"protocol", "port", "ssh_engine", "device", "data_bits", "rdp_fit", "button_bar",
                            "rlogin_client_user", "gssapi_delegate", "x11_trusted", "rdp_width", "rdp_program"})
        EXPECT_TRUE(changed.contains(key)) << key;
    EXPECT_EQ(after.rdp_credential, "a##b%n");
    EXPECT_EQ(after.rlogin_credential, "a##b%n");
    // rlogin_client_user ends up exactly "7", the step's default text typed into the field.
    EXPECT_EQ(after.rlogin_client_user, "7");

    // Reopened, the window shows what was stored.
    open_options();
    ASSERT_TRUE(show_page("RDP"));
    EXPECT_EQ(gui->find("rdp-credential")->text, "a##b%n");
    // After reopening, the RDP page shows the stored credential and leaves rdp_fit unchecked
    // because the fixed-size radio was stored.
    EXPECT_FALSE(gui->find("rdp_fit")->state.checked);
}

// The Appearance page as drawn: each swatch and the preview box are filled with the session's
// colours.
TEST_F(GuiOptions, AppearancePageDrawsItsColours) {
    // The colours are set in the live settings before the window opens, so the editor starts from
    // them.
    gui->with_state([](app::AppState& s) {
        s.settings.sessions[0].foreground = {200, 30, 90};
        s.settings.sessions[0].background = {20, 120, 60};
    });
    open_options();
    ASSERT_TRUE(show_page("Appearance"));
    ASSERT_TRUE(reveal("appearance-preview"));
    auto image = gui->capture();
    ASSERT_TRUE(image);
    auto pixel = [&](const TraceItem* item, float dx, float dy) {
        const std::size_t x = static_cast<std::size_t>(item->rect.x + dx), y = static_cast<std::size_t>(item->rect.y + dy);
        // Pixels are RGBA, four bytes each, stored row by row. At x 10, y 2 on a 1120-wide
        // capture, the bytes start at (2 × 1120 + 10) × 4 = 9000.
        const std::uint8_t* p = &image->pixels[(y * image->width + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    using Rgb = std::array<int, 3>;
    const TraceItem* text = gui->find("text-color");
    const TraceItem* background = gui->find("background-color");
    const TraceItem* preview = gui->find("appearance-preview");
    ASSERT_TRUE(text && background && preview);
    EXPECT_EQ(pixel(text, text->rect.w / 2, text->rect.h / 2), (Rgb{200, 30, 90}));
    EXPECT_EQ(pixel(background, background->rect.w / 2, background->rect.h / 2), (Rgb{20, 120, 60}));
    // Four points inside the preview's corner already show the background colour. Column 0 of the
    // preview lies on its grey border.
    EXPECT_EQ(pixel(preview, 4, 4), (Rgb{20, 120, 60}));
    EXPECT_EQ(pixel(preview, 0, preview->rect.h / 2), (Rgb{185, 185, 185}));  // the border
}

TEST_F(GuiOptions, CancelAfterThreePagesLeavesTheFileAsItWas) {
    // The file written in SetUp is read before the window opens, so any write made by Cancel would
    // change the bytes.
    const std::string file = file_text(config / "settings.json");
    open_options();
    for (const auto& [page, id] : {std::pair{"Telnet", "naws"}, {"Forwarding", "x11"}, {"SSH2", "compression"}}) {
        ASSERT_TRUE(show_page(page));
        // Each page is shown and one check is flipped on it, so edits across three pages are
        // pending when Cancel is pressed.
        ASSERT_TRUE(gui->click(id));
    }
    ASSERT_TRUE(gui->click("options-cancel"));
    gui->step(2);
    EXPECT_FALSE(window("Session Options"));
    EXPECT_EQ(file_text(config / "settings.json"), file);
    // The live session keeps naws set: the toggle on the Telnet page never reached the app's
    // settings.
    gui->with_state([](app::AppState& s) { EXPECT_TRUE(s.settings.sessions[0].naws); });
}

// Browse… on the desktop portal's chooser. No portal runs here: a stand-in answers on a private
// dbus-daemon and holds its answer a while, as a user would.
TEST_F(GuiOptions, BrowseAnswersLandOnlyInTheOpeningThatAsked) {
    // A missing dbus-daemon fails the test instead of skipping it.
    if (!base::find_program("dbus-daemon")) FAIL() << "dbus-daemon is not installed: install the Debian package dbus";
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.start());
    // The chooser's calls go to the private bus for as long as bus_env lives.
    testing::ScopedEnv bus_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    // "~/x" is the stored value, so the editor reopened in the third block starts from it again.
    gui->with_state([](app::AppState& s) { s.settings.sessions[0].identity_file = "~/x"; });
    open_options();
    ASSERT_TRUE(show_page("SSH2"));
    auto identity = [&] {
        std::string text;
        gui->with_state([&](app::AppState& s) { text = s.options_editor.profile.identity_file; });
        return text;
    };
    auto chooser_open = [&] {
        bool open = false;
        gui->with_state([&](app::AppState& s) { open = s.chooser.has_value(); });
        return open;
    };
    {
        testing::StandInPortal portal(bus.address(), 0, {"file:///srv/keys/id_chosen"});
        portal.hold_answer(std::chrono::milliseconds(500));
        ASSERT_TRUE(gui->click("identity_file-browse"));
        // Frames go on while the chooser is open; the answer then replaces the whole field.
        EXPECT_TRUE(testing::wait_until([&] {
            gui->step();
            return identity() == "/srv/keys/id_chosen";
        }));
        // Exactly one call reaches the portal per Browse click, and it is OpenFile.
        ASSERT_EQ(portal.calls().size(), 1u);
        EXPECT_EQ(portal.calls()[0].method, "OpenFile");
    }
    {
        testing::StandInPortal portal(bus.address(), 1, {});  // the user cancels
        ASSERT_TRUE(gui->click("identity_file-browse"));
        EXPECT_TRUE(testing::wait_until([&] {
            gui->step();
            return !chooser_open();
        }));
        // A cancelled chooser leaves the field with the path from the first answer.
        EXPECT_EQ(identity(), "/srv/keys/id_chosen");
    }
    {
        testing::StandInPortal portal(bus.address(), 0, {"file:///late"});
        portal.hold_answer(std::chrono::milliseconds(800));
        ASSERT_TRUE(gui->click("identity_file-browse"));
        // Cancel is clicked while the 800 ms answer is still held, and the window is reopened
        // before that answer arrives.
        ASSERT_TRUE(gui->click("options-cancel"));
        open_options();
        EXPECT_TRUE(testing::wait_until([&] {
            gui->step();
            return !chooser_open();
        }));
        ASSERT_TRUE(show_page("SSH2"));
        // The late answer was meant for the closed window, so the reopened editor keeps the stored
        // "~/x".
        EXPECT_EQ(identity(), "~/x");
    }
}

TEST_F(GuiOptions, AddMappingRecordsCtrlShiftKAndOkStoresIt) {
    open_options();
    open_page(14);
    ASSERT_TRUE(gui->click("keymap-add"));
    gui->step(2);  // the new row is drawn from the frame after the click
    // A new row shows this prompt until a key is pressed.
    EXPECT_EQ(text("keymap-key-0"), "Press a key…");
    // Ctrl, Shift and Command are all set, and the recorded label names only Ctrl+Shift+K.
    gui->press_key(tab::KeyId::K, tab::KeyModifiers{.ctrl = true, .shift = true, .command = true});
    gui->step();
    EXPECT_EQ(text("keymap-key-0"), "Ctrl+Shift+K");
    // A new row gets the action sendline.
    EXPECT_EQ(text("keymap-action-0"), "sendline");
    ASSERT_TRUE(gui->click("options-ok"));
    gui->step(2);
    auto [loaded, problem] = records::load_settings();
    ASSERT_FALSE(problem) << *problem;
    EXPECT_EQ(loaded.sessions.at(0).keymap, "Ctrl+Shift+K\tsendline");
    // The JSON file writes the tab between key and action as the two characters backslash and t.
    EXPECT_NE(testing::read_text(config.path() / "settings.json").find("Ctrl+Shift+K\\tsendline"), std::string::npos);
}

TEST_F(GuiOptions, TabAndCtrlShiftCAreRecordedNotActedOn) {
    // The clipboard is seeded so a Ctrl+Shift+C acted on as a copy would replace "before".
    gui->main_window().toolkit().copy_text("before");
    open_options();
    open_page(14);
    ASSERT_TRUE(gui->click("keymap-add"));
    gui->step(2);  // the new row is drawn from the frame after the click
    gui->press_key(tab::KeyId::Tab);
    gui->step();
    EXPECT_EQ(text("keymap-key-0"), "Tab");
    // Tab moved the focus nowhere: what is typed next lands in no field.
    gui->type_text("q");
    gui->step();
    // The q typed after Tab lands in no field, so the row's value stays empty.
    EXPECT_EQ(text("keymap-value-0"), "");

    ASSERT_TRUE(gui->click("keymap-add"));
    gui->step(2);  // the new row is drawn from the frame after the click
    gui->press_key(tab::KeyId::C, tab::KeyModifiers{.ctrl = true, .shift = true, .command = true});
    gui->step();
    EXPECT_EQ(text("keymap-key-1"), "Ctrl+Shift+C");
    // The clipboard still reads "before": the chord was only recorded.
    EXPECT_EQ(gui->native().read_native_clipboard(), "before");
    // Rows are joined by newlines and fields within a row by tabs, in the order the rows were
    // added.
    gui->with_state([](app::AppState& st) { EXPECT_EQ(st.options_editor.profile.keymap, "Tab\tsendline\nCtrl+Shift+C\tsendline"); });
}

TEST_F(GuiOptions, EachRowPageShowsItsRows) {
    open_options();
    // The keywords text holds one row per line with three tab-separated fields. The lone "(" gives
    // the first row a note.
    gui->with_state([](app::AppState& st) { st.options_editor.profile.keywords = "(\tred\t1\nwarn\tyellow\t0"; });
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
    // The scan covers the note's rectangle row by row and stops at the first pixel with red above
    // 150 and green and blue below 90.
    for (int y = int(note->rect.y); y < int(note->rect.y + note->rect.h) && !red; ++y)
        for (int x = int(note->rect.x); x < int(note->rect.x + note->rect.w) && !red; ++x) {
            const std::uint8_t* px = &shot->pixels[(std::size_t(y) * shot->width + std::size_t(x)) * 4];
            red = px[0] > 150 && px[1] < 90 && px[2] < 90;
        }
    EXPECT_TRUE(red);

    gui->with_state([](app::AppState& st) { st.options_editor.profile.keymap = "F5\tcopy"; st.options_editor.page = 14; });
    gui->step(2);
    EXPECT_EQ(text("keymap-key-0"), "F5");
    EXPECT_EQ(text("keymap-action-0"), "copy");
    // A row whose action is copy shows its value field disabled.
    EXPECT_TRUE(gui->find("keymap-value-0")->state.disabled);
    ASSERT_TRUE(gui->capture());
}

TEST_F(GuiOptions, PickingAHighlightColourWritesItsHexForm) {
    open_options();
    gui->with_state([](app::AppState& st) { st.options_editor.profile.keywords = "error\tred\t0"; });
    open_page(13);
    ASSERT_TRUE(gui->click("highlight-swatch-0"));
    gui->step(2);
    ASSERT_TRUE(gui->click("highlight-swatch-0-hex"));
    // Ctrl+A selects the whole hex text, so typing replaces it instead of appending.
    gui->press_key(tab::KeyId::A, tab::KeyModifiers{.ctrl = true});
    gui->type_text("#00ff00");
    gui->step();
    ASSERT_TRUE(gui->click("highlight-swatch-0-close"));
    gui->step();
    EXPECT_EQ(text("highlight-colour-0"), "#00ff00");
    EXPECT_FALSE(gui->find("highlight-swatch-0-window"));
    // Only the colour field of the keywords row changes: "red" becomes "#00ff00", and the pattern
    // and flag are left as they were.
    gui->with_state([](app::AppState& st) { EXPECT_EQ(st.options_editor.profile.keywords, "error\t#00ff00\t0"); });
}

// The program's own screenshots of the window: it shows over the demonstration tab, centred,
// with the selected page's row filled in the page list.
TEST(GuiOptionsScreenshot, ShowsTheWindowAndTheSelectedRow) {
    // Without DISPLAY the test fails instead of being skipped.
    if (!std::getenv("DISPLAY")) FAIL() << "needs a display: run under xvfb-run (package xvfb), as make test does";
    struct Case {
        const char* flag;
        // The expected fill starts within 100 pixels below this offset, which is measured from the
        // window top at y 100. For --screenshot-keys that range is 131 to 229.
        float row_top;  // the selected row's top, below the window's top
    };
    for (const Case c : {Case{"--screenshot-options", 0}, Case{"--screenshot-keys", 30}}) {
        testing::TempDir config, out;
        auto session = config::default_profile();
        session.id = 1;
        session.name = "harbour";
        session.hostname = "harbour.example";
        config::Settings settings = config::default_settings();
        settings.sessions = {session};
        {
            // The variable is set only while the settings are written and is restored at the end
            // of the block. The child process gets the directory through spec.env.
            testing::ScopedEnv env("TARNWICK_CONFIG", config.path().string());
            ASSERT_TRUE(records::save_settings(settings));
        }
        const std::string path = (out / "shot.png").string();
        base::ProcessSpec spec;
        spec.argv = {TARNWICK_BINARY, c.flag, path};
        spec.env["TARNWICK_CONFIG"] = config.path().string();
        // A program still running after 60 seconds is stopped by the time limit instead of hanging
        // the test.
        spec.time_limit = std::chrono::seconds(60);
        auto result = base::run_process(spec);
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->exit_code, 0) << result->err;
        auto image = read_png_rgba(path);
        ASSERT_TRUE(image) << image.error();
        auto is = [&](std::uint32_t x, std::uint32_t y, std::array<int, 3> rgb) {
            // Same RGBA row-major layout as the capture: four bytes per pixel starting at (y ×
            // width + x) × 4.
            const std::uint8_t* p = &image->pixels[(std::size_t(y) * image->width + x) * 4];
            return p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2];
        };
        // The window spans 180..940 × 100..660 on the 1120 × 760 main window; the page list's
        // selected row is the only fill of its colour in the left column.
        std::optional<std::uint32_t> first_fill;
        // The scan runs top to bottom over the left 200 pixels of the window, x 180 to 379. The
        // inner break ends the row and the outer condition stops at the first row that has the
        // fill.
        for (std::uint32_t y = 100; y < 660 && !first_fill; ++y)
            for (std::uint32_t x = 180; x < 380; ++x)
                if (is(x, y, {218, 231, 242})) {
                    first_fill = y;
                    break;
                }
        ASSERT_TRUE(first_fill) << c.flag;
        EXPECT_GT(*first_fill, 100u + c.row_top) << c.flag;
        EXPECT_LT(*first_fill, 100u + c.row_top + 100) << c.flag;
    }
}

}  // namespace
}  // namespace tarnwick::ui
