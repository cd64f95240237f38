/*
 * Tests for the application layer, in three groups. The first covers the plain AppState helpers
 * for tab ids and status expiry. The second covers form defaults taken from environment variables.
 * The third covers the Application object, which owns a background thread and the shared state.
 * Application tests build one from StartOptions and a RecordingToolkit, read or change state
 * through with_state, and watch passes, saving and shutdown through the hooks StartOptions offers.
 * Several tests change process environment variables and put them back, and several compare thread
 * counts taken before and during an Application's life.
 */
#include "app/application.hpp"
#include "base/hooks.hpp"
#include "base/thread.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using testing::RecordingToolkit;
using testing::wait_until;

// Counts the process's threads as the entries of /proc/self/task, one per thread, so it works only
// on Linux; tests compare it before and after an Application lives.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(AppState, TabIdsGrowAndAreNeverReused) {
    AppState state;
    EXPECT_EQ(add_tab(state, nullptr), 1u);
    // Clearing the tabs directly leaves the id counter alone, so the next id is 2 rather than 1
    // again.
    state.tabs.clear();
    EXPECT_EQ(add_tab(state, nullptr), 2u);
    EXPECT_EQ(add_tab(state, nullptr), 3u);
    // active_tab still names id 1 although that tab was cleared, so the later add_tab calls did
    // not make their tabs active.
    EXPECT_EQ(state.active_tab, 1u);
}

TEST(AppState, StatusShowsUntilItsExpiryAndANewOneRestartsIt) {
    AppState state;
    auto t0 = std::chrono::steady_clock::now();
    // Nothing has been set yet, so no status is visible.
    EXPECT_FALSE(visible_status(state, t0 + 1ms));
    set_status(state, "first", kStatusShort, t0);
    set_status(state, "second", kStatusShort, t0 + 5s);
    EXPECT_EQ(visible_status(state, t0 + 10s), "second");
    // The second message is shown five seconds after it was set and gone after six, so
    // kStatusShort lies between those; the first message's own expiry plays no part.
    EXPECT_FALSE(visible_status(state, t0 + 11s));
    set_status(state, "sync", kStatusLong, t0);
    // A kStatusLong message set at t0 is still shown 19 seconds later.
    EXPECT_EQ(visible_status(state, t0 + 19s), "sync");
}

TEST(DialogState, StartValuesFromTheEnvironment) {
    const char* saved_user = std::getenv("USER");
    std::string user = saved_user ? saved_user : "";
    setenv("USER", "ann", 1);
    EXPECT_EQ(default_quick_connect_form().username, "ann");
    // A USER made of these raw bytes gives an empty username rather than the bytes themselves.
    setenv("USER", "\xff\xfe", 1);
    EXPECT_EQ(default_quick_connect_form().username, "");
    QuickConnectForm form = default_quick_connect_form();
    EXPECT_EQ(form.port_text, "22");
    EXPECT_TRUE(form.save_session);
    EXPECT_EQ(form.protocol, config::Protocol::Ssh2);
    if (saved_user) setenv("USER", user.c_str(), 1);
    else unsetenv("USER");

    const char* saved_home = std::getenv("HOME");
    std::string home = saved_home ? saved_home : "";
    // With both HOME and USERPROFILE unset, the key path stays relative, as the next check shows.
    unsetenv("HOME");
    unsetenv("USERPROFILE");
    KeyGenForm key = default_key_path();
    EXPECT_EQ(key.key_path, ".ssh/id_ed25519");
    EXPECT_EQ(key.comment, "tarnwick");
    EXPECT_EQ(key.rsa_bits, 3072u);
    setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(default_key_path().key_path, "/home/ann/.ssh/id_ed25519");
    if (saved_home) setenv("HOME", home.c_str(), 1);
}

TEST(Application, StartValuesComeFromTheSettings) {
    RecordingToolkit toolkit;
    StartOptions options;
    options.settings.quick_at_startup = true;
    options.settings.last_profile = 2;
    options.load_message = "settings.json could not be read";
    Application app(std::move(options), toolkit);
    app.with_state([](AppState& state) {
        EXPECT_EQ(state.dialog, Dialog::QuickConnect);
        // last_profile 2 becomes the only selected session.
        EXPECT_EQ(state.selected_sessions, std::set<std::uint64_t>{2});
        // A load_message becomes the start status and is still visible 29 seconds on.
        EXPECT_EQ(visible_status(state, std::chrono::steady_clock::now() + 29s), "settings.json could not be read");
    });

    RecordingToolkit other;
    StartOptions shot;
    shot.settings.quick_at_startup = true;
    shot.screenshot_target = "x.png";
    shot.args = {"tarnwick", "--screenshot-plain", "x.png"};
    app.shutdown();
    Application screenshot_run(std::move(shot), other);
    // With a screenshot target, quick_at_startup no longer opens the quick connect dialog.
    screenshot_run.with_state([](AppState& state) { EXPECT_FALSE(state.dialog); });
}

TEST(Application, WakesDuringAPassCollapseIntoOneMorePass) {
    RecordingToolkit toolkit;
    std::atomic<int> passes{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    StartOptions options;
    options.idle_wait = 60s;  // only wakes start a pass
    // The hook counts each pass and spins while hold is set, so the test can keep the background
    // thread inside one pass while it sends more wakes.
    options.after_background_pass = [&](AppState&) {
        ++passes;
        while (hold) {
            held = true;
            std::this_thread::sleep_for(1ms);
        }
    };
    Application app(std::move(options), toolkit);
    hold = true;
    base::wake_background();
    ASSERT_TRUE(wait_until([&] { return held.load(); }));
    // Ten wakes arrive while the first pass is held.
    for (int i = 0; i < 10; ++i) base::wake_background();
    hold = false;
    // The ten wakes yield exactly one more pass: the held pass was the first, so passes settles at
    // 2.
    ASSERT_TRUE(wait_until([&] { return passes.load() == 2; }));
    // A further pass would come only from another wake.
    base::wake_background();
    ASSERT_TRUE(wait_until([&] { return passes.load() == 3; }));
    EXPECT_EQ(passes.load(), 3);
}

TEST(Application, ASecondApplicationEndingLeavesTheFirstOnesWakes) {
    RecordingToolkit toolkit;
    std::atomic<int> passes{0};
    StartOptions options;
    options.idle_wait = 60s;  // only wakes start a pass
    options.after_background_pass = [&](AppState&) { ++passes; };
    Application first(std::move(options), toolkit);
    { Application second(StartOptions{}, toolkit); }
    base::wake_background();
    EXPECT_TRUE(wait_until([&] { return passes.load() > 0; }));
}

TEST(Application, ShutdownEndsTheThreadAndDropsTheStateHere) {
    std::size_t before = thread_count();
    RecordingToolkit toolkit;
    std::weak_ptr<SharedApp> weak;
    {
        StartOptions options;
        // The save stub reports success, so app_exit below goes through its save without writing
        // real settings.
        options.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
        Application app(std::move(options), toolkit);
        weak = app.shared();
        EXPECT_EQ(thread_count(), before + 2);  // "background" and the API listener
        EXPECT_TRUE(base::has_repaint_hook());
        base::request_repaint();
        // The count is already 1 right after the request, so the hook reaches the toolkit before
        // request_repaint returns.
        EXPECT_EQ(toolkit.repaint_count(), 1u);
        app.app_exit();
        app.shutdown();
        // The SharedApp is gone as soon as shutdown returns, so no thread still holds it.
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(thread_count(), before);
        EXPECT_FALSE(base::has_repaint_hook());
        base::wake_background();  // nobody listens any more, and nothing breaks
    }
    // A second application after the first one ended gets a thread of its own again.
    Application again(StartOptions{}, toolkit);
    EXPECT_EQ(thread_count(), before + 2);
}

TEST(Application, PassSeamsRunInOrderAndShutdownWaitsForTheAgentsThread) {
    std::size_t before = thread_count();
    RecordingToolkit toolkit;
    std::mutex mutex;
    std::vector<std::string> order;
    std::atomic<bool> agent_running{true};
    {
        StartOptions options;
        options.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
        options.after_background_pass = [&](AppState&) { std::lock_guard l(mutex); order.push_back("after"); };
        // The agent's thread ends only once it is told to stop; shutdown must outwait it.
        options.agent_stop = [&] { agent_running = false; };
        Application app(std::move(options), toolkit);
        // The detached thread spins until agent_stop clears the flag and then lingers 50 ms; the
        // thread count matching below shows that shutdown outwaited those 50 ms as well.
        base::spawn_detached("agent", [&] {
            while (agent_running) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(50ms);
        });
        // This is the app-level wake, not base::wake_background.
        wake_background();
        ASSERT_TRUE(wait_until([&] { std::lock_guard l(mutex); return !order.empty(); }));
        {
            std::lock_guard l(mutex);
            EXPECT_EQ(order.front(), "after");
        }
        app.shutdown();
        EXPECT_FALSE(agent_running);
        EXPECT_EQ(thread_count(), before);
    }
}

TEST(Application, ExitSavesTheSettingsOnce) {
    RecordingToolkit toolkit;
    std::vector<config::Settings> saved;
    StartOptions options;
    options.save_settings = [&](const config::Settings& s) -> std::expected<void, std::string> {
        saved.push_back(s);
        return std::unexpected(std::string("disk full"));  // not shown: the window is closing
    };
    Application app(std::move(options), toolkit);
    app.with_state([](AppState& state) { state.settings.window.width = 900; });
    app.app_exit();
    // The second exit does not save again, although the first save failed.
    app.app_exit();
    ASSERT_EQ(saved.size(), 1u);
    // The width changed through with_state is the one that gets saved.
    EXPECT_EQ(saved[0].window.width, 900.0f);
}

TEST(Application, AFrameThatThrowsLeavesTheStateUsable) {
    RecordingToolkit toolkit;
    Application app(StartOptions{}, toolkit);
    // The test passes only if with_state keeps the exception from escaping; the tab added before
    // the throw stays.
    app.with_state([](AppState& state) {
        add_tab(state, nullptr);
        throw std::runtime_error("drawing failed");
    });
    // The state can be entered again after the throw, and the earlier change is not rolled back.
    app.with_state([](AppState& state) { EXPECT_EQ(state.tabs.size(), 1u); });
}

TEST(ProcessClock, ElapsedNeverGoesNegative) {
    std::uint64_t now = clipboard_clock_ms();
    // A start time in the future gives zero elapsed time, not a wrapped huge value.
    EXPECT_EQ(clipboard_elapsed_ms(now + 60000), 0u);
    EXPECT_GE(clipboard_elapsed_ms(0), now);
}

}  // namespace
}  // namespace tarnwick::app
