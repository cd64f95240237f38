// A screen fed straight through the engine, for tests that read what it holds.
#pragma once

#include "vt100/emulator.hpp"

#include <string_view>

namespace tarnwick::tab {

struct TermFixture {
    vt100::Emulator emu;
    TermFixture(uint16_t rows, uint16_t cols, size_t scrollback = 100) : emu(rows, cols, scrollback) {}
    TermFixture& feed(std::string_view bytes) {
        vt100::feed_screen(emu, bytes);
        return *this;
    }
    vt100::Screen& screen() { return emu.screen; }
    const vt100::Screen& screen() const { return emu.screen; }
    const vt100::Row& row(uint16_t i) const { return emu.screen.active_grid().row(i); }
};

}  // namespace tarnwick::tab
