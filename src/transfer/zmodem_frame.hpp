// The Zmodem byte layer: frame types, special bytes, checksums, escaping, and the encoders of
// headers and data subpackets. The parser that reads them back lives with the session
// (zmodem_session.hpp), which owns its state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::transfer {

// Frame types by their published numbers. Types not listed are parsed and ignored.
enum class ZFrame : std::uint8_t {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCAN = 16,
    ZFREECNT = 17,
    ZCOMMAND = 18,
};

namespace zm {
inline constexpr char ZPAD = '*';
inline constexpr char ZDLE = 0x18;  // also CAN: five in a row cancel a session
inline constexpr char ZBIN = 'A';    // binary header, CRC-16
inline constexpr char ZHEX = 'B';    // hexadecimal header
inline constexpr char ZBIN32 = 'C';  // binary header, CRC-32
inline constexpr char ZCRCE = 'h';   // end of frame, no answer wanted
inline constexpr char ZCRCG = 'i';   // more data follows, no answer wanted
inline constexpr char ZCRCQ = 'j';   // more data follows, ZACK wanted
inline constexpr char ZCRCW = 'k';   // end of frame, ZACK wanted
inline constexpr char ZRUB0 = 'l';   // stands for 0x7F
inline constexpr char ZRUB1 = 'm';   // stands for 0xFF
inline constexpr char XON = 0x11;
inline constexpr char XOFF = 0x13;

// Receiver capability bits in ZF0 of ZRINIT.
inline constexpr uint32_t CANFDX = 0x01;
inline constexpr uint32_t CANOVIO = 0x02;
inline constexpr uint32_t CANFC32 = 0x20;

// Largest data subpacket we accept.
inline constexpr std::size_t kMaxSubpacket = 16384;
}  // namespace zm

// Standard CRC-32 (reflected 0xEDB88320, initial and final XOR 0xFFFFFFFF). Continue a
// checksum by passing the previous result. Takes the fastest form this processor has: carry-less
// multiplication folding sixteen bytes a step where the processor has it, else eight bytes a
// step through tables.
uint32_t crc32_update(std::string_view data, uint32_t crc = 0);

// The other forms of `crc32_update`, for the tests that hold them to the byte-at-a-time one.
uint32_t crc32_update_bytewise(std::string_view data, uint32_t crc = 0);
uint32_t crc32_update_sliced(std::string_view data, uint32_t crc = 0);
// False when this processor cannot multiply without carry; the result is then the sliced one.
bool crc32_has_clmul();
uint32_t crc32_update_clmul(std::string_view data, uint32_t crc = 0);

// True for the bytes we send as ZDLE followed by the byte XOR 0x40.
extern const std::array<bool, 256> kZdleEscaped;

std::string zdle_escape(std::string_view bytes);
// Finds the bytes to escape sixteen at a time.
void zdle_escape_append(std::string& out, std::string_view bytes);
// The byte-at-a-time form, for the tests that hold the fast one to it.
void zdle_escape_append_bytewise(std::string& out, std::string_view bytes);

// Where the first byte at or after `from` lies that the receiver cannot take as it is (ZDLE or
// flow control), or `data.size()`; sixteen bytes a step.
size_t zdle_plain_run_end(std::string_view data, size_t from);
size_t zdle_plain_run_end_bytewise(std::string_view data, size_t from);

// "**" ZDLE "B", 14 lower-case hex digits of type, value and CRC-16, CR, 0x8A, and XON except
// after ZFIN and ZACK.
std::string encode_hex_header(uint8_t type, uint32_t value);

// "*" ZDLE "A"/"C" and the escaped type, value and CRC.
std::string encode_binary_header(uint8_t type, uint32_t value, bool crc32);

// Escaped data, ZDLE, the frame end, the escaped CRC over data and frame end; XON after ZCRCW.
void encode_subpacket_append(std::string& out, std::string_view data, char frame_end, bool crc32);

// Two characters at a time as one byte, either letter case; a pair that is not hex is skipped.
std::string decode_hex_pairs(std::string_view text);

// The 64-bit position nearest `reference` whose low 32 bits are `value`.
uint64_t widen_position(uint32_t value, uint64_t reference);

}  // namespace tarnwick::transfer
