// A download address either is refused or gives a file name that stays inside the update
// folder: not empty, not "." or "..", without "/", ":", "\" or a control character, and the
// address itself holds no control character that would cut it short in curl's arguments.
#include "config/release.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view address(reinterpret_cast<const char*>(data), size);
    const auto name = tarnwick::config::download_file_name(address);
    if (!name) {
        if (name.error() != "Bad download address") std::abort();
        return 0;
    }
    if (name->empty() || *name == "." || *name == "..") std::abort();
    if (name->find_first_of("/:\\") != std::string::npos) std::abort();
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7f) std::abort();
    if (!address.ends_with(*name)) std::abort();
    return 0;
}
