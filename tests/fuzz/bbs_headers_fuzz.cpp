// Response-header files on any bytes: the kept entity tag and date are trimmed and hold no
// control character, since both are sent back to the server in request headers.
#include "bbs/list_download.hpp"
#include "base/utf8.hpp"
#include "config/validation.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    const std::string text =
        base::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto [etag, last_modified] = bbsdir::parse_response_headers(text);
    for (const std::string& value : {etag, last_modified}) {
        if (config::contains_control_char(value)) std::abort();
        if (base::trim_unicode(value).size() != value.size()) std::abort();
    }
    return 0;
}
