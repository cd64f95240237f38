// The Button Bars editor's carrying out. The editor works on the saved bars in place; whatever a
// frame changed is written once at the end of that frame.
#pragma once

#include "app/app_state.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::app {

struct ButtonBarRequests {
    bool new_bar = false;
    bool delete_bar = false;
    bool add_button = false;
    std::optional<std::size_t> up;      // row of the selected bar
    std::optional<std::size_t> remove;  // row of the selected bar
    bool edited = false;                // a field or an action changed in place
    bool closed = false;
};

// "bar-" and the wall-clock milliseconds (0 before the epoch); when a bar has that id already
// (two bars in one millisecond, a clock set back), the next free number after it.
std::string new_button_bar_id(const config::Settings& settings, std::int64_t unix_ms);

// Applies the frame's requests to the bars and, when anything changed, writes the settings
// once. Returns whether anything changed.
bool apply_button_bar_requests(AppState& state, const ButtonBarRequests& requests);

}  // namespace tarnwick::app
