// The application object: builds the shared state, runs the "background" thread beside the
// UI thread, and shuts both down so that no thread outlives the state it works on.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "base/channel.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick::app {

struct Wake {};

struct StartOptions {
    std::optional<std::string> screenshot_target;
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
    // Work later layers hand the background pass, run inside the lock: the application-API
    // requests the thread serves itself (before the tabs are polled) and the sync folder's
    // pass (after).
    std::function<void(AppState&)> serve_api_requests;
    std::function<void(AppState&)> run_sync;
    // Stops the built-in SSH agent at shutdown, after the state is gone.
    std::function<void()> agent_stop;
    // How long shutdown waits for threads started meanwhile (detached ones too) to end.
    std::chrono::milliseconds thread_wait{2000};
};

// One pass of the "background" thread over the locked state.
void background_pass(AppState& state, ToolkitContext& toolkit);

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

    // Once, when the main window closes: records and saves what must outlive the run.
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
    std::function<void()> agent_stop_;
    std::chrono::milliseconds thread_wait_{0};
    std::size_t threads_at_start_ = 0;
};

// The threads of this process now.
std::size_t process_thread_count();

}  // namespace tarnwick::app
