// The application object: builds the shared state, runs the "background" thread beside the
// UI thread, and shuts both down so that no thread outlives the state it works on.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "base/channel.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::app {

struct Wake {};

struct StartOptions {
    std::optional<std::string> screenshot_target;
    std::vector<std::string> args;  // the command line, for the screenshot variants
    // The still RDP link of the RDP screenshots (`ActionServices::open_demo_rdp`).
    std::function<std::unique_ptr<tab::RdpLink>(bool certificate_question)> open_demo_rdp;
    bool start_minimized = false;
    config::Settings settings = config::default_settings();
    // The message about an unreadable "settings.json", shown at start.
    std::optional<std::string> load_message;
    // Writes the settings when the window closes; the settings store unless a test stands in.
    std::function<std::expected<void, std::string>(const config::Settings&)> save_settings;
    // Runs at the end of each background pass, inside the lock (tests watch passes with it).
    std::function<void(AppState&)> after_background_pass;
    // How long the thread sleeps between passes when nobody wakes it.
    std::chrono::milliseconds idle_wait{100};
    // Runs one sync with the folder on the "sync" thread, never under the lock; empty:
    // sync::run_sync (tests fake it).
    sync::SyncThread::Runner run_sync;
    // How long the exit handler waits for its last sync (the settings are saved before it).
    std::chrono::milliseconds exit_sync_limit = kExitSyncLimit;
    // Stops the built-in SSH agent at shutdown, after the state is gone.
    std::function<void()> agent_stop;
    // How long shutdown waits for threads started meanwhile (detached ones too) to end.
    std::chrono::milliseconds thread_wait{2000};
};

// One pass of the "background" thread over the locked state.
void background_pass(AppState& state, ToolkitContext& toolkit);

// How the frames and the background passes shared the state's lock (the flood benchmark reads it).
struct LockStats {
    std::uint64_t passes = 0;       // background passes since the last reset
    double pass_held_ms_total = 0;  // how long they held the lock, in all
    double pass_held_ms_max = 0;    // and at most in one pass
    double frame_wait_ms = 0;       // how long the last `with_state` waited for the lock
};

// Shared by the frames and the background thread: a frame that waits for the lock is let in
// before the next pass.
struct LockTraffic {
    std::atomic<int> frames_waiting{0};
    std::atomic<std::uint64_t> passes{0};
    std::atomic<std::uint64_t> held_ns_total{0};
    std::atomic<std::uint64_t> held_ns_max{0};
};

// Sends one wake-up to the "background" thread; never blocks, collapses while one is pending.
void wake_background();

class Application {
public:
    // Builds the state and starts the "background" thread. `toolkit` must outlive `shutdown`.
    Application(StartOptions options, ToolkitContext& toolkit);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs `body` with the state locked; what escapes it is logged and the frame goes on.
    void with_state(const std::function<void(AppState&)>& body);
    std::shared_ptr<SharedApp> shared() const { return shared_; }
    LockStats lock_stats() const;
    void reset_lock_stats();

    // Once, when the main window closes: records and saves what must outlive the run, then gives
    // a wanted sync at most the exit limit (save_on_exit).
    void app_exit();
    // Closes the wake channel, joins the thread and drops the state on this thread. Idempotent.
    void shutdown();

private:
    std::shared_ptr<SharedApp> shared_;
    ToolkitContext& toolkit_;
    std::thread background_;
    std::function<std::expected<void, std::string>(const config::Settings&)> save_settings_;
    bool exited_ = false;
    bool owns_repaint_hook_ = false;
    bool owns_wake_sender_ = false;  // a second application must not close the first one's
    std::function<void()> agent_stop_;
    std::chrono::milliseconds exit_sync_limit_{0};
    std::chrono::milliseconds thread_wait_{0};
    std::size_t threads_at_start_ = 0;
    std::shared_ptr<LockTraffic> traffic_ = std::make_shared<LockTraffic>();
    double last_frame_wait_ms_ = 0;
};

// The threads of this process now.
std::size_t process_thread_count();

}  // namespace tarnwick::app
