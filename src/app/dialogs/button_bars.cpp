/*
 * Carries out one frame of the Button Bars editor's requests on the saved bar list: moving,
 * removing and adding buttons in the selected bar, adding or deleting whole bars, and closing.
 * new_button_bar_id gives each new bar a time-based id that skips ids already in use. Every change
 * sets one flag, so the settings are written once, after all of the frame's requests are applied.
 */
#include "app/dialogs/button_bars.hpp"

#include "app/session_actions.hpp"
#include "base/clock.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

namespace tarnwick::app {

namespace {

bool id_taken(const config::Settings& settings, const std::string& id) {
    return std::any_of(settings.button_bars.begin(), settings.button_bars.end(),
                       [&](const config::ButtonBar& bar) { return bar.id == id; });
}

void add_bar(AppState& state) {
    // The clock in state.services, when set, is used instead of the wall clock.
    const std::int64_t now = state.services.unix_ms_now ? state.services.unix_ms_now() : base::unix_millis_now();
    config::ButtonBar bar;
    bar.id = new_button_bar_id(state.settings, now);
    // The number is the bar count after adding, so with two bars the new one is "Buttons 3"; after
    // a delete, a name can repeat.
    bar.name = fmt::format("Buttons {}", state.settings.button_bars.size() + 1);
    bar.buttons.push_back({"ls", "sendline", "ls -la"});
    state.settings.button_bars.push_back(std::move(bar));
    state.selected_button_bar = state.settings.button_bars.size() - 1;
}

void delete_bar(AppState& state) {
    auto& bars = state.settings.button_bars;
    if (bars.empty()) return;
    // A stale selection is clamped to the last bar. Deleting the global bar also empties that
    // setting, so it names no missing id.
    const std::size_t index = std::min(state.selected_button_bar, bars.size() - 1);
    if (bars[index].id == state.settings.global_button_bar) state.settings.global_button_bar.clear();
    bars.erase(bars.begin() + static_cast<std::ptrdiff_t>(index));
    state.selected_button_bar = 0;
}

}  // namespace

std::string new_button_bar_id(const config::Settings& settings, std::int64_t unix_ms) {
    // Times before the epoch start from 0. With "bar-1000" already taken, unix_ms 1000 gives
    // "bar-1001".
    std::uint64_t n = static_cast<std::uint64_t>(std::max<std::int64_t>(0, unix_ms));
    std::string id = fmt::format("bar-{}", n);
    while (id_taken(settings, id)) id = fmt::format("bar-{}", ++n);
    return id;
}

bool apply_button_bar_requests(AppState& state, const ButtonBarRequests& requests) {
    bool changed = requests.edited;
    auto& bars = state.settings.button_bars;
    if (state.selected_button_bar < bars.size()) {
        auto& buttons = bars[state.selected_button_bar].buttons;
        // Moves a row up by swapping it with the row above; row 0 and out-of-range rows are
        // ignored.
        if (requests.up && *requests.up > 0 && *requests.up < buttons.size()) {
            std::swap(buttons[*requests.up], buttons[*requests.up - 1]);
            changed = true;
        }
        // Remove runs after the move, so its index refers to the order after any swap made this
        // frame.
        if (requests.remove && *requests.remove < buttons.size()) {
            buttons.erase(buttons.begin() + static_cast<std::ptrdiff_t>(*requests.remove));
            changed = true;
        }
        if (requests.add_button) {
            buttons.push_back({"", "sendline", ""});
            changed = true;
        }
    }
    if (requests.new_bar) {
        add_bar(state);
        changed = true;
    }
    if (requests.delete_bar && !bars.empty()) {
        delete_bar(state);
        changed = true;
    }
    if (changed) persist_settings(state);
    if (requests.closed) state.dialog.reset();
    return changed;
}

}  // namespace tarnwick::app
