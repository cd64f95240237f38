// The BBS directory window in the real main window under the test display, opened from the
// toolbar and driven with the pointer and keys; and the demonstration screenshot of it.
#include "app/app_state.hpp"
#include "base/process.hpp"
#include "bbs/directory.hpp"
#include "records/bbs_json.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/scoped_env.hpp"
#include "ui/platform/png.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>

namespace tarnwick::ui {
namespace {

namespace fs = std::filesystem;
using testing::GuiDriver;
using Rgb = std::array<int, 3>;

// Fixed entry ids, used to build the "bbs-row-<id>" trace ids.
constexpr const char* kOwn = "00000000-0000-0000-0000-00000000000a";
constexpr const char* kRecent = "00000000-0000-0000-0000-00000000000b";
constexpr const char* kOdd = "00000000-0000-0000-0000-00000000000c";

// Pixels are RGBA, four bytes each, row after row. For example, x 3, y 2 and width 10 give byte
// (2*10+3)*4 = 92. Coordinates are truncated to whole pixels and alpha is dropped.
Rgb pixel(const RgbaImage& image, float x, float y) {
    const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + std::size_t(x)) * 4];
    return {p[0], p[1], p[2]};
}

// A directory with a list, an own board (a listener of the test's), a used board whose list now
// gives a newer address, and a listed board whose name is not a format.
std::string fixture_directory(std::uint16_t own_port, const std::string& list_url) {
    config::bbsdir::FileData data;
    data.schema = 1;
    // One list named "Guide". The recent entry's source names it, and a "Guide" group shows once
    // the lists are updated.
    data.lists = {{"Guide", list_url, {}, {}, {}}};
    config::bbsdir::Entry own;
    own.id = kOwn;
    own.name = "Mine";
    own.protocol = "Telnet";
    own.host = "127.0.0.1";
    own.port = own_port;
    own.source = "manual";
    // Starts as a copy of the own board. It then gets another host, a visit count and the newer
    // address the list gives now, which drives the "Use new address" button.
    config::bbsdir::Entry recent = own;
    recent.id = kRecent;
    recent.name = "Old Friend";
    recent.host = "old.example";
    recent.port = 23;
    recent.source = "Guide";
    recent.lastConnected = "2024-03-05T07:08:09.123Z";
    recent.connections = 2;
    recent.newer = config::bbsdir::Address{"Telnet", "new.example", 2323};
    // Copied from the recent entry without its last-connected time or newer address. Its name and
    // description hold "##" and "%" sequences, which the window must show as plain text.
    config::bbsdir::Entry odd = recent;
    odd.id = kOdd;
    odd.name = "a##b%n";
    odd.lastConnected.clear();
    odd.newer.reset();
    odd.description = "Ask for %s";
    data.entries = {own, recent, odd};
    return records::write_bbs_file_text(data);
}

// A loopback TCP socket bound to port 0, so the kernel picks a free port that getsockname reads
// back. port stays 0 if any step fails. The own board points at it, so opening that board has
// something to connect to.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd); }
};

class GuiBbsDirectory : public ::testing::Test {
protected:
    // The directory file is written before the window starts, in the folder that TARNWICK_CONFIG
    // names.
    void open(const std::string& list_url = "http://127.0.0.1:9/none.lst") {
        config.write("bbs-directory.json", fixture_directory(listener.port, list_url));
        auto started = GuiDriver::start();
        if (!started) FAIL() << started.error();
        gui = std::move(*started);
        gui->step(2);
        // The toolbar click opens the window. The next frames draw it.
        ASSERT_TRUE(gui->click("toolbar-bbsdir"));
        gui->step(2);
    }
    const TraceItem* find(std::string_view id) { return gui->find(id); }
    std::string text(std::string_view id) {
        const TraceItem* item = find(id);
        return item ? item->text : "<none>";
    }
    // A row's click is carried out once the frame is drawn: the next frame shows it.
    bool click_row(const char* id) {
        const bool found = gui->click("bbs-row-" + std::string(id));
        gui->step();
        return found;
    }
    bool disabled(std::string_view id) {
        const TraceItem* item = find(id);
        // A missing widget is reported and counts as not disabled.
        EXPECT_TRUE(item) << id;
        return item && item->state.disabled;
    }
    // Member order matters. The folder exists before the variable names it, and the window is
    // built last, so it is destroyed first: before the variable is restored and the folder
    // removed.
    testing::TempDir config;
    testing::ScopedEnv env{"TARNWICK_CONFIG", config.path().string()};
    Listener listener;
    std::unique_ptr<GuiDriver> gui;
};

TEST_F(GuiBbsDirectory, ToolbarOpensTheWindowAndButtonsFollowTheSelection) {
    open();
    const TraceItem* window = find("bbs-directory");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text, "BBS Directory");
    EXPECT_FLOAT_EQ(window->rect.w, 920);
    EXPECT_FLOAT_EQ(window->rect.h, 600);

    EXPECT_TRUE(disabled("bbs-connect"));
    EXPECT_TRUE(disabled("bbs-save"));
    EXPECT_FALSE(disabled("bbs-add"));
    EXPECT_TRUE(disabled("bbs-edit"));
    EXPECT_EQ(text("bbs-edit"), "Edit…");
    EXPECT_EQ(text("bbs-remove"), "Remove");
    EXPECT_FALSE(disabled("bbs-update"));
    EXPECT_FALSE(disabled("bbs-lists"));
    EXPECT_FALSE(disabled("bbs-close"));
    // The group label has two spaces, then the count in brackets.
    EXPECT_EQ(text("bbs-group-Recent"), "Recent  (2)");
    EXPECT_EQ(text("bbs-row-" + std::string(kOdd)), "a##b%n");

    // The built-in board can be copied but not removed, and it has no newer address to accept.
    ASSERT_TRUE(click_row(bbsdir::kBuiltinId.data()));
    EXPECT_FALSE(disabled("bbs-connect"));
    EXPECT_EQ(text("bbs-edit"), "Copy and edit…");
    EXPECT_EQ(text("bbs-remove"), "Remove from Recent");
    EXPECT_TRUE(disabled("bbs-remove"));
    EXPECT_FALSE(find("bbs-accept"));

    ASSERT_TRUE(click_row(kRecent));
    EXPECT_FALSE(disabled("bbs-remove"));
    ASSERT_TRUE(find("bbs-accept"));
    // The details text begins with a newline.
    EXPECT_EQ(text("bbs-details"), "\nThe list now gives new.example port 2323 (Telnet). Press Use new address to switch.");
    ASSERT_TRUE(gui->click("bbs-accept"));
    gui->step();
    EXPECT_FALSE(find("bbs-accept"));
    // Accepting the newer address removes both the button and its note.
    EXPECT_EQ(text("bbs-details"), "");

    // Remove asks for an own board; Cancel keeps it.
    ASSERT_TRUE(click_row(kOwn));
    EXPECT_EQ(text("bbs-edit"), "Edit…");
    ASSERT_TRUE(gui->click("bbs-remove"));
    // Three frames: one to open the question, two to settle its size and place.
    gui->step(3);  // the question opens in the next frame and settles its size and place
    EXPECT_EQ(text("bbs-remove-text"), "Remove Mine from your BBS systems?");
    ASSERT_TRUE(gui->click("bbs-remove-cancel"));
    gui->step();
    EXPECT_FALSE(find("bbs-remove-text"));
    // After Cancel the own board's row is still listed.
    EXPECT_TRUE(find("bbs-row-" + std::string(kOwn)));
}

TEST_F(GuiBbsDirectory, SearchClearAndTheFillsOfACapture) {
    open();
    // The clear button shows only while the search field holds text.
    EXPECT_FALSE(find("bbs-search-clear"));
    ASSERT_TRUE(gui->click("bbs-search"));
    gui->type_text("friend");
    gui->step(2);
    EXPECT_TRUE(find("bbs-search-clear"));
    // "friend" matches "Old Friend" regardless of case, and hides "Mine".
    EXPECT_TRUE(find("bbs-row-" + std::string(kRecent)));
    EXPECT_FALSE(find("bbs-row-" + std::string(kOwn)));
    ASSERT_TRUE(gui->click("bbs-search-clear"));
    gui->step();
    EXPECT_FALSE(find("bbs-search-clear"));
    ASSERT_TRUE(find("bbs-row-" + std::string(kOwn)));

    ASSERT_TRUE(click_row(kOwn));
    // The pointer is moved into the bottom-left corner so no row is hovered in the capture.
    gui->move_pointer(5, 700);
    gui->step(2);
    // Copies of the trace items, taken before the capture.
    const TraceItem header = *find("bbs-header");
    const TraceItem group = *find("bbs-group-Recent");
    const TraceItem selected = *find("bbs-row-" + std::string(kOwn));
    const TraceItem other = *find("bbs-row-" + std::string(kOdd));
    auto image = gui->capture();
    ASSERT_TRUE(image);
    // Each sample is 30 pixels in from the right edge and 3 pixels down, where row text is
    // unlikely to reach.
    EXPECT_EQ(pixel(*image, header.rect.x + header.rect.w - 30, header.rect.y + 3), (Rgb{232, 236, 241}));
    EXPECT_EQ(pixel(*image, group.rect.x + group.rect.w - 30, group.rect.y + 3), (Rgb{244, 246, 249}));
    EXPECT_EQ(pixel(*image, selected.rect.x + selected.rect.w - 30, selected.rect.y + 3), (Rgb{204, 224, 244}));
    // The other row must not have the hover fill, since the pointer is not over it.
    EXPECT_NE(pixel(*image, other.rect.x + other.rect.w - 30, other.rect.y + 3), (Rgb{236, 242, 249}));
}

TEST_F(GuiBbsDirectory, DoubleClickOpensTheTabAndClosesTheWindow) {
    open();
    ASSERT_TRUE(gui->double_click("bbs-row-" + std::string(kOwn)));
    gui->step(2);
    EXPECT_FALSE(find("bbs-directory"));
    gui->with_state([&](app::AppState& state) {
        ASSERT_EQ(state.tabs.size(), 1u);
        // The new tab dials the listener's port and reads the board as CP437.
        EXPECT_EQ(state.tabs[0].tab->profile.port, listener.port);
        EXPECT_EQ(state.tabs[0].tab->profile.encoding, "CP437");
        EXPECT_FALSE(state.bbs_directory.is_open);
    });
}

TEST_F(GuiBbsDirectory, UpdateReadsUpdatingWhileTheServerHoldsItsReply) {
    const std::string python = testing::require_program("python3", "python3");
    // Unlike the other tests, a missing python3 or curl fails this test.
    ASSERT_FALSE(python.empty());
    ASSERT_FALSE(testing::require_program("curl", "curl").empty());
    testing::TempDir served;
    testing::BackgroundProcess server;
    ASSERT_TRUE(server.start({python, std::string(TARNWICK_SOURCE_DIR) + "/tests/support/list_server.py",
                              (served / "port").string(), (served / "log").string()},
                             {}, served / "output"));
    // The server writes its port to a file once it listens. The wait is up to 30 seconds.
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(served / "port"); }, std::chrono::seconds(30)));
    open("http://127.0.0.1:" + testing::read_text(served / "port") + "/hold");
    ASSERT_TRUE(gui->click("bbs-update"));
    gui->step();
    EXPECT_EQ(text("bbs-update"), "Updating…");
    EXPECT_TRUE(disabled("bbs-update"));
    // Writing the release file next to the server's log lets the held reply go out.
    served.write("log.release", "");
    EXPECT_TRUE(testing::wait_until([&] {
        gui->step();
        return text("bbs-update") == "Update lists";
    }, std::chrono::seconds(30)));
    EXPECT_FALSE(disabled("bbs-update"));
    // With the list read, its "Guide" group is shown.
    EXPECT_TRUE(find("bbs-group-Guide"));
}

TEST(GuiBbsDirectoryScreenshot, ShowsTheWindowWithTheBuiltInBoardSelected) {
    if (!std::getenv("DISPLAY")) FAIL() << "needs a display: run under xvfb-run (package xvfb), as make test does";
    testing::TempDir config, out;
    config.write("bbs-directory.json", fixture_directory(2323, "http://127.0.0.1:9/none.lst"));
    const std::string path = (out / "shot.png").string();
    base::ProcessSpec spec;
    // The program itself takes the screenshot, with its own config folder and a 60-second limit.
    spec.argv = {TARNWICK_BINARY, "--screenshot", path, "--screenshot-bbsdir"};
    spec.env["TARNWICK_CONFIG"] = config.path().string();
    spec.time_limit = std::chrono::seconds(60);
    auto result = base::run_process(spec);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->exit_code, 0) << result->err;
    auto image = read_png_rgba(path);
    ASSERT_TRUE(image) << image.error();
    // The window is 920 × 600, centred in the 1120 × 760 main window.
    const float left = (1120 - 920) / 2.0f, top = (760 - 600) / 2.0f;
    bool header = false, selected = false, hover = false;
    // Scans the column x = 980 from y 110 to 279, through the header and the first rows.
    for (float y = top + 30; y < top + 200; ++y) {
        const Rgb p = pixel(*image, left + 880, y);
        header |= p == Rgb{232, 236, 241};
        selected |= p == Rgb{204, 224, 244};
        hover |= p == Rgb{236, 242, 249};
    }
    EXPECT_TRUE(header);
    EXPECT_TRUE(selected);
    // No pointer hovers in a screenshot, so no pixel may have the hover fill.
    EXPECT_FALSE(hover);
}

}  // namespace
}  // namespace tarnwick::ui
