// Any output of fc-match: the parser must not crash, and what it returns must be valid UTF-8
// without line breaks.
#include "config/fc_match_output.hpp"
#include "base/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view out(reinterpret_cast<const char*>(data), size);
    auto match = config::parse_fc_match_output(out);
    if (!match) {
        if (out.find('\n') != std::string_view::npos) std::abort();
        return 0;
    }
    for (const std::string* s : {&match->family, &match->file}) {
        if (!base::is_valid_utf8(*s) || s->find('\n') != std::string::npos) std::abort();
    }
    if (match->face_index > 0xFFFF) std::abort();
    return 0;
}
