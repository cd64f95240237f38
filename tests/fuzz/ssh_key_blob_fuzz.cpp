// Certificate lines and decoded OpenSSH private keys are read from files the user names.
#include "ssh/auth.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto key = tarnwick::ssh::decode_openssh_ed25519_key(bytes))
        if (key->public_key.size() != 32) std::abort();
    tarnwick::ssh::decode_certificate_line(bytes);
    return 0;
}
