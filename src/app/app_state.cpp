#include "app/app_state.hpp"

#include "app/toolkit.hpp"
#include "base/clock.hpp"

#include <fmt/format.h>

namespace tarnwick::app {

std::string detached_viewport_id(std::uint64_t tab_id) { return fmt::format("tarnwick-detached-tab{}", tab_id); }

std::uint64_t add_tab(AppState& state) {
    std::uint64_t id = ++state.next_tab_id;
    state.tabs.push_back(TabEntry{id});
    state.active_tab = state.tabs.size() - 1;
    return id;
}

void set_status(AppState& state, std::string text, std::chrono::seconds duration, SteadyTime now) {
    state.status = std::move(text);
    state.status_until = now + duration;
}

std::optional<std::string> visible_status(const AppState& state, SteadyTime now) {
    if (now < state.status_until) return state.status;
    return std::nullopt;
}

config::Settings clone_settings(const config::Settings& settings) { return settings; }

std::uint64_t clipboard_clock_ms() { return base::program_uptime_ms(); }
std::uint64_t clipboard_elapsed_ms(std::uint64_t since) { return base::elapsed_since_ms(since); }

}  // namespace tarnwick::app
