// The update window in the real main window under the test display, opened by Help ▸ Check for
// Updates… against a Python HTTPS server on loopback (the real curl fetches the manifest).
// xdg-open is a stand-in on a private PATH (no desktop here); the install thread is a channel
// the test answers, since installing needs an administrator.
#include "ui/update_window.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/scoped_env.hpp"
#include "support/stub_path.hpp"
#include "support/update_server.hpp"

#include <gtest/gtest.h>

namespace tarnwick::ui {
namespace {

using namespace std::chrono_literals;
using testing::GuiDriver;
using testing::ScopedEnv;

// Runs the real main window through GuiDriver against a loopback HTTPS manifest server and
// replaces three app services. Each test then decides whether the copy counts as a package
// install, sees every settings save, and answers installs itself.
class GuiUpdateWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready());
        // xdg-open on the private PATH exits 0 and only records its arguments, which tests read
        // back through stubs.calls().
        stubs.stub("xdg-open", "exit 0");
        testing::GuiDriverOptions options;
        options.settings.sessions.clear();
        auto started = GuiDriver::start(std::move(options));
        if (!started) FAIL() << started.error();
        gui = std::move(*started);
        gui->with_state([this](app::AppState& s) {
            s.services.save_settings = [this](const config::Settings& settings) -> std::expected<void, std::string> {
                saved.push_back(settings);
                return {};
            };
            // Returns kind at call time, so a test that sets kind before opening the window
            // changes what the offer says and what Update Now does.
            s.services.is_package_install = [this] { return kind; };
            // Instead of installing, this makes a channel, keeps the sender in installs with the
            // release's version and hands the receiver to the app. The window stays in its
            // installing state until a test sends a result on installs[i].first.
            s.services.start_update_install = [this](const config::Release& release, app::InstallKind) {
                auto [tx, rx] = base::channel<app::InstallResult>();
                installs.emplace_back(std::move(tx), release.version);
                return std::move(rx);
            };
        });
        gui->step(2);
    }

    void serve_manifest(const std::string& version) {
        // The notes carry leading spaces and a trailing newline and space; the first test expects
        // them trimmed to the two lines.
        server.serve("latest.json", R"({"version": ")" + version +
                                        R"(", "released": "2027-01-02", "page": "https://example.org/tarnwick/2.0",)"
                                        R"( "notes": "  Faster scrolling.\nFewer bugs.\n "})");
    }
    // Help ▸ Check for Updates…, then frames until the window shows `id`.
    const TraceItem* check_until(std::string_view id) {
        if (!gui->click("menu:Help") || !gui->click("menu:Help/Check for Updates…")) return nullptr;
        return wait_for(id);
    }
    const TraceItem* wait_for(std::string_view id) {
        const TraceItem* found = nullptr;
        // Steps one frame on each poll, every 20 ms for up to 60 s, so the server's answer has
        // frames in which to appear.
        testing::wait_until([&] {
            gui->step();
            found = gui->find(id);
            return found != nullptr;
        }, 60s, 20ms);
        if (!found) return nullptr;
        // A window sized by its content is placed again once its size is known: clicks go where
        // it settled.
        gui->step(2);
        // Looks the item up again because its rect from before the extra frames may be stale.
        return gui->find(id);
    }
    // A click, then the frame that shows what it did (a button acts at the end of its frame).
    bool press(const std::string& id) {
        if (!gui->click(id)) return false;
        gui->step(2);
        return true;
    }
    std::string text(std::string_view id) {
        const TraceItem* item = gui->find(id);
        // A placeholder instead of an empty string keeps a missing item distinct from one drawn
        // with no text when an EXPECT_EQ fails.
        return item ? item->text : "(not drawn)";
    }
    bool window_shown() {
        // The window counts as shown when the trace has a dialog item titled kUpdateWindowTitle; a
        // closed window draws none.
        for (const TraceItem& item : gui->trace())
            if (item.kind == "dialog" && item.text == kUpdateWindowTitle) return true;
        return false;
    }
    // The title bar's close box is traced under the title plus " close", and pressing that id
    // closes the window.
    bool has_close_box() { return gui->find(std::string(kUpdateWindowTitle) + " close") != nullptr; }

    testing::TempDir dir;
    // Declared after dir so the server is built on it, and before env, whose values read
    // server.ca() and server.url(); members are constructed in declaration order.
    testing::UpdateServer server{dir};
    testing::StubPath stubs;
    // Points curl at the server's certificate and the app at its manifest URL for the whole test;
    // a test may override the URL with a nested ScopedEnv.
    ScopedEnv env{{{"CURL_CA_BUNDLE", server.ca()}, {"TARNWICK_UPDATE_URL", server.url("/latest.json")}}};
    std::unique_ptr<GuiDriver> gui;
    std::vector<config::Settings> saved;
    app::InstallKind kind = app::InstallKind::NoPackage;
    std::vector<std::pair<base::Sender<app::InstallResult>, std::string>> installs;
};

// Version 2.0 is newer than the running 1.9.3, so the window offers it; with kind left at
// NoPackage, Update Now only opens the manifest's page.
TEST_F(GuiUpdateWindow, NewVersionOffersItAndUpdateNowOffPackageOpensTheReleasePage) {
    serve_manifest("2.0");
    ASSERT_TRUE(gui->click("menu:Help"));
    ASSERT_TRUE(gui->click("menu:Help/Check for Updates…"));
    EXPECT_TRUE(window_shown());
    ASSERT_TRUE(wait_for("update-available"));
    EXPECT_EQ(text("update-available"), "Tarnwick Terminal 2.0 is available");
    EXPECT_EQ(text("update-have"), "You have version 1.9.3. The new version was released on 2027-01-02.");
    EXPECT_EQ(text("update-notes"), "Faster scrolling.\nFewer bugs.");
    EXPECT_EQ(text("update-how"), "This copy was not installed from a package, so Update Now opens the download page.");
    EXPECT_EQ(text("update-notify"), "Tell me when a new version is available");
    EXPECT_EQ(text("update-skip"), "Skip This Version");
    EXPECT_EQ(text("update-not-now"), "Not Now");
    // The offer buttons sit right of Skip, ending at the window's edge.
    EXPECT_GT(gui->find("update-now")->rect.x, gui->find("update-skip")->rect.x + gui->find("update-skip")->rect.w);
    ASSERT_TRUE(press("update-now"));
    EXPECT_FALSE(window_shown());
    // Each recorded call is its argument line followed by a "--" line, so this checks for exactly
    // one xdg-open call with the manifest's page.
    EXPECT_TRUE(testing::wait_until([&] { return stubs.calls() == "https://example.org/tarnwick/2.0\n--\n"; }))
        << stubs.calls();
    EXPECT_TRUE(installs.empty());
}

TEST_F(GuiUpdateWindow, SkipThisVersionIsSavedAndNotNowCloses) {
    serve_manifest("2.0");
    ASSERT_TRUE(check_until("update-skip"));
    ASSERT_TRUE(press("update-skip"));
    EXPECT_FALSE(window_shown());
    ASSERT_FALSE(saved.empty());
    // Skipping writes the version through save_settings, and saved.back() is the latest write.
    EXPECT_EQ(saved.back().skipped_version, "2.0");
    // Asked for by the user, a skipped version is still offered.
    ASSERT_TRUE(check_until("update-not-now"));
    ASSERT_TRUE(press("update-not-now"));
    EXPECT_FALSE(window_shown());
}

TEST_F(GuiUpdateWindow, UpToDateAndFailedChecksSayWhyAndClose) {
    // A manifest naming the running version gives the up-to-date view, which has no Skip button.
    serve_manifest("1.9.3");
    ASSERT_TRUE(check_until("update-latest"));
    EXPECT_EQ(text("update-latest"), "You have the latest version (1.9.3).");
    EXPECT_FALSE(gui->find("update-skip"));
    // The box unticked is saved once the window's frame is over.
    ASSERT_TRUE(press("update-notify"));
    ASSERT_FALSE(saved.empty());
    // The box starts ticked, so one press writes update_notifications as false.
    EXPECT_FALSE(saved.back().update_notifications);
    ASSERT_TRUE(press("update-close"));
    EXPECT_FALSE(window_shown());

    // Overrides the URL only until the end of the test; the 404 makes curl fail, and its message
    // is shown verbatim.
    ScopedEnv missing("TARNWICK_UPDATE_URL", server.url("/missing.json"));
    ASSERT_TRUE(check_until("update-check-failed"));
    EXPECT_EQ(text("update-check-failed"), "Tarnwick Terminal could not check for a new version.");
    EXPECT_EQ(text("update-error"), "curl: (22) The requested URL returned error: 404");
    ASSERT_TRUE(press("update-open-page"));
    EXPECT_TRUE(window_shown()) << "Open Download Page keeps the window";
    // With no manifest read, the page opened is app::builtin_download_page().
    EXPECT_TRUE(testing::wait_until([&] { return stubs.calls() == app::builtin_download_page() + "\n--\n"; }))
        << stubs.calls();
    ASSERT_TRUE(press(std::string(kUpdateWindowTitle) + " close"));
    EXPECT_FALSE(window_shown());
}

TEST_F(GuiUpdateWindow, InstallingHasNoWayOutThenOffersTheRestart) {
    serve_manifest("2.0");
    // A package install makes Update Now start an install through the replaced service instead of
    // opening a page.
    kind = app::InstallKind::LinuxDeb;
    ASSERT_TRUE(check_until("update-how"));
    EXPECT_EQ(text("update-how"), "Update Now downloads the new package and installs it. You will be asked for your password.");
    ASSERT_TRUE(press("update-now"));
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(text("update-installing"), "Downloading and installing Tarnwick Terminal 2.0…");
    EXPECT_FALSE(gui->find("update-close"));
    EXPECT_FALSE(has_close_box());
    // Check for Updates… now leaves the install's window as it is.
    ASSERT_TRUE(gui->click("menu:Help"));
    ASSERT_TRUE(gui->click("menu:Help/Check for Updates…"));
    EXPECT_TRUE(gui->find("update-installing"));
    // A default InstallResult is success; sending it moves the window to the installed view on a
    // later frame.
    installs[0].first.send(app::InstallResult{});
    ASSERT_TRUE(wait_for("update-installed"));
    EXPECT_EQ(text("update-installed"), "Tarnwick Terminal 2.0 is installed. Restart Tarnwick Terminal to use it.");
    EXPECT_EQ(text("update-restart-note"), "Restarting closes all open sessions.");
    EXPECT_TRUE(gui->find("update-restart-now"));
    ASSERT_TRUE(press("update-later"));
    EXPECT_FALSE(window_shown());
}

TEST_F(GuiUpdateWindow, FailedInstallOffersTheDownloadPage) {
    serve_manifest("2.0");
    kind = app::InstallKind::LinuxDeb;
    ASSERT_TRUE(check_until("update-now"));
    ASSERT_TRUE(press("update-now"));
    ASSERT_EQ(installs.size(), 1u);
    // An unexpected value is a failed install, and its message appears unchanged under
    // update-error.
    installs[0].first.send(std::unexpected(std::string("The download is damaged (checksum does not match). Try again later.")));
    ASSERT_TRUE(wait_for("update-install-failed"));
    EXPECT_EQ(text("update-install-failed"), "The update was not installed.");
    EXPECT_EQ(text("update-error"), "The download is damaged (checksum does not match). Try again later.");
    EXPECT_EQ(text("update-yourself"), "You can download it yourself from the Tarnwick Terminal page.");
    EXPECT_TRUE(gui->find("update-open-page"));
    ASSERT_TRUE(press("update-close"));
    EXPECT_FALSE(window_shown());
}

}  // namespace
}  // namespace tarnwick::ui
