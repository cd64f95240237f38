// Text read out of a tab's screen model: a selected range, the whole buffer, and searches.
// Rows here are buffer rows of the grid in use: 0 is the oldest scrollback row, the scrollback
// comes first and the screen rows follow.
#pragma once

#include "tab/view_state.hpp"
#include "vt100/screen.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tab {

// A search result: buffer row, start column and length in columns.
struct SearchMatch {
    uint64_t row = 0;
    uint64_t start_col = 0;
    uint64_t length = 0;
    bool operator==(const SearchMatch&) const = default;
};

// The text of a range; the ends may come in either order. Wrapped rows join without a line
// break, other rows lose their trailing white space.
std::string selection_text(const vt100::Screen& screen, uint64_t start_row, uint64_t start_col, uint64_t end_row,
                           uint64_t end_col);

// A stored selection in buffer rows, its ends in order. None when its end has left the
// scrollback; a start that left becomes the buffer's first cell.
std::optional<Selection> relative_selection(const vt100::Screen& screen, const Selection& absolute);

// The text of the view's selection, or none without one (or when its text has all left).
std::optional<std::string> current_selection_text(const vt100::Screen& screen, const std::optional<Selection>& selection);

// The whole buffer as text, trailing white space removed.
std::string all_terminal_text(const vt100::Screen& screen);

// The characters of a text, in order.
std::vector<char32_t> collect_chars(std::string_view text);

// A row's searchable characters: (column, lower-cased first character or a space).
struct RowChar {
    uint16_t col;
    char32_t ch;
};
void row_search_chars(const vt100::Row& row, uint16_t columns, std::vector<RowChar>& out);

// The first match at or after `start_col` (when given), or the last one left of `limit_col`.
std::optional<SearchMatch> search_row_forward(std::span<const RowChar> chars, std::span<const char32_t> needle,
                                              uint64_t row, std::optional<uint64_t> start_col);
std::optional<SearchMatch> search_row_backward(std::span<const RowChar> chars, std::span<const char32_t> needle,
                                               uint64_t row, std::optional<uint64_t> limit_col);

// The current match is (buffer row, start column). Case is ignored; a match never spans rows;
// both wrap round the buffer and come back to the current match's row last.
std::optional<SearchMatch> find_next(const vt100::Screen& screen, std::string_view text,
                                     std::optional<std::pair<uint64_t, uint64_t>> current);
std::optional<SearchMatch> find_previous(const vt100::Screen& screen, std::string_view text,
                                         std::optional<std::pair<uint64_t, uint64_t>> current);

}  // namespace tarnwick::tab
