/*
 * Checks how key presses turn into tab shortcuts. default_shortcuts picks a named action for a
 * modifier pattern and removes the presses it uses from the event list. take_function_key_shortcut
 * does the same for function keys and returns a table index. The help records in SHORTCUT_HELP and
 * FUNCTION_KEY_SHORTCUTS are fed back through those same functions, so what the help shows and
 * what the keys do cannot drift apart.
 */
#include "tab/shortcuts.hpp"

#include "key_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>

namespace tarnwick::tab {
namespace {

using testing::mods;
using testing::press;


// Counts only the KeyEvent alternatives, so that TextInput entries left in the list do not change
// the count; the tests compare this count to learn which presses a call removed.
size_t key_events(const std::vector<InputEvent>& events) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [](const InputEvent& e) { return std::holds_alternative<KeyEvent>(e); }));
}

// Each case passes a copy of its events with the Ctrl+Shift pattern. It expects the action name
// back and the number of presses that stay. Two cases show the matching rules: a press carrying
// more modifier letters than the pattern, as "CSA", still gives "find", and two matching presses
// around a TextInput are both taken for one "close".
TEST(DefaultShortcuts, ChordsAndTheirPresses) {
    KeyModifiers pattern;
    // Both flags must be set, because a chord press is compared against this pattern.
    pattern.ctrl = pattern.shift = true;
    struct Case {
        std::vector<InputEvent> events;
        std::optional<std::string_view> action;
        // How many KeyEvents remain after the call, not the size of the whole list.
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
        // default_shortcuts changes its argument, so each case works on its own copy and leaves
        // the const table untouched.
        std::vector<InputEvent> events = c.events;
        EXPECT_EQ(default_shortcuts(events, pattern), c.action);
        EXPECT_EQ(key_events(events), c.keys_left);
    }
    // A pattern without Ctrl takes no press that holds it.
    std::vector<InputEvent> events{press(KeyId::Q, "CS")};
    // The press is not taken either way, so only the result is checked here.
    EXPECT_EQ(default_shortcuts(events, mods("S")), std::nullopt);
}

// Each press sits between a leading TextInput and a trailing Ctrl+F2 press. A match must remove
// just that press (three entries become two), and the TextInput must stay in front. The cases show
// the rules. Plain F3 is index 2 and Shift+F3 is 3, while Ctrl+Shift or Alt gives nothing. A key
// mapping on F3 takes plain F3 but not Shift+F3. With fn_keys_remote, F5 is not taken but F11
// still is. With only_full_screen, just F11 remains. F10 and F13 have no entry.
TEST(FunctionKeyShortcuts, Table) {
    // One mapping on F3 with every flag false; it hides plain F3 from the table and nothing else.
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
        // An empty span stands for a profile with no mappings.
        std::span<const config::KeyMapping> mappings;
        if (c.mapped_f3) mappings = f3_mapped;
        // The key name tells which case failed.
        EXPECT_EQ(take_function_key_shortcut(events, mappings, c.fn_keys_remote, c.only_full_screen), c.index)
            << config::key_name(c.press.key);
        // kNoShortcut means nothing at all was removed, including the trailing Ctrl+F2.
        EXPECT_EQ(events.size(), c.index == kNoShortcut ? 3u : 2u);
        EXPECT_TRUE(std::holds_alternative<TextInput>(events.front()));
    }
}

// The help window's chords are read back as key presses: each must run what it says it does.
TEST(ShortcutHelp, EveryChordOfTheHelpRunsItsAction) {
    // Maps each help description to its actions, one per chord in the order the chord text lists
    // them.
    const std::pair<std::string_view, std::vector<std::string_view>> expected[] = {
        {"New session", {"new"}},       {"Quick Connect", {"quick"}},   {"Open a local shell", {"local"}},
        {"Save session", {"save"}},     {"Find", {"find"}},             {"Command palette", {"palette"}},
        {"Reconnect", {"reconnect"}},   {"Disconnect", {"disconnect"}}, {"Close tab", {"close"}},
        {"Next / previous tab", {"next-tab", "previous-tab"}},
    };
    std::size_t checked = 0;
    for (const ShortcutHelp& help : SHORTCUT_HELP) {
        // Matches on the description alone; records not listed here are skipped below.
        auto it = std::ranges::find(expected, help.description, [](const auto& e) { return e.first; });
        // Copy, paste and the mouse belong to the terminal view, not to this table.
        if (it == std::end(expected)) continue;
        std::size_t part = 0;
        // Splits text such as "A / B" into separate chords, so the first chord is checked against
        // the first action and the second against the second.
        for (std::string_view chord : std::views::split(help.chord, std::string_view(" / ")) |
                                          std::views::transform([](auto r) { return std::string_view(r.begin(), r.end()); })) {
            std::vector<std::string_view> keys = config::split_key_chord(chord);
            // The last name in a chord is the key and the names before it are modifiers; the chord
            // must name a known key, because the optional is dereferenced.
            KeyEvent event = press(*config::key_from_name(keys.back()));
            // Ctrl sets both ctrl and command, the same way a real press is built on either
            // platform.
            event.modifiers.ctrl = event.modifiers.command = std::ranges::find(keys, "Ctrl") != keys.end();
            event.modifiers.shift = std::ranges::find(keys, "Shift") != keys.end();
            std::vector<InputEvent> events{event};
            EXPECT_EQ(default_shortcuts(events, mods("CS")), std::optional(it->second.at(part))) << chord;
            ++part;
        }
        ++checked;
    }
    // The number of matched records must equal the number of expected entries, so a description
    // renamed in the help table makes this fail.
    EXPECT_EQ(checked, std::size(expected));
}

// The record at each position must carry that position as its index. Its formatted chord must
// match the text shown. Mapping the chord back must give the same index. F10 has no record, so F11
// is index 10.
TEST(ShortcutHelp, EveryFunctionKeyRecordMapsBackToItsIndex) {
    const std::string_view shown[] = {"F1", "F2", "F3", "Shift+F3", "F4",  "F5",        "F6",
                                      "F7", "F8", "F9", "F11",      "F12", "Shift+F12", "Ctrl+F12"};
    for (std::size_t i = 0; i < FUNCTION_KEY_SHORTCUTS.size(); ++i) {
        const FunctionKeyShortcut& s = FUNCTION_KEY_SHORTCUTS[i];
        EXPECT_EQ(s.index, i);
        EXPECT_EQ(config::format_key_chord(s.key, s.ctrl, s.shift, false), shown[i]);
        KeyModifiers m;
        // Ctrl sets command as well, as the help test does.
        m.ctrl = m.command = s.ctrl;
        m.shift = s.shift;
        EXPECT_EQ(map_function_key_shortcut(s.key, m, false, false), s.index) << shown[i];
    }
}

}  // namespace
}  // namespace tarnwick::tab
