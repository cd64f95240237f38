/*
 * Tests the SFTP browser window's state handling without a server or a worker. Harness wires a
 * window to three channels and keeps the other ends, so the test can read each command an action
 * sends through sent() and push worker events for take_sftp_events to apply in order. Pure helpers
 * for sizes, times, progress, prompts, placement, names and selections are checked against worked
 * values. The SftpLocalActions fixture points the local pane at a temporary folder, so creating,
 * renaming and deleting there act on real files.
 */
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "sftp/browser.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::sftp {
namespace {

namespace fs = std::filesystem;

// A listing row with only a name, a folder flag and an optional mode set.
base::FolderEntry row(std::string name, bool dir = false, std::optional<std::uint32_t> mode = std::nullopt) {
    base::FolderEntry e;
    e.name = std::move(name);
    e.is_dir = dir;
    e.mode = mode;
    return e;
}

// A window with live channels, idle and browsing, as after its first listing.
struct Harness {
    // The window gets the command sender, the event receiver and the answer sender; the test holds
    // the opposite ends. Setting connected and leaving busy false puts the window in the idle
    // browsing state, where actions are allowed.
    Harness() {
        auto [cs, cr] = base::channel<SftpCommand>();
        auto [es, er] = base::channel<SftpEvent>();
        auto [as, ar] = base::channel<std::vector<std::uint8_t>>();
        window.command_sender = std::move(cs);
        window.event_receiver = std::move(er);
        window.answer_sender = std::move(as);
        window.cancel_flag = std::make_shared<std::atomic<bool>>(false);
        commands = std::move(cr);
        events = std::move(es);
        answers = std::move(ar);
        window.connected = true;
        window.busy = false;
    }
    // The next command an action sent, or nothing. Tests use an empty result to show that an
    // action was refused.
    std::optional<SftpCommand> sent() { return commands.try_recv(); }

    SftpWindow window;
    base::Receiver<SftpCommand> commands;
    base::Sender<SftpEvent> events;
    base::Receiver<std::vector<std::uint8_t>> answers;
};

std::vector<std::string> names(const std::vector<base::FolderEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

// Sizes step by 1024 with one decimal above bytes. 1048575 bytes is 1023.999 KB and prints as
// "1024.0 KB", because the unit changes only at 1048576. TB is the top unit, so 2048 TB stays in
// TB.
TEST(SftpBrowserText, SizesAndTimes) {
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},          {512, "512 B"},           {1023, "1023 B"},       {1024, "1.0 KB"},
        {1536, "1.5 KB"},    {1047552, "1023.0 KB"},   {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
        {3ull << 30, "3.0 GB"}, {2048ull << 40, "2048.0 TB"}};
    for (auto [bytes, text] : sizes) EXPECT_EQ(format_size(bytes), text) << bytes;

    EXPECT_EQ(format_modified(std::nullopt), "");
    // In this computer's time zone (the environment is left alone: other threads read it).
    auto local_text = [](std::time_t t) {
        std::tm parts{};
        localtime_r(&t, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
        return std::string(text);
    };
    // The second field, 5 here, does not change the minute-level text.
    EXPECT_EQ(format_modified(base::FileTime{1709629620, 5}), local_text(1709629620));
    // A time one day before 0 is shown as time 0.
    EXPECT_EQ(format_modified(base::FileTime{-86400, 0}), local_text(0));

    EXPECT_EQ(progress_text({"big.iso", 1572864, 3145728}), "big.iso: 1.5 MB of 3.0 MB");
    EXPECT_FLOAT_EQ(progress_fraction({"big.iso", 1572864, 3145728}), 0.5f);
    EXPECT_EQ(progress_text({"empty", 0, 0}), "empty: 0 B of 0 B");
    // A zero total gives fraction 0 rather than a division by zero.
    EXPECT_EQ(progress_fraction({"empty", 0, 0}), 0.0f);
    // More done than the total caps the fraction at 1.
    EXPECT_EQ(progress_fraction({"grew", 10, 5}), 1.0f);
}

TEST(SftpBrowserEvents, EachEventChangesTheWindowAsItSays) {
    Harness h;
    auto& w = h.window;
    // Set up as a window that is still connecting, before its first listing.
    w.busy = true;
    w.connected = false;
    h.events.send(event::Log{"Connecting…\n"});
    h.events.send(event::Connected{"/home/ann"});
    // Applies every queued event in the order it was sent.
    take_sftp_events(w);
    EXPECT_EQ(w.log, "Connecting…\n");
    EXPECT_TRUE(w.connected);
    EXPECT_EQ(w.remote_folder, "/home/ann");
    EXPECT_EQ(w.remote_path_text, "/home/ann");
    EXPECT_EQ(w.status, "Connected");
    // Connected does not clear busy.
    EXPECT_TRUE(w.busy);

    // A listing closes the server side's rows, never a local one or a NewFolder row.
    w.remote_selection = {0, 1};
    w.status = "kept";
    w.status_is_error = true;
    // A listing closes the remote rename, delete and permissions rows. A local rename and a
    // new-folder row stay open. Every listing clears busy.
    for (auto [open, stays] : std::vector<std::pair<SftpDialog, bool>>{{dialog::Rename{0, true}, false},
                                                                       {dialog::DeleteConfirm{true}, false},
                                                                       {dialog::Permissions{{"/x"}}, false},
                                                                       {dialog::Rename{0, false}, true},
                                                                       {dialog::NewFolder{true}, true}}) {
        w.dialog = open;
        w.busy = true;
        h.events.send(event::Listing{"/srv", {row("a"), row("b")}});
        take_sftp_events(w);
        // The variant index of the dialog names the failing case.
        EXPECT_EQ(w.dialog.has_value(), stays) << open.index();
        EXPECT_FALSE(w.busy);
    }
    EXPECT_EQ(w.remote_folder, "/srv");
    EXPECT_EQ(names(w.remote_entries), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(w.remote_selection.empty());
    // A listing changes neither the status text nor its error flag.
    EXPECT_EQ(w.status, "kept");
    EXPECT_TRUE(w.status_is_error);

    w.busy = true;
    h.events.send(event::Progress{"big.iso", 5, 10});
    take_sftp_events(w);
    ASSERT_TRUE(w.progress);
    EXPECT_EQ(w.progress->name, "big.iso");
    // A progress event fills `progress` and leaves the status text alone.
    EXPECT_EQ(w.status, "kept");

    h.events.send(event::Done{"Uploaded 1 file(s)"});
    take_sftp_events(w);
    EXPECT_EQ(w.status, "Uploaded 1 file(s)");
    // Done replaces the status, clears the error flag and ends both busy and progress.
    EXPECT_FALSE(w.status_is_error || w.busy || w.progress);

    w.busy = true;
    w.progress = TransferProgress{"x", 1, 2};
    h.events.send(event::Error{"Cannot open /x: denied"});
    take_sftp_events(w);
    EXPECT_EQ(w.status, "Cannot open /x: denied");
    EXPECT_TRUE(w.status_is_error);
    EXPECT_FALSE(w.busy || w.progress);
    // An ordinary error keeps the panes; only Fatal ends browsing.
    EXPECT_TRUE(browsing(w));

    // Fatal in the middle of a transfer: the panes go, the reason stays.
    w.busy = true;
    w.progress = TransferProgress{"big.iso", 1, 2};
    h.events.send(event::Fatal{"Connection lost"});
    take_sftp_events(w);
    EXPECT_EQ(w.closed_reason, "Connection lost");
    EXPECT_EQ(w.status, "Connection lost");
    EXPECT_TRUE(w.status_is_error);
    EXPECT_FALSE(w.busy || w.progress || browsing(w));

    // The worker ending afterwards keeps the first reason.
    h.events.reset();
    take_sftp_events(w);
    EXPECT_EQ(w.closed_reason, "Connection lost");
}

// Events sent before the worker ends are still applied, and only then does the window show
// "Disconnected" and stop being busy.
TEST(SftpBrowserEvents, AnEndedWorkerShowsDisconnectedAfterItsLastEvents) {
    Harness h;
    auto& w = h.window;
    w.busy = true;
    h.events.send(event::Log{"bye"});
    h.events.reset();
    take_sftp_events(w);
    EXPECT_EQ(w.log, "bye");
    EXPECT_EQ(w.closed_reason, "Disconnected");
    EXPECT_EQ(w.status, "Disconnected");
    EXPECT_FALSE(w.busy);
}

TEST(SftpBrowserEvents, LogIsCutAtACharacterBoundary) {
    std::string log(7999, 'a');
    // 7999 + 1 = 8000 bytes stays whole: the cut happens only above 8000.
    append_log(log, "b");
    EXPECT_EQ(log.size(), 8000u);
    // 8001 bytes whose byte 6000 from the end is the second byte of "é": the cut moves past it.
    log.assign(2000, 'x');
    log += "\xC3\xA9";
    log.append(5998, 'y');
    ASSERT_EQ(log.size(), 8000u);
    // 8001 bytes, so the last 6000 would start at byte 2001, the second byte of "é" at 2000-2001.
    // The cut moves on to byte 2002, leaving 5999 bytes and valid UTF-8.
    append_log(log, "z");
    EXPECT_EQ(log.size(), 5999u);
    EXPECT_TRUE(base::is_valid_utf8(log));
    EXPECT_EQ(log.front(), 'y');
    EXPECT_EQ(log.back(), 'z');
    // Exactly at a boundary: the last 6000 stay.
    log.assign(8000, 'q');
    // All single-byte characters: 8001 bytes are cut to exactly the last 6000.
    append_log(log, "r");
    EXPECT_EQ(log.size(), 6000u);
}

TEST(SftpBrowserPrompt, RecognisesPromptsAndSecrets) {
    struct Case {
        const char* log;
        bool showing;
        bool secret;
    };
    // Only the last prompt counts: a passphrase prompt followed by a yes/no question is showing
    // but not secret. "PIN:" with a trailing line feed still counts. "Which one?" is a prompt, and
    // "Verification code: " is one that is not secret.
    const Case cases[] = {
        {"", false, false},
        {"Connecting to host\n", false, false},
        {"ann@host's Password: ", true, true},
        {"Enter passphrase for key '/k':", true, true},
        {"Enter passphrase for key '/k': \nThe authenticity of host can't be established.\n"
         "Are you sure you want to continue connecting (yes/no)?",
         true, false},
        {"Verification code: ", true, false},
        {"PIN:\n", true, true},
        {"Key passphrase:", true, true},
        {"Which one?", true, false},
        {"Authenticated.\n", false, false},
    };
    for (const Case& c : cases) {
        auto reading = read_prompt(c.log);
        EXPECT_EQ(reading.showing, c.showing) << c.log;
        EXPECT_EQ(reading.secret, c.secret) << c.log;
    }
}

TEST(SftpBrowserPrompt, FocusOncePerPromptAndAnswersLeaveNoTrace) {
    Harness h;
    auto& w = h.window;
    w.log = "Password:";
    const auto prompt = read_prompt(w.log);
    // The first call for a prompt takes focus; the second returns false for the same prompt.
    EXPECT_TRUE(take_answer_focus(w, prompt));
    // The user clicks elsewhere: the field does not pull the keyboard back for the same prompt.
    EXPECT_FALSE(take_answer_focus(w, prompt));
    w.answer_text = "s3cret";
    // The answer leaves as its bytes plus CR through the answer channel. The field is cleared and
    // the log gains only a line feed, never the typed text.
    send_answer(w);
    EXPECT_EQ(h.answers.try_recv(), (std::vector<std::uint8_t>{'s', '3', 'c', 'r', 'e', 't', '\r'}));
    EXPECT_EQ(w.answer_text, "");
    EXPECT_EQ(w.log, "Password:\n");
    EXPECT_EQ(w.log.find("s3cret"), std::string::npos);
    // A new prompt takes it once more; an empty answer is CR alone.
    w.log += "Password:";
    EXPECT_TRUE(take_answer_focus(w, read_prompt(w.log)));
    send_answer(w);
    EXPECT_EQ(h.answers.try_recv(), (std::vector<std::uint8_t>{'\r'}));
    // Nothing to answer: no focus.
    w.log += "Authenticated.\n";
    EXPECT_FALSE(take_answer_focus(w, read_prompt(w.log)));
}

TEST(SftpBrowserLayout, PlacementCascadesAndWidthIsClamped) {
    // Windows cascade from (60, 70) in 36-pixel steps and repeat every six ids, so id 6 is placed
    // like id 0.
    for (std::uint64_t id = 0; id < 6; ++id) {
        auto p = default_placement(id, 1200);
        EXPECT_EQ(p.x, 60 + 36 * float(id));
        EXPECT_EQ(p.y, 70 + 36 * float(id));
        auto again = default_placement(id + 6, 1200);
        EXPECT_EQ(again.x, p.x);
        EXPECT_EQ(again.y, p.y);
    }
    // Width for screen widths 800, 1200 and 2000: 640, 900 and 1040. Height at 2000 is 580.
    EXPECT_EQ(default_placement(0, 800).width, 640);
    EXPECT_EQ(default_placement(0, 1200).width, 900);
    EXPECT_EQ(default_placement(0, 2000).width, 1040);
    EXPECT_EQ(default_placement(0, 2000).height, 580);
}

TEST(SftpBrowserRemote, UpNameChecksAndQuestions) {
    // Trailing slashes are dropped before going up one level. The root, an empty folder and a
    // relative folder all give "/", and "/a//b//" gives "/a/".
    const std::pair<const char*, const char*> parents[] = {
        {"/home/user/", "/home"}, {"/home", "/"}, {"/", "/"}, {"", "/"}, {"relative", "/"}, {"/a//b//", "/a/"}};
    for (auto [folder, parent] : parents) EXPECT_EQ(remote_parent(folder), parent) << folder;

    Harness h;
    h.window.remote_folder = "/home/user/";
    // Sends a List for the parent folder and leaves the window busy, so the next two calls send
    // nothing.
    remote_up(h.window);
    auto sent = h.sent();
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::get<command::List>(*sent).path, "/home");
    // Busy: Up, Refresh and Go do nothing.
    remote_up(h.window);
    remote_refresh(h.window);
    EXPECT_FALSE(h.sent());

    struct Name {
        const char* text;
        std::optional<std::string> local;
        std::optional<std::string> remote;
    };
    // Names are trimmed. Empty, blank, ".", ".." and names with "/" are refused. A backslash is
    // refused locally but allowed on the server, and "..." is an ordinary name.
    const Name cases[] = {{"  new dir  ", "new dir", "new dir"}, {"", {}, {}},       {"   ", {}, {}},
                          {".", {}, {}},                         {"..", {}, {}},     {"a/b", {}, {}},
                          {"a\\b", {}, "a\\b"},                  {"...", "...", "..."}};
    for (const Name& c : cases) {
        EXPECT_EQ(valid_new_name(c.text, false), c.local) << c.text;
        EXPECT_EQ(valid_new_name(c.text, true), c.remote) << c.text;
    }

    auto& w = h.window;
    w.busy = false;
    w.remote_folder = "/";
    w.remote_entries = {row("etc", true), row("f1"), row("f2")};
    w.remote_entries.push_back(row("lnk", true));
    w.remote_entries.back().is_symlink = true;
    // Index 9 is past the rows and is ignored. The symlinked folder counts as a file, which is why
    // the question says 3 file(s).
    w.remote_selection = {1, 2, 3, 9};
    EXPECT_EQ(remote_delete_question(w), "Delete 3 file(s) from the server?");
    w.remote_selection = {0, 1};
    EXPECT_EQ(remote_delete_question(w),
              "Delete 2 item(s) from the server, including 1 folder(s) and everything in them?");
    // Opens the remote delete row for selection {0, 1}. Confirming sends one Delete with paths
    // joined onto "/" without a doubled slash, and closes the row.
    open_delete_row(w, true);
    confirm_delete(w);
    sent = h.sent();
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::get<command::Delete>(*sent).items, (std::vector<RemoteItem>{{"/etc", true}, {"/f1", false}}));
    EXPECT_FALSE(w.dialog);
}

TEST(SftpBrowserRemote, NameRowsSendTheRightCommands) {
    Harness h;
    auto& w = h.window;
    w.remote_folder = "/home/user";
    w.remote_entries = {row("old.txt")};
    w.remote_selection = {0};

    // The rename row starts filled with the selected row's name.
    open_rename_row(w, true);
    EXPECT_EQ(w.dialog, SftpDialog(dialog::Rename{0, true}));
    EXPECT_EQ(w.name_text, "old.txt");
    w.name_text = " new.txt ";
    w.busy = true;
    // Busy: the submit waits and the row stays.
    EXPECT_FALSE(submit_name_row(w));
    EXPECT_TRUE(w.dialog);
    w.busy = false;
    // The trimmed name is joined onto the remote folder, both for the old path and the new one.
    EXPECT_TRUE(submit_name_row(w));
    auto sent = h.sent();
    ASSERT_TRUE(sent);
    const auto& rename = std::get<command::RenameEntry>(*sent);
    EXPECT_EQ(rename.from, "/home/user/old.txt");
    EXPECT_EQ(rename.to, "/home/user/new.txt");

    w.busy = false;
    w.name_text = "kept";
    // A new-folder row starts with an empty name, whatever the field held before.
    open_new_folder_row(w, true);
    EXPECT_EQ(w.name_text, "");
    w.name_text = "..";
    EXPECT_FALSE(submit_name_row(w));
    w.name_text = "back\\slash";
    EXPECT_TRUE(submit_name_row(w));
    sent = h.sent();
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::get<command::MakeFolder>(*sent).path, "/home/user/back\\slash");

    // A rename whose row went away meanwhile sends nothing.
    w.busy = false;
    w.dialog = dialog::Rename{5, true};
    w.name_text = "x";
    // Row 5 does not exist: submit still reports the row handled, but sends no command.
    EXPECT_TRUE(submit_name_row(w));
    EXPECT_FALSE(h.sent());
}

TEST(SftpBrowserRemote, PermissionsRow) {
    Harness h;
    auto& w = h.window;
    w.remote_folder = "/srv";
    // Modes include the file-type bits: 0100755 is a regular file with 0755, and 0104755 adds
    // setuid.
    w.remote_entries = {row("tool", false, 0104755), row("run.sh", false, 0100755), row("plain"), row("b", false, 0100600)};

    w.remote_selection = {1};
    open_permissions_row(w);
    // The file-type bits are removed, leaving 0755.
    EXPECT_EQ(w.permission_mode, 0755u);
    EXPECT_EQ(permission_digits(w.permission_mode), "0755");
    ASSERT_TRUE(w.dialog);
    EXPECT_EQ(permissions_label(std::get<dialog::Permissions>(*w.dialog)), "Permissions:");

    w.remote_selection = {2};
    open_permissions_row(w);
    // A row with no mode opens at 0644.
    EXPECT_EQ(permission_digits(w.permission_mode), "0644");

    // One setuid file keeps its own bits…
    w.remote_selection = {0};
    open_permissions_row(w);
    EXPECT_EQ(permission_digits(w.permission_mode), "4755");
    // …but never hands them to the others selected with it.
    w.remote_selection = {0, 1, 3};
    open_permissions_row(w);
    // With several rows selected the special bits are dropped, so the opening mode is 0755.
    EXPECT_EQ(permission_digits(w.permission_mode), "0755");
    EXPECT_EQ(permissions_label(std::get<dialog::Permissions>(*w.dialog)), "Permissions for 3 items:");
    set_permission_bit(w, 0002, true);
    set_permission_bit(w, 0100, false);
    set_permission_bit(w, 04000, true);  // not a tick of the row: ignored
    // 0755 with 0002 added is 0757, and removing 0100 gives 0657. The 04000 call changes nothing.
    EXPECT_EQ(permission_digits(w.permission_mode), "0657");
    apply_permissions(w);
    auto sent = h.sent();
    ASSERT_TRUE(sent);
    const auto& set = std::get<command::SetPermissions>(*sent);
    EXPECT_EQ(set.mode, 0657u);
    // Paths come in selection order, each joined onto "/srv".
    EXPECT_EQ(set.paths, (std::vector<std::string>{"/srv/tool", "/srv/run.sh", "/srv/b"}));
    EXPECT_FALSE(w.dialog);
}

// The third argument extends a range and the fourth toggles one row. After 5 and then a range
// click on 2, rows 2 to 5 are selected with 5 last. A range click on 7 then gives {6, 7, 5}.
// Toggling 6 removes it, and toggling it again appends it. A range click on an empty selection
// selects only that row, and a plain click replaces everything.
TEST(SftpBrowserSelection, ClicksWithModifiers) {
    std::vector<std::size_t> s;
    click_row(s, 5, false, false);
    click_row(s, 2, true, false);
    EXPECT_EQ(s, (std::vector<std::size_t>{2, 3, 4, 5}));
    click_row(s, 7, true, false);
    EXPECT_EQ(s, (std::vector<std::size_t>{6, 7, 5}));
    click_row(s, 6, false, true);
    EXPECT_EQ(s, (std::vector<std::size_t>{7, 5}));
    click_row(s, 6, false, true);
    EXPECT_EQ(s, (std::vector<std::size_t>{7, 5, 6}));
    std::vector<std::size_t> empty;
    click_row(empty, 3, true, false);
    EXPECT_EQ(empty, (std::vector<std::size_t>{3}));
    click_row(s, 1, false, false);
    EXPECT_EQ(s, (std::vector<std::size_t>{1}));
}

TEST(SftpBrowserRemote, RowActivationAndDrops) {
    Harness h;
    auto& w = h.window;
    w.remote_folder = "/";
    w.local_folder = "/tmp/in";
    w.remote_entries = {row("etc", true), row("a.txt"), row("b.txt")};
    w.remote_selection = {1, 2};
    // A folder row lists that folder and leaves the window busy.
    activate_remote_row(w, 0);
    auto sent = h.sent();
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::get<command::List>(*sent).path, "/etc");
    // Busy: a double-click does nothing.
    activate_remote_row(w, 2);
    EXPECT_FALSE(h.sent());
    w.busy = false;
    // A file row downloads only that file, whatever else was selected, and the selection becomes
    // just that row.
    activate_remote_row(w, 2);
    sent = h.sent();
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::get<command::Download>(*sent).items, (std::vector<RemoteItem>{{"/b.txt", false}}));
    EXPECT_EQ(w.remote_selection, (std::vector<std::size_t>{2}));

    // Drops: nothing while busy or connecting, an Upload into the server folder when idle.
    const std::vector<fs::path> dropped = {"/tmp/x", "/tmp/y"};
    // Still busy from the download, so the drop is refused.
    EXPECT_FALSE(take_dropped_files(w, dropped));
    w.busy = false;
    w.connected = false;
    EXPECT_FALSE(take_dropped_files(w, dropped));
    w.connected = true;
    EXPECT_TRUE(take_dropped_files(w, dropped));
    sent = h.sent();
    ASSERT_TRUE(sent);
    // The dropped paths are uploaded as given into the current remote folder.
    EXPECT_EQ(std::get<command::Upload>(*sent).local_paths, dropped);
    EXPECT_EQ(std::get<command::Upload>(*sent).remote_folder, "/");
}

class SftpLocalActions : public ::testing::Test {
protected:
    // The local pane starts on the temporary folder with a fresh listing.
    void SetUp() override {
        h.window.local_folder = dir.path();
        refresh_local_pane(h.window);
    }
    // Finds a row by its own name bytes from local_name rather than its shown text, so names that
    // are not UTF-8 are found too.
    std::optional<std::size_t> index_of(const std::string& name) const {
        const auto& rows = h.window.local_entries;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (base::local_name(rows[i]) == name) return i;
        return std::nullopt;
    }
    // Re-lists first, so the chosen indexes match what is on disk now.
    void select(std::initializer_list<const char*> which) {
        refresh_local_pane(h.window);
        h.window.local_selection.clear();
        for (const char* name : which) h.window.local_selection.push_back(index_of(name).value());
    }
    testing::TempDir dir;
    Harness h;
};

TEST_F(SftpLocalActions, NewFolderAndRename) {
    auto& w = h.window;
    dir.write("a.txt", "a");
    dir.write("b.txt", "b");
    make_local_folder(w, "sub");
    EXPECT_EQ(w.status, "Made folder " + (dir / "sub").string());
    EXPECT_FALSE(w.status_is_error);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    make_local_folder(w, "sub");
    // A second make of the same folder reports the system's EEXIST text with the full path.
    EXPECT_EQ(w.status, "Cannot make " + (dir / "sub").string() + ": " + base::os_error_text(EEXIST));
    EXPECT_TRUE(w.status_is_error);

    // Onto another file: refused with its full path, nothing moved.
    select({"a.txt"});
    // Renaming onto an existing name is refused before anything moves.
    rename_local_entry(w, *index_of("a.txt"), "b.txt");
    EXPECT_EQ(w.status, (dir / "b.txt").string() + " already exists");
    EXPECT_TRUE(w.status_is_error);
    EXPECT_TRUE(fs::exists(dir / "a.txt"));
    // Onto a dangling link: the link is an entry too and stays.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    refresh_local_pane(w);
    // A dangling link counts as an existing entry even though its target is missing.
    rename_local_entry(w, *index_of("a.txt"), "dangling");
    EXPECT_EQ(w.status, (dir / "dangling").string() + " already exists");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_TRUE(fs::exists(dir / "a.txt"));

    // Through the name row, name trimmed; the selection follows the name it had.
    select({"b.txt"});
    open_rename_row(w, false);
    w.name_text = "  c.txt ";
    // Trims the name, renames b.txt to c.txt and reports "Renamed".
    EXPECT_TRUE(submit_name_row(w));
    EXPECT_EQ(w.status, "Renamed");
    EXPECT_FALSE(w.status_is_error);
    EXPECT_TRUE(fs::exists(dir / "c.txt"));
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
    // A local name with a backslash never passes.
    open_new_folder_row(w, false);
    w.name_text = "x\\y";
    // Refused locally, so submit returns false and the row stays open.
    EXPECT_FALSE(submit_name_row(w));
    EXPECT_TRUE(w.dialog);
}

TEST_F(SftpLocalActions, DeleteQuestionsAndDeleting) {
    auto& w = h.window;
    dir.write("one", "1");
    dir.write("two", "2");
    dir.write("tree/inner/deep.txt", "d");
    dir.write("target/keep.txt", "k");
    // A link inside the tree points out to target/. Deleting the tree must remove the link, not
    // what it points at.
    fs::create_symlink(dir / "target", dir / "tree/inner/link-out");
    fs::create_symlink(dir / "target", dir / "link");

    select({"one"});
    EXPECT_EQ(local_delete_question(w), "Permanently delete 1 file(s) from this computer?");
    select({"one", "two", "tree"});
    // Only the real folder "tree" counts as a folder in the question.
    EXPECT_EQ(local_delete_question(w),
              "Permanently delete 3 item(s) from this computer, including 1 folder(s) and everything in them?");
    open_delete_row(w, false);
    // Deletes all three, reports the count and clears the selection.
    confirm_delete(w);
    EXPECT_EQ(w.status, "Deleted 3 item(s)");
    EXPECT_FALSE(w.status_is_error);
    EXPECT_FALSE(fs::exists(dir / "one") || fs::exists(dir / "two") || fs::exists(dir / "tree"));
    // The link inside the tree went as a link: what it pointed at is untouched.
    EXPECT_TRUE(fs::exists(dir / "target/keep.txt"));
    EXPECT_TRUE(w.local_selection.empty());

    // A link to a folder is no folder in the question and goes as a link.
    select({"link"});
    EXPECT_EQ(local_delete_question(w), "Permanently delete 1 file(s) from this computer?");
    // A link to a folder is removed as a link; the folder behind it stays.
    delete_local_selection(w);
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::exists(dir / "target/keep.txt"));
}

TEST_F(SftpLocalActions, DeleteStopsAtTheFirstFailure) {
    auto& w = h.window;
    dir.write("first", "1");
    dir.write("second", "2");
    dir.write("third", "3");
    select({"first", "second", "third"});
    // Its row is still selected, so the delete reaches it after "first" and fails there.
    fs::remove(dir / "second");  // gone between the listing and the delete
    // Stops at the missing file with the ENOENT text: "first" is gone, "third" stays, and the
    // selection is cleared anyway.
    delete_local_selection(w);
    EXPECT_EQ(w.status, "Cannot delete " + (dir / "second").string() + ": " + base::os_error_text(ENOENT));
    EXPECT_TRUE(w.status_is_error);
    EXPECT_FALSE(fs::exists(dir / "first"));
    EXPECT_TRUE(fs::exists(dir / "third"));
    EXPECT_TRUE(w.local_selection.empty());
}

TEST_F(SftpLocalActions, RefreshKeepsTheSelectionByName) {
    auto& w = h.window;
    for (const char* name : {"a", "b", "c", "d"}) dir.write(name, name);
    select({"d", "b"});
    fs::remove(dir / "d");
    dir.write("0", "new first row");
    // Removing "d" and adding "0" shifts every index; the selection is rebuilt by name, so only
    // "b" remains selected.
    refresh_local_pane(w);
    EXPECT_EQ(collect_names_at_indices(w.local_entries, w.local_selection), (std::vector<std::string>{"b"}));
    // Stale indices give no name; a folder that cannot be read keeps rows and selection.
    EXPECT_TRUE(collect_names_at_indices(w.local_entries, {99}).empty());
    const auto before = w.local_entries;
    w.local_folder = dir / "missing";
    // The folder cannot be read, so the rows from the last good listing stay.
    refresh_local_pane(w);
    EXPECT_EQ(w.local_entries, before);
}

TEST_F(SftpLocalActions, NamesThatAreNotUtf8AreFoundByTheirOwnBytes) {
    auto& w = h.window;
    const std::string odd = "a\xFF";
    const std::string look_alike = "a\xEF\xBF\xBD";  // "a" and U+FFFD, as the odd name is shown
    dir.write(odd, "odd");
    dir.write(look_alike, "look-alike");
    refresh_local_pane(w);
    ASSERT_EQ(w.local_entries.size(), 2u);
    // Both names show as the same text, so only their bytes tell them apart.
    EXPECT_EQ(w.local_entries[0].name, w.local_entries[1].name);

    select({odd.c_str()});
    EXPECT_EQ(collect_selected_local_paths(w), (std::vector<fs::path>{dir / odd}));
    // Renames the file with the odd bytes and leaves its look-alike in place.
    rename_local_entry(w, w.local_selection[0], "renamed");
    EXPECT_EQ(w.status, "Renamed");
    EXPECT_TRUE(fs::exists(dir / "renamed"));
    EXPECT_TRUE(fs::exists(dir / look_alike));

    dir.write(odd, "odd again");
    select({odd.c_str()});
    // Deletes by the selected entry's own bytes, so the look-alike survives.
    delete_local_selection(w);
    EXPECT_EQ(w.status, "Deleted 1 item(s)");
    EXPECT_FALSE(fs::exists(dir / odd));
    EXPECT_TRUE(fs::exists(dir / look_alike));
}

TEST_F(SftpLocalActions, NavigationReportsAndRestoresThePathField) {
    auto& w = h.window;
    dir.write("sub/x", "x");
    refresh_local_pane(w);
    w.dialog = dialog::Rename{0, false};
    // Opening a folder row moves into it and closes any open name row.
    activate_local_row(w, *index_of("sub"));
    EXPECT_EQ(w.local_folder, dir / "sub");
    EXPECT_FALSE(w.dialog);
    local_up(w);
    EXPECT_EQ(w.local_folder, dir.path());
    w.local_path_text = "  " + (dir / "nope").string();
    // Leading spaces are trimmed before the folder is opened. On failure the status gives the
    // ENOENT text and the path field goes back to the current folder.
    local_go(w);
    EXPECT_EQ(w.status, "Cannot open " + (dir / "nope").string() + ": " + base::os_error_text(ENOENT));
    EXPECT_TRUE(w.status_is_error);
    EXPECT_EQ(w.local_path_text, dir.path().string());
    EXPECT_EQ(w.local_folder, dir.path());

    // A file row's double-click uploads it alone when idle.
    dir.write("f.txt", "f");
    select({"sub"});
    w.remote_folder = "/up";
    // Double-clicking a file uploads only that file to the remote folder, and the selection
    // becomes that one row.
    activate_local_row(w, *index_of("f.txt"));
    auto sent = h.sent();
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::get<command::Upload>(*sent).local_paths, (std::vector<fs::path>{dir / "f.txt"}));
    EXPECT_EQ(w.local_selection, (std::vector<std::size_t>{*index_of("f.txt")}));
}

}  // namespace
}  // namespace tarnwick::sftp
