// The server's certificate arrives from the network; the accepted-certificates file is edited
// by hand. Both are read here.
#include "rdp/rdp_certificates.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto read = tarnwick::rdp::read_rdp_certificate(bytes, "host:3389", 1'800'000'000))
        if (read->info.fingerprint.size() != 102) std::abort();
    tarnwick::rdp::lookup_rdp_certificate_text(bytes, "desk.example:3389", "SHA256:AA");
    return 0;
}
