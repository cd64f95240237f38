// A terminal tab's engine: the escape-sequence parser and the screen it acts on.
#pragma once

#include "vt100/parser.hpp"
#include "vt100/screen.hpp"

#include <string_view>

namespace tarnwick::vt100 {

struct Emulator {
    Emulator(uint16_t rows, uint16_t cols, size_t scrollback_len) : screen(rows, cols, scrollback_len) {}

    Parser parser;
    Screen screen;
};

// Feeds bytes (UTF-8 terminal output) straight to the parser and the screen. A sequence or
// character cut at the end is completed by the next call.
void feed_screen(Emulator& emulator, std::string_view bytes);

}  // namespace tarnwick::vt100
