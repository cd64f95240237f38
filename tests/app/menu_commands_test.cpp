// The menu commands, headless with real files, a real socat peer and a stand-in opener.
#include "app/detached_windows.hpp"
#include "app/menu_commands.hpp"
#include "base/atomic_file.hpp"
#include "support/scoped_env.hpp"
#include "menu_support.hpp"
#include "records/settings_json.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"
#include "tab/received_data.hpp"
#include "tab/send_input.hpp"
#include "tab/tab_transfers.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::RecordingToolkit;
using tarnwick::testing::TempDir;

// Fixture for the command tests, which read the chooser requests back through saves(), the
// clipboard writes through copies and the window resizes through inner_sizes, and steer each save
// chooser's answer through dialog_answer; dir gives every test its own folder for exported and
// recorded files.
struct Commands : testing::MenuFixture {
    RecordingToolkit toolkit;
    TempDir dir;

    // Gives an empty string when no status is shown, so a test can expect "" to mean that a
    // command did nothing visible.
    std::string status() { return visible_status(state).value_or(""); }
};

// Builds an RLogin profile with id, name "r<id>" and the given client user; expect_send holds a
// tab character, so the export test can check that other fields survive the JSON round trip
// untouched while the user name does not.
config::SessionProfile rlogin_session(std::uint64_t id, std::string user) {
    config::SessionProfile s = config::default_profile();
    s.id = id;
    s.name = "r" + std::to_string(id);
    s.protocol = config::Protocol::Rlogin;
    s.rlogin_client_user = std::move(user);
    s.expect_send = "login:\tbob";
    return s;
}

// With dialog_answer unset, the save chooser counts as cancelled: the test checks what was asked
// for (proposed name, a single JSON filter) and that no status appears.
TEST_F(Commands, ExportLeavesOutRloginUsersAndIsTheUsersAlone) {
    state.settings.sessions = {rlogin_session(1, "alice"), rlogin_session(2, "carol")};
    state.settings.default_session.rlogin_client_user = "dave";
    const std::string path = dir / "export.json";
    // Cancelled: nothing happens.
    export_settings(state, toolkit);
    // The command only asks for a file; the answer is acted on when poll_chooser runs, so every
    // command here is followed by it.
    poll_chooser(state, toolkit);
    ASSERT_EQ(toolkit.saves().size(), 1u);
    EXPECT_EQ(toolkit.saves()[0].proposed_name, "tarnwick-settings.json");
    ASSERT_EQ(toolkit.saves()[0].filters.size(), 1u);
    EXPECT_EQ(toolkit.saves()[0].filters[0].name, "JSON");
    EXPECT_EQ(toolkit.saves()[0].filters[0].extensions, std::vector<std::string>{"json"});
    EXPECT_EQ(status(), "");

    ::umask(022);
    toolkit.dialog_answer = path;
    export_settings(state, toolkit);
    poll_chooser(state, toolkit);
    // The status names the path and says that RLogin user names were left out.
    EXPECT_EQ(status(), "Settings exported to " + path + " (RLogin client user names left out)");
    auto read = records::read_settings_json_text(tarnwick::testing::read_text(path));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->sessions.size(), 2u);
    // Every exported session, and the exported default session, has an empty client user, while
    // the live settings still hold alice and dave: the leaving out works on a copy.
    for (const auto& s : read->sessions) EXPECT_EQ(s.rlogin_client_user, "");
    EXPECT_EQ(read->sessions[0].expect_send, "login:\tbob");
    EXPECT_EQ(read->default_session.rlogin_client_user, "");
    EXPECT_EQ(state.settings.sessions[0].rlogin_client_user, "alice");
    EXPECT_EQ(state.settings.default_session.rlogin_client_user, "dave");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An export that fails part way must leave the earlier file byte for byte as it was and leave no
// other file in the folder.
TEST_F(Commands, AFailedExportKeepsTheOlderExportWhole) {
    const std::string path = dir / "export.json";
    toolkit.dialog_answer = path;
    export_settings(state, toolkit);
    poll_chooser(state, toolkit);
    const std::string older = tarnwick::testing::read_text(path);
    ASSERT_FALSE(older.empty());
    // Fifty more sessions make the next export larger than the 4096-byte file size limit set in
    // the child, which is what makes it fail.
    for (int i = 0; i < 50; ++i) state.settings.sessions.push_back(rlogin_session(10 + i, "u"));

    // Folder modes do not stop root, so the write fails in a child whose file size is limited.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, exceeding RLIMIT_FSIZE would normally raise SIGXFSZ and kill it; ignoring the
    // signal turns the over-long write into an error that the export command reports in its
    // status.
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit both 4096 bytes, so the child cannot raise it again.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        export_settings(state, toolkit);
        poll_chooser(state, toolkit);
        // The child's state is gone once it exits, so its status text is sent back over the pipe.
        const std::string text = visible_status(state).value_or("");
        base::write_all(pipe_fds[1], text);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its write end, so this read loop ends at end of file once the child
    // exits; left open, the loop would wait forever.
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, std::size_t(n));
    ::close(pipe_fds[0]);
    // waitpid reaps the child before the results are checked.
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    EXPECT_TRUE(message.starts_with("Export failed: ")) << message;
    // The earlier export is unchanged, so the failed write never replaced it.
    EXPECT_EQ(tarnwick::testing::read_text(path), older);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Recording needs a terminal tab; stopping saves the typed input through a chooser, or discards it
// when nothing was typed or the chooser is cancelled.
TEST_F(Commands, RecordingStartsStopsAndSavesInTheChosenLanguage) {
    toggle_recording(state, toolkit);  // no tab: nothing
    poll_chooser(state, toolkit);
    EXPECT_EQ(status(), "");
    tab::Tab& tab = terminal_tab();
    toggle_recording(state, toolkit);
    poll_chooser(state, toolkit);
    EXPECT_EQ(status(), std::string(kRecordingStarted));
    ASSERT_TRUE(tab.recorder);
    // While a recorder exists, the menu entry reads Stop Recording… in place of Start Recording.
    EXPECT_TRUE(entry("Stop Recording…"));

    // Nothing typed: no chooser, and the entry reads Start Recording again.
    toggle_recording(state, toolkit);
    poll_chooser(state, toolkit);
    EXPECT_EQ(status(), "Nothing was recorded");
    EXPECT_TRUE(toolkit.saves().empty());
    EXPECT_TRUE(entry("Start Recording"));

    // Each case gives the chosen file name, the expected first line of the written script and its
    // expected last line.
    struct Case {
        std::string file;
        std::string first_line;
        std::string sent;
    };
    // Only macro.py comes out in Python; macro.PY and the bare .py both give the Lua form, so the
    // suffix is matched case-sensitively and a name that is only .py does not count.
    for (const Case& c : {Case{"macro.PY", "-- Recorded", "screen:Send(\"ls\")\n"},
                          Case{"macro.py", "# Recorded", "screen.Send(\"ls\")\n"},
                          Case{".py", "-- Recorded", "screen:Send(\"ls\")\n"}}) {
        toggle_recording(state, toolkit);
        poll_chooser(state, toolkit);
        // The typed "ls" is what reappears in the saved script as a Send call.
        tab::send_input_text(tab, "ls");
        toolkit.dialog_answer = (dir / c.file).string();
        toggle_recording(state, toolkit);
        poll_chooser(state, toolkit);
        EXPECT_EQ(status(), "Recording saved to " + *toolkit.dialog_answer);
        const std::string written = tarnwick::testing::read_text(*toolkit.dialog_answer);
        // The script opens with a comment line and ends with a blank line followed by the single
        // recorded Send.
        EXPECT_TRUE(written.starts_with(c.first_line) && written.ends_with("\n\n" + c.sent)) << c.file << "\n" << written;
        EXPECT_FALSE(tab.recorder);
    }
    // The last chooser request proposes recording.lua and offers two filters, Lua first and py
    // second.
    const FileDialog asked = toolkit.saves().back();
    EXPECT_EQ(asked.title, kRecordingChooserTitle);
    EXPECT_EQ(asked.proposed_name, "recording.lua");
    ASSERT_EQ(asked.filters.size(), 2u);
    EXPECT_EQ(asked.filters[0].name, "Lua script");
    EXPECT_EQ(asked.filters[1].extensions, std::vector<std::string>{"py"});

    // Cancelled: discarded.
    toggle_recording(state, toolkit);
    poll_chooser(state, toolkit);
    tab::send_input_text(tab, "ls");
    // Resetting dialog_answer cancels the chooser, so the recording is discarded and the recorder
    // dropped.
    toolkit.dialog_answer.reset();
    toggle_recording(state, toolkit);
    poll_chooser(state, toolkit);
    EXPECT_EQ(status(), "Recording discarded");
    EXPECT_FALSE(tab.recorder);
}

// A save into a folder that does not exist fails; the recorder keeps its one recorded step and the
// entry still offers Stop Recording….
TEST_F(Commands, AFailedRecordingWriteKeepsTheRecorder) {
    tab::Tab& tab = terminal_tab();
    toggle_recording(state, toolkit);
    poll_chooser(state, toolkit);
    tab::send_input_text(tab, "secret plan");
    toolkit.dialog_answer = (dir / "missing" / "r.lua").string();
    toggle_recording(state, toolkit);
    poll_chooser(state, toolkit);
    EXPECT_TRUE(status().starts_with("Could not save the recording: ")) << status();
    ASSERT_TRUE(tab.recorder);
    EXPECT_EQ(tab.recorder->size(), 1u);
    EXPECT_TRUE(entry("Stop Recording…"));
}

// Each of the three commands refuses an RDP tab with its own message, and neither the clipboard
// nor a chooser is touched.
TEST_F(Commands, RdpTabsRefuseRecordingSelectAllAndDownloads) {
    rdp_tab();
    toggle_recording(state, toolkit);
    poll_chooser(state, toolkit);
    EXPECT_EQ(status(), "Recording is not available for RDP sessions.");
    copy_all_terminal_text(state, toolkit);
    EXPECT_EQ(status(), "Select All is not available for RDP sessions.");
    download_xmodem_to_file(state, toolkit);
    poll_chooser(state, toolkit);
    EXPECT_EQ(status(), "File transfer is not available for RDP sessions.");
    EXPECT_TRUE(toolkit.copies.empty());
    EXPECT_TRUE(toolkit.saves().empty());
}

// A disconnected tab gets no chooser at all; a live tab gets one that starts in the download
// folder.
TEST_F(Commands, XmodemDownloadAsksOnlyOnALiveTab) {
    tab::Tab& tab = terminal_tab();
    tab::disconnect_tab(tab);
    download_xmodem_to_file(state, toolkit);
    poll_chooser(state, toolkit);
    EXPECT_TRUE(toolkit.saves().empty());

    tab::Tab& live = terminal_tab();
    // The surrounding spaces are trimmed: the chooser's start_dir below equals the bare folder
    // path.
    live.profile.download_dir = "  " + dir.path().string() + " ";
    toolkit.dialog_answer = (dir / "file.bin").string();
    download_xmodem_to_file(state, toolkit);
    poll_chooser(state, toolkit);
    ASSERT_EQ(toolkit.saves().size(), 1u);
    EXPECT_EQ(toolkit.saves()[0].title, kXmodemChooserTitle);
    EXPECT_EQ(toolkit.saves()[0].start_dir, dir.path().string());
    // The transfer starts once the chooser has answered with a file.
    EXPECT_TRUE(live.transfer);

    // A download folder that does not exist: the chooser starts where it likes.
    tab::cancel_file_transfer(live);
    // A folder that does not exist gives no start_dir.
    live.profile.download_dir = (dir / "gone").string();
    toolkit.dialog_answer.reset();
    download_xmodem_to_file(state, toolkit);
    poll_chooser(state, toolkit);
    EXPECT_EQ(toolkit.saves().back().start_dir, std::nullopt);
}

TEST_F(Commands, SelectAllCopiesScrollbackAndScreen) {
    tab::Tab& tab = terminal_tab();
    for (int i = 0; i < 30; ++i) tab::feed_tab_screen(tab, "line " + std::to_string(i) + "\r\n");
    copy_all_terminal_text(state, toolkit);
    ASSERT_EQ(toolkit.copies.size(), 1u);
    EXPECT_TRUE(toolkit.copies[0].starts_with("line 0\nline 1\n")) << toolkit.copies[0];
    EXPECT_NE(toolkit.copies[0].find("line 29"), std::string::npos);
    EXPECT_EQ(status(), "All terminal text copied");
}

// With no detached window there is only a message; otherwise each window's dock flag is set.
TEST_F(Commands, DockAllTabsMarksEveryWindowOrSaysThereIsNone) {
    run_menu_command(MenuCommand::DockAllTabs, state, toolkit);
    EXPECT_EQ(status(), "No tabs are in separate windows");
    state.detached_windows.push_back({7});
    state.detached_windows.push_back({9});
    run_menu_command(MenuCommand::DockAllTabs, state, toolkit);
    for (const DetachedWindow& w : state.detached_windows) EXPECT_TRUE(w.dock) << w.tab_id;
}

// Each opener sets up its dialog's state before showing it.
TEST_F(Commands, DialogsOpenWithTheirPreparedState) {
    // With no tab the Save Session As dialog still opens, but with no tab id to save from.
    open_save_session_as(state);
    EXPECT_EQ(state.dialog, Dialog::SaveSessionAs);
    EXPECT_FALSE(state.save_as_tab);
    terminal_tab().profile.name = "router";
    // With a tab, the name is filled in from that tab's profile and the tab's id is kept.
    open_save_session_as(state);
    EXPECT_EQ(state.save_as_name, "router");
    EXPECT_EQ(state.save_as_tab, state.tabs.back().id);

    // Stale editor state (an edited id, page 3, an open key generation form) is cleared: the
    // editor starts on page 0 editing the default session, with a copy of its profile.
    state.settings.default_session.name = "defaults";
    state.options_editor.editing_id = 4;
    state.options_editor.page = 3;
    state.key_gen_form = KeyGenForm{};
    open_default_session_options(state);
    EXPECT_FALSE(state.key_gen_form);
    EXPECT_EQ(state.dialog, Dialog::SessionOptions);
    EXPECT_TRUE(state.options_editor.editing_defaults);
    EXPECT_FALSE(state.options_editor.editing_id);
    EXPECT_EQ(state.options_editor.page, 0u);
    EXPECT_EQ(state.options_editor.profile.name, "defaults");

    // The Button Bars dialog opens with the first bar selected.
    state.selected_button_bar = 2;
    run_menu_command(MenuCommand::ButtonBars, state, toolkit);
    EXPECT_EQ(state.selected_button_bar, 0u);
    EXPECT_EQ(state.dialog, Dialog::ButtonBars);

    // The window is asked once for an inner size of 1120 by 760.
    run_menu_command(MenuCommand::ResetWindowSize, state, toolkit);
    EXPECT_EQ(toolkit.inner_sizes, (std::vector<std::pair<float, float>>{{1120, 760}}));
    run_menu_command(MenuCommand::RequestExit, state, toolkit);
    EXPECT_TRUE(state.quit_requested);
}

// Without selected sessions there is only a status message and no question.
TEST_F(Commands, BbsSettingsQuestionsNeedWhatTheyApplyTo) {
    ask_apply_bbs_settings_to_selected(state);
    EXPECT_EQ(status(), "Select sessions in the Session Manager first");
    EXPECT_FALSE(state.confirmation);
    // Three ids selected, out of order, and an unrelated question already pending.
    state.selected_sessions = {9, 2, 5};
    state.confirmation = Confirmation{ConfirmationKind::PasteLines, {}, "dropped", 1};
    ask_apply_bbs_settings_to_selected(state);
    ASSERT_TRUE(state.confirmation);
    EXPECT_EQ(state.confirmation->kind, ConfirmationKind::ApplyBbsSettings);
    // The pending question is replaced, and its ids come out ascending: 9, 2, 5 become 2, 5, 9.
    EXPECT_EQ(state.confirmation->ids, (std::vector<std::uint64_t>{2, 5, 9}));
    // The per-tab command replaces the question again, with its own kind.
    run_menu_command(MenuCommand::ApplyBbsSettingsToTab, state, toolkit);
    EXPECT_EQ(state.confirmation->kind, ConfirmationKind::ApplyBbsSettingsToTab);
}

// Toolbar ids are matched exactly: "manager" turns the Session Manager off, while the padded "log
// " and "exit" neither open a dialog nor ask to quit.
TEST_F(Commands, ToolbarIdsRunTheirActionsAndUnknownIdsNothing) {
    run_toolbar_action("manager", state, toolkit);
    EXPECT_FALSE(state.settings.show_manager);
    run_toolbar_action("palette", state, toolkit);
    EXPECT_EQ(state.dialog, Dialog::CommandPalette);
    run_toolbar_action("find", state, toolkit);
    EXPECT_EQ(state.dialog, Dialog::Find);
    state.dialog.reset();
    run_toolbar_action("log ", state, toolkit);
    run_toolbar_action("exit", state, toolkit);
    EXPECT_FALSE(state.dialog);
    EXPECT_FALSE(state.quit_requested);
    tab::Tab& tab = terminal_tab();
    // "disconnect" disconnects the active tab.
    run_toolbar_action("disconnect", state, toolkit);
    EXPECT_EQ(tab.connection_state, tab::ConnectionState::Disconnected);
}

using PeerCommands = Commands;

// Skipped when socat is not installed; socat listens on loopback, forks for each connection and
// appends what it receives to the file.
TEST_F(PeerCommands, ClearScreenSendsAFormFeedToARawTcpPeer) {
    if (tarnwick::testing::require_program("socat", "socat").empty()) return;
    const int port = tarnwick::testing::free_loopback_port();
    const auto received = dir / "received";
    tarnwick::testing::BackgroundProcess peer;
    // Every connection (the readiness probe too) appends what it receives to the file.
    ASSERT_TRUE(peer.start({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                            "OPEN:" + received.string() + ",creat,append"}));
    // The peer is used only once it accepts connections; the file must still end up holding
    // exactly one form feed, so the probe connection adds nothing to it.
    ASSERT_TRUE(tarnwick::testing::wait_until([&] { return tarnwick::testing::port_accepts(port); }));

    config::SessionProfile profile = tab::testing::TabHarness::raw_profile();
    profile.port = static_cast<std::uint16_t>(port);
    // A raw TCP tab of 80 by 24 pointed at the peer, polled until it is connected.
    auto made = tab::create_tab(profile, "", "", 80, 24);
    ASSERT_TRUE(made) << made.error();
    tab::Tab& tab = **made;
    add_tab(state, std::move(*made));
    ASSERT_TRUE(tarnwick::testing::wait_until([&] {
        tab::poll_tab(tab);
        return tab.connection_state == tab::ConnectionState::Connected;
    }));
    // Recording starts before the screen is cleared, so the test can check that the form feed does
    // not count as typing.
    toggle_recording(state, toolkit);
    poll_chooser(state, toolkit);
    clear_screen(state);
    // The peer has received exactly one byte, the form feed.
    EXPECT_TRUE(tarnwick::testing::wait_until([&] { return tarnwick::testing::read_text(received) == "\x0c"; }))
        << tarnwick::testing::read_text(received);
    // The form feed is not the user's typing.
    EXPECT_TRUE(tab.recorder && tab.recorder->empty());
}

// A shell script named xdg-open, placed first on PATH, writes its own process id and its argument
// to a log.
TEST_F(Commands, OpenDownloadFolderRunsTheOpenerAndReapsIt) {
    const auto bin = dir / "bin";
    const auto log = dir / "opened";
    dir.write("bin/xdg-open", "#!/bin/sh\necho \"$$ $1\" > " + log.string() + "\n");
    // owner_all makes the script executable.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    tarnwick::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

    open_download_folder(state);  // no tab: nothing
    tab::Tab& tab = terminal_tab();
    // The spaces around the folder are trimmed: the script's argument is the bare path.
    tab.profile.download_dir = " " + dir.path().string() + " ";
    open_download_folder(state);
    std::string line;
    // The line ends with a newline only once the script has written all of it.
    ASSERT_TRUE(tarnwick::testing::wait_until([&] {
        line = tarnwick::testing::read_text(log);
        return line.ends_with("\n");
    }));
    // std::stoi reads the leading process id and stops at the space.
    const pid_t pid = std::stoi(line);
    EXPECT_EQ(line.substr(line.find(' ') + 1), dir.path().string() + "\n");
    // Reaped: not even a zombie is left.
    EXPECT_TRUE(tarnwick::testing::wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
}

}  // namespace
}  // namespace tarnwick::app
