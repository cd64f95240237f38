/*
 * Decodes relay output as UTF-8 and then strips carriage returns, either in one go or piece by
 * piece through RelayTextDecoder.
 */
#include "base/relay.hpp"

#include <algorithm>

namespace tarnwick::base {

namespace {
std::string without_cr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}
}  // namespace

std::string relay_output_text(std::string_view bytes) { return without_cr(decode_utf8_lossy(bytes)); }

// A piece may come back empty while the decoder holds a split character.
std::string RelayTextDecoder::feed(std::string_view bytes) { return without_cr(utf8_.feed(bytes)); }

std::string RelayTextDecoder::finish() { return utf8_.finish(); }

}  // namespace tarnwick::base
