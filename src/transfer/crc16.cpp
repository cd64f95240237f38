/*
 * Computes CRC-16/XMODEM one byte at a time through a 256-entry table built at compile time.
 */
#include "transfer/crc16.hpp"

#include <array>

namespace tarnwick::transfer {

namespace {
constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> table {};
    for (unsigned i = 0; i < 256; ++i) {
        // Each entry is the register after one byte has been shifted through the polynomial from a
        // zero start.
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}
constexpr auto kTable = make_table();
}  // namespace

uint16_t crc16_xmodem(std::string_view data, uint16_t crc) {
    for (unsigned char b : data)
        crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

}  // namespace tarnwick::transfer
