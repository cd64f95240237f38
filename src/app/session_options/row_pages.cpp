/*
 * Turns the profile's keyword and key-map texts into rows the pages can edit across frames, then
 * writes them back. Each frame the page takes its rows from highlight_rows or key_mapping_rows,
 * draws them, then calls the matching finish function. The finish function remembers the text so
 * that the next frame keeps the same rows instead of reading them again. Regex notes are cached by
 * pattern and trimmed after each frame. A key capture marks one row, and `key_capture_active`
 * tells the input code to hold keys back from the toolkit.
 */
#include "app/session_options/row_pages.hpp"

#include "app/app_state.hpp"
#include "base/utf8.hpp"
#include "config/colour.hpp"
#include "config/key_mapping.hpp"
#include "config/keyword_pattern.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tarnwick::app {

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
// which would be undefined.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::vector<config::HighlightRow>& highlight_rows(HighlightPageState& page, const std::string& keywords) {
    // The rows are read again only on first use, or when the profile's text no longer matches the
    // text remembered here, which means it was changed outside this page.
    if (!page.read || page.text != keywords) {
        page.rows = config::collect_highlight_rows(keywords);
        page.text = keywords;
        page.read = true;
    }
    return page.rows;
}

std::vector<config::KeyMappingRow>& key_mapping_rows(KeyMappingPageState& page, const std::string& keymap) {
    if (!page.read || page.text != keymap) {
        page.rows = config::collect_key_mapping_rows(keymap);
        page.text = keymap;
        page.read = true;
        // The rows were replaced under the capture: the row it waited on may be another now.
        page.capture_row.reset();
    }
    return page.rows;
}

void finish_highlight_page(HighlightPageState& page, std::string& keywords, bool changed) {
    // When nothing was edited the stored text keeps its exact form, because it is not rebuilt from
    // the rows.
    if (changed) keywords = config::join_option_lines(config::collect_keyword_lines(page.rows));
    // The text is remembered whether it was rewritten or not, so the next highlight_rows call
    // keeps these rows.
    page.text = keywords;
    keep_regex_notes_of_rows(page);
}

void finish_key_mapping_page(AppState& state, std::string& keymap, bool changed) {
    KeyMappingPageState& page = state.option_row_pages.keymap;
    if (changed) keymap = config::join_option_lines(config::collect_keymap_lines(page.rows));
    page.text = keymap;
    // A row deleted this frame can leave the capture index past the end, so the capture is dropped
    // rather than pointing at a missing row.
    if (page.capture_row && *page.capture_row >= page.rows.size()) page.capture_row.reset();
    // The flag is published here because the shortcut and window code read it before the page is
    // drawn again.
    state.key_capture_active = page.capture_row.has_value();
}

std::optional<std::string> regex_note(std::string_view pattern) {
    auto compiled = config::compile_keyword_regex(pattern, true);
    if (compiled) return std::nullopt;
    std::string_view text = compiled.error();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // Trailing line breaks were stripped first, so this keeps the last line that has text:
    // "a\nb\n" becomes "a\nb", the break is found at 1, and "b" is left.
    if (const std::size_t lf = text.rfind('\n'); lf != std::string_view::npos) text.remove_prefix(lf + 1);
    // An error made only of line breaks ends up empty, so a fixed text is shown instead.
    if (text.empty()) return std::string("Invalid regular expression");
    return std::string(text);
}

std::optional<std::string> highlight_pattern_note(HighlightPageState& page, const config::HighlightRow& row) {
    if (base::trim_unicode(row.pattern).empty()) return std::string("Enter a pattern");
    if (!row.regex) return std::nullopt;
    // A pattern that compiles is cached as nullopt, so it is compiled only once too.
    auto found = page.regex_notes.find(row.pattern);
    if (found == page.regex_notes.end()) found = page.regex_notes.emplace(row.pattern, regex_note(row.pattern)).first;
    return found->second;
}

void keep_regex_notes_of_rows(HighlightPageState& page) {
    // Skipping the scan while the map has no more entries than there are rows keeps the cache at
    // most one entry over the row count, without scanning it every frame.
    if (page.regex_notes.size() <= page.rows.size()) return;
    std::erase_if(page.regex_notes, [&](const auto& entry) {
        return std::ranges::none_of(page.rows, [&](const config::HighlightRow& row) {
            return row.regex && row.pattern == entry.first;
        });
    });
}

std::optional<std::string_view> colour_note(std::string_view colour) {
    if (config::parse_colour(colour)) return std::nullopt;
    return kUnknownColour;
}

void add_highlight_row(HighlightPageState& page) { page.rows.push_back({"", "#ff0000", false}); }

void add_key_mapping_row(KeyMappingPageState& page) {
    page.rows.push_back({"", "sendline", ""});
    // The new row becomes the capture row at once, so the next key press sets its chord.
    page.capture_row = page.rows.size() - 1;
}

std::string action_combo_text(std::string_view action) {
    if (action.empty()) return "Choose…";
    std::string lower = ascii_lower(action);
    // Only the shown text is lower-cased: a stored "SendLine" shows as "sendline" and is left
    // unchanged.
    if (config::is_shortcut_action(lower)) return lower;
    return std::string(action) + " (unknown)";
}

bool action_takes_value(std::string_view action) {
    const std::string lower = ascii_lower(action);
    return lower == "send" || lower == "sendline";
}

std::optional<std::string> key_mapping_row_reason(const config::KeyMappingRow& row) {
    if (row.chord.empty()) return std::nullopt;
    // The row is checked as the key-map line it would be written as: the chord, a tab, then the
    // action.
    const std::string line = row.chord + '\t' + (row.action.empty() ? std::string("?") : row.action);
    auto parsed = config::parse_key_mapping(line);
    if (parsed) return std::nullopt;
    // "Key mapping "<line>": <reason>": the reason follows the quoted line.
    const std::string& message = parsed.error();
    const std::string prefix = fmt::format("Key mapping \"{}\": ", line);
    // For example, with the line "x\tfoo", the message "Key mapping \"x\tfoo\": bad" gives "bad";
    // any other message is returned whole.
    if (message.starts_with(prefix)) return message.substr(prefix.size());
    return message;
}

std::optional<tab::KeyEvent> take_captured_key_press(std::vector<tab::InputEvent>& input) {
    std::optional<tab::KeyEvent> first;
    // Text events and key releases are consumed too, so the typed chord reaches no field. Events
    // of other kinds stay in the input.
    std::erase_if(input, [&](const tab::InputEvent& event) {
        if (std::holds_alternative<tab::TextInput>(event)) return true;
        const auto* key = std::get_if<tab::KeyEvent>(&event);
        if (!key) return false;
        if (key->pressed && !first) first = *key;
        return true;
    });
    return first;
}

CaptureOutcome apply_captured_key(config::KeyMappingRow& row, const std::optional<tab::KeyEvent>& press) {
    if (!press || press->modifiers.super_key) return CaptureOutcome::Waiting;
    const tab::KeyModifiers& m = press->modifiers;
    // Escape with any modifier held is recorded as a chord, such as Shift+Escape.
    if (press->key == tab::KeyId::Escape && !m.any()) return CaptureOutcome::Cancelled;
    row.chord = config::format_key_chord(press->key, m.ctrl, m.shift, m.alt);
    return CaptureOutcome::Recorded;
}

bool window_captures_keys(const AppState& state, std::optional<std::uint64_t> detached_tab) {
    if (!state.key_capture_active || state.dialog != Dialog::SessionOptions) return false;
    const bool dialog_detached = state.dialog_window && is_detached(state, *state.dialog_window);
    // The main window captures keys unless the dialog sits in a detached window. A detached window
    // captures keys only when it is the one holding the dialog.
    if (!detached_tab) return !dialog_detached;
    return dialog_detached && *state.dialog_window == *detached_tab;
}

}  // namespace tarnwick::app
