// The single-key agent answers whatever libssh (or anything on its socket) sends it.
#include "ssh/single_key_agent.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tarnwick::ssh::SingleKeyIdentity identity{std::string("\0\0\0\x0bssh-ed25519", 15), "comment", {}};
    std::string_view request(reinterpret_cast<const char*>(data), size);
    std::string reply = tarnwick::ssh::agent_reply(identity, request);
    if (reply.empty()) std::abort();
    const auto type = static_cast<std::uint8_t>(reply[0]);
    if (type != 5 && type != 12 && type != 14) std::abort();
    return 0;
}
