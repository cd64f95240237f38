// The UTF-8 stream decoder fed in two pieces must agree with the one-shot decoder and always
// produce valid UTF-8.
#include "base/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::base;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string whole = decode_utf8_lossy(bytes);
    if (!is_valid_utf8(whole)) std::abort();
    size_t cut = size ? data[0] % (size + 1) : 0;
    Utf8StreamDecoder decoder;
    std::string pieces = decoder.feed(bytes.substr(0, cut));
    pieces += decoder.feed(bytes.substr(cut));
    pieces += decoder.finish();
    if (!is_valid_utf8(pieces)) std::abort();
    // Completing a split sequence gives the same text as decoding it whole.
    if (pieces != whole) std::abort();
    return 0;
}
