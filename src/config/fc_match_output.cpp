/*
 * Splits fc-match output into its family, file and face-index lines, dropping a trailing carriage
 * return from each and decoding the text lossily.
 */
#include "config/fc_match_output.hpp"

#include "base/utf8.hpp"

#include <charconv>

namespace tarnwick::config {

namespace {

std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::optional<FcMatch> parse_fc_match_output(std::string_view output) {
    const size_t first = output.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    FcMatch match;
    match.family = base::decode_utf8_lossy(strip_cr(output.substr(0, first)));
    std::string_view rest = output.substr(first + 1);
    const size_t second = rest.find('\n');
    // Without a second line break the rest of the output is the file and face_index stays 0.
    match.file = base::decode_utf8_lossy(strip_cr(rest.substr(0, second)));
    if (second != std::string_view::npos) {
        std::string_view index = rest.substr(second + 1);
        index = strip_cr(index.substr(0, index.find('\n')));
        uint32_t value = 0;
        auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), value);
        // fontconfig puts the named-instance number in the upper 16 bits; FreeType reads the
        // face from the lower ones.
        if (ec == std::errc() && end == index.data() + index.size()) match.face_index = value & 0xFFFF;
    }
    return match;
}

}  // namespace tarnwick::config
