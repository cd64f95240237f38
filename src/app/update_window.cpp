/*
 * Runs the update window's logic from the main frame. An automatic check waits for a start delay
 * and a daily interval. The check and install receivers are polled without blocking, and the
 * buttons' requests from each frame become settings changes, an install or a restart. The
 * UpdateStatus variant decides what the window shows. Installing outlasts checks and closes, while
 * Checking lasts only while the window is open. Hooks in state.services stand in for the clock,
 * the thread starts, install detection and the executable path when they are set.
 */
#include "app/update_window.hpp"

#include "app/session_actions.hpp"
#include "base/clock.hpp"
#include "base/process.hpp"
#include "base/version.hpp"
#include "config/window_restart.hpp"

#include <cstdlib>
#include <filesystem>

namespace tarnwick::app {

namespace {

std::int64_t unix_seconds(const AppState& state) {
    if (!state.services.unix_ms_now) return base::unix_seconds_now();
    const std::int64_t ms = state.services.unix_ms_now();
    // Rounds down rather than toward zero, so -1 ms gives (-1 - 999) / 1000 = -1, not 0, and the
    // caller's seconds < 0 test refuses any clock before 1970.
    return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

// A receiver's one result; the sender gone without one counts as an error, so no window waits
// for a thread that is no more.
template <class T>
std::optional<T> poll_result(base::Receiver<T>& receiver) {
    base::RecvStatus status = base::RecvStatus::Timeout;
    // A deadline of now makes this a poll that never waits; an empty value with status still
    // Timeout just means the thread has not answered yet.
    std::optional<T> value = receiver.recv_until(std::chrono::steady_clock::now(), &status);
    if (status == base::RecvStatus::Disconnected) return T(std::unexpected(std::string(kThreadEndedText)));
    return value;
}

bool showing(const AppState& state, std::size_t index) {
    // Compares the variant index, so it only works while kChecking and kInstalling match the order
    // of UpdateStatus.
    return state.update_status && state.update_status->index() == index;
}

// The positions of Checking and Installing in UpdateStatus; reordering that variant without
// changing these breaks every showing() test.
constexpr std::size_t kChecking = 0, kInstalling = 4;

}  // namespace

UpdateWindowResult start_update_window_result(const AppState& state) {
    UpdateWindowResult result;
    result.notify = state.settings.update_notifications;
    return result;
}

void run_automatic_update_check(AppState& state, ToolkitContext& toolkit) {
    const SteadyTime now = monotonic_now(state);
    // Recorded before the early returns, so turning notifications on later does not restart the
    // start delay.
    if (!state.update_clock_start) state.update_clock_start = now;
    if (!state.settings.update_notifications || state.screenshot_target || std::getenv("TARNWICK_NO_UPDATE_CHECK"))
        return;
    const bool started = now - *state.update_clock_start >= kUpdateStartDelay;
    // Asks for a later frame (at the start delay, then hourly) so the interval is reconsidered
    // even when nothing else repaints.
    toolkit.request_repaint(started ? kUpdateRecheck : kUpdateStartDelay);
    if (!started || state.update_check || state.update_install) return;
    const std::int64_t seconds = unix_seconds(state);
    if (seconds < 0) return;  // a clock before 1970 is not believed
    // Clamped so a stored value above INT64_MAX does not wrap negative. A stored time in the
    // future makes seconds - last negative, max turns it to 0, and no check runs until the clock
    // passes it.
    const std::int64_t last = static_cast<std::int64_t>(std::min<std::uint64_t>(state.settings.last_update_check, INT64_MAX));
    if (std::max<std::int64_t>(0, seconds - last) < kUpdateInterval) return;
    // Saved before the thread starts, so a check that fails or never answers still waits a full
    // day before the next one.
    state.settings.last_update_check = static_cast<std::uint64_t>(seconds);
    persist_settings(state);
    // An automatic check clears the flag, so its result only opens the window for a newer, not
    // skipped version.
    state.manual_update_check = false;
    state.update_check = state.services.start_update_check ? state.services.start_update_check() : start_update_check();
}

void take_update_check_result(AppState& state) {
    if (!state.update_check) return;
    std::optional<CheckResult> result = poll_result(*state.update_check);
    if (!result) return;
    // Dropped once answered, so later frames do not poll a spent receiver.
    state.update_check.reset();
    const bool manual = state.manual_update_check;
    state.manual_update_check = false;
    // An install under way keeps its window; a check finishing meanwhile is not shown.
    if (state.update_install) return;
    // Failures and "up to date" are shown only for a manual check; a manual check also shows a
    // version the user skipped.
    if (!*result) {
        if (manual) state.update_status = update_status::CheckFailed{result->error()};
    } else if (is_newer_version((*result)->version, base::PROGRAM_VERSION)) {
        if (manual || (*result)->version != state.settings.skipped_version)
            state.update_status = update_status::NewVersion{std::move(**result)};
    } else if (manual) {
        state.update_status = update_status::UpToDate{};
    }
}

void take_update_install_result(AppState& state) {
    if (!state.update_install) return;
    std::optional<InstallResult> result = poll_result(state.update_install->receiver);
    if (!result) return;
    // Moved out first because reset destroys the UpdateInstall that holds it.
    std::string version = std::move(state.update_install->version);
    state.update_install.reset();
    if (*result) state.update_status = update_status::Installed{std::move(version)};
    else state.update_status = update_status::InstallFailed{result->error()};
}

void run_update_steps(AppState& state, ToolkitContext& toolkit) {
    run_automatic_update_check(state, toolkit);
    // Runs after the automatic check, so a check started this frame is already polled in this
    // frame.
    take_update_check_result(state);
    take_update_install_result(state);
}

void check_for_updates(AppState& state) {
    // The install's window stays until its result; a check now could only replace it.
    if (state.update_install) return;
    state.update_status = update_status::Checking{};
    state.manual_update_check = true;
    // A check already running, automatic or not, is reused; the flag set above makes its result
    // count as manual.
    if (!state.update_check)
        state.update_check = state.services.start_update_check ? state.services.start_update_check() : start_update_check();
}

InstallKind package_install_kind(const AppState& state) {
    return state.services.is_package_install ? state.services.is_package_install() : is_package_install();
}

std::string strip_deleted_suffix(std::string path) {
    constexpr std::string_view kDeleted = " (deleted)";
    while (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

std::expected<void, std::string> restart_program(AppState& state) {
    // Saved first so the new instance reads the current settings.
    persist_settings(state);
    std::string path;
    if (state.services.executable_path) {
        path = state.services.executable_path();
    } else {
        std::error_code ec;
        // After the package replaced the file, this link reads with " (deleted)" appended;
        // stripping it starts the new file at the same path.
        path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        if (ec) return std::unexpected(base::os_error_text(ec.value()));
    }
    path = strip_deleted_suffix(std::move(path));
    base::ProcessSpec spec;
    spec.argv = {path};
    for (std::string& arg : config::build_window_restart_args(state.settings.window)) spec.argv.push_back(std::move(arg));
    return base::start_unwaited(std::move(spec));
}

void apply_update_window_result(AppState& state, const UpdateWindowResult& result) {
    bool close = result.close;
    if (result.notify != state.settings.update_notifications) {
        state.settings.update_notifications = result.notify;
        persist_settings(state);
    }
    if (result.skip) {
        state.settings.skipped_version = *result.skip;
        persist_settings(state);
        // Skipping a version always closes the window, even if its close flag was not set.
        close = true;
    }
    if (result.open_page) open_download_page(*result.open_page);
    // One install at a time: a second "Update Now" while one runs starts nothing.
    if (result.install && !state.update_install) {
        const InstallKind kind = package_install_kind(state);
        // Without a package there is nothing to install here, so the release's page is opened and
        // the window closes.
        if (kind == InstallKind::NoPackage) {
            open_download_page(result.install->page);
            close = true;
        } else {
            base::Receiver<InstallResult> receiver = state.services.start_update_install
                                                         ? state.services.start_update_install(*result.install, kind)
                                                         : start_update_install(*result.install, kind);
            // The version is kept beside the receiver so Installed or InstallFailed can name it
            // after the thread ends.
            state.update_install = UpdateInstall{std::move(receiver), result.install->version};
            state.update_status = update_status::Installing{result.install->version};
        }
    }
    if (result.restart) {
        // Quitting closes every session: only once the new instance runs.
        if (auto started = restart_program(state); started) {
            state.quit_requested = true;
            close = true;
        } else {
            set_status(state, "Could not restart Tarnwick Terminal: " + started.error(), kStatusLong,
                       monotonic_now(state));
        }
    }
    // An install's window is never closed here; only its result replaces it.
    if (showing(state, kInstalling)) return;
    if (showing(state, kChecking)) {
        if (!result.window_open) {
            state.update_status.reset();
            // Clearing the flag makes a late result count as an automatic one, which opens the
            // window only for a newer, not skipped version.
            state.manual_update_check = false;
        }
        return;
    }
    if (close || !result.window_open) state.update_status.reset();
}

}  // namespace tarnwick::app
