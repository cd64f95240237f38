// The tabs' share of a frame and of a background pass, over tabs whose connections the test
// plays itself (a stand-in starter), and one tab on a real socat peer on loopback.
#include "app/application.hpp"
#include "app/chooser.hpp"
#include "app/tab_pass.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"
#include "tab/tab_fixture.hpp"
#include "tab/tab_transfers.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tab::testing::TabHarness;
using tarnwick::testing::RecordingToolkit;

// What a Zmodem receiver sends when it is ready (ZRINIT).
const std::string kReceiverReady = "**\x18" "B0100000023be50\r\n";

// Each open() adds a TabHarness and a tab in the same order, so harnesses[i] drives state.tabs[i]
// until a tab is closed. The harnesses sit behind unique_ptr so that growing the vector never
// moves one a live tab is connected through.
struct TabPass : ::testing::Test {
    AppState state;
    RecordingToolkit toolkit;
    std::vector<std::unique_ptr<TabHarness>> harnesses;

    // The reference is taken before `made` is moved into the state, which owns the tab from then
    // on, so it stays valid until that tab is closed.
    tab::Tab& open(const std::string& name = "test") {
        harnesses.push_back(std::make_unique<TabHarness>());
        TabHarness& h = *harnesses.back();
        auto profile = TabHarness::raw_profile();
        profile.name = name;
        // Without this the OSC 52 copy sequences in the clipboard test would not be honoured.
        profile.allow_osc52 = true;
        auto made = h.make(profile);
        tab::Tab& tab = *made;
        add_tab(state, std::move(made));
        h.connect(tab);
        return tab;
    }
    // Tab names in tab order, used to see which tabs a close left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const TabEntry& entry : state.tabs) out.push_back(entry.tab->profile.name);
        return out;
    }
};

// Three OSC 52 copies arrive in one read: the clipboard gets only the last one's text, the tab's
// own queue is emptied, one notice shows and a repaint is recorded.
TEST_F(TabPass, OnlyTheLastCopiedTextReachesTheClipboardWithOneNotice) {
    tab::Tab& tab = open();
    std::string three = "\x1b]52;c;b25l\x07\x1b]52;c;dHdv\x07\x1b]52;c;dGhyZWU=\x07";
    harnesses[0]->post(connection::Data{connection::Bytes(three.begin(), three.end()), {}});
    poll_all_tabs(state, toolkit);
    EXPECT_EQ(toolkit.copies, std::vector<std::string>{"three"});
    EXPECT_TRUE(tab.clipboard_texts.empty());
    EXPECT_EQ(visible_status(state), kRemoteCopyNotice);
    EXPECT_FALSE(toolkit.repaints.empty());

    // Served once: the next frame copies nothing.
    set_status(state, "other");
    poll_all_tabs(state, toolkit);
    EXPECT_EQ(toolkit.copies.size(), 1u);
    EXPECT_EQ(visible_status(state), "other");
}

// Notices are taken tab by tab, each replacing the status, so the later tab's notice is the one
// left showing. Every tab's queue is emptied, including the one whose notices were overwritten.
TEST_F(TabPass, TheLastTabsNoticeStaysInTheStatusBar) {
    tab::Tab& first = open();
    tab::Tab& second = open();
    first.notices = {"first a", "first b"};
    second.notices = {"second"};
    poll_all_tabs(state, toolkit);
    EXPECT_EQ(visible_status(state), "second");
    EXPECT_TRUE(first.notices.empty());
    EXPECT_TRUE(second.notices.empty());
}

// The second open() makes the first tab a background one, so its request for a chooser is held
// over frames and the flag stays set.
TEST_F(TabPass, ABackgroundTabWaitsForTheChooserUntilItIsActiveOrHasFiles) {
    tab::Tab& background = open();
    open();  // active
    background.upload_wanted = true;
    poll_all_tabs(state, toolkit);
    poll_chooser(state, toolkit);  // the chooser answers in a later frame
    EXPECT_TRUE(toolkit.chooser_calls.empty());
    EXPECT_TRUE(background.upload_wanted);

    // Shown in a window of its own it counts as seen.
    state.detached_windows.push_back({state.tabs[0].id});
    poll_all_tabs(state, toolkit);
    poll_chooser(state, toolkit);  // the chooser answers in a later frame
    ASSERT_EQ(toolkit.chooser_calls.size(), 1u);
    EXPECT_EQ(toolkit.chooser_calls[0].title, kZmodemChooserTitle);
    EXPECT_FALSE(background.upload_wanted);
}

// The surrounding spaces in the first case are trimmed before the folder is checked. A missing
// path, a plain file and an empty string all leave the chooser with no start folder.
TEST_F(TabPass, TheChooserStartsInAnExistingUploadFolderOnly) {
    tarnwick::testing::TempDir dir;
    tab::Tab& tab = open();
    const struct {
        std::string upload_dir;
        std::optional<std::string> start;
    } cases[] = {
        {"  " + dir.path().string() + " ", dir.path().string()},
        {(dir.path() / "missing").string(), std::nullopt},
        {dir.write("file", "x").string(), std::nullopt},
        {"", std::nullopt},
    };
    // Each case sets a fresh request and clears the recorded calls, so exactly one chooser call
    // belongs to it.
    for (const auto& c : cases) {
        tab.profile.upload_dir = c.upload_dir;
        tab.upload_wanted = true;
        toolkit.chooser_calls.clear();
        poll_all_tabs(state, toolkit);
        poll_chooser(state, toolkit);  // the chooser answers in a later frame
        ASSERT_EQ(toolkit.chooser_calls.size(), 1u) << c.upload_dir;
        EXPECT_EQ(toolkit.chooser_calls[0].start_dir, c.start) << c.upload_dir;
    }
}

// With the toolkit's default answer the chooser returns no files: the receiver's waiting start
// bytes are dropped, no Zmodem sender is made, and no status is shown.
TEST_F(TabPass, CancellingTheChooserEndsTheWaitingExchange) {
    tab::Tab& tab = open();
    tab.upload_wanted = true;
    tab.upload_start_bytes = kReceiverReady;
    poll_all_tabs(state, toolkit);
    poll_chooser(state, toolkit);  // the chooser answers in a later frame
    EXPECT_EQ(toolkit.chooser_calls.size(), 1u);
    EXPECT_FALSE(tab.upload_wanted);
    EXPECT_TRUE(tab.upload_start_bytes.empty());
    EXPECT_FALSE(tab.zmodem);
    EXPECT_EQ(visible_status(state), std::nullopt);

    // Without any chooser the exchange ends the same way, and the status bar says why.
    toolkit.chooser_missing = "no chooser here";
    tab.upload_wanted = true;
    tab.upload_start_bytes = kReceiverReady;
    poll_all_tabs(state, toolkit);
    poll_chooser(state, toolkit);  // the chooser answers in a later frame
    EXPECT_TRUE(tab.upload_start_bytes.empty());
    EXPECT_EQ(visible_status(state), "no chooser here");
}

// Tab 0 is active, yet in the first frame only the second tab is served. Its queued file starts
// its exchange without a chooser, while the first keeps waiting. The next frame gives the first
// tab the chooser.
TEST_F(TabPass, OfTwoReadyTabsTheLaterIsServedFirstWithItsQueuedFiles) {
    tarnwick::testing::TempDir dir;
    auto file = dir.write("up.txt", "hello");
    tab::Tab& first = open();
    tab::Tab& second = open();
    state.active_tab = 0;
    for (tab::Tab* ready : {&first, &second}) {
        ready->upload_wanted = true;
        ready->upload_start_bytes = kReceiverReady;
    }
    second.pending_upload_files = {file.string()};
    poll_all_tabs(state, toolkit);
    poll_chooser(state, toolkit);  // the chooser answers in a later frame
    EXPECT_TRUE(toolkit.chooser_calls.empty());
    EXPECT_TRUE(first.upload_wanted);
    EXPECT_FALSE(second.upload_wanted);
    EXPECT_TRUE(second.pending_upload_files.empty());
    EXPECT_TRUE(second.zmodem || second.transfer);

    // Set before the next frame, so the chooser returns this file and the first tab's exchange
    // starts with it.
    toolkit.chooser_answer = std::vector<std::string>{file.string()};
    poll_all_tabs(state, toolkit);
    poll_chooser(state, toolkit);  // the chooser answers in a later frame
    EXPECT_EQ(toolkit.chooser_calls.size(), 1u);
    EXPECT_FALSE(first.upload_wanted);
    EXPECT_TRUE(first.zmodem || first.transfer);
}

// Tabs b and d both go in one pass. The active d was the last tab, so the new last tab, c at index
// 1, becomes active.
TEST_F(TabPass, TwoTabsAskingToCloseInOneFrameBothGo) {
    for (const char* name : {"a", "b", "c", "d"}) open(name);
    state.tabs[1].tab->close_requested = true;
    state.tabs[3].tab->close_requested = true;
    state.active_tab = 3;
    poll_all_tabs(state, toolkit);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(state.active_tab, 1u);
}

// Each case is the tab count, the active index, the index closed and the active index expected
// afterwards.
TEST(CloseTab, KeepsTheActiveTabOnTheTabThatTookItsPlace) {
    const struct {
        std::size_t tabs, active, index, after;
    } cases[] = {
        {3, 1, 1, 1},  // the active one: its right neighbour takes over
        {3, 2, 2, 1},  // the last and active one: the new last tab
        {3, 2, 0, 1},  // one to the left: the same tab stays active
        {3, 0, 2, 0},  // one to the right: nothing moves
        {1, 0, 0, 0},  // the only one
        {2, 0, 5, 0},  // no such tab: nothing happens
    };
    for (const auto& c : cases) {
        AppState state;
        // Null tabs are enough, because only positions and the active index are checked.
        for (std::size_t i = 0; i < c.tabs; ++i) add_tab(state, nullptr);
        state.active_tab = c.active;
        close_tab(state, c.index);
        // An index past the end leaves the count as it was.
        EXPECT_EQ(state.tabs.size(), c.index < c.tabs ? c.tabs - 1 : c.tabs);
        EXPECT_EQ(state.active_tab, c.after) << c.tabs << " " << c.active << " " << c.index;
    }
    // add_tab returns the new tab's id. The second tab added to this state gets 2 even though the
    // first is gone, so ids are not reused after a close.
    AppState state;
    add_tab(state, nullptr);
    close_tab(state, 0);
    EXPECT_EQ(add_tab(state, nullptr), 2u);
}

// With nothing read, a background poll reports false and repaints nothing. Once data arrives for a
// tab shown in a detached window, one pass repaints the main window once and also that window's
// viewport.
TEST_F(TabPass, TheBackgroundPassRepaintsTheMainAndTheDetachedWindows) {
    open();
    EXPECT_FALSE(poll_tabs_in_background(state, toolkit));
    EXPECT_TRUE(toolkit.repaints.empty());
    state.detached_windows.push_back({state.tabs[0].id});
    harnesses[0]->post(connection::Data{connection::Bytes{'h', 'i'}, {}});
    background_pass(state, toolkit);
    EXPECT_EQ(toolkit.repaints.size(), 1u);
    EXPECT_EQ(toolkit.viewport_repaints, std::vector<std::string>{detached_viewport_id(state.tabs[0].id)});
}

// The tab connects to a real peer and the test draws no frame, so only the application's own
// background work can read the greeting and ask for the repaints.
TEST(PeerTabPass, DataFromASocatPeerRepaintsWithNoFrameDrawn) {
    if (tarnwick::testing::require_program("socat", "socat").empty()) GTEST_SKIP();
    tarnwick::testing::BackgroundProcess server;
    int port = tarnwick::testing::free_loopback_port();
    // `fork` lets socat answer each connection with its own echo, bound to loopback only.
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
    ASSERT_TRUE(server.start({"socat", listen, "SYSTEM:echo hello-from-peer"}));
    // The tab is created only after the port accepts, so its connect is not refused while socat is
    // still starting.
    ASSERT_TRUE(tarnwick::testing::wait_until([&] { return tarnwick::testing::port_accepts(port); }));

    auto profile = TabHarness::raw_profile();
    profile.port = static_cast<std::uint16_t>(port);
    auto made = tab::create_tab(profile, "", "", 80, 24);
    ASSERT_TRUE(made) << made.error();

    RecordingToolkit toolkit;
    Application app(StartOptions{}, toolkit);
    std::uint64_t id = 0;
    app.with_state([&](AppState& state) {
        id = add_tab(state, std::move(*made));
        state.detached_windows.push_back({id});
    });
    // Reads the tab's output under the state lock, from offset 0, looking for the peer's greeting.
    auto seen = [&] {
        bool found = false;
        app.with_state([&](AppState& state) {
            found = tab::read_output_stream(state.tabs[0].tab->output_stream, 0).text.find("hello-from-peer") !=
                    std::string::npos;
        });
        return found;
    };
    EXPECT_TRUE(tarnwick::testing::wait_until(seen));
    // The background thread records repaints concurrently, so the recorded lists are read only
    // under the toolkit's mutex.
    std::lock_guard lock(toolkit.mutex);
    EXPECT_FALSE(toolkit.repaints.empty());
    EXPECT_NE(std::find(toolkit.viewport_repaints.begin(), toolkit.viewport_repaints.end(), detached_viewport_id(id)),
              toolkit.viewport_repaints.end());
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

// Each busy reason is applied to a fresh tab, which is closed again afterwards. That way each
// check starts from only the first, idle tab.
TEST_F(TabPass, BusyTabsAreTheConnectingPastingAndReconnectingOnes) {
    tab::Tab& tab = open();
    EXPECT_FALSE(tab_is_busy(tab));  // connected and idle
    EXPECT_FALSE(any_tab_busy(state));
    const std::function<void(tab::Tab&)> busy_reasons[] = {
        [](tab::Tab& t) { t.connection_state = tab::ConnectionState::Connecting; },
        [](tab::Tab& t) { t.paste_queue.lines.push_back("ls"); },
        [](tab::Tab& t) { t.reconnect_deadline = t.now(); },
    };
    for (const auto& make_busy : busy_reasons) {
        tab::Tab& other = open();
        make_busy(other);
        EXPECT_TRUE(tab_is_busy(other));
        EXPECT_TRUE(any_tab_busy(state));
        close_tab(state, state.tabs.size() - 1);
    }
}

}  // namespace
}  // namespace tarnwick::app
