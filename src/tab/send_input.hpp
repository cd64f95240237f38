// Sending input to the remote side: typed keys, buttons, scripts, logon responses and pastes,
// with local echo, the paced paste queue, and the per-poll timers (reconnect, anti-idle).
#pragma once

#include "base/clock.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::tab {

struct Tab;

inline constexpr size_t kPasteWatchLimit = 512;
// Bytes of an unpaced paste converted, written (and echoed) per poll.
inline constexpr size_t kPasteBytesPerPoll = 64 * 1024;

struct UnpacedPaste {
    std::string text;  // as pasted, CR LF and all
    size_t sent = 0;   // bytes of `text` already sent
    bool bracketed = false;
    // Whether it is echoed is decided once, when it starts: its own echo moves the cursor.
    bool secret = false;
};

struct PasteQueue {
    std::deque<std::string> lines;
    std::string current;  // rest of the line being sent, front first
    std::string watch;
    std::optional<base::Deadline> next_at;
    std::optional<base::Deadline> wait_since;
    // Unpaced pastes, each converted and sent a share per poll so that neither the converting,
    // the writing nor the local echo of a large one holds the application for long.
    std::deque<UnpacedPaste> unpaced;
    // Kept across polls so that a share reuses their memory: the converted text (sessions in
    // other character sets than UTF-8) and the local echo.
    std::string converted;
    std::string echo;

    bool pasting() const { return !lines.empty() || !current.empty() || !unpaced.empty(); }
    void reset() { *this = PasteQueue{}; }
};

// Writes already-encoded bytes. At a secret prompt the local echo is left out. `send_input`
// and `send_input_text` tell whether they wrote: not while a transfer owns the line or the
// session is not connected.
bool send_input(Tab& tab, std::string_view bytes);
void send_input_bytes(Tab& tab, std::string_view bytes);
bool send_input_text(Tab& tab, std::string_view text);
// Takes the text itself: a large paste is moved in rather than copied under the lock.
void paste_text(Tab& tab, std::string text);
void pump_paste_queue(Tab& tab);
void append_paste_watch(Tab& tab, std::string_view text);
void run_tab_timers(Tab& tab);
// When the paste queue or the anti-idle text acts next; none while neither waits for time.
std::optional<base::Deadline> paste_deadline(const Tab& tab);
std::optional<base::Deadline> anti_idle_deadline(const Tab& tab);

}  // namespace tarnwick::tab
