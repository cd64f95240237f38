// The tabs' share of each frame and of each background pass: reading their connections, asking
// for the repaints that new data needs, and carrying out on the UI thread what a tab's runtime
// can only request (clipboard writes, status notices, Zmodem uploads, closing itself).
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"

#include <optional>
#include <string>
#include <chrono>

namespace tarnwick::app {

inline constexpr const char* kRemoteCopyNotice = "The remote system copied text to the clipboard";
inline constexpr const char* kZmodemChooserTitle = "The remote system is ready to receive files (Zmodem)";

// The session's upload folder (trimmed, "~" expanded) when it names an existing folder: where
// the file choosers of uploads start.
std::optional<std::string> upload_start_dir(const tab::Tab& tab);

// Received bytes one tab hands on in a frame's poll and in a background pass: small shares, so
// that neither holds the state's lock for long while a host floods a tab. The background thread
// comes back for the rest at once; the frame's share only keeps the picture moving when the
// background thread is held up.
inline constexpr std::size_t kFrameBytesPerPoll = 16 * 1024;
inline constexpr std::size_t kBackgroundBytesPerPoll = 64 * 1024;

// The frame's pass over every tab, on the UI thread with the state locked. Every request it
// serves is taken out of its tab, so each is handled once.
void poll_all_tabs(AppState& state, ToolkitContext& toolkit);

// The background thread's pass: polls every tab and repaints the windows that show a changed
// one. Returns whether any tab changed.
bool poll_tabs_in_background(AppState& state, ToolkitContext& toolkit);

// How long the background thread may wait for a wake before some tab has work of its own (a
// transfer's next packet, a paste's next share, a timer): at most `longest`, and when work is
// due at once a breath of 200 µs for the frame thread to take the lock.
std::chrono::nanoseconds background_wait(const AppState& state, std::chrono::nanoseconds longest);
// A tab that wants quick repaints: still connecting, pasting at a pace, transferring files or
// waiting to reconnect.
bool tab_is_busy(const tab::Tab& tab);
bool any_tab_busy(const AppState& state);

}  // namespace tarnwick::app
