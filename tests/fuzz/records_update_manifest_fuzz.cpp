// The update manifest on any bytes: reading ends in a record or a message, never a crash.
#include "records/release_json.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto release = tarnwick::records::read_release_json(text);
    if (!release && release.error().empty()) std::abort();
    return 0;
}
