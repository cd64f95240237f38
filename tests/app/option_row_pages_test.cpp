// The Highlighting and Key Mappings pages' rules without drawing: rows kept or read again, the
// notes beside a row, and what a frame's key events do to a row waiting for its key.
#include "app/app_state.hpp"
#include "app/session_options/row_pages.hpp"
#include "config/validation.hpp"
#include "tab/keyword_highlight.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::app {
namespace {

using config::KeyId;

// Ctrl sets both the ctrl and command flags at once. Passing pressed = false builds a release,
// which the capture removes from the list but never records.
tab::InputEvent key(KeyId id, bool ctrl = false, bool shift = false, bool alt = false, bool pressed = true) {
    tab::KeyEvent k;
    k.key = id;
    k.pressed = pressed;
    k.modifiers.ctrl = k.modifiers.command = ctrl;
    k.modifiers.shift = shift;
    k.modifiers.alt = alt;
    return k;
}

// Every case starts from a row whose chord is "F9" and feeds its events, with a pointer move added
// at the end, through take_captured_key_press and then apply_captured_key. The outcome and the
// row's chord afterwards are both checked.
TEST(KeyCapture, EventListsToChordAndState) {
    // Built by hand because key() has no parameter for Super.
    tab::KeyEvent super_k;
    super_k.key = KeyId::K;
    super_k.modifiers.super_key = true;
    struct Case {
        const char* name;
        std::vector<tab::InputEvent> events;
        std::string chord;  // the row's chord afterwards; it was "F9"
        CaptureOutcome outcome;
    };
    const Case cases[] = {
        {"Ctrl+Shift+K", {key(KeyId::K, true, true)}, "Ctrl+Shift+K", CaptureOutcome::Recorded},
        {"Escape cancels", {key(KeyId::Escape)}, "F9", CaptureOutcome::Cancelled},
        {"Shift+Escape is a chord", {key(KeyId::Escape, false, true)}, "Shift+Escape", CaptureOutcome::Recorded},
        {"F5", {key(KeyId::F5)}, "F5", CaptureOutcome::Recorded},
        {"Tab", {key(KeyId::Tab)}, "Tab", CaptureOutcome::Recorded},
        {"Ctrl+Shift+C stays a key", {key(KeyId::C, true, true)}, "Ctrl+Shift+C", CaptureOutcome::Recorded},
        // Ctrl held alone makes no event; the press of K with it does. Text and releases before
        // it are taken too but record nothing.
        {"Ctrl then Ctrl+K",
         {tab::TextInput{"x"}, key(KeyId::A, false, false, false, false), key(KeyId::K, true)},
         "Ctrl+K", CaptureOutcome::Recorded},
        {"first press wins", {key(KeyId::F5), key(KeyId::F6)}, "F5", CaptureOutcome::Recorded},
        // No chord names Super: recording "K" would take every k typed.
        {"Super+K is not recorded", {tab::InputEvent(super_k)}, "F9", CaptureOutcome::Waiting},
        {"nothing pressed", {tab::TextInput{"x"}}, "F9", CaptureOutcome::Waiting},
    };
    for (const Case& c : cases) {
        std::vector<tab::InputEvent> input = c.events;
        // The trailing pointer move shows that the capture removes keys and text but leaves other
        // events in place for later readers.
        input.push_back(tab::PointerMoved{1, 2});
        // A fresh row for each case, so a Cancelled or Waiting outcome can be seen to leave "F9"
        // untouched.
        config::KeyMappingRow row{"F9", "sendline", ""};
        EXPECT_EQ(apply_captured_key(row, take_captured_key_press(input)), c.outcome) << c.name;
        EXPECT_EQ(row.chord, c.chord) << c.name;
        // Nothing that reads the input after the capture sees a key or text.
        ASSERT_EQ(input.size(), 1u) << c.name;
        EXPECT_TRUE(std::holds_alternative<tab::PointerMoved>(input[0])) << c.name;
    }
}

// The closed combo shows an empty action as "Choose…" and a known action in lower case whatever
// case it was typed in. An unknown action is shown with " (unknown)" after it. Only send and
// sendline, in any case, take a value; a prefix or a trailing space does not match.
TEST(KeyMappingPage, ClosedTextsValueFieldAndReasons) {
    const std::pair<std::string, std::string> combo[] = {
        {"", "Choose…"}, {"sendline", "sendline"}, {"SendLine", "sendline"}, {"bogus", "bogus (unknown)"}};
    for (const auto& [action, shown] : combo) EXPECT_EQ(action_combo_text(action), shown) << action;
    for (const char* a : {"send", "sendline", "SEND", "SendLine"}) EXPECT_TRUE(action_takes_value(a)) << a;
    for (const char* a : {"copy", "", "sendl", "send "}) EXPECT_FALSE(action_takes_value(a)) << a;

    struct Case {
        config::KeyMappingRow row;
        std::optional<std::string> reason;
    };
    // nullopt means the row is accepted. An empty chord passes, as a row still waiting for its key
    // would. A Super modifier, an unknown key name or a bare trailing "+" fails, and so does an
    // empty or unknown action.
    const Case cases[] = {
        {{"Ctrl+Shift+K", "sendline", ""}, std::nullopt},
        {{"F5", "SendLine", ""}, std::nullopt},
        {{"", "sendline", ""}, std::nullopt},
        {{"Super+K", "copy", ""}, "unknown modifier (use Ctrl, Shift or Alt)"},
        {{"Ctrl+Nokey", "copy", ""}, "unknown key name (examples: F5, Ctrl+Shift+K, Alt+1)"},
        {{"F5", "", ""}, "unknown action (see the list on the Key Mappings page)"},
        {{"F5", "launch", ""}, "unknown action (see the list on the Key Mappings page)"},
        {{"Ctrl+", "copy", ""}, "unknown key name (examples: F5, Ctrl+Shift+K, Alt+1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(key_mapping_row_reason(c.row), c.reason) << c.row.chord;
}

// The added row has no chord yet, so finishing the page writes nothing new, points capture_row at
// it and sets key_capture_active. Once a chord is recorded and capture_row is cleared, the next
// finish writes the row with its default action, sendline, and clears the flag.
TEST(KeyMappingPage, AddWaitsForAKeyAndTheFlagFollowsTheCapture) {
    AppState state;
    std::string keymap = "F5\tcopy";
    // The text is read into rows before the add, so the new row lands after "F5 copy" at index 1.
    key_mapping_rows(state.option_row_pages.keymap, keymap);
    add_key_mapping_row(state.option_row_pages.keymap);
    finish_key_mapping_page(state, keymap, true);
    EXPECT_EQ(keymap, "F5\tcopy");  // a row without a chord is not written
    EXPECT_EQ(state.option_row_pages.keymap.capture_row, 1u);
    EXPECT_TRUE(state.key_capture_active);
    // The text has not changed, so this returns the kept rows, chordless one included, instead of
    // reading the text again.
    auto& rows = key_mapping_rows(state.option_row_pages.keymap, keymap);
    ASSERT_EQ(rows.size(), 2u);
    std::vector<tab::InputEvent> input = {key(KeyId::K, true, true)};
    ASSERT_EQ(apply_captured_key(rows[1], take_captured_key_press(input)), CaptureOutcome::Recorded);
    // Clearing capture_row plays the end of the capture; the next finish takes the flag down from
    // that.
    state.option_row_pages.keymap.capture_row.reset();
    finish_key_mapping_page(state, keymap, true);
    EXPECT_EQ(keymap, "F5\tcopy\nCtrl+Shift+K\tsendline");
    EXPECT_FALSE(state.key_capture_active);
}

// A line is pattern, colour and a 0/1 flag, separated by tabs. A blank added row is not written
// but survives while the text stays the same. Once the text changes elsewhere, the rows are read
// from it again and the blank row is gone.
TEST(HighlightPage, RowsKeptWhileTheTextStaysAndReadWhenItChanges) {
    HighlightPageState page;
    std::string keywords = "error\tred\t0";
    highlight_rows(page, keywords);
    add_highlight_row(page);
    finish_highlight_page(page, keywords, true);
    EXPECT_EQ(keywords, "error\tred\t0");
    EXPECT_EQ(highlight_rows(page, keywords).size(), 2u);  // the blank row stays
    keywords = "warn\tyellow\t1";                         // changed elsewhere
    EXPECT_EQ(highlight_rows(page, keywords), (std::vector<config::HighlightRow>{{"warn", "yellow", true}}));
}

// Blank or all-space patterns ask for a pattern. With the third field false, "(" gets no note.
// With it true, the regex error becomes the note, and 250 nested groups pass while 251 fail.
TEST(HighlightPage, Notes) {
    HighlightPageState page;
    struct Case {
        config::HighlightRow row;
        std::optional<std::string> note;
    };
    // A thousand copies of a class of every letter: over ten megabytes of program.
    const std::string too_large = "\\pL{1000}";
    const Case cases[] = {
        {{"", "red", false}, "Enter a pattern"},
        {{"  ", "red", true}, "Enter a pattern"},
        {{"(", "red", false}, std::nullopt},
        {{"(", "red", true}, "missing ): ("},
        {{std::string(250, '(') + std::string(250, ')'), "red", true}, std::nullopt},
        {{std::string(251, '(') + std::string(251, ')'), "red", true}, "Groups are nested deeper than 250 levels."},
        {{too_large, "red", true}, "Compiled regex exceeds size limit of 10485760 bytes."},
    };
    for (const Case& c : cases) {
        const auto note = highlight_pattern_note(page, c.row);
        // The prefix keeps failure messages short for the 500-character patterns.
        EXPECT_EQ(note, c.note) << c.row.pattern.substr(0, 20);
        // A note sits beside its row, so it has to be a single line.
        if (note) EXPECT_EQ(note->find('\n'), std::string::npos);
    }
    // An unknown name and an empty colour both give kUnknownColour, while three-digit hex such as
    // "#0f0" is accepted.
    EXPECT_EQ(colour_note("redish"), kUnknownColour);
    EXPECT_EQ(colour_note(""), kUnknownColour);
    EXPECT_EQ(colour_note("#0f0"), std::nullopt);
}

// What the page says about a row agrees with what OK's check and the tab make of its line.
TEST(HighlightPage, NoNoteExactlyWhenTheCheckAcceptsAndTheTabHighlights) {
    // Every pattern is paired with every colour and both flag values at random. The fixed seed 7
    // makes the 300 rows the same on each run.
    const char* patterns[] = {"error", "(", "a|b", "(?P<x>a)", "\\", "[z-a]", "x{2,1}", " ", "\\bwarn\\b"};
    const char* colours[] = {"red", "#0f0", "#00ff00", "redish", "", "#12345"};
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        const config::HighlightRow row{patterns[random() % std::size(patterns)], colours[random() % std::size(colours)],
                                       random() % 2 == 0};
        HighlightPageState page;
        const bool noted = highlight_pattern_note(page, row) || colour_note(row.colour);
        config::SessionProfile profile = config::default_profile();
        profile.name = "s";
        profile.hostname = "h";
        // The row becomes profile text by the same collect and join functions; name and hostname
        // get values so the keywords are the part under test.
        profile.keywords = config::join_option_lines(config::collect_keyword_lines({row}));
        // A row that yields no line, such as a blank pattern, can only be judged by the page, so
        // it must carry a note.
        if (profile.keywords.empty()) {
            EXPECT_TRUE(noted);
            continue;
        }
        // validate_profile returns something that tests true on a failure, so its negation means
        // the profile is accepted.
        const bool accepted = !config::validate_profile(profile, true);
        const bool highlights = tab::compile_keyword(profile, profile.keywords).has_value();
        // No note exactly when OK's check accepts the line and the tab compiles it.
        EXPECT_EQ(!noted, accepted && highlights) << profile.keywords;
    }
}

}  // namespace
}  // namespace tarnwick::app
