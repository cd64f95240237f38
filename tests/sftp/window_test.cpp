/*
 * Opens the SFTP browser against a port with no listener and checks the window's local side
 * without a live server. It covers the starting fields, how the local folder falls back when the
 * configured one is missing, and how a local folder is listed and sorted. It also checks that
 * failed navigation leaves the pane untouched, how selections become local paths and remote items,
 * and how upload and download selections become commands on the window's channel. The SftpOpening
 * fixture points HOME at a temporary folder so that "~" resolves inside it.
 */
#include "base/process.hpp"
#include "sftp/window.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::sftp {
namespace {

namespace fs = std::filesystem;

// Nothing listens on port 1: the worker fails at once and ends when the window goes.
config::SessionProfile unreachable(const std::string& user, const std::string& download_dir) {
    auto profile = config::default_profile();
    profile.hostname = "127.0.0.1";
    profile.port = 1;
    profile.username = user;
    // The local pane opens at download_dir, so each test picks its starting folder here.
    profile.download_dir = download_dir;
    profile.ssh_ignore_config = true;
    return profile;
}

// Reduces entries to their names so that a whole listing order can be compared as one vector.
std::vector<std::string> names(const std::vector<base::FolderEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

class SftpOpening : public ::testing::Test {
protected:
    // The old HOME is kept as text (empty when unset) so that TearDown can put it back after SetUp
    // redirects it.
    void SetUp() override {
        const char* old = std::getenv("HOME");
        saved_home_ = old ? old : "";
        ::setenv("HOME", home.path().c_str(), 1);
    }
    void TearDown() override { ::setenv("HOME", saved_home_.c_str(), 1); }
    testing::TempDir home;

private:
    std::string saved_home_;
};

TEST_F(SftpOpening, StartingValues) {
    home.write("Downloads/got.txt", "x");
    // The spaces around the path are there to show that it is trimmed before "~" is expanded to
    // the temporary HOME.
    auto window = open_sftp_browser(unreachable("ann", " ~/Downloads "));
    EXPECT_EQ(window.label, "ann@127.0.0.1");
    EXPECT_EQ(window.status, "Connecting to 127.0.0.1\u2026");
    EXPECT_TRUE(window.busy);
    EXPECT_FALSE(window.connected);
    EXPECT_FALSE(window.status_is_error);
    EXPECT_FALSE(window.closed_reason);
    EXPECT_FALSE(window.dialog);
    // cancel_flag is shared through a pointer, so the test reads the shared flag, which starts
    // clear.
    EXPECT_FALSE(window.cancel_flag->load());
    EXPECT_EQ(window.local_folder, home / "Downloads");
    EXPECT_EQ(window.local_path_text, (home / "Downloads").string());
    EXPECT_EQ(names(window.local_entries), (std::vector<std::string>{"got.txt"}));
    EXPECT_TRUE(window.remote_folder.empty() && window.remote_entries.empty());
    // With an empty user name the label is the bare host, with no "@".
    EXPECT_EQ(open_sftp_browser(unreachable("", "~/Downloads")).label, "127.0.0.1");
}

TEST_F(SftpOpening, LocalPaneFallsBackToHomeThenToTheBarePath) {
    home.write("here.txt", "x");
    auto window = open_sftp_browser(unreachable("u", "~/missing"));
    // equivalent() is used instead of == because the fallback path may be spelled differently from
    // home.path() while naming the same folder.
    EXPECT_TRUE(fs::equivalent(window.local_folder, home.path())) << window.local_folder;
    EXPECT_EQ(names(window.local_entries), (std::vector<std::string>{"here.txt"}));

    ::setenv("HOME", (home / "gone").c_str(), 1);
    auto bare = open_sftp_browser(unreachable("u", "/nowhere/at/all"));
    EXPECT_EQ(bare.local_folder, fs::path("/nowhere/at/all"));
    EXPECT_EQ(bare.local_path_text, "/nowhere/at/all");
    EXPECT_TRUE(bare.local_entries.empty());
}

TEST(SftpLocalPane, ListingNavigationAndSelections) {
    testing::TempDir dir;
    // The names are chosen to test the sort: upper and lower case, a dot name, a folder and a
    // dangling link.
    for (const char* name : {"b.txt", "A.txt", "a.txt", ".hidden"}) dir.write(name, "x");
    fs::create_directory(dir / "Z");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    auto rows = list_local_folder(dir.path());
    ASSERT_TRUE(rows) << rows.error();
    auto order = names(*rows);
    ASSERT_EQ(order.size(), 6u);
    // Folders come first, then everything else by name with case ignored, so ".hidden" precedes
    // the letters and "A.txt"/"a.txt" may tie in either order.
    EXPECT_EQ(order[0], "Z");
    EXPECT_EQ(order[1], ".hidden");
    EXPECT_TRUE((order[2] == "A.txt" && order[3] == "a.txt") || (order[2] == "a.txt" && order[3] == "A.txt"));
    EXPECT_EQ(order[4], "b.txt");
    EXPECT_EQ(order[5], "dangling");
    // A link whose target is missing is still listed, flagged as a link and carrying a nonzero
    // mode.
    EXPECT_TRUE((*rows)[5].is_symlink);
    EXPECT_TRUE((*rows)[5].mode);

    SftpWindow window;
    // navigate_local_pane returns no value on success and the error text on failure.
    ASSERT_FALSE(navigate_local_pane(window, dir.path()));
    // Index 99 is past the six rows, so it is dropped; the others keep selection order, giving
    // b.txt (row 4) and then Z (row 0).
    window.local_selection = {4, 99, 0};
    const auto folder_before = window.local_folder;
    const auto selection_before = window.local_selection;
    EXPECT_EQ(navigate_local_pane(window, dir / "nope").value_or(""),
              "Cannot open " + (dir / "nope").string() + ": " + base::os_error_text(ENOENT));
    EXPECT_EQ(window.local_folder, folder_before);
    EXPECT_EQ(window.local_selection, selection_before);
    EXPECT_EQ(collect_selected_local_paths(window), (std::vector<fs::path>{dir / "b.txt", dir / "Z"}));

    // "link" is marked as both a folder and a link; the expected item {"/link", false} shows that
    // a link is not sent as a folder.
    window.remote_entries.resize(2);
    window.remote_entries[0].name = "etc";
    window.remote_entries[0].is_dir = true;
    window.remote_entries[1].name = "link";
    window.remote_entries[1].is_dir = true;
    window.remote_entries[1].is_symlink = true;
    window.remote_selection = {1, 7, 0};
    // At the root the name is joined without a doubled slash ("/etc"); under "/home/user" a slash
    // is inserted.
    window.remote_folder = "/";
    EXPECT_EQ(collect_selected_remote_paths(window), (std::vector<RemoteItem>{{"/link", false}, {"/etc", true}}));
    window.remote_folder = "/home/user";
    EXPECT_EQ(collect_selected_remote_paths(window)[1].path, "/home/user/etc");
}

TEST(SftpLocalPane, CommandsFromSelections) {
    SftpWindow window;
    auto [sender, commands] = base::channel<SftpCommand>();
    window.command_sender = sender;
    window.busy = false;
    window.local_folder = "/l";
    window.remote_folder = "/r";
    window.local_entries.resize(1);
    window.local_entries[0].name = "up.txt";
    window.remote_entries.resize(1);
    window.remote_entries[0].name = "down.txt";
    // Nothing selected (or only stale rows): nothing is sent and the window stays idle.
    window.local_selection = {5};
    upload_local_selection(window);
    download_remote_selection(window);
    EXPECT_FALSE(window.busy);
    EXPECT_FALSE(commands.try_recv());

    // Set beforehand to show that sending a command clears the error flag and sets busy.
    window.status_is_error = true;
    window.local_selection = {0};
    upload_local_selection(window);
    EXPECT_TRUE(window.busy);
    EXPECT_FALSE(window.status_is_error);
    auto up = commands.try_recv();
    ASSERT_TRUE(up);
    auto* upload = std::get_if<command::Upload>(&*up);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->local_paths, (std::vector<fs::path>{"/l/up.txt"}));
    EXPECT_EQ(upload->remote_folder, "/r");

    window.remote_selection = {0};
    download_remote_selection(window);
    auto down = commands.try_recv();
    ASSERT_TRUE(down);
    auto* download = std::get_if<command::Download>(&*down);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->items, (std::vector<RemoteItem>{{"/r/down.txt", false}}));
    EXPECT_EQ(download->local_folder, fs::path("/l"));

    // A worker that has ended: the command is dropped without a word.
    commands.close();
    send_sftp_command(window, command::List{"/"});
    EXPECT_TRUE(window.busy);
}

}  // namespace
}  // namespace tarnwick::sftp
