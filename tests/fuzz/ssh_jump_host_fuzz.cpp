// proxy_jump text from a saved session or an imported list: never crashes, and whatever it
// accepts names a usable host and port.
#include "ssh/jump_host.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto hops = tarnwick::ssh::parse_proxy_jump(text))
        for (const auto& hop : *hops)
            if (hop.host.empty() || hop.port == 0 || hop.host.front() == '-') std::abort();
    return 0;
}
