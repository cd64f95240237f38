// Reading a fuzzer's input as a script of screen operations and their arguments.
#pragma once

#include <cstdint>

namespace tarnwick::vt100::fuzz {

struct Input {
    const uint8_t* p;
    const uint8_t* e;
    uint8_t byte() { return p < e ? *p++ : 0; }
    uint16_t small() { return byte() % 40; }
    uint16_t any16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
    uint32_t count() { return byte() & 0x80 ? any16() : byte() % 8; }
};

}  // namespace tarnwick::vt100::fuzz
