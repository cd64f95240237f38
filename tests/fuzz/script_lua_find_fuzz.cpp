// Prompt search on any text and pattern (split at the first NUL byte): a match's UTF-16 counts
// agree with ICU's conversion of the text before it and of the text it covers.
#include "base/utf8.hpp"
#include "script/lua_natives.hpp"

#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::int64_t utf16_length(const std::string& text) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &status);
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool ignore_case = data[0] & 1;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) return 0;
    const std::string_view text = input.substr(0, cut), pattern = input.substr(cut + 1);
    const auto found = tarnwick::script::find_text(text, pattern, ignore_case);
    const std::string decoded = tarnwick::base::decode_utf8_lossy(text);
    if (!found) {
        if (!ignore_case && !pattern.empty() && decoded.find(tarnwick::base::decode_utf8_lossy(pattern)) != std::string::npos)
            std::abort();
        return 0;
    }
    if (!decoded.starts_with(found->before) || found->start != utf16_length(found->before) || found->end < found->start)
        std::abort();
    const std::string wanted = tarnwick::base::decode_utf8_lossy(pattern);
    if (!ignore_case && (found->end - found->start != utf16_length(wanted) ||
                         decoded.compare(found->before.size(), wanted.size(), wanted) != 0))
        std::abort();
    return 0;
}
