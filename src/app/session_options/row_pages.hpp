// What the Highlighting and Key Mappings pages keep between frames and decide without drawing:
// the rows read from the profile's text, the notes shown beside them, the row waiting for a key
// and what a captured key press does to it. Kept in `AppState`, so it does not depend on the
// toolkit's memory and follows the dialog into a detached window.
#pragma once

#include "config/option_rows.hpp"
#include "tab/input_event.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

struct AppState;

struct HighlightPageState {
    bool read = false;
    std::string text;  // `keywords` as the rows were last read from or written to
    std::vector<config::HighlightRow> rows;
    // The note of each regular expression on the page, by pattern: a long list is not compiled
    // again in every frame. Only the patterns of the last frame are kept.
    std::map<std::string, std::optional<std::string>, std::less<>> regex_notes;
};

struct KeyMappingPageState {
    bool read = false;
    std::string text;  // `keymap` as the rows were last read from or written to
    std::vector<config::KeyMappingRow> rows;
    std::optional<std::size_t> capture_row;  // the row waiting for its key
};

struct OptionRowPages {
    HighlightPageState highlight;
    KeyMappingPageState keymap;
};

// The rows for this text: the kept ones while the text is the one they were read from or
// written to (so a row with a blank pattern stays), else read afresh.
std::vector<config::HighlightRow>& highlight_rows(HighlightPageState& page, const std::string& keywords);
std::vector<config::KeyMappingRow>& key_mapping_rows(KeyMappingPageState& page, const std::string& keymap);

// After the page is drawn: the rows written into the profile's text when a row changed, and
// the text remembered. The key mappings' end also sets `key_capture_active`.
void finish_highlight_page(HighlightPageState& page, std::string& keywords, bool changed);
void finish_key_mapping_page(AppState& state, std::string& keymap, bool changed);

// The note beside a pattern: "Enter a pattern" for a blank one, the engine's complaint (its
// last line) for a regular expression that does not compile; none otherwise.
std::optional<std::string> highlight_pattern_note(HighlightPageState& page, const config::HighlightRow& row);
// The same for one expression, compiled as the profile check and the tab compile it.
std::optional<std::string> regex_note(std::string_view pattern);
// Drops the notes of patterns no row holds any more.
void keep_regex_notes_of_rows(HighlightPageState& page);

inline constexpr std::string_view kUnknownColour = "Unknown colour";
// "Unknown colour" when the text is no colour.
std::optional<std::string_view> colour_note(std::string_view colour);

// "Add entry": a row with no pattern, colour "#ff0000", plain text.
void add_highlight_row(HighlightPageState& page);
// "Add mapping": a row with no chord and action "sendline", waiting for its key at once.
void add_key_mapping_row(KeyMappingPageState& page);

// The action combo box's closed text: "Choose…", the known action in lower case, or the action
// as written with " (unknown)".
std::string action_combo_text(std::string_view action);
// Whether the row's action takes a text (send, sendline in any case).
bool action_takes_value(std::string_view action);
// The parser's reason for refusing the row, without the quoted line; none when it parses or
// has no chord.
std::optional<std::string> key_mapping_row_reason(const config::KeyMappingRow& row);

// Removes every key and text event from the frame's input and gives the first key press.
std::optional<tab::KeyEvent> take_captured_key_press(std::vector<tab::InputEvent>& input);

enum class CaptureOutcome : std::uint8_t { Waiting, Cancelled, Recorded };
// What a press (or none) does to the capturing row: Escape alone cancels, a press with Super
// held is not recorded (no chord can name it, and "K" would take every k typed), any other
// press is recorded as its chord. The capture ends unless the outcome is Waiting.
CaptureOutcome apply_captured_key(config::KeyMappingRow& row, const std::optional<tab::KeyEvent>& press);

// Whether the window drawing the dialogs (the main one for `detached_tab` none) must hand its
// keys to a capture instead of to the toolkit.
bool window_captures_keys(const AppState& state, std::optional<std::uint64_t> detached_tab);

}  // namespace tarnwick::app
