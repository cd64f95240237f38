// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::transfer {

// Continues `crc` over `data` (start from 0 for a fresh checksum).
uint16_t crc16_xmodem(std::string_view data, uint16_t crc = 0);

}  // namespace tarnwick::transfer
