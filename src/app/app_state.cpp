/*
 * Keeps the tab list and its active index consistent as tabs come and go, times the status bar's
 * message, and wraps the clock the remote desktop clipboard exchange uses.
 */
#include "app/app_state.hpp"

#include "app/toolkit.hpp"
#include "base/clock.hpp"

#include <fmt/format.h>

namespace tarnwick::app {

// Since tab ids are never reused, tab 7 always gets "tarnwick-detached-tab7".
std::string detached_viewport_id(std::uint64_t tab_id) { return fmt::format("tarnwick-detached-tab{}", tab_id); }

std::uint64_t add_tab(AppState& state, std::unique_ptr<tab::Tab> tab) {
    // Pre-increment: the first tab gets 1, and 0 is never handed out.
    std::uint64_t id = ++state.next_tab_id;
    state.tabs.push_back(TabEntry{TabViewState{}, std::move(tab), id});
    state.active_tab = state.tabs.size() - 1;
    return id;
}

void close_tab(AppState& state, std::size_t index) {
    if (index >= state.tabs.size()) return;
    // Dropping the entry releases the tab; its connection closes without being waited for.
    state.tabs.erase(state.tabs.begin() + static_cast<std::ptrdiff_t>(index));
    const std::size_t left = state.tabs.size();
    // Tabs A B C D with D active: closing B moves active from 3 to 2, still on D. With B active
    // and B closed, active stays 1, now on C. Closing the active last tab steps back one.
    if ((state.active_tab > index || state.active_tab >= left) && state.active_tab > 0) --state.active_tab;
    if (left == 0) state.active_tab = 0;
    else if (state.active_tab > left - 1) state.active_tab = left - 1;
}

bool is_detached(const AppState& state, std::uint64_t tab_id) {
    for (const DetachedWindow& window : state.detached_windows)
        if (window.tab_id == tab_id) return true;
    return false;
}

void set_status(AppState& state, std::string text, std::chrono::seconds duration, SteadyTime now) {
    state.status = std::move(text);
    state.status_until = now + duration;
}

std::optional<std::string> visible_status(const AppState& state, SteadyTime now) {
    // The message shows while `now` is before its end, and not at the end itself.
    if (now < state.status_until) return state.status;
    return std::nullopt;
}

config::Settings clone_settings(const config::Settings& settings) { return settings; }

std::uint64_t clipboard_clock_ms() { return base::program_uptime_ms(); }
std::uint64_t clipboard_elapsed_ms(std::uint64_t since) { return base::elapsed_since_ms(since); }

}  // namespace tarnwick::app
