// Any offered name cleans to one non-empty path component of at most 200 bytes of valid UTF-8,
// never "." or "..".
#include "base/utf8.hpp"
#include "transfer/download_file.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    std::string_view offered(reinterpret_cast<const char*>(data), size);
    std::string name = transfer::clean_download_name(offered);
    if (name.empty() || name == "." || name == "..") std::abort();
    if (name.size() > transfer::kMaxCleanedNameBytes) std::abort();
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
    if (!base::is_valid_utf8(name)) std::abort();
    return 0;
}
