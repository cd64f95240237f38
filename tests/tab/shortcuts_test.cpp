#include "tab/shortcuts.hpp"

#include "key_support.hpp"

#include <gtest/gtest.h>

namespace tarnwick::tab {
namespace {

using testing::mods;
using testing::press;


size_t key_events(const std::vector<InputEvent>& events) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [](const InputEvent& e) { return std::holds_alternative<KeyEvent>(e); }));
}

TEST(DefaultShortcuts, ChordsAndTheirPresses) {
    KeyModifiers pattern;
    pattern.ctrl = pattern.shift = true;
    struct Case {
        std::vector<InputEvent> events;
        std::optional<std::string_view> action;
        size_t keys_left;
    };
    const Case cases[] = {
        {{press(KeyId::F, "CSA")}, "find", 0},
        {{press(KeyId::F, "C")}, std::nullopt, 1},
        {{press(KeyId::W, "CS"), TextInput{"x"}, press(KeyId::W, "CS")}, "close", 0},
        {{KeyEvent{KeyId::Q, false, mods("CS")}}, std::nullopt, 1},
        {{press(KeyId::Tab, "C")}, "next-tab", 0},
        {{press(KeyId::Tab, "CS")}, "previous-tab", 0},
        // The first pair in table order wins; the other press stays for later.
        {{press(KeyId::O, "CS"), press(KeyId::Q, "CS")}, "quick", 1},
        {{press(KeyId::Tab), press(KeyId::T, "S")}, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        std::vector<InputEvent> events = c.events;
        EXPECT_EQ(default_shortcuts(events, pattern), c.action);
        EXPECT_EQ(key_events(events), c.keys_left);
    }
    // A pattern without Ctrl takes no press that holds it.
    std::vector<InputEvent> events{press(KeyId::Q, "CS")};
    EXPECT_EQ(default_shortcuts(events, mods("S")), std::nullopt);
}

TEST(FunctionKeyShortcuts, Table) {
    const std::vector<config::KeyMapping> f3_mapped{{"send", "x", false, false, false, KeyId::F3}};
    struct Case {
        KeyEvent press;
        bool fn_keys_remote;
        bool mapped_f3;
        bool only_full_screen;
        uint8_t index;
    };
    const Case cases[] = {
        {press(KeyId::F1), false, false, false, 0},
        {press(KeyId::F1, "S"), false, false, false, kNoShortcut},
        {press(KeyId::F3), false, false, false, 2},
        {press(KeyId::F3, "S"), false, false, false, 3},
        {press(KeyId::F3, "CS"), false, false, false, kNoShortcut},
        {press(KeyId::F3, "A"), false, false, false, kNoShortcut},
        {press(KeyId::F3), false, true, false, kNoShortcut},
        {press(KeyId::F3, "S"), false, true, false, 3},
        {press(KeyId::F5), true, false, false, kNoShortcut},
        {press(KeyId::F11), true, false, false, 10},
        {press(KeyId::F10), false, false, false, kNoShortcut},
        {press(KeyId::F12), false, false, false, 11},
        {press(KeyId::F12, "S"), false, false, false, 12},
        {press(KeyId::F12, "C"), false, false, false, 13},
        {press(KeyId::F12, "CS"), false, false, false, kNoShortcut},
        {press(KeyId::F13), false, false, false, kNoShortcut},
        {press(KeyId::F3), false, false, true, kNoShortcut},
        {press(KeyId::F11), false, false, true, 10},
        {KeyEvent{KeyId::F4, false, {}}, false, false, false, kNoShortcut},
    };
    for (const Case& c : cases) {
        std::vector<InputEvent> events{TextInput{"a"}, c.press, press(KeyId::F2, "C")};
        std::span<const config::KeyMapping> mappings;
        if (c.mapped_f3) mappings = f3_mapped;
        EXPECT_EQ(take_function_key_shortcut(events, mappings, c.fn_keys_remote, c.only_full_screen), c.index)
            << config::key_name(c.press.key);
        EXPECT_EQ(events.size(), c.index == kNoShortcut ? 3u : 2u);
        EXPECT_TRUE(std::holds_alternative<TextInput>(events.front()));
    }
}

}  // namespace
}  // namespace tarnwick::tab
