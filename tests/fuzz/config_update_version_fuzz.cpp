// The version order of the update checker is strict on any two texts: no text is newer than
// itself, and no two are each newer than the other.
#include "config/release.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tarnwick::config::is_newer_version;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\n');
    const std::string_view a = input.substr(0, cut);
    const std::string_view b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    if (is_newer_version(a, a) || is_newer_version(b, b)) std::abort();
    if (is_newer_version(a, b) && is_newer_version(b, a)) std::abort();
    return 0;
}
