// Code page 437, the character set of the IBM PC and of most BBSes: its high half, the
// graphics the PC showed for control bytes, and the conversions both ways.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::stream {

// The character of a byte: below 0x80 the byte itself (controls stay controls), above it the
// code page's letter, box piece or symbol.
char32_t cp437_char(uint8_t byte);

// The graphic the PC displayed for a control byte 0x00 to 0x1F or 0x7F (0x00 shows a space).
// Other bytes give their plain character.
char32_t cp437_control_graphic(uint8_t byte);

// Appends the UTF-8 of each byte's character to `out`.
void decode_cp437_bytes(std::string_view bytes, std::string& out);

// The byte that shows `c`: ASCII as itself, the high half, and the control graphics as their
// control bytes (U+2302 as 0x7F). U+0020 is 0x20, never 0x00.
std::optional<uint8_t> map_char_to_cp437(char32_t c);

// One byte per character of UTF-8 `text`, "?" for a character the code page lacks.
std::string encode_text_cp437(std::string_view text);

}  // namespace tarnwick::stream
