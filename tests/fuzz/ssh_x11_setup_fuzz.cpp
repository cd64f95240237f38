// The X11 setup rewrite on any bytes: a rewrite only ever follows the fake cookie, and keeps
// every byte after the setup.
#include "ssh/x11_forward.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fake(16, '\x42');
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& real : {std::optional<std::string>("real-cookie-bytes"), std::optional<std::string>()}) {
        auto result = tarnwick::ssh::rewrite_x11_setup(bytes, fake, real);
        if (result.state != tarnwick::ssh::X11Setup::State::Rewritten) continue;
        if (bytes.size() < 48 || bytes.compare(32, 16, fake) != 0) std::abort();
        const std::size_t setup = real ? 12 + 20 + 20 : 12;
        if (result.bytes.size() != setup + bytes.size() - 48) std::abort();
        if (result.bytes.compare(setup, std::string::npos, bytes, 48) != 0) std::abort();
    }
    return 0;
}
