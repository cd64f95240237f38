// What a terminal view remembers about its tab between frames: the selection and the find match,
// both in absolute rows (buffer row plus the rows the grid has dropped from its scrollback), so
// they stay on their text while new output scrolls the buffer.
#pragma once

#include <cstdint>

namespace tarnwick::tab {

struct Selection {
    uint64_t start_row = 0;
    uint64_t start_col = 0;
    uint64_t end_row = 0;
    uint64_t end_col = 0;
    bool operator==(const Selection&) const = default;
};

struct FindMatch {
    uint64_t row = 0;  // absolute
    uint64_t start_col = 0;
    uint64_t length = 0;  // columns
    bool operator==(const FindMatch&) const = default;
};

}  // namespace tarnwick::tab
