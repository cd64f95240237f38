// Escape removal for scripts against a second engine: PCRE2 running the same fixed pattern over
// the same decoded text must leave the same text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/utf8.hpp"
#include "script/lua_natives.hpp"

#include <pcre2.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string ours = tarnwick::script::strip_escape_sequences(input);
    // Compiled once, on the first call, and reused for every later input: CSI sequences and OSC
    // strings ended by BEL or ESC backslash.
    static pcre2_code* pattern = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        const char* source = R"(\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07]*?(?:\x07|\x1b\\))";
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error, &offset, nullptr);
    }();
    // PCRE2 in UTF mode rejects invalid UTF-8 subjects, so the second engine runs on the
    // lossy-decoded text.
    const std::string text = tarnwick::base::decode_utf8_lossy(input);
    std::string expected;
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern, nullptr);
    std::size_t at = 0;
    // Copies the text between matches and skips each match; every match starts with ESC, so none
    // is empty and the loop always advances.
    while (at <= text.size() &&
           pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, 0, match, nullptr) >= 0) {
        const PCRE2_SIZE* found = pcre2_get_ovector_pointer(match);
        expected.append(text, at, found[0] - at);
        at = found[1];
    }
    // The tail after the last match is kept.
    if (at < text.size()) expected.append(text, at);
    pcre2_match_data_free(match);
    if (ours != expected) std::abort();
    return 0;
}
