/*
 * Translates between key names and KeyId values and turns mapping lines into KeyMapping records.
 * Two lazily built static tables share the work: canonical_names gives each KeyId one name, and
 * name_table maps those names plus aliases back to keys. parse_key_mapping splits a line on tabs,
 * checks the action against BUTTON_ACTIONS, then reads the chord's modifiers and final key through
 * split_key_chord and key_from_name. collect_key_mappings keeps only the lines that parse.
 * format_key_chord writes chords whose key part key_from_name reads back.
 */
#include "config/key_mapping.hpp"

#include "base/utf8.hpp"
#include "config/validation.hpp"

#include <fmt/format.h>

#include <unordered_map>

namespace tarnwick::config {

// The ids are what parse_key_mapping compares, after folding the action to ASCII lower case, so
// each id must itself be lower case to ever match.
const std::array<ButtonActionInfo, 12> BUTTON_ACTIONS = {{
    {"send", "Send text (escapes: \\r \\n \\t \\e \\xHH)"},
    {"sendline", "Send text followed by Enter"},
    {"disconnect", "Disconnect"},
    {"reconnect", "Reconnect"},
    {"copy", "Copy selection"},
    {"paste", "Paste clipboard"},
    {"clear", "Clear screen and scrollback"},
    {"log", "Start or stop logging"},
    {"break", "Send serial break"},
    {"find", "Find in terminal"},
    {"next-tab", "Next tab"},
    {"previous-tab", "Previous tab"},
}};

namespace {

// Canonical names of the keys before the digits, in enumeration order.
constexpr std::string_view kNamedKeys[] = {
    "Up",    "Down",   "Left",   "Right",     "Escape",   "Tab",          "Backspace",       "Enter",
    "Space", "Insert", "Delete", "Home",      "End",      "PageUp",       "PageDown",        "Copy",
    "Cut",   "Paste",  "Colon",  "Comma",     "Backslash", "Slash",       "Pipe",            "Questionmark",
    "Exclamationmark", "OpenBracket", "CloseBracket", "OpenCurlyBracket", "CloseCurlyBracket", "Backtick",
    "Minus", "Period", "Plus",   "Equals",    "Semicolon", "Quote",
};
// Fails to compile unless the named keys fill exactly the enumerators before Num0, which
// canonical_names relies on to give index i the name of KeyId i.
static_assert(std::size(kNamedKeys) == static_cast<std::size_t>(KeyId::Num0));

// An extra spelling of a key that name_table accepts alongside its canonical name.
struct Alias {
    std::string_view name;
    KeyId key;
};
// Symbol characters, glyph spellings and alternative words. Their entries are inserted after the
// canonical names and never replace one.
constexpr Alias kAliases[] = {
    {"ArrowUp", KeyId::ArrowUp},       {"ArrowDown", KeyId::ArrowDown},   {"ArrowLeft", KeyId::ArrowLeft},
    {"ArrowRight", KeyId::ArrowRight}, {"\u23f6", KeyId::ArrowUp},        {"\u23f7", KeyId::ArrowDown},
    {"\u23f4", KeyId::ArrowLeft},      {"\u23f5", KeyId::ArrowRight},     {"Esc", KeyId::Escape},
    {"Return", KeyId::Enter},          {" ", KeyId::Space},               {"Help", KeyId::Insert},
    {":", KeyId::Colon},               {",", KeyId::Comma},               {";", KeyId::Semicolon},
    {".", KeyId::Period},              {"-", KeyId::Minus},               {"\u2212", KeyId::Minus},
    {"+", KeyId::Plus},                {"=", KeyId::Equals},              {"Equal", KeyId::Equals},
    {"NumpadEqual", KeyId::Equals},    {"\\", KeyId::Backslash},          {"/", KeyId::Slash},
    {"|", KeyId::Pipe},                {"?", KeyId::Questionmark},        {"!", KeyId::Exclamationmark},
    {"[", KeyId::OpenBracket},         {"]", KeyId::CloseBracket},        {"{", KeyId::OpenCurlyBracket},
    {"}", KeyId::CloseCurlyBracket},   {"`", KeyId::Backtick},            {"Backquote", KeyId::Backtick},
    {"Grave", KeyId::Backtick},        {"'", KeyId::Quote},
};

// Filled in enumeration order (named keys, digits 0 to 9, letters A to Z, then F1 to F35), so
// position i holds the name of KeyId i, for example "F5" for KeyId::F5.
const std::array<std::string, kKeyCount>& canonical_names() {
    static const auto names = [] {
        std::array<std::string, kKeyCount> out;
        std::size_t i = 0;
        for (std::string_view n : kNamedKeys) out[i++] = std::string(n);
        for (char d = '0'; d <= '9'; ++d) out[i++] = std::string(1, d);
        for (char c = 'A'; c <= 'Z'; ++c) out[i++] = std::string(1, c);
        for (int f = 1; f <= 35; ++f) out[i++] = "F" + std::to_string(f);
        return out;
    }();
    return names;
}

const std::unordered_map<std::string, KeyId>& name_table() {
    static const auto table = [] {
        std::unordered_map<std::string, KeyId> out;
        const auto& names = canonical_names();
        // emplace keeps the first entry for a name, so a canonical name is never overridden by a
        // later alias or generated spelling.
        for (std::size_t i = 0; i < kKeyCount; ++i) out.emplace(names[i], static_cast<KeyId>(i));
        for (const Alias& a : kAliases) out.emplace(std::string(a.name), a.key);
        for (int d = 0; d <= 9; ++d) {
            // Digits are contiguous from Num0, so d = 7 gives Num7 for both "Digit7" and
            // "Numpad7".
            auto key = static_cast<KeyId>(static_cast<int>(KeyId::Num0) + d);
            out.emplace("Digit" + std::to_string(d), key);
            out.emplace("Numpad" + std::to_string(d), key);
        }
        // Single lower-case letters resolve on the first exact lookup; "k" gives KeyId::K.
        for (char c = 'a'; c <= 'z'; ++c)
            out.emplace(std::string(1, c), static_cast<KeyId>(static_cast<int>(KeyId::A) + (c - 'a')));
        return out;
    }();
    return table;
}

// Only ASCII letters change; UTF-8 lead and continuation bytes fall outside both ranges and are
// copied unchanged.
std::string ascii_case(std::string_view text, bool upper) {
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// The key must be below kKeyCount, since its value indexes the name array directly.
std::string_view key_name(KeyId key) { return canonical_names()[static_cast<std::size_t>(key)]; }

std::optional<KeyId> key_from_name(std::string_view name) {
    const auto& table = name_table();
    if (auto it = table.find(std::string(name)); it != table.end()) return it->second;
    // The second try upper-cases ASCII letters only, so "f5" becomes "F5" and is found. A name
    // matches here only if its upper-case form is itself in the table.
    if (auto it = table.find(ascii_case(name, true)); it != table.end()) return it->second;
    return std::nullopt;
}

// Always returns at least one part. "Ctrl+Shift+K" gives three parts, and "Ctrl++K" gives "Ctrl",
// "" and "K".
std::vector<std::string_view> split_key_chord(std::string_view chord) {
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t plus = chord.find('+');
        parts.push_back(base::trim_unicode(chord.substr(0, plus)));
        if (plus == std::string_view::npos) break;
        chord.remove_prefix(plus + 1);
    }
    return parts;
}

std::expected<KeyMapping, std::string> parse_key_mapping(std::string_view line) {
    // Every error quotes the whole line, so the message shows which line of a multi-line text
    // failed.
    auto fail = [&](std::string_view reason) {
        return std::unexpected(fmt::format("Key mapping \"{}\": {}", line, reason));
    };
    std::size_t tab1 = line.find('\t');
    std::string_view chord = base::trim_unicode(line.substr(0, tab1));
    KeyMapping mapping;
    if (tab1 != std::string_view::npos) {
        std::string_view rest = line.substr(tab1 + 1);
        std::size_t tab2 = rest.find('\t');
        // Without a first tab the action stays empty and the line fails the action check below.
        mapping.action = ascii_case(base::trim_unicode(rest.substr(0, tab2)), false);
        if (tab2 != std::string_view::npos) {
            std::string_view value = rest.substr(tab2 + 1);
            // The value ends at a further tab, if any; anything after it is ignored.
            mapping.value = std::string(value.substr(0, value.find('\t')));
        }
    }
    bool known = false;
    // The action is checked before the chord, so a line wrong in both reports the action.
    for (const auto& action : BUTTON_ACTIONS) known = known || action.id == mapping.action;
    if (!known) return fail("unknown action (see the list on the Key Mappings page)");
    std::vector<std::string_view> parts = split_key_chord(chord);
    // Every part but the last is a modifier. parts is never empty, so i + 1 avoids underflow. A
    // repeated modifier just sets its flag again, and an empty part such as the middle one in
    // "Ctrl++K" fails as an unknown modifier.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string modifier = ascii_case(parts[i], false);
        if (modifier == "ctrl" || modifier == "control") mapping.ctrl = true;
        else if (modifier == "shift") mapping.shift = true;
        else if (modifier == "alt" || modifier == "meta") mapping.alt = true;
        else return fail("unknown modifier (use Ctrl, Shift or Alt)");
    }
    // The key part is looked up as trimmed, so "Ctrl+ PageUp" resolves to PageUp.
    std::optional<KeyId> key = key_from_name(parts.back());
    if (!key) return fail("unknown key name (examples: F5, Ctrl+Shift+K, Alt+1)");
    mapping.key = *key;
    return mapping;
}

std::vector<KeyMapping> collect_key_mappings(std::string_view text) {
    std::vector<KeyMapping> out;
    for_each_nonblank_line(text, [&](std::string_view line) {
        // Failed lines are dropped, along with their error text; parse_key_mapping on the line
        // itself gives the reason.
        if (auto mapping = parse_key_mapping(line)) out.push_back(std::move(*mapping));
    });
    return out;
}

// Uses the fixed order Ctrl, Shift, Alt and the canonical name, so a chord from format_key_chord
// always parses back through parse_key_mapping's chord handling.
std::string format_key_chord(KeyId key, bool ctrl, bool shift, bool alt) {
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (shift) out += "Shift+";
    if (alt) out += "Alt+";
    out += key_name(key);
    return out;
}

}  // namespace tarnwick::config
