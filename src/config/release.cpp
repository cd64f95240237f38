/*
 * Reads version texts into lists of numbers, compares two versions number by number, and derives a
 * safe local file name from a download address. `is_newer_version` builds on `version_numbers`;
 * `download_file_name` stands alone.
 */
#include "config/release.hpp"

#include "base/list_helpers.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarnwick::config {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view text) {
    text = base::trim_unicode(text);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    return base::collect_version_numbers(text);
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    const std::vector<std::uint64_t> a = version_numbers(candidate);
    if (a.empty()) return false;
    const std::vector<std::uint64_t> b = version_numbers(current);
    // Runs over the longer of the two lists, padding the shorter with 0: "1.10" against "1.9"
    // compares 1 with 1, then 10 with 9, and is newer; "2.0" against "2" never differs and is not
    // newer.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

std::expected<std::string, std::string> download_file_name(std::string_view address) {
    const auto bad = std::unexpected(std::string("Bad download address"));
    for (unsigned char c : address)
        if (is_control(c)) return bad;
    const std::size_t slash = address.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? address : address.substr(slash + 1);
    // Only the last segment is checked, so "a/../b.deb" is accepted as "b.deb".
    if (name.empty() || name == "." || name == ".." || name.find_first_of(":\\") != std::string_view::npos) return bad;
    return std::string(name);
}

}  // namespace tarnwick::config
