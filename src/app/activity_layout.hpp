// The Activity pane's text as rows: each log entry split at its line ends and wrapped at the
// pane's width in characters (the pane draws in a monospace face), every row carrying its own
// entry's error flag; points in the text for the mouse selection, and the selected text.
// Kept up to date as the log grows by laying out only the entries that are new.
#pragma once

#include "base/line_reader.hpp"

#include <compare>
#include <optional>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tarnwick::app {

using ActivityLog = std::deque<base::OutputLine>;

// One drawn row: bytes [begin, end) of one entry's text, without its line end.
struct ActivityRow {
    std::uint64_t entry = 0;  // the entry's sequence number (see ActivityLayout)
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    bool error = false;
    bool last_of_entry = false;
};

// A place in the log's text: a byte offset into one entry's text.
struct ActivityPoint {
    std::uint64_t entry = 0;
    std::size_t offset = 0;
    auto operator<=>(const ActivityPoint&) const = default;
};

// Appends the rows of one entry: its text split at LF (a CR before it dropped), each piece
// wrapped at `columns` characters (at least one), after its last space when the piece has one,
// else at the column. An empty text is one empty row. Never cuts inside a UTF-8 sequence.
void wrap_activity_entry(std::uint64_t entry, bool error, std::string_view text, std::size_t columns,
                         std::deque<ActivityRow>& rows);

// Characters (UTF-8 sequences; a stray byte counts as one) in `text`.
std::size_t activity_columns(std::string_view text);
// The byte offset after `column` characters of `text`, at most its size.
std::size_t activity_offset_at(std::string_view text, std::size_t column);

class ActivityLayout {
public:
    // Brings the rows up to date with `log`, whose entries are numbered so that the last has
    // the number `end_entry` - 1 (the count of entries ever appended). Only entries new since
    // the last call are laid out, unless the width changed.
    void sync(const ActivityLog& log, std::uint64_t end_entry, std::size_t columns);

    const std::deque<ActivityRow>& rows() const { return rows_; }
    std::uint64_t first_entry() const { return first_entry_; }
    std::size_t columns() const { return columns_; }

    // The text of a row (the log must be the one last synced).
    std::string_view row_text(const ActivityLog& log, const ActivityRow& row) const;
    // The point at `column` characters into row `row`; past the last row, the end of the text.
    ActivityPoint point_at(const ActivityLog& log, std::size_t row, std::size_t column) const;
    // The selected part of row `row` between points `a` and `b` (either order), in characters:
    // [first, last); `newline` when the selection goes on past the row's entry end.
    struct RowSpan {
        std::size_t first = 0;
        std::size_t last = 0;
        bool newline = false;
        bool empty() const { return first == last && !newline; }
    };
    RowSpan selected_in_row(const ActivityLog& log, std::size_t row, ActivityPoint a, ActivityPoint b) const;

private:
    std::deque<ActivityRow> rows_;
    std::uint64_t first_entry_ = 0;  // number of the log's first entry
    std::uint64_t end_entry_ = 0;    // one past the last entry laid out
    std::size_t columns_ = 0;
};

// What the Activity pane keeps between frames.
struct ActivityPaneState {
    ActivityLayout layout;
    // The mouse selection: where the drag started and where it is now.
    std::optional<ActivityPoint> anchor;
    std::optional<ActivityPoint> head;
    bool dragging = false;
    float height = 130;    // the panel's height; its top edge drags it
    bool hovered = false;  // the pointer is over the panel
};

// The text between `a` and `b` (either order), entries joined with "\n"; entries no longer in
// the log are skipped.
std::string activity_selection_text(const ActivityLog& log, std::uint64_t first_entry, ActivityPoint a, ActivityPoint b);

}  // namespace tarnwick::app
