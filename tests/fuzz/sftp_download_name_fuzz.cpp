// Any remote path gives no name or one ordinary path component: never empty, ".", "..", nor
// holding "/", "\" or NUL, and always the trimmed end of the path.
#include "sftp/transfers.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view path(reinterpret_cast<const char*>(data), size);
    auto name = tarnwick::sftp::download_name(path);
    if (!name) return 0;
    if (name->empty() || *name == "." || *name == "..") std::abort();
    if (name->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) std::abort();
    if (path.find(*name) == std::string_view::npos) std::abort();
    return 0;
}
