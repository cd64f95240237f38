// The Wyse and SCO translators: the first byte chooses the family, the UTF-8 flag and where
// the rest is split in two; the split output must equal the whole one, and the translator's
// buffers stay within their bounds.
#include "stream/terminal_translator.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::stream;
    if (size == 0) return 0;
    uint8_t control = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* type = (control & 1) ? "sco" : "wyse";
    auto whole = new_terminal_translator(type);
    auto split = new_terminal_translator(type);
    whole->utf8 = split->utf8 = (control & 2) != 0;
    size_t cut = bytes.empty() ? 0 : (control >> 2) % (bytes.size() + 1);

    std::string one = translate_terminal_output(*whole, bytes);
    std::string two = translate_terminal_output(*split, bytes.substr(0, cut));
    two += translate_terminal_output(*split, bytes.substr(cut));
    if (one != two) std::abort();
    if (whole->sco_params.size() > 128 || whole->wyse_address.size() > 8) std::abort();
    // No byte expands beyond a screen clear, and a cut-off parameter run is emitted once.
    if (one.size() > 16 * bytes.size() + 256) std::abort();
    return 0;
}
