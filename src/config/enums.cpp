/*
 * Matches protocol names from people or outside lists, folding only A to Z.
 */
#include "config/enums.hpp"

#include "base/utf8.hpp"

namespace tarnwick::config {

namespace {

bool equal_ascii_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<Protocol> parse_protocol_name(std::string_view text) {
    std::string_view name = base::trim_unicode(text);
    // "raw" is accepted besides the display name "Raw TCP"; other protocols match only their
    // display name, so "ssh2" finds Ssh2 but "LocalShell" finds nothing.
    if (equal_ascii_folded(name, "raw")) return Protocol::Raw;
    for (Protocol p : protocol_offer_order)
        if (equal_ascii_folded(name, protocol_display_name(p))) return p;
    return std::nullopt;
}

}  // namespace tarnwick::config
