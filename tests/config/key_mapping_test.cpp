#include "config/key_mapping.hpp"

#include <gtest/gtest.h>

namespace tarnwick::config {
namespace {

constexpr std::string_view kUnknownAction = "unknown action (see the list on the Key Mappings page)";
constexpr std::string_view kUnknownModifier = "unknown modifier (use Ctrl, Shift or Alt)";
constexpr std::string_view kUnknownKey = "unknown key name (examples: F5, Ctrl+Shift+K, Alt+1)";

std::string error_for(std::string_view line, std::string_view reason) {
    return "Key mapping \"" + std::string(line) + "\": " + std::string(reason);
}

TEST(ParseKeyMapping, LinesToMappings) {
    struct Case {
        std::string_view line;
        KeyMapping mapping;
    };
    const Case cases[] = {
        {"Ctrl+Shift+K\tSendLine\tls -l", {"sendline", "ls -l", true, true, false, KeyId::K}},
        {" ctrl + alt + f5 \tsend\t", {"send", "", true, false, true, KeyId::F5}},
        {"Ctrl+Esc\tfind", {"find", "", true, false, false, KeyId::Escape}},
        {"Ctrl+PageUp\t previous-tab ", {"previous-tab", "", true, false, false, KeyId::PageUp}},
        {"alt+f12\tlog", {"log", "", false, false, true, KeyId::F12}},
        {"Ctrl+Plus\tclear", {"clear", "", true, false, false, KeyId::Plus}},
        {"Meta+Control+shift+SHIFT+a\tcopy", {"copy", "", true, true, true, KeyId::A}},
        {"F5\tsend\t  two spaces  \tignored", {"send", "  two spaces  ", false, false, false, KeyId::F5}},
        {"Digit7\tpaste", {"paste", "", false, false, false, KeyId::Num7}},
        {"Numpad0\tpaste", {"paste", "", false, false, false, KeyId::Num0}},
        {"Alt+\u23F6\tbreak", {"break", "", false, false, true, KeyId::Up}},
        {"Shift+\u2212\tdisconnect", {"disconnect", "", false, true, false, KeyId::Minus}},
        {"Ctrl+[\treconnect", {"reconnect", "", true, false, false, KeyId::OpenBracket}},
        {"Return\tnext-tab", {"next-tab", "", false, false, false, KeyId::Enter}},
    };
    for (const Case& c : cases) {
        auto parsed = parse_key_mapping(c.line);
        ASSERT_TRUE(parsed) << c.line << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.mapping) << c.line;
    }
}

TEST(ParseKeyMapping, ErrorTexts) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Ctrl+K", kUnknownAction},  // a valid chord without a TAB
        {"Ctrl+K\tlaunch\tx", kUnknownAction},
        {"Nonsense+Q\tbogus", kUnknownAction},  // the action is looked at first
        {"\tsend\tx", kUnknownKey},
        {"Ctrl++\tsend", kUnknownModifier},
        {"Hyper+K\tsend", kUnknownModifier},
        {"Ctrl+esc\tsend", kUnknownKey},
        {"Ctrl+ESC\tsend", kUnknownKey},
        {"Ctrl+pageup\tsend", kUnknownKey},
        {"Ctrl+F36\tsend", kUnknownKey},
    };
    for (auto [line, reason] : cases) {
        auto parsed = parse_key_mapping(line);
        ASSERT_FALSE(parsed) << line;
        EXPECT_EQ(parsed.error(), error_for(line, reason));
    }
}

TEST(CollectKeyMappings, BlankAndFailingLinesAreDropped) {
    auto list = collect_key_mappings("F1\tsend\ta\r\n\n   \nbad line\nF2\tsendline\tb\nF1\tfind");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].value, "a");
    EXPECT_EQ(list[1].key, KeyId::F2);
    EXPECT_EQ(list[2].action, "find");
    // The earlier line wins for the same chord.
    EXPECT_EQ(find_key_mapping(list, KeyId::F1, {})->action, "send");
}

TEST(FormatKeyChord, ModifierOrderAndRoundTripOfEveryKey) {
    EXPECT_EQ(format_key_chord(KeyId::Num1, true, true, true), "Ctrl+Shift+Alt+1");
    EXPECT_EQ(parse_key_mapping("alt+shift+ctrl+1\tsend").value(), (KeyMapping{"send", "", true, true, true, KeyId::Num1}));
    EXPECT_EQ(format_key_chord(KeyId::F5, false, false, false), "F5");
    for (int i = 0; i < kKeyIdCount; ++i) {
        const KeyId key = static_cast<KeyId>(i);
        if (key == KeyId::Plus) continue;  // "+" separates the parts; "Plus" is checked above
        for (int m = 0; m < 8; ++m) {
            const bool ctrl = m & 1, shift = m & 2, alt = m & 4;
            const std::string chord = format_key_chord(key, ctrl, shift, alt);
            auto parsed = parse_key_mapping(chord + "\tsend");
            ASSERT_TRUE(parsed) << chord;
            EXPECT_EQ(*parsed, (KeyMapping{"send", "", ctrl, shift, alt, key})) << chord;
        }
    }
    EXPECT_TRUE(parse_key_mapping("Ctrl+Plus\tsend"));
}

TEST(ButtonActions, TheTwelveIds) {
    for (const ButtonActionInfo& a : BUTTON_ACTIONS) EXPECT_TRUE(is_shortcut_action(a.id)) << a.id;
    EXPECT_FALSE(is_shortcut_action("Send"));
    EXPECT_FALSE(is_shortcut_action("quick"));
}

}  // namespace
}  // namespace tarnwick::config
