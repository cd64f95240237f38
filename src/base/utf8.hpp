// UTF-8 decoding and the Unicode services shared by the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::base {

// Appends the UTF-8 encoding of `cp` (an invalid code point becomes U+FFFD).
void append_utf8(std::string& out, char32_t cp);
std::string utf8_encode(char32_t cp);

bool is_valid_utf8(std::string_view bytes);

// Decodes lossily: every maximal invalid subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The number of bytes (0 to 3) at the end of `bytes` that begin a valid sequence but stop
// before its end: what a reader keeps back until the next piece arrives.
size_t incomplete_utf8_tail(std::string_view bytes);

// Decodes a stream that arrives in pieces: an incomplete sequence at the end of one piece is
// kept and completed by the next, so a character split between two reads is not lost.
class Utf8StreamDecoder {
public:
    // Returns the valid UTF-8 text of everything complete so far.
    std::string feed(std::string_view bytes);
    // Ends the stream: a kept incomplete tail becomes U+FFFD.
    std::string finish();
    bool has_pending() const { return pending_len_ != 0; }

private:
    unsigned char pending_[4] = {};
    size_t pending_len_ = 0;
};

// Decodes the code points of valid-or-not UTF-8: calls `fn(char32_t)` for each, U+FFFD for
// every invalid sequence.
template <class Fn>
void for_each_code_point(std::string_view bytes, Fn&& fn);

// Decodes one code point at `pos`, advancing it. Invalid input yields U+FFFD and advances
// over the maximal invalid subsequence (at least one byte).
char32_t next_code_point(std::string_view bytes, size_t& pos);

// Terminal column width of a character: 0 for combining marks and most controls' stand-ins,
// 2 for wide and fullwidth characters, 1 otherwise.
int char_width(char32_t cp);

// Full default lower-case mapping (with the final-sigma rule) of UTF-8 text.
std::string to_lower_full(std::string_view text);

// Trims Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

template <class Fn>
void for_each_code_point(std::string_view bytes, Fn&& fn) {
    size_t pos = 0;
    while (pos < bytes.size()) fn(next_code_point(bytes, pos));
}

}  // namespace tarnwick::base
