// A terminal for the stream filter's tests: it records what reaches the parser and, when it has
// an emulator, feeds it too and answers from its screen; otherwise it reports the cursor and
// modes a test sets.
#pragma once

#include "stream/stream_filter.hpp"
#include "vt100/cell.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::stream::testing {

class RecordingTerminal : public FilterTerminal {
public:
    RecordingTerminal() = default;
    RecordingTerminal(uint16_t rows, uint16_t cols)
        : emulator(std::make_shared<vt100::Emulator>(rows, cols, 100)) {}

    void feed(std::string_view bytes) override {
        parsed.append(bytes);
        if (emulator) vt100::feed_screen(*emulator, bytes);
    }
    std::pair<uint32_t, uint32_t> cursor_position() const override {
        return emulator ? EmulatorTerminal(*emulator).cursor_position() : cursor;
    }
    TerminalModes modes() const override { return emulator ? EmulatorTerminal(*emulator).modes() : mode_states; }

    // The rows of the screen in use, trailing blanks left out.
    std::vector<std::string> screen_lines() const {
        std::vector<std::string> lines;
        const vt100::Grid& grid = emulator->screen.active_grid();
        for (uint16_t i = 0; i < grid.row_count(); ++i) {
            std::string text;
            vt100::write_row_text(grid.row(i), text, 0, grid.size.cols, false);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            lines.push_back(text);
        }
        return lines;
    }

    std::string parsed;
    std::pair<uint32_t, uint32_t> cursor{0, 0};
    TerminalModes mode_states;
    std::shared_ptr<vt100::Emulator> emulator;  // none: nothing but recording
};

struct Fed {
    std::string parsed;
    FilterOutput out;
    std::vector<std::string> screen;  // when the terminal had an emulator
};

// Feeds `pieces` one call each through a new filter, into a copy of `terminal` (a fresh
// emulator of the same size when it has one).
inline Fed feed_pieces(const StreamSettings& settings, std::initializer_list<std::string_view> pieces,
                       const RecordingTerminal& prototype = {}) {
    RecordingTerminal terminal = prototype;
    if (prototype.emulator) {
        const vt100::Grid& g = prototype.emulator->screen.grid;
        terminal.emulator = std::make_shared<vt100::Emulator>(g.size.rows, g.size.cols, 100);
    }
    StreamFilter filter(settings);
    Fed fed;
    for (std::string_view piece : pieces) feed_host_bytes(filter, piece, terminal, fed.out);
    fed.parsed = terminal.parsed;
    if (terminal.emulator) fed.screen = terminal.screen_lines();
    return fed;
}

inline StreamSettings settings_for(Charset charset) {
    StreamSettings s;
    s.charset = charset;
    s.terminal_type = "xterm-256color";
    return s;
}

}  // namespace tarnwick::stream::testing
