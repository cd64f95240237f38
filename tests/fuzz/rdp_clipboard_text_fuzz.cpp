// The server's clipboard answer arrives from the network and ends up on the local clipboard.
#include "base/utf8.hpp"
#include "rdp/rdp_clipboard.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = tarnwick::rdp::decode_rdp_clipboard_text({data, size});
    if (!text) std::abort();  // the inputs here are far below the limit
    if (!tarnwick::base::is_valid_utf8(*text)) std::abort();
    // What we send back decodes to the same text (a CR may join a following LF on the way).
    if (text->find('\r') == std::string::npos &&
        tarnwick::rdp::decode_rdp_clipboard_text(tarnwick::rdp::encode_rdp_clipboard_text(*text)) != *text)
        std::abort();
    return 0;
}
