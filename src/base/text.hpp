// Small conversions between text and bytes shared across the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::base {

// Standard Base64 alphabet. Blanks and line ends are skipped; the first "=" ends the text;
// any other byte outside the alphabet fails the whole decoding. Padding is never required.
std::optional<std::string> base64_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
std::string hex_encode(std::string_view bytes);

struct EscapedText {
    std::string bytes;          // need not be valid UTF-8
    bool no_line_end = false;   // the text ended with \c
};

// \e \n \r \t \xHH and a doubled backslash; a trailing \c suppresses the caller's line end.
EscapedText expand_escapes(std::string_view text);

// Every CR LF becomes LF; a lone CR or LF stays.
std::string crlf_to_lf(std::string_view text);

// One text of two upper-case hexadecimal digits per byte.
std::vector<std::string> format_fingerprint_bytes(std::string_view bytes);

}  // namespace tarnwick::base
