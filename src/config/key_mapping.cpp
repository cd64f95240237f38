#include "config/key_mapping.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

namespace tarnwick::config {

namespace {

std::string ascii_case(std::string_view text, bool upper) {
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::unexpected<std::string> failure(std::string_view line, std::string_view reason) {
    return std::unexpected(fmt::format("Key mapping \"{}\": {}", line, reason));
}

}  // namespace

std::vector<std::string_view> split_key_chord(std::string_view chord) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t plus = chord.find('+', start);
        parts.push_back(base::trim_unicode(chord.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return parts;
}

std::expected<KeyMapping, std::string> parse_key_mapping(std::string_view line) {
    const size_t tab1 = line.find('\t');
    const std::string_view chord = base::trim_unicode(line.substr(0, tab1));
    std::string_view action_field;
    std::string_view value;
    if (tab1 != std::string_view::npos) {
        const size_t tab2 = line.find('\t', tab1 + 1);
        action_field = line.substr(tab1 + 1, tab2 == std::string_view::npos ? tab2 : tab2 - tab1 - 1);
        if (tab2 != std::string_view::npos) {
            const size_t tab3 = line.find('\t', tab2 + 1);
            value = line.substr(tab2 + 1, tab3 == std::string_view::npos ? tab3 : tab3 - tab2 - 1);
        }
    }
    KeyMapping mapping;
    mapping.action = ascii_case(base::trim_unicode(action_field), false);
    if (!is_shortcut_action(mapping.action)) return failure(line, "unknown action (see the list on the Key Mappings page)");
    mapping.value = std::string(value);

    const std::vector<std::string_view> parts = split_key_chord(chord);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = ascii_case(parts[i], false);
        if (m == "ctrl" || m == "control") mapping.ctrl = true;
        else if (m == "shift") mapping.shift = true;
        else if (m == "alt" || m == "meta") mapping.alt = true;
        else return failure(line, "unknown modifier (use Ctrl, Shift or Alt)");
    }
    std::optional<KeyId> key = key_from_name(parts.back());
    if (!key) key = key_from_name(ascii_case(parts.back(), true));
    if (!key) return failure(line, "unknown key name (examples: F5, Ctrl+Shift+K, Alt+1)");
    mapping.key = *key;
    return mapping;
}

std::vector<KeyMapping> collect_key_mappings(std::string_view text) {
    std::vector<KeyMapping> out;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (base::trim_unicode(line).empty()) continue;
        if (auto m = parse_key_mapping(line)) out.push_back(std::move(*m));
    }
    return out;
}

std::string format_key_chord(KeyId key, bool ctrl, bool shift, bool alt) {
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (shift) out += "Shift+";
    if (alt) out += "Alt+";
    out += key_name(key);
    return out;
}

}  // namespace tarnwick::config
