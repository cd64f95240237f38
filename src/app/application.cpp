#include "app/application.hpp"

#include "app/api_dispatch.hpp"
#include "app/screenshot_demo.hpp"
#include "app/script_host.hpp"
#include "app/sync_worker.hpp"
#include "sync/local_changes.hpp"
#include "app/tab_pass.hpp"
#include "base/hooks.hpp"
#include "records/settings_store.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

#include <exception>
#include <filesystem>

namespace tarnwick::app {

namespace {

// The sending end of the wake channel. The first one installed stays until shutdown closes it,
// which is what ends the thread.
std::mutex wake_mutex;
std::optional<base::Sender<Wake>> wake_sender;

bool install_wake_sender(base::Sender<Wake> sender) {
    std::lock_guard lock(wake_mutex);
    if (wake_sender) return false;
    wake_sender = std::move(sender);
    return true;
}

void close_wake_sender() {
    std::lock_guard lock(wake_mutex);
    wake_sender.reset();
}

void guarded(const char* what, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        base::logger("app")->error("{} stopped early: {}", what, e.what());
    } catch (...) {
        base::logger("app")->error("{} stopped early", what);
    }
}

struct BackgroundWork {
    std::function<void(AppState&)> after_pass;
};

// The mutex is not fair: a pass that locks again straight after the last one can keep a frame
// waiting for several passes. A frame already waiting goes first (within a bound, so that a
// stuck frame cannot stop the polling).
void give_way_to_frames(const LockTraffic& traffic) {
    constexpr auto kLongest = std::chrono::milliseconds(50);
    auto until = std::chrono::steady_clock::now() + kLongest;
    while (traffic.frames_waiting.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void note_pass(LockTraffic& traffic, std::chrono::steady_clock::duration held) {
    auto ns = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(held).count());
    traffic.passes.fetch_add(1, std::memory_order_relaxed);
    traffic.held_ns_total.fetch_add(ns, std::memory_order_relaxed);
    std::uint64_t max = traffic.held_ns_max.load(std::memory_order_relaxed);
    while (ns > max && !traffic.held_ns_max.compare_exchange_weak(max, ns, std::memory_order_relaxed)) {}
}

void background_worker(std::weak_ptr<SharedApp> weak, ToolkitContext* toolkit, base::Receiver<Wake> wakes,
                       const BackgroundWork& work, std::chrono::milliseconds idle_wait,
                       std::shared_ptr<LockTraffic> traffic) {
    std::chrono::nanoseconds wait = idle_wait;
    for (;;) {
        base::RecvStatus status{};
        wakes.recv_for(wait, &status);
        if (status == base::RecvStatus::Disconnected) return;
        std::shared_ptr<SharedApp> shared = weak.lock();
        if (!shared) return;
        give_way_to_frames(*traffic);
        std::unique_lock lock(shared->mutex);
        const auto locked = std::chrono::steady_clock::now();
        wait = idle_wait;
        guarded("A background pass", [&] {
            background_pass(shared->state, *toolkit);
            pace_sync(shared->state, shared->state.services.monotonic_now ? shared->state.services.monotonic_now()
                                                                          : std::chrono::steady_clock::now());
            if (work.after_pass) work.after_pass(shared->state);
            // A tab with work of its own is not left waiting for the idle time.
            wait = background_wait(shared->state, idle_wait);
        });
        lock.unlock();
        note_pass(*traffic, std::chrono::steady_clock::now() - locked);
    }
}

}  // namespace

void background_pass(AppState& state, ToolkitContext& toolkit) {
    poll_tabs_in_background(state, toolkit);
    serve_api_requests_in_background(state, toolkit);
}

void wake_background() {
    std::lock_guard lock(wake_mutex);
    if (wake_sender) wake_sender->try_send(Wake{});
}

Application::Application(StartOptions options, ToolkitContext& toolkit) : shared_(std::make_shared<SharedApp>()), toolkit_(toolkit) {
    AppState& state = shared_->state;
    state.settings = std::move(options.settings);
    state.screenshot_target = std::move(options.screenshot_target);
    state.start_minimized = options.start_minimized;
    if (options.load_message) set_status(state, *options.load_message, kStatusLoad);
    // A test's writer stands in for every save, the sync's included.
    if (options.save_settings) state.services.save_settings = options.save_settings;
    save_settings_ = options.save_settings ? std::move(options.save_settings) : records::save_settings;
    // What was loaded counts as recorded: only later edits get new stamps.
    state.sync_state.snapshot = sync::build_sync_snapshot(state.settings);
    state.sync_worker.runner = std::move(options.run_sync);
    exit_sync_limit_ = options.exit_sync_limit;
    if (state.settings.last_profile) state.selected_sessions.insert(*state.settings.last_profile);
    state.services.open_demo_rdp = std::move(options.open_demo_rdp);
    if (state.screenshot_target) set_up_screenshot_demo(state, *state.screenshot_target, options.args);
    else if (state.settings.quick_at_startup) state.dialog = Dialog::QuickConnect;

    if (!base::has_repaint_hook()) {
        base::set_repaint_hook([tk = &toolkit] { tk->request_repaint({}); });
        owns_repaint_hook_ = true;
    }

    agent_stop_ = std::move(options.agent_stop);
    thread_wait_ = options.thread_wait;
    threads_at_start_ = process_thread_count();
    // Scripting is ready before the background thread serves its first request; its listener
    // ends with the state, and shutdown waits for that like for any other thread.
    install_script_host(state);

    auto [sender, receiver] = base::channel<Wake>(1);
    if (!install_wake_sender(std::move(sender))) return;  // another application already runs
    owns_wake_sender_ = true;
    base::set_wake_background([] { app::wake_background(); });
    try {
        BackgroundWork work{std::move(options.after_background_pass)};
        background_ = base::spawn_named("background", [weak = std::weak_ptr<SharedApp>(shared_), tk = &toolkit,
                                                       rx = std::make_shared<base::Receiver<Wake>>(std::move(receiver)),
                                                       work = std::move(work), wait = options.idle_wait,
                                                       traffic = traffic_]() mutable {
            background_worker(weak, tk, std::move(*rx), work, wait, traffic);
        });
    } catch (const std::exception& e) {
        base::logger("app")->error("The background thread did not start: {}", e.what());
    }
}

Application::~Application() { shutdown(); }

void Application::with_state(const std::function<void(AppState&)>& body) {
    if (!shared_) return;
    const auto asked = std::chrono::steady_clock::now();
    traffic_->frames_waiting.fetch_add(1, std::memory_order_release);
    std::lock_guard lock(shared_->mutex);
    traffic_->frames_waiting.fetch_sub(1, std::memory_order_release);
    last_frame_wait_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    guarded("A frame", [&] { body(shared_->state); });
}

LockStats Application::lock_stats() const {
    LockStats stats;
    stats.passes = traffic_->passes.load();
    stats.pass_held_ms_total = double(traffic_->held_ns_total.load()) / 1e6;
    stats.pass_held_ms_max = double(traffic_->held_ns_max.load()) / 1e6;
    stats.frame_wait_ms = last_frame_wait_ms_;
    return stats;
}

void Application::reset_lock_stats() {
    traffic_->passes = 0;
    traffic_->held_ns_total = 0;
    traffic_->held_ns_max = 0;
}

void Application::app_exit() {
    if (exited_ || !shared_) return;
    exited_ = true;
    save_on_exit([this](const std::function<void(AppState&)>& body) { with_state(body); }, save_settings_,
                 exit_sync_limit_);
}

void Application::shutdown() {
    if (!shared_) return;
    if (owns_wake_sender_) {
        close_wake_sender();
        base::set_wake_background({});
    }
    if (background_.joinable()) background_.join();
    if (owns_repaint_hook_) base::clear_repaint_hook();
    shared_.reset();
    if (agent_stop_) guarded("Stopping the SSH agent", agent_stop_);
    // Connections, bells and transfers end on threads of their own once the state let them go;
    // the process waits a little for them rather than ending under their feet.
    auto deadline = std::chrono::steady_clock::now() + thread_wait_;
    while (process_thread_count() > threads_at_start_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::size_t process_thread_count() {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

}  // namespace tarnwick::app
