// Byte-wise regular expressions on any pattern and subject (split at the first NUL byte): the
// search ends with a match inside the subject, no match, or one of the two error texts, never
// a hang or a crash; groups are the subject's own bytes.
#include "script/lua_natives.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) return 0;
    const std::string_view pattern = input.substr(0, cut), subject = input.substr(cut + 1);
    const std::size_t start = pattern.empty() ? 0 : std::size_t(static_cast<unsigned char>(pattern[0])) % (subject.size() + 1);
    const auto found = tarnwick::script::regex_find(subject, pattern, start);
    if (!found) {
        if (!found.error().starts_with("bad regex ") && !found.error().starts_with("regex error: ")) std::abort();
        return 0;
    }
    if (!*found) return 0;
    const auto& match = **found;
    if (match.end > subject.size() || match.start > match.end) std::abort();
    for (const auto& group : match.groups)
        if (group && subject.find(*group) == std::string_view::npos) std::abort();
    return 0;
}
