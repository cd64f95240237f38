// Key-mapping and keyword lines as they come from settings and sync files: parsing never fails
// badly, a parsed chord written back parses to the same chord, and a keyword line compiles or
// is refused with the engine's text.
#include "config/key_mapping.hpp"
#include "config/keyword_pattern.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tarnwick::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const KeyMapping& m : collect_key_mappings(text)) {
        if (!is_shortcut_action(m.action)) std::abort();
        if (m.key == KeyId::Plus) continue;
        auto again = parse_key_mapping(format_key_chord(m.key, m.ctrl, m.shift, m.alt) + "\t" + m.action);
        if (!again || again->key != m.key || again->ctrl != m.ctrl || again->shift != m.shift || again->alt != m.alt)
            std::abort();
    }
    const std::string_view line = text.substr(0, text.find('\n'));
    auto error = parse_key_mapping(line);
    if (!error && !error.error().starts_with("Key mapping \"")) std::abort();
    if (auto pattern = keyword_pattern(line, size % 2 == 0)) {
        auto regex = compile_keyword_regex(pattern->pattern, size % 3 == 0);
        if (!regex && regex.error().empty()) std::abort();
    }
    return 0;
}
