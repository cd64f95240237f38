// The update window's frame steps on stepped clocks: when the automatic check runs, what each
// result shows after a manual or an automatic check, closing, installing, skipping and the
// restart. The checks' threads are channels the test feeds.
#include "app/update_window.hpp"

#include "action_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/stub_path.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::ScopedEnv;
namespace us = update_status;

// Seconds in a day; last_update_check holds seconds since 1970, compared with unix_ms / 1000.
constexpr std::int64_t kDay = 86400;

// Replaces the clocks and the starters of checks and installs with ones the test controls; each
// started one leaves its sender here, so a test delivers a result with send() or ends the channel
// empty with reset().
struct UpdateWorld : testing::ActionWorld {
    SteadyTime mono = SteadyTime{} + 1000h;
    std::int64_t unix_ms = 1'800'000'000'000;
    std::vector<base::Sender<CheckResult>> checks;  // one per started check
    std::vector<std::pair<base::Sender<InstallResult>, config::Release>> installs;
    InstallKind kind = InstallKind::LinuxDeb;
    // The variable is removed for the world's life, since any value of it, even empty, stops
    // automatic checks.
    ScopedEnv env{"TARNWICK_NO_UPDATE_CHECK", std::nullopt};

    UpdateWorld() {
        state.services.monotonic_now = [this] { return mono; };
        state.services.unix_ms_now = [this] { return unix_ms; };
        state.services.start_update_check = [this] {
            auto [tx, rx] = base::channel<CheckResult>();
            checks.push_back(std::move(tx));
            return std::move(rx);
        };
        // The kind is ignored; the release is kept with the sender so a test can see what was
        // asked to install.
        state.services.start_update_install = [this](const config::Release& release, InstallKind) {
            auto [tx, rx] = base::channel<InstallResult>();
            installs.emplace_back(std::move(tx), release);
            return std::move(rx);
        };
        state.services.is_package_install = [this] { return kind; };
    }
    // The services read mono and unix_ms at call time, so tests move those between frames to let
    // time pass.
    void frame() { run_update_steps(state, toolkit); }
    // Starts the program's clock and lets `seconds` pass.
    void run_for(std::chrono::seconds seconds) {
        // The first frame starts the 3 s delay, so run_for(3s) ends exactly when the automatic
        // check becomes due.
        frame();
        mono += seconds;
        frame();
    }
    // 99 means no window; otherwise the variant's index, which the tests read as 1 NewVersion, 3
    // CheckFailed, 4 Installing and 6 InstallFailed.
    std::size_t status_index() const { return state.update_status ? state.update_status->index() : 99; }
    static config::Release release(std::string version) {
        config::Release r;
        r.version = std::move(version);
        r.page = "https://example.org/tarnwick/";
        return r;
    }
    UpdateWindowResult result() const { return start_update_window_result(state); }
    // The window offers `version` and "Update Now" is pressed.
    void press_update_now(const std::string& version) {
        state.update_status = us::NewVersion{release(version)};
        UpdateWindowResult r = result();
        r.install = release(version);
        apply_update_window_result(state, r);
    }
};

struct UpdateWindowFixture : ::testing::Test, UpdateWorld {};

// An automatic check starts only with notifications on, no screenshot target, 3 s since the first
// frame, a day since last_update_check, that time not in the future, a clock not before 1970 and
// no check running. With now at 1,800,000,000 s, a last check at 1,799,913,601 is 86,399 s old and
// waits; one at 1,799,913,600 is due. A started check stores now, saves once and opens no window.
TEST_F(UpdateWindowFixture, AutomaticCheckRunsOnlyWhenEverythingAllowsIt) {
    struct Case {
        const char* what;
        std::function<void(UpdateWorld&)> setup;
        std::chrono::seconds run;
        bool checks;
    };
    const Case cases[] = {
        {"due", [](auto&) {}, 3s, true},
        {"notifications off", [](auto& f) { f.state.settings.update_notifications = false; }, 3s, false},
        {"screenshot", [](auto& f) { f.state.screenshot_target = "/tmp/x.png"; }, 3s, false},
        {"under 3 s", [](auto&) {}, 2s, false},
        {"under a day", [](auto& f) { f.state.settings.last_update_check = f.unix_ms / 1000 - kDay + 1; }, 3s, false},
        {"a day", [](auto& f) { f.state.settings.last_update_check = f.unix_ms / 1000 - kDay; }, 3s, true},
        {"clock behind", [](auto& f) { f.state.settings.last_update_check = f.unix_ms / 1000 + 5 * kDay; }, 3s, false},
        {"clock before 1970", [](auto& f) { f.unix_ms = -5000; }, 3s, false},
        {"check running", [](auto& f) { f.state.update_check = f.state.services.start_update_check(); }, 3s, false},
    };
    for (const Case& c : cases) {
        UpdateWorld f;
        c.setup(f);
        const std::size_t started = f.checks.size();
        const std::uint64_t last = f.state.settings.last_update_check;
        f.run_for(c.run);
        EXPECT_EQ(f.checks.size() > started, c.checks) << c.what;
        EXPECT_FALSE(f.state.update_status) << c.what << ": an automatic check shows no window";
        if (c.checks) {
            EXPECT_EQ(f.state.settings.last_update_check, static_cast<std::uint64_t>(f.unix_ms / 1000)) << c.what;
            ASSERT_EQ(f.saves.size(), 1u) << c.what;
            EXPECT_EQ(f.saves[0].last_update_check, f.state.settings.last_update_check) << c.what;
            EXPECT_FALSE(f.state.manual_update_check);
        } else {
            EXPECT_EQ(f.state.settings.last_update_check, last) << c.what;
        }
    }
    // The variable stops it whatever its value, even empty.
    ScopedEnv off("TARNWICK_NO_UPDATE_CHECK", "");
    // With no setup a world is due at 3 s, as the first case shows, so at 5 s only the variable
    // holds the check back.
    run_for(5s);
    EXPECT_TRUE(checks.empty());
}

// The repaint request points at the next moment a check could start: 3 s ahead before the first,
// hourly after. A failed automatic check still counts as the last check, so an hour on both clocks
// starts none, and a further day of wall time alone starts the second.
TEST_F(UpdateWindowFixture, RepaintsComeAfterThreeSecondsThenHourly) {
    frame();
    EXPECT_EQ(toolkit.repaints.back(), 3s);
    mono += 3s;
    frame();
    EXPECT_EQ(toolkit.repaints.back(), 3600s);
    ASSERT_EQ(checks.size(), 1u);
    // The check fails; the next one waits a day like after a success.
    checks[0].send(std::unexpected(std::string("offline")));
    frame();
    EXPECT_FALSE(state.update_status);
    mono += 3600s;
    unix_ms += 3600'000;
    frame();
    EXPECT_EQ(checks.size(), 1u);
    unix_ms += kDay * 1000;
    frame();
    EXPECT_EQ(checks.size(), 2u);
}

// A manual check shows every result: a new version (1), up to date (2) or the failure text (3). An
// automatic one shows only a new version that is not the skipped one, compared as exact text, so a
// skip of "v2.0" does not hide "2.0".
TEST_F(UpdateWindowFixture, ResultsShowByWhoAskedAndTheSkippedVersion) {
    struct Case {
        CheckResult result;
        bool manual;
        std::string skipped;
        std::size_t shown;  // UpdateStatus index, 99: nothing
    };
    const Case cases[] = {
        {release("2.0"), true, "", 1},
        {release("2.0"), false, "", 1},
        {release("2.0"), false, "2.0", 99},
        {release("2.0"), true, "2.0", 1},  // asked for: offered again
        {release("2.0"), false, "v2.0", 1},  // skipped compares exactly
        {release("1.9.3"), true, "", 2},
        {release("1.9.3"), false, "", 99},
        {std::unexpected(std::string("curl: (6) Could not resolve host")), true, "", 3},
        {std::unexpected(std::string("curl: (6) Could not resolve host")), false, "", 99},
    };
    for (const Case& c : cases) {
        UpdateWorld f;
        f.state.settings.skipped_version = c.skipped;
        // A manual check starts at once, without the 3 s wait an automatic one needs.
        if (c.manual) check_for_updates(f.state);
        else f.run_for(3s);
        ASSERT_EQ(f.checks.size(), 1u);
        f.checks[0].send(c.result);
        f.frame();
        EXPECT_EQ(f.status_index(), c.shown) << (c.result ? c.result->version : c.result.error()) << " manual " << c.manual;
        EXPECT_FALSE(f.state.update_check);
        EXPECT_FALSE(f.state.manual_update_check);
        if (c.shown == 3) EXPECT_EQ(std::get<us::CheckFailed>(*f.state.update_status).error, c.result.error());
        if (c.shown == 1) EXPECT_EQ(std::get<us::NewVersion>(*f.state.update_status).release, *c.result);
    }
}

// Asking during an automatic check starts no second one but shows the Checking window and makes
// the running check manual, so its up-to-date result is shown.
TEST_F(UpdateWindowFixture, MenuCheckDuringAnAutomaticOneShowsItsResult) {
    run_for(3s);
    ASSERT_EQ(checks.size(), 1u);
    check_for_updates(state);
    EXPECT_EQ(checks.size(), 1u) << "a second check started";
    EXPECT_EQ(status_index(), 0u);
    checks[0].send(release("1.9.3"));
    frame();
    EXPECT_EQ(status_index(), 2u);
}

TEST_F(UpdateWindowFixture, ClosingWhileCheckingMakesTheResultAutomatic) {
    check_for_updates(state);
    UpdateWindowResult r = result();
    r.close = true;  // no button in Checking does this; only the title bar closes it
    apply_update_window_result(state, r);
    EXPECT_EQ(status_index(), 0u);
    r = result();
    // window_open false is the window being closed; from Checking it drops the window and the
    // manual flag, so the result that follows is handled as automatic and an up-to-date answer
    // shows nothing.
    r.window_open = false;
    apply_update_window_result(state, r);
    EXPECT_FALSE(state.update_status);
    EXPECT_FALSE(state.manual_update_check);
    ASSERT_TRUE(state.update_check) << "the check goes on";
    checks[0].send(release("1.9.3"));
    frame();
    EXPECT_FALSE(state.update_status);
}

// A dropped sender ends the channel without a value; the frame turns that into a failure with
// fixed text and clears the handle, so later checks or a closable window stay possible.
TEST_F(UpdateWindowFixture, ThreadEndingWithoutAResultIsAnError) {
    check_for_updates(state);
    checks[0].reset();
    frame();
    ASSERT_EQ(status_index(), 3u);
    EXPECT_EQ(std::get<us::CheckFailed>(*state.update_status).error, "The update thread ended without a result");
    EXPECT_FALSE(state.update_check) << "no later check could start";
    // The same for an install, which otherwise could never be closed.
    press_update_now("2.0");
    ASSERT_EQ(status_index(), 4u);
    installs[0].first.reset();
    frame();
    ASSERT_EQ(status_index(), 6u);
    EXPECT_EQ(std::get<us::InstallFailed>(*state.update_status).error, "The update thread ended without a result");
    EXPECT_FALSE(state.update_install);
}

// While installing, a manual check, a second install and closing are ignored; a check already
// running has its result discarded at the next frame and its handle cleared.
TEST_F(UpdateWindowFixture, InstallingHoldsTheWindowAgainstChecksSecondInstallsAndClosing) {
    run_for(3s);  // an automatic check runs meanwhile
    ASSERT_EQ(checks.size(), 1u);
    press_update_now("2.0");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(std::get<us::Installing>(*state.update_status).version, "2.0");
    // "Check for Updates…" and "Update Now" again change nothing; the window cannot close.
    check_for_updates(state);
    EXPECT_EQ(status_index(), 4u);
    UpdateWindowResult r = result();
    r.install = release("2.1");
    r.window_open = false;
    apply_update_window_result(state, r);
    EXPECT_EQ(installs.size(), 1u);
    EXPECT_EQ(std::get<us::Installing>(*state.update_status).version, "2.0");
    // The running check's news does not replace the install's window; no other check starts.
    checks[0].send(release("2.1"));
    frame();
    EXPECT_EQ(status_index(), 4u);
    EXPECT_FALSE(state.update_check);
    // A zero last check makes one due by time, so only the running install can keep a new check
    // from starting.
    state.settings.last_update_check = 0;
    run_for(5s);
    EXPECT_EQ(checks.size(), 1u);
    // An empty InstallResult is success; the Installed window takes the version from the release
    // that was installed.
    installs[0].first.send(InstallResult{});
    frame();
    EXPECT_EQ(std::get<us::Installed>(*state.update_status).version, "2.0");
    EXPECT_FALSE(state.update_install);
}

TEST_F(UpdateWindowFixture, InstallFailureShowsItsText) {
    press_update_now("2.0");
    installs[0].first.send(std::unexpected(std::string("Installing was cancelled (no administrator password given).")));
    frame();
    EXPECT_EQ(std::get<us::InstallFailed>(*state.update_status).error,
              "Installing was cancelled (no administrator password given).");
    UpdateWindowResult r = result();
    r.close = true;
    apply_update_window_result(state, r);
    EXPECT_FALSE(state.update_status);
}

TEST_F(UpdateWindowFixture, SkipAndNotifySaveTheSettings) {
    state.update_status = us::NewVersion{release("2.0")};
    UpdateWindowResult r = result();
    r.skip = "2.0";
    r.notify = false;
    apply_update_window_result(state, r);
    EXPECT_EQ(state.settings.skipped_version, "2.0");
    EXPECT_FALSE(state.settings.update_notifications);
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back().skipped_version, "2.0");
    EXPECT_FALSE(saves.back().update_notifications);
    EXPECT_FALSE(state.update_status);
}

// For a NoPackage install, Update Now starts no install and opens the release's page with a
// stubbed xdg-open; wait_until allows the call to land after apply returns.
TEST_F(UpdateWindowFixture, UpdateNowOutsideAPackageOpensTheReleasePage) {
    tarnwick::testing::StubPath stubs;
    stubs.stub("xdg-open", "exit 0");
    kind = InstallKind::NoPackage;
    state.update_status = us::NewVersion{release("2.0")};
    UpdateWindowResult r = result();
    r.install = release("2.0");
    apply_update_window_result(state, r);
    EXPECT_TRUE(installs.empty());
    EXPECT_FALSE(state.update_status);
    EXPECT_TRUE(tarnwick::testing::wait_until([&] { return stubs.calls() == "https://example.org/tarnwick/\n--\n"; }))
        << stubs.calls();
}

// Restart saves the settings, launches the executable path with every trailing " (deleted)" mark
// removed and requests quitting; both marks must go for the stub to be found. strip_deleted_suffix
// removes a mark only at the path's end.
TEST_F(UpdateWindowFixture, RestartStartsTheExecutableWithoutDeletedMarksThenQuits) {
    tarnwick::testing::StubPath stubs;
    const std::string program = stubs.stub("tarnwick-next", "exit 0").string();
    state.services.executable_path = [&] { return program + " (deleted) (deleted)"; };
    state.settings.window.width = 900;
    state.settings.window.height = 600;
    state.update_status = us::Installed{"2.0"};
    UpdateWindowResult r = result();
    r.restart = true;
    apply_update_window_result(state, r);
    EXPECT_TRUE(state.quit_requested);
    EXPECT_FALSE(state.update_status);
    EXPECT_FALSE(saves.empty()) << "the settings are saved first";
    ASSERT_TRUE(tarnwick::testing::wait_until([&] { return stubs.calls().ends_with("--\n"); })) << stubs.calls();
    EXPECT_TRUE(stubs.calls().starts_with("--window\n")) << stubs.calls();
    EXPECT_EQ(strip_deleted_suffix("/usr/bin/tarnwick (deleted)"), "/usr/bin/tarnwick");
    EXPECT_EQ(strip_deleted_suffix("/a (deleted)/b"), "/a (deleted)/b");
}

// When the executable is gone the restart fails: quitting is not requested, so open sessions stay,
// and the status line gives the reason.
TEST_F(UpdateWindowFixture, FailedRestartKeepsTheSessionsAndSaysWhy) {
    tarnwick::testing::TempDir dir;
    state.services.executable_path = [&] { return (dir / "gone").string() + " (deleted)"; };
    state.update_status = us::Installed{"2.0"};
    UpdateWindowResult r = result();
    r.restart = true;
    apply_update_window_result(state, r);
    EXPECT_FALSE(state.quit_requested);
    EXPECT_EQ(status_index(), 5u);
    EXPECT_TRUE(state.status.starts_with("Could not restart Tarnwick Terminal: ")) << state.status;
}

}  // namespace
}  // namespace tarnwick::app
