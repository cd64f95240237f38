// The road of received bytes: the poll that takes the connection's events, the start of
// automatic downloads, the output stream that scripts read, the filter and the screen.
#pragma once

#include "base/clock.hpp"
#include "config/session_profile.hpp"
#include "stream/charset.hpp"
#include "stream/stream_filter.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::tab {

struct Tab;

inline constexpr uint64_t kOutputStreamLimit = 4'000'000;
// Bytes of text in one piece of an output stream.
inline constexpr size_t kOutputPieceBytes = 64 * 1024;
inline constexpr size_t kEventsPerPoll = 256;
// Received bytes one poll hands on at most, so that a fast host cannot hold the application
// lock for longer than about a frame; the rest waits for the next poll.
inline constexpr size_t kBytesPerPoll = 256 * 1024;
inline constexpr size_t kDetectCarry = 5;

// A run of an output stream's text: whole characters, and the UTF-16 units they count.
struct OutputPiece {
    std::string text;
    uint64_t units = 0;
};

// Received text for the script API, positioned in UTF-16 units from the start of the tab.
struct OutputStream {
    stream::Charset charset;
    std::optional<stream::EncodingDecoder> converter;  // for a converter charset
    // The text in pieces of about `kOutputPieceBytes`: the older half goes by whole pieces,
    // without moving or counting again what stays, and a dropped piece's memory takes the
    // next text.
    std::deque<OutputPiece> pieces;
    std::string spare;
    std::string pending;  // incomplete UTF-8 sequence
    uint64_t start = 0;
    uint64_t length = 0;

    uint64_t end() const { return start + length; }
};

OutputStream new_output_stream(const stream::Charset& charset);

// Decodes and appends received bytes, dropping the older half over the limit.
void append_output_stream(OutputStream& stream, std::string_view bytes);

struct StreamRead {
    std::string text;
    uint64_t start = 0;
    bool truncated = false;
};

StreamRead read_output_stream(const OutputStream& stream, uint64_t position);

stream::StreamSettings make_stream_settings(const config::SessionProfile& profile);

// Takes up to 256 events, and received bytes up to `byte_budget` (a caller that must hand the
// lock on soon takes less), and runs the tab's timers; true when the tab should be drawn again.
bool poll_tab(Tab& tab, size_t byte_budget = kBytesPerPoll);

// When the tab next has work without new events: received events left over by the poll's
// budget, the running transfer's engine, the paste queue, a reconnect, the anti-idle text, the
// end of a bell flash. None when only new events can give it work. The owner polls again by
// then, or transfers crawl and paced pastes stall.
std::optional<base::Deadline> next_tab_deadline(const Tab& tab);

// The one road by which bytes reach the screen.
void process_received_data(Tab& tab, std::string_view bytes);

}  // namespace tarnwick::tab
