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
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        auto key = static_cast<KeyId>(i);
        EXPECT_EQ(key_from_name(key_name(key)), key) << key_name(key);
    }
    auto list = collect_key_mappings("F1\tfind\r\n\n  \nbad\nF2\tcopy\n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, KeyId::F1);
    EXPECT_EQ(list[1].key, KeyId::F2);
    EXPECT_EQ(split_key_chord(" Ctrl + +x"), (std::vector<std::string_view>{"Ctrl", "", "x"}));
}

TEST(KeyChords, EveryChordWrittenBackParsesToItself) {
    EXPECT_EQ(format_key_chord(KeyId::Num1, true, true, true), "Ctrl+Shift+Alt+1");
    EXPECT_EQ(parse_key_mapping("alt+shift+ctrl+1\tsend").value(), (KeyMapping{"send", "", true, true, true, KeyId::Num1}));
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const auto key = static_cast<KeyId>(i);
        if (key == KeyId::Plus) continue;  // "+" separates the parts; "Ctrl+Plus" is checked below
        for (int m = 0; m < 8; ++m) {
            const bool ctrl = m & 1, shift = m & 2, alt = m & 4;
            const std::string chord = format_key_chord(key, ctrl, shift, alt);
            auto parsed = parse_key_mapping(chord + "\tsend");
            ASSERT_TRUE(parsed) << chord;
            EXPECT_EQ(*parsed, (KeyMapping{"send", "", ctrl, shift, alt, key})) << chord;
        }
    }
    EXPECT_EQ(parse_key_mapping("Ctrl+Plus\tsend")->key, KeyId::Plus);
    EXPECT_EQ(parse_key_mapping("Alt+\u23F6\tsend")->key, KeyId::ArrowUp);
    EXPECT_FALSE(parse_key_mapping("Ctrl+ESC\tsend"));
    EXPECT_EQ(parse_key_mapping("\tsend\tx").error(),
              "Key mapping \"\tsend\tx\": unknown key name (examples: F5, Ctrl+Shift+K, Alt+1)");
}

TEST(KeyChords, EarlierLineWinsAndTheTwelveActions) {
    auto list = collect_key_mappings("F1\tsend\ta\nF1\tfind\nShift+F1\tcopy");
    KeyModifiers shift;
    shift.shift = true;
    EXPECT_EQ(find_key_mapping(list, KeyId::F1, {})->action, "send");
    EXPECT_EQ(find_key_mapping(list, KeyId::F1, shift)->action, "copy");
    shift.command = true;  // the command flags are not compared
    EXPECT_EQ(find_key_mapping(list, KeyId::F1, shift)->action, "copy");
    EXPECT_EQ(find_key_mapping(list, KeyId::F2, {}), nullptr);
    for (const ButtonActionInfo& a : BUTTON_ACTIONS) EXPECT_TRUE(is_shortcut_action(a.id)) << a.id;
    EXPECT_FALSE(is_shortcut_action("Send"));
    EXPECT_FALSE(is_shortcut_action("quick"));
}

}  // namespace
}  // namespace tarnwick::config
