// SFTP browsers in the real main window (Xvfb) over a real sshd on loopback: opened by F7 over an
// SSH2 tab, both panes listing, the actions ending in the right state on disk and on the server
// (the server is this machine, so its files are the test's own), drops and closing.
#include "app/session_actions.hpp"
#include "app/shortcut_actions.hpp"
#include "sftp/browser.hpp"
#include "sftp/sftp_peer.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarnwick::ui {
namespace {

namespace fs = std::filesystem;
using testing::GuiDriver;

class GuiSftpBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        START_SFTP_PEER(peer);
        peer.profile.download_dir = local.path().string();
        auto started = GuiDriver::start();
        if (!started) FAIL() << started.error();
        gui = std::move(*started);
        std::expected<std::uint64_t, std::string> tab = std::unexpected(std::string("not run"));
        gui->with_state([&](app::AppState& s) { tab = app::connect_profile(s, peer.profile); });
        ASSERT_TRUE(tab) << tab.error();
        gui->step(2);
    }

    // The n-th browser's state (in opening order).
    sftp::SftpWindow* browser(std::size_t n = 0) {
        sftp::SftpWindow* found = nullptr;
        gui->with_state([&](app::AppState& s) {
            if (n < s.sftp_windows.size()) found = static_cast<sftp::SftpWindow*>(s.sftp_windows[n].state.get());
        });
        return found;
    }
    std::size_t browser_count() {
        std::size_t count = 0;
        gui->with_state([&](app::AppState& s) { count = s.sftp_windows.size(); });
        return count;
    }
    // Steps frames until the browser is idle (its command answered) or closed.
    bool settle(std::size_t n = 0) {
        return testing::wait_until(
            [&] {
                gui->step();
                auto* b = browser(n);
                return b && !b->busy;
            },
            std::chrono::seconds(30));
    }
    // Opens a browser with F7 and shows the remote test folder in it.
    void open_browser() {
        const std::size_t before = browser_count();
        gui->press_key(tab::KeyId::F7);
        ASSERT_EQ(browser_count(), before + 1);
        ASSERT_TRUE(settle(before));
        ASSERT_TRUE(sftp::browsing(*browser(before))) << browser(before)->log;
        gui->with_state([&](app::AppState& s) {
            auto* b = static_cast<sftp::SftpWindow*>(s.sftp_windows[before].state.get());
            b->remote_path_text = remote.path().string();
            // A later window's fields carry the same trace ids as the first one's.
            if (before > 0) sftp::remote_go(*b);
        });
        gui->step();
        if (before == 0) {
            // Enter in the path field, as the user would after typing.
            ASSERT_TRUE(gui->click("sftp-remote-path"));
            gui->press_key(tab::KeyId::Enter);
        }
        ASSERT_TRUE(settle(before));
        ASSERT_EQ(browser(before)->remote_folder, remote.path().string());
    }
    std::string text_of(std::string_view id) const {
        const TraceItem* item = gui->find(id);
        return item ? item->text : "(no " + std::string(id) + ")";
    }
    // A changed folder is listed again after the command's answer: waits for that listing.
    bool wait_for_row(std::string_view pane, const std::string& name, bool present = true) {
        return testing::wait_until(
            [&] {
                gui->step();
                bool seen = false;
                for (const TraceItem& item : gui->trace())
                    seen = seen || (item.kind == "selectable" && item.id.starts_with(pane) && item.text == name);
                return seen == present;
            },
            std::chrono::seconds(30));
    }
    bool click_row(std::string_view pane, const std::string& name) {
        // The panes are drawn before the dialog row whose action changed them.
        gui->step();
        for (const TraceItem& item : gui->trace())
            if (item.kind == "selectable" && item.id.starts_with(pane) && item.text == name) return gui->click(item.id);
        return false;
    }

    // Two clicks on the row: a double click, as the driver keeps the double-click time long.
    bool double_click_row(std::string_view pane, const std::string& name) {
        return click_row(pane, name) && click_row(pane, name);
    }

    sftp::SftpPeer peer;
    testing::TempDir local;
    testing::TempDir remote;
    std::unique_ptr<GuiDriver> gui;
};

TEST_F(GuiSftpBrowser, F7OpensABrowserShowingBothSides) {
    local.write("here.txt", "local");
    remote.write("there.txt", "remote");
    fs::create_directory(remote / "sub");
    open_browser();
    EXPECT_EQ(text_of("sftp-local-heading"), "This computer");
    EXPECT_EQ(text_of("sftp-remote-heading"), "Server: " + peer.profile.username + "@127.0.0.1");
    EXPECT_TRUE(gui->find("sftp-local-row-0"));
    EXPECT_EQ(text_of("sftp-local-row-0"), "here.txt");
    EXPECT_EQ(text_of("sftp-remote-row-0"), "sub");
    EXPECT_EQ(text_of("sftp-remote-row-1"), "there.txt");
    EXPECT_EQ(text_of("sftp-status"), "Connected");

    // Double-click on the remote folder lists it; Up comes back.
    ASSERT_TRUE(click_row("sftp-remote", "sub"));
    ASSERT_TRUE(click_row("sftp-remote", "sub"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(browser()->remote_folder, (remote / "sub").string());
    gui->step();
    EXPECT_TRUE(gui->find("sftp-remote-empty"));
    ASSERT_TRUE(gui->click("sftp-remote-up"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(browser()->remote_folder, remote.path().string());

    // Double-click on a remote file downloads it into the local folder.
    gui->step();
    ASSERT_TRUE(click_row("sftp-remote", "there.txt"));
    ASSERT_TRUE(click_row("sftp-remote", "there.txt"));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(browser()->status_is_error) << browser()->status;
    EXPECT_EQ(testing::run_program({"cat", (local / "there.txt").string()}).value_or(""), "remote");
}

TEST_F(GuiSftpBrowser, MenuEntriesOpenABrowserForTheRightClickedSessionOrTheActiveTab) {
    // The Session Manager's menu on a saved SSH2 session: a browser on that session. (First,
    // while no browser covers the manager's rows.)
    auto saved = peer.profile;
    saved.id = 7;
    saved.name = "loopback files";
    saved.protocol = config::Protocol::Ssh2;
    gui->with_state([&](app::AppState& s) { s.settings.sessions.push_back(saved); });
    gui->step(2);
    ASSERT_TRUE(gui->right_click("session:7"));
    gui->step();
    ASSERT_TRUE(gui->click("session-menu/SFTP Browser\u2026"));
    ASSERT_EQ(browser_count(), 1u);
    std::string name;
    gui->with_state([&](app::AppState& s) { name = s.sftp_windows[0].profile.name; });
    EXPECT_EQ(name, "loopback files");
    ASSERT_TRUE(settle(0));
    EXPECT_TRUE(sftp::browsing(*browser(0))) << browser(0)->log;

    // Transfer ▸ SFTP Browser… over the SSH2 tab: a browser on the tab's session.
    ASSERT_TRUE(gui->click("menu:Transfer"));
    ASSERT_TRUE(gui->click("menu:Transfer/SFTP Browser\u2026"));
    ASSERT_EQ(browser_count(), 2u);
    gui->with_state([&](app::AppState& s) {
        EXPECT_EQ(s.sftp_windows[1].profile.name, s.tabs.at(0).tab->profile.name);
        EXPECT_EQ(s.sftp_windows[1].profile.port, peer.profile.port);
    });
    ASSERT_TRUE(settle(1));
    ASSERT_TRUE(sftp::browsing(*browser(1))) << browser(1)->log;
    EXPECT_EQ(browser(1)->label, peer.profile.username + "@127.0.0.1");

    // Without an SSH2 tab the entry says where to go instead, and opens nothing.
    gui->with_state([](app::AppState& s) { app::close_tab(s, 0); });
    gui->step(2);
    ASSERT_TRUE(gui->click("menu:Transfer"));
    ASSERT_TRUE(gui->click("menu:Transfer/SFTP Browser\u2026"));
    EXPECT_EQ(browser_count(), 2u);
    EXPECT_EQ(text_of("status-message"),
              "Choose an SSH session first: right-click it in the Session Manager and choose SFTP Browser\u2026");
}

TEST_F(GuiSftpBrowser, HostQuestionThenAMaskedPasswordThatNeverReachesTheLog) {
    const std::string password = "Pw-for-browser-7";
    auto user = testing::ThrowawayUser::create(password);
    if (!user) FAIL() << "a throwaway user needs root, useradd and chpasswd (package passwd)";
    auto profile = peer.profile;
    profile.username = user->name();
    profile.identity_file.clear();
    profile.auth_order = "password";
    profile.known_hosts_file = (local / "known_hosts").string();  // empty: the host is unknown
    gui->with_state([&](app::AppState& s) { app::add_sftp_browser_window(s, profile); });
    auto wait_for_prompt = [&](bool secret) {
        return testing::wait_until(
            [&] {
                gui->step();
                const auto reading = sftp::read_prompt(browser()->log);
                return reading.showing && reading.secret == secret;
            },
            std::chrono::seconds(30));
    };
    ASSERT_TRUE(wait_for_prompt(false)) << browser()->log;
    EXPECT_NE(browser()->log.find("(yes/no)?"), std::string::npos);
    gui->step();
    ASSERT_TRUE(gui->find("sftp-answer"));
    EXPECT_FALSE(gui->find("sftp-answer")->state.checked);  // in clear
    // The field took the keyboard for the new prompt: typing goes there.
    gui->type_text("yes");
    gui->step();
    EXPECT_EQ(browser()->answer_text, "yes");
    gui->press_key(tab::KeyId::Enter);
    ASSERT_TRUE(wait_for_prompt(true)) << browser()->log;
    gui->step();
    EXPECT_TRUE(gui->find("sftp-answer")->state.checked);  // masked

    // A click into the terminal keeps the keys there; the field does not take them back.
    const float x = 1060, y = 300;
    gui->push(tab::PointerMoved{x, y});
    gui->step();
    gui->push(tab::PointerButton{x, y, 0, true});
    gui->push(tab::PointerButton{x, y, 0, false});
    gui->step(3);
    gui->type_text("zz");
    gui->step(2);
    EXPECT_EQ(browser()->answer_text, "");

    ASSERT_TRUE(gui->click("sftp-answer"));
    gui->type_text(password);
    gui->press_key(tab::KeyId::Enter);
    EXPECT_EQ(browser()->answer_text, "");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(sftp::browsing(*browser())) << browser()->log;
    EXPECT_EQ(browser()->log.find(password), std::string::npos);
}

TEST_F(GuiSftpBrowser, ActionsOnBothSides) {
    local.write("a.txt", "a");
    remote.write("r.txt", "r");
    open_browser();

    // Remote New Folder, through the name row.
    ASSERT_TRUE(gui->click("sftp-remote-new-folder"));
    EXPECT_EQ(text_of("sftp-name-label"), "New folder name (on the server):");
    ASSERT_TRUE(gui->click("sftp-name"));
    gui->type_text("made");
    gui->step();
    ASSERT_TRUE(gui->click("sftp-name-ok"));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::is_directory(remote / "made"));
    ASSERT_TRUE(wait_for_row("sftp-remote", "made"));

    // Remote Rename.
    gui->step();
    ASSERT_TRUE(click_row("sftp-remote", "r.txt"));
    ASSERT_TRUE(gui->click("sftp-remote-rename"));
    EXPECT_EQ(text_of("sftp-name"), "r.txt");
    gui->with_state([](app::AppState&) {});
    browser()->name_text = "renamed.txt";
    gui->step();
    ASSERT_TRUE(gui->click("sftp-name-ok"));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::exists(remote / "renamed.txt"));
    ASSERT_TRUE(wait_for_row("sftp-remote", "renamed.txt"));

    // Remote Permissions: untick the group's read.
    fs::permissions(remote / "renamed.txt", fs::perms(0644));
    ASSERT_TRUE(gui->click("sftp-remote-refresh"));
    ASSERT_TRUE(settle());
    gui->step();
    EXPECT_EQ(browser()->status, "Renamed");
    ASSERT_TRUE(click_row("sftp-remote", "renamed.txt"));
    ASSERT_TRUE(gui->click("sftp-permissions"));
    EXPECT_EQ(text_of("sftp-perm-digits"), "0644");
    EXPECT_EQ(text_of("sftp-permissions-label"), "Permissions:");
    ASSERT_TRUE(gui->click("sftp-perm-Group-read"));
    EXPECT_EQ(text_of("sftp-perm-digits"), "0604");
    ASSERT_TRUE(gui->click("sftp-perm-apply"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(static_cast<unsigned>(fs::status(remote / "renamed.txt").permissions()) & 0777, 0604u);
    EXPECT_EQ(browser()->status, "Permissions set to 0604 on 1 item(s)");
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        return browser()->remote_selection.empty();  // the listing that follows came
    }));

    // Remote Delete of a folder.
    gui->step();
    ASSERT_TRUE(click_row("sftp-remote", "made"));
    ASSERT_EQ(browser()->remote_selection.size(), 1u);
    ASSERT_TRUE(gui->click("sftp-remote-delete"));
    ASSERT_TRUE(browser()->dialog.has_value()) << browser()->status;
    EXPECT_EQ(text_of("sftp-delete-question"),
              "Delete 1 item(s) from the server, including 1 folder(s) and everything in them?");
    ASSERT_TRUE(gui->click("sftp-delete-confirm"));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(fs::exists(remote / "made"));
    EXPECT_TRUE(wait_for_row("sftp-remote", "made", false));

    // Local New Folder, Rename and Delete run at once.
    ASSERT_TRUE(gui->click("sftp-local-new-folder"));
    EXPECT_EQ(text_of("sftp-name-label"), "New folder name (on this computer):");
    ASSERT_TRUE(gui->click("sftp-name"));
    gui->type_text("box");
    gui->press_key(tab::KeyId::Enter);
    EXPECT_TRUE(fs::is_directory(local / "box"));
    EXPECT_EQ(text_of("sftp-status"), "Made folder " + (local / "box").string());
    ASSERT_TRUE(click_row("sftp-local", "a.txt"));
    ASSERT_TRUE(gui->click("sftp-local-rename"));
    browser()->name_text = "b.txt";
    gui->step();
    ASSERT_TRUE(gui->click("sftp-name-ok"));
    EXPECT_TRUE(fs::exists(local / "b.txt"));
    ASSERT_TRUE(click_row("sftp-local", "b.txt"));
    ASSERT_TRUE(gui->click("sftp-local-delete"));
    EXPECT_EQ(text_of("sftp-delete-question"), "Permanently delete 1 file(s) from this computer?");
    ASSERT_TRUE(gui->click("sftp-delete-confirm"));
    EXPECT_FALSE(fs::exists(local / "b.txt"));
    EXPECT_EQ(text_of("sftp-status"), "Deleted 1 item(s)");
}

TEST_F(GuiSftpBrowser, DropsGoToTheBrowserUnderThePointerOnly) {
    const auto file = local.write("dropped.txt", "dropped");
    open_browser();
    open_browser();
    gui->step(2);
    const TraceItem* first = gui->find("sftp-browser-" + std::to_string(1));
    const TraceItem* second = gui->find("sftp-browser-" + std::to_string(2));
    ASSERT_TRUE(first && second);
    // Over the second window's lower right, which the first does not cover.
    const float x = second->rect.x + second->rect.w - 20, y = second->rect.y + second->rect.h - 20;
    // Busy: nothing.
    browser(1)->busy = true;
    gui->drop({file.string()}, x, y);
    browser(1)->busy = false;
    ASSERT_TRUE(settle(1));
    EXPECT_FALSE(fs::exists(remote / "dropped.txt"));
    // Over the terminal, outside both windows: nothing either.
    gui->drop({file.string()}, 5, 5 + gui->trace().front().rect.h);
    gui->step();
    EXPECT_FALSE(browser(0)->busy || browser(1)->busy);
    gui->drop({file.string()}, x, y);
    EXPECT_TRUE(browser(1)->busy);
    EXPECT_FALSE(browser(0)->busy);
    ASSERT_TRUE(settle(1));
    EXPECT_TRUE(fs::exists(remote / "dropped.txt")) << browser(1)->status;

    // Closing a window takes it out of the list.
    gui->with_state([](app::AppState& s) { s.sftp_windows[0].open = false; });
    gui->step();
    EXPECT_EQ(browser_count(), 1u);
}

// The pids of the processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

// The listening sshd of the fixture, found by its own configuration file.
pid_t listener_pid(const fs::path& config) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // sshd rewrites its title ("sshd: /usr/sbin/sshd -D -E … [listener] …"); the path stays.
        if (cmdline.find(config.string()) != std::string::npos && cmdline.find("sshd") != std::string::npos)
            return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
    return -1;
}

// Every process below `parent`, children first found first.
std::vector<pid_t> descendants_of(pid_t parent) {
    std::vector<pid_t> out = children_of(parent);
    for (std::size_t i = 0; i < out.size(); ++i)
        for (pid_t grandchild : children_of(out[i])) out.push_back(grandchild);
    return out;
}

// Holds the server's session processes stopped (SIGSTOP) until `resume` or the end of the
// scope, so a transfer stays half done for as long as the test looks at it.
class PausedServer {
public:
    explicit PausedServer(pid_t listener) : pids_(descendants_of(listener)) {
        for (pid_t pid : pids_) ::kill(pid, SIGSTOP);
    }
    ~PausedServer() { resume(); }
    void resume() {
        for (pid_t pid : pids_) ::kill(pid, SIGCONT);
        pids_.clear();
    }
    bool empty() const { return pids_.empty(); }

private:
    std::vector<pid_t> pids_;
};

// The file's first byte offset at which it differs from `other`, or none when both are equal.
std::optional<std::uint64_t> first_difference(const fs::path& one, const fs::path& other) {
    std::ifstream a(one, std::ios::binary), b(other, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    for (std::uint64_t at = 0;; at += x.size()) {
        a.read(x.data(), std::streamsize(x.size()));
        b.read(y.data(), std::streamsize(y.size()));
        if (a.gcount() != b.gcount()) return at + std::uint64_t(std::min(a.gcount(), b.gcount()));
        for (std::streamsize i = 0; i < a.gcount(); ++i)
            if (x[std::size_t(i)] != y[std::size_t(i)]) return at + std::uint64_t(i);
        if (a.gcount() == 0) return std::nullopt;
    }
}

TEST_F(GuiSftpBrowser, ABigDownloadStillsTheRemoteRowThenCancelsAndResumes) {
    // 256 MiB whose 4 KiB blocks each carry their number, so a resume at a wrong offset shows.
    constexpr std::uint64_t kSize = 256ull << 20;
    {
        std::ofstream out(remote / "big.bin", std::ios::binary);
        std::vector<char> block(1 << 20, 'b');
        for (std::uint64_t at = 0; at < kSize; at += block.size()) {
            for (std::size_t k = 0; k < block.size(); k += 4096) {
                const std::uint64_t number = (at + k) / 4096;
                std::memcpy(block.data() + k, &number, sizeof number);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    fs::create_directory(remote / "sub");
    open_browser();
    const pid_t listener = listener_pid(peer.server.dir() / "sshd_config");
    ASSERT_GT(listener, 0);
    gui->step();
    ASSERT_TRUE(double_click_row("sftp-remote", "big.bin"));
    ASSERT_TRUE(testing::wait_until([&] {
        gui->step();
        return browser()->progress && browser()->progress->done > 0;
    })) << browser()->status;
    std::optional<PausedServer> paused(std::in_place, listener);
    ASSERT_FALSE(paused->empty());
    ASSERT_TRUE(browser()->busy) << "the download ended before the server was held: " << browser()->status;
    gui->step();
    const std::string progress = text_of("sftp-progress");
    EXPECT_TRUE(progress.starts_with("big.bin: ") && progress.ends_with(" of 256.0 MB")) << progress;

    // While busy the remote row, the remote actions and the remote rows do nothing.
    for (const char* id : {"sftp-remote-up", "sftp-remote-refresh", "sftp-remote-new-folder"}) {
        const TraceItem* item = gui->find(id);
        ASSERT_TRUE(item) << id;
        EXPECT_TRUE(item->state.disabled) << id;
    }
    ASSERT_TRUE(gui->click("sftp-remote-up"));
    ASSERT_TRUE(gui->click("sftp-remote-refresh"));
    browser()->remote_path_text = "/";
    gui->step();
    ASSERT_TRUE(gui->click("sftp-remote-path"));
    gui->press_key(tab::KeyId::Enter);
    ASSERT_TRUE(gui->click("sftp-remote-go"));
    ASSERT_TRUE(double_click_row("sftp-remote", "sub"));
    EXPECT_TRUE(browser()->busy);

    // Cancel while the server is held: the next piece read sees the flag.
    ASSERT_TRUE(gui->click("sftp-cancel"));
    paused->resume();
    ASSERT_TRUE(settle());
    EXPECT_EQ(browser()->status, "Cancelled. Start the same transfer again to resume it.");
    EXPECT_TRUE(browser()->status_is_error);
    EXPECT_FALSE(fs::exists(local / "big.bin"));
    ASSERT_TRUE(fs::exists(local / "big.bin.part"));
    const std::uint64_t part = fs::file_size(local / "big.bin.part");
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, kSize);

    // The same download again continues the partial file.
    gui->step();
    ASSERT_TRUE(double_click_row("sftp-remote", "big.bin"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(browser()->status, "Downloaded 1 file(s) to " + local.path().string() + " (1 resumed)");
    EXPECT_FALSE(fs::exists(local / "big.bin.part"));
    ASSERT_TRUE(fs::exists(local / "big.bin"));
    EXPECT_EQ(first_difference(local / "big.bin", remote / "big.bin"), std::nullopt);
    // The worker takes commands in order: a listing asked for while busy would have come by now.
    EXPECT_EQ(browser()->remote_folder, remote.path().string());
}

TEST_F(GuiSftpBrowser, KillingTheServerMidTransferHidesThePanes) {
    remote.write("big.bin", std::string(64 << 20, 'x'));
    open_browser();
    const pid_t listener = listener_pid(peer.server.dir() / "sshd_config");
    ASSERT_GT(listener, 0);
    gui->step();
    ASSERT_TRUE(double_click_row("sftp-remote", "big.bin"));
    ASSERT_TRUE(browser()->busy);
    // Every session's sshd (the tab's and the browser's), by pid, while the download runs.
    for (pid_t child : children_of(listener)) ::kill(child, SIGKILL);
    ASSERT_TRUE(testing::wait_until(
        [&] {
            gui->step();
            return browser()->closed_reason.has_value();
        },
        std::chrono::seconds(30)));
    gui->step();
    EXPECT_FALSE(gui->find("sftp-local-heading"));
    ASSERT_TRUE(gui->find("sftp-closed"));
    EXPECT_EQ(text_of("sftp-closed"), *browser()->closed_reason);
    EXPECT_FALSE(gui->find("sftp-progress"));
    EXPECT_FALSE(browser()->busy || browser()->progress);
}

}  // namespace
}  // namespace tarnwick::ui
