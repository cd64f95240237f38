// The rows that the Highlighting and Key Mappings pages edit, read from and written back to the
// profile's `keywords` and `keymap` texts. Pure text: the pages keep the rows between frames and
// write them back on every change, so reading what was written gives the same rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::config {

// One keyword highlight: the pattern and colour as typed, and whether the pattern is a regular
// expression.
struct HighlightRow {
    std::string pattern;
    std::string colour;
    bool regex = false;
    bool operator==(const HighlightRow&) const = default;
};

// One key mapping: the chord and action trimmed, the value as written.
struct KeyMappingRow {
    std::string chord;
    std::string action;
    std::string value;
    bool operator==(const KeyMappingRow&) const = default;
};

// A copy with every tab, line feed and carriage return made a space, so a cell stays one field
// of one line.
std::string flatten_cell_text(std::string_view text);

// One non-blank line of each text as a row (the line's CR before LF already dropped).
HighlightRow parse_highlight_row(std::string_view line);
KeyMappingRow parse_key_mapping_row(std::string_view line);

// Every non-blank line as a row, in order. Lines end at LF or CR LF, as the terminal's own
// readers and the profile checks take them, so a row edited later is not written with a
// stray space.
std::vector<HighlightRow> collect_highlight_rows(std::string_view keywords);
std::vector<KeyMappingRow> collect_key_mapping_rows(std::string_view keymap);

// One line per row whose pattern (chord) is not blank; the cells flattened.
std::vector<std::string> collect_keyword_lines(const std::vector<HighlightRow>& rows);
std::vector<std::string> collect_keymap_lines(const std::vector<KeyMappingRow>& rows);

// The lines joined by single line feeds, none after the last.
std::string join_option_lines(const std::vector<std::string>& lines);

// The action a list-editor row's button asks for in one frame.
enum class ListEditKind : std::uint8_t { MoveUp, MoveDown, Remove };
struct ListEditAction {
    std::size_t index = 0;
    ListEditKind kind = ListEditKind::Remove;
    bool operator==(const ListEditAction&) const = default;
};

// Applies the action to the rows; an index the list no longer has changes nothing. True when
// the list changed.
template <class Row>
bool apply_list_edit(std::vector<Row>& rows, const ListEditAction& action) {
    const std::size_t i = action.index;
    const std::size_t n = rows.size();
    switch (action.kind) {
    case ListEditKind::MoveUp:
        if (i == 0 || i >= n) return false;
        std::swap(rows[i - 1], rows[i]);
        return true;
    case ListEditKind::MoveDown:
        if (i + 1 >= n) return false;
        std::swap(rows[i], rows[i + 1]);
        return true;
    case ListEditKind::Remove:
        if (i >= n) return false;
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

}  // namespace tarnwick::config
