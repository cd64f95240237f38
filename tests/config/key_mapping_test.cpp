/*
 * Tests the parsing of key mapping lines, each a tab-separated chord, action and optional value,
 * together with the helpers that format, name and split chords. Parse errors quote the whole line
 * and give one of a fixed set of reasons.
 */
#include "config/key_mapping.hpp"

#include <gtest/gtest.h>

namespace tarnwick::config {
namespace {

TEST(ParseKeyMapping, Lines) {
    struct Case {
        const char* line;
        std::optional<KeyMapping> mapping;
        const char* reason;
    };
    // The action is lowercased, while the value is kept byte for byte, spaces included, and fields
    // after it are ignored. Modifier words match without case and may repeat. For key names, f5 is
    // accepted, while esc and pageup are refused. Both Alt+1 and Numpad7 map to digit key ids, and
    // a Unicode minus sign maps to Minus.
    const Case cases[] = {
        {"Ctrl+Shift+K\tSEND \tls -la\\r\tignored", KeyMapping{"send", "ls -la\\r", true, true, false, KeyId::K}, ""},
        {" control + meta + f5 \tfind", KeyMapping{"find", "", true, false, true, KeyId::F5}, ""},
        {"Shift+Shift+a\tcopy\t", KeyMapping{"copy", "", false, true, false, KeyId::A}, ""},
        {"Alt+1\tpaste\t x ", KeyMapping{"paste", " x ", false, false, true, KeyId::Num1}, ""},
        {"Esc\tclear", KeyMapping{"clear", "", false, false, false, KeyId::Escape}, ""},
        {"Ctrl+\u2212\tlog", KeyMapping{"log", "", true, false, false, KeyId::Minus}, ""},
        {"Numpad7\tbreak", KeyMapping{"break", "", false, false, false, KeyId::Num7}, ""},
        {"F5", std::nullopt, "unknown action (see the list on the Key Mappings page)"},
        {"Hyper+F5\tfind", std::nullopt, "unknown modifier (use Ctrl, Shift or Alt)"},
        {"Ctrl++\tfind", std::nullopt, "unknown modifier (use Ctrl, Shift or Alt)"},
        {"pageup\tfind", std::nullopt, "unknown key name (examples: F5, Ctrl+Shift+K, Alt+1)"},
        {"esc\tfind", std::nullopt, "unknown key name (examples: F5, Ctrl+Shift+K, Alt+1)"},
        {"F36\tfind", std::nullopt, "unknown key name (examples: F5, Ctrl+Shift+K, Alt+1)"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_key_mapping(c.line);
        if (c.mapping) {
            ASSERT_TRUE(parsed) << c.line << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.mapping) << c.line;
        } else {
            ASSERT_FALSE(parsed) << c.line;
            EXPECT_EQ(parsed.error(), "Key mapping \"" + std::string(c.line) + "\": " + c.reason);
        }
    }
}

TEST(KeyChords, FormatAndCollect) {
    EXPECT_EQ(format_key_chord(KeyId::K, true, true, false), "Ctrl+Shift+K");
    EXPECT_EQ(format_key_chord(KeyId::F5, false, false, false), "F5");
    EXPECT_EQ(format_key_chord(KeyId::PageUp, false, true, true), "Shift+Alt+PageUp");
    // Every key id must survive key_name and then key_from_name unchanged, so no two keys share a
    // name.
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        auto key = static_cast<KeyId>(i);
        EXPECT_EQ(key_from_name(key_name(key)), key) << key_name(key);
    }
    // Blank lines, a trailing CR and the unparsable line are skipped without error, leaving only
    // the two good mappings.
    auto list = collect_key_mappings("F1\tfind\r\n\n  \nbad\nF2\tcopy\n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, KeyId::F1);
    EXPECT_EQ(list[1].key, KeyId::F2);
    // The second plus is a separator, so the piece between the two is empty; this empty piece is
    // what makes Ctrl++ fail as an unknown modifier.
    EXPECT_EQ(split_key_chord(" Ctrl + +x"), (std::vector<std::string_view>{"Ctrl", "", "x"}));
}

}  // namespace
}  // namespace tarnwick::config
