// The Find window's results: a step in one direction, then the closing, in that order.
#pragma once

#include "app/app_state.hpp"

#include <cstdint>
#include <optional>

namespace tarnwick::app {

enum class FindStep : std::uint8_t { None, Forward, Backward };

inline constexpr const char* kMatchSelected = "Match selected in the terminal.";
inline constexpr const char* kNothingFound = "No matching text was found in the terminal history.";

// After the window: the requested step searches (even in the frame that closes it); closing
// hides the result line until the next step.
void apply_find_window(AppState& state, FindStep step, bool close);

// The result line while the window shows one: whether the active tab holds a match, which
// picks the text and its colour.
std::optional<bool> find_result(AppState& state);

}  // namespace tarnwick::app
