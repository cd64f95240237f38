// find_xauth_cookie and decode_hex on any text: a cookie found is half its hex digits long.
#include "ssh/x11_forward.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto cookie = tarnwick::ssh::find_xauth_cookie(text); cookie && cookie->size() * 2 > size) std::abort();
    if (auto bytes = tarnwick::ssh::decode_hex(text); bytes && bytes->size() * 2 != size) std::abort();
    return 0;
}
