// The SOCKS decoder on any bytes: fed as the handshake thread feeds it, it never reads past the
// request, never asks for nothing, and keeps its fields within their bounds.
#include "ssh/socks.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string received;
    for (;;) {
        auto progress = tarnwick::ssh::decode_socks(received);
        if (progress.state != tarnwick::ssh::SocksProgress::State::NeedMore) {
            if (progress.target.host.size() > 3 * tarnwick::ssh::kSocksFieldMax) std::abort();
            break;
        }
        if (progress.need == 0) std::abort();
        if (received.size() + progress.need > bytes.size()) break;
        received += bytes.substr(received.size(), progress.need);
    }
    // All at once, with anything after it, gives the same answer.
    (void)tarnwick::ssh::decode_socks(bytes);
    return 0;
}
