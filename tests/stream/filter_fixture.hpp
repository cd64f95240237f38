// A terminal stand-in for the stream filter's tests: it records what reaches the parser and
// reports the cursor and modes a test sets.
#pragma once

#include "stream/stream_filter.hpp"

#include <string>

namespace tarnwick::stream::testing {

class RecordingTerminal : public FilterTerminal {
public:
    void feed(std::string_view bytes) override { parsed.append(bytes); }
    std::pair<uint32_t, uint32_t> cursor_position() const override { return cursor; }
    TerminalModes modes() const override { return mode_states; }

    std::string parsed;
    std::pair<uint32_t, uint32_t> cursor{0, 0};
    TerminalModes mode_states;
};

struct Fed {
    std::string parsed;
    FilterOutput out;
};

// Feeds `pieces` one call each through a new filter.
inline Fed feed_pieces(const StreamSettings& settings, std::initializer_list<std::string_view> pieces,
                       RecordingTerminal terminal = {}) {
    StreamFilter filter(settings);
    Fed fed;
    for (std::string_view piece : pieces) feed_host_bytes(filter, piece, terminal, fed.out);
    fed.parsed = terminal.parsed;
    return fed;
}

inline StreamSettings settings_for(Charset charset) {
    StreamSettings s;
    s.charset = charset;
    s.terminal_type = "xterm-256color";
    return s;
}

}  // namespace tarnwick::stream::testing
