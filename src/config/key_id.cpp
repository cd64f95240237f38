/*
 * Maps key names to KeyId values and back, and finds key mappings and button actions by linear
 * scans. The canonical names sit in KeyId declaration order, so a name's position is the key's
 * value; aliases and a few generated forms are accepted when reading, but key_name always gives
 * the canonical name.
 */
#include "config/key_id.hpp"

#include <algorithm>

namespace tarnwick::config {

namespace {

// Must hold one name per KeyId in the same order, because key_from_name turns a matched position
// straight into the enumerator.
constexpr std::array<std::string_view, kKeyIdCount> kNames{
    "Up", "Down", "Left", "Right",
    "Escape", "Tab", "Backspace", "Enter", "Space", "Insert", "Delete", "Home", "End", "PageUp", "PageDown",
    "Copy", "Cut", "Paste",
    "Colon", "Comma", "Semicolon", "Period", "Minus", "Plus", "Equals",
    "Backslash", "Slash", "Pipe", "Questionmark", "Exclamationmark",
    "OpenBracket", "CloseBracket", "OpenCurlyBracket", "CloseCurlyBracket", "Backtick", "Quote",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17",
    "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31", "F32",
    "F33", "F34", "F35",
};

struct Alias {
    std::string_view name;
    KeyId key;
};

// Several aliases share a key ("=", "Equal" and "NumpadEqual" all reach Equals), so reading is
// many-to-one and a name read through an alias is written back as the canonical one.
constexpr Alias kAliases[] = {
    {"ArrowUp", KeyId::Up}, {"ArrowDown", KeyId::Down}, {"ArrowLeft", KeyId::Left}, {"ArrowRight", KeyId::Right},
    {"\u23F6", KeyId::Up}, {"\u23F7", KeyId::Down}, {"\u23F4", KeyId::Left}, {"\u23F5", KeyId::Right},
    {"Esc", KeyId::Escape}, {"Return", KeyId::Enter}, {" ", KeyId::Space}, {"Help", KeyId::Insert},
    {":", KeyId::Colon}, {",", KeyId::Comma}, {";", KeyId::Semicolon}, {".", KeyId::Period},
    {"-", KeyId::Minus}, {"\u2212", KeyId::Minus}, {"+", KeyId::Plus},
    {"=", KeyId::Equals}, {"Equal", KeyId::Equals}, {"NumpadEqual", KeyId::Equals},
    {"\\", KeyId::Backslash}, {"/", KeyId::Slash}, {"|", KeyId::Pipe},
    {"?", KeyId::Questionmark}, {"!", KeyId::Exclamationmark},
    {"[", KeyId::OpenBracket}, {"]", KeyId::CloseBracket}, {"{", KeyId::OpenCurlyBracket},
    {"}", KeyId::CloseCurlyBracket},
    {"`", KeyId::Backtick}, {"Backquote", KeyId::Backtick}, {"Grave", KeyId::Backtick}, {"'", KeyId::Quote},
};

}  // namespace

std::string_view key_name(KeyId key) {
    auto i = static_cast<size_t>(key);
    // Values past F35 give an empty name instead of reading outside the table.
    return i < kNames.size() ? kNames[i] : std::string_view{};
}

std::optional<KeyId> key_from_name(std::string_view name) {
    if (auto it = std::find(kNames.begin(), kNames.end(), name); it != kNames.end())
        return static_cast<KeyId>(it - kNames.begin());
    for (const Alias& a : kAliases)
        if (a.name == name) return a.key;
    // A lone lower-case letter maps to its upper-case key ("q" gives Q); other lower-case words
    // such as "escape" match nothing.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return letter_key(static_cast<char>(name[0] - 32));
    // "Digit7" and "Numpad7" both give Num7; the length check rejects longer tails such as
    // "Numpad10".
    for (std::string_view prefix : {std::string_view{"Digit"}, std::string_view{"Numpad"}})
        if (name.size() == prefix.size() + 1 && name.starts_with(prefix) && name.back() >= '0' && name.back() <= '9')
            return digit_key(name.back());
    return std::nullopt;
}

const KeyMapping* find_key_mapping(std::span<const KeyMapping> mappings, KeyId key, const KeyModifiers& modifiers) {
    for (const KeyMapping& m : mappings)
        if (m.key == key && m.ctrl == modifiers.ctrl && m.shift == modifiers.shift && m.alt == modifiers.alt) return &m;
    return nullptr;
}

// Scans BUTTON_ACTIONS for an id equal byte for byte.
bool is_shortcut_action(std::string_view action) {
    return std::any_of(BUTTON_ACTIONS.begin(), BUTTON_ACTIONS.end(),
                       [&](const ButtonActionInfo& a) { return a.id == action; });
}

}  // namespace tarnwick::config
