/*
 * Lays out log entries as rows of byte ranges. Each entry is split at LF, and each piece is
 * wrapped by character count in wrap_piece, with sequence_length deciding how many bytes one
 * character spans. ActivityLayout::sync keeps a deque of these rows for a log numbered by a
 * running entry count: it drops rows of entries that left the front and wraps only entries past
 * end_entry_. row_text, point_at and selected_in_row turn rows and mouse columns into
 * ActivityPoints and back, and activity_selection_text copies the text between two points. The row
 * queries expect the same log that was passed to the last sync.
 */
#include "app/activity_layout.hpp"

#include <algorithm>

namespace tarnwick::app {

namespace {

// Length of the UTF-8 sequence starting at `i`; a byte that does not start a whole valid-looking
// sequence counts alone, so any bytes step forward and never past the end.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    // Leads 0xF0–0xF7 take four bytes, 0xE0–0xEF three and 0xC2–0xDF two. Every other byte counts
    // as one, including continuation bytes, 0xC0, 0xC1 and 0xF8 and above. For example, "é" (C3
    // A9) gives 2.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead < 0xF8) length = 4;
    else if (lead >= 0xE0) length = lead < 0xF0 ? 3 : 1;
    else if (lead >= 0xC2) length = 2;
    // A sequence cut short by the end, or whose following bytes are not all of the form 10xxxxxx,
    // falls back to one byte, so the caller still advances.
    if (i + length > text.size()) return 1;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return length;
}

// Wraps bytes [begin, end) of one line into rows of at most `columns` characters. With columns 5
// and "ab cdefg", the scan stops after "ab cd" with the last space at 2, so the cut is 3. The rows
// are "ab " (the space kept at its end) and "cdefg", which fits exactly and ends the loop.
void wrap_piece(std::uint64_t entry, bool error, std::string_view text, std::size_t begin, std::size_t end,
                std::size_t columns, std::deque<ActivityRow>& rows) {
    auto push = [&](std::size_t b, std::size_t e) {
        rows.push_back({entry, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e), error, false});
    };
    std::size_t start = begin;
    while (true) {
        std::size_t i = start, count = 0, last_space = std::string_view::npos;
        while (i < end && count < columns) {
            if (text[i] == ' ') last_space = i;
            i += sequence_length(text, i);
            ++count;
        }
        // Reaching the end finishes the piece. An empty piece (begin == end) lands here at once
        // and still yields one empty row.
        if (i >= end) {
            push(start, end);
            return;
        }
        // A row full and more to come: break after its last space, else at the column.
        const std::size_t cut = last_space != std::string_view::npos && last_space > start ? last_space + 1 : i;
        push(start, cut);
        start = cut;
    }
}

}  // namespace

std::size_t activity_columns(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i)) ++count;
    return count;
}

// Stops early at the text's end, so a column past the last character gives text.size(), and column
// 0 gives 0.
std::size_t activity_offset_at(std::string_view text, std::size_t column) {
    std::size_t i = 0;
    for (; i < text.size() && column > 0; --column) i += sequence_length(text, i);
    return i;
}

void wrap_activity_entry(std::uint64_t entry, bool error, std::string_view text, std::size_t columns,
                         std::deque<ActivityRow>& rows) {
    // A width of 0 is treated as 1, so each row takes at least one character and wrapping always
    // advances.
    columns = std::max<std::size_t>(columns, 1);
    // Offsets are kept in 32 bits; an entry longer than that shows its first 4 GiB.
    if (text.size() > UINT32_MAX) text = text.substr(0, UINT32_MAX);
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        // Computed before the CR trim, so the next piece starts just past the LF.
        const std::size_t next = end + 1;
        // The CR is dropped only when an LF follows. "a\r\nb" yields pieces [0,1) and [3,4), while
        // a final lone "\r" stays in the text.
        if (end > start && text[end - 1] == '\r' && lf != std::string_view::npos) --end;
        wrap_piece(entry, error, text, start, end, columns, rows);
        if (lf == std::string_view::npos) break;
        start = next;
    }
    // wrap_piece pushes at least one row per call, so back() is this entry's last row. An empty
    // text or a trailing LF ends with an empty row.
    rows.back().last_of_entry = true;
}

void ActivityLayout::sync(const ActivityLog& log, std::uint64_t end_entry, std::size_t columns) {
    columns = std::max<std::size_t>(columns, 1);
    // Entry numbers of the log: with 3 entries and end_entry 10, they are 7..9 at log[0..2]. When
    // the log holds more entries than end_entry, first is 0.
    const std::uint64_t first = end_entry >= log.size() ? end_entry - log.size() : 0;
    // A new width, a smaller end, or a log whose front moved back cannot reuse rows, so all of
    // them are rebuilt from `first`.
    const bool fresh = columns != columns_ || end_entry < end_entry_ || first < first_entry_;
    if (fresh) {
        rows_.clear();
        end_entry_ = first;
    }
    while (!rows_.empty() && rows_.front().entry < first) rows_.pop_front();
    first_entry_ = first;
    columns_ = columns;
    // Starts after the last entry laid out. If the previous end was 9 and the new one is 10, only
    // entry 9 (log[2] in the example above) is wrapped.
    for (std::uint64_t e = std::max(end_entry_, first); e < end_entry; ++e) {
        const base::OutputLine& line = log[e - first];
        wrap_activity_entry(e, line.is_stderr, line.text, columns, rows_);
    }
    end_entry_ = end_entry;
}

std::string_view ActivityLayout::row_text(const ActivityLog& log, const ActivityRow& row) const {
    const std::string& text = log[row.entry - first_entry_].text;
    return std::string_view(text).substr(row.begin, row.end - row.begin);
}

ActivityPoint ActivityLayout::point_at(const ActivityLog& log, std::size_t row, std::size_t column) const {
    // With no rows, the point is the start of the first entry.
    if (rows_.empty()) return {first_entry_, 0};
    if (row >= rows_.size()) {
        const ActivityRow& last = rows_.back();
        return {last.entry, last.end};
    }
    const ActivityRow& r = rows_[row];
    // The column becomes a byte offset within the row, capped at the row's end.
    return {r.entry, r.begin + activity_offset_at(row_text(log, r), column)};
}

ActivityLayout::RowSpan ActivityLayout::selected_in_row(const ActivityLog& log, std::size_t row, ActivityPoint a,
                                                        ActivityPoint b) const {
    if (row >= rows_.size()) return {};
    const ActivityPoint lo = std::min(a, b), hi = std::max(a, b);
    const ActivityRow& r = rows_[row];
    const ActivityPoint row_begin{r.entry, r.begin}, row_end{r.entry, r.end};
    // The row is skipped when the selection ends at or before its start, or starts after its end.
    if (hi <= row_begin || lo > row_end) return {};
    const std::string_view text = row_text(log, r);
    auto column_of = [&](ActivityPoint p) {
        // Points outside this row are clamped to it before their bytes are counted as characters.
        const std::size_t offset = std::clamp<std::size_t>(p.offset, r.begin, r.end) - r.begin;
        return activity_columns(text.substr(0, offset));
    };
    RowSpan span;
    span.first = lo <= row_begin ? 0 : column_of(lo);
    span.last = hi >= row_end ? activity_columns(text) : column_of(hi);
    // The line end between two pieces of one entry, or between two entries, is selected too.
    span.newline = hi > row_end && (r.last_of_entry || rows_[row + 1].begin > r.end);
    return span;
}

std::string activity_selection_text(const ActivityLog& log, std::uint64_t first_entry, ActivityPoint a, ActivityPoint b) {
    ActivityPoint lo = std::min(a, b), hi = std::max(a, b);
    const std::uint64_t end_entry = first_entry + log.size();
    // Returns empty when the log is empty or the whole range lies outside the entries the log
    // holds.
    if (log.empty() || hi.entry < first_entry || lo.entry >= end_entry) return {};
    if (lo.entry < first_entry) lo = {first_entry, 0};
    if (hi.entry >= end_entry) hi = {end_entry - 1, log.back().text.size()};
    std::string out;
    for (std::uint64_t e = lo.entry; e <= hi.entry; ++e) {
        const std::string& text = log[e - first_entry].text;
        // Offsets past an entry's text are capped at its size.
        const std::size_t from = e == lo.entry ? std::min(lo.offset, text.size()) : 0;
        const std::size_t to = e == hi.entry ? std::min(hi.offset, text.size()) : text.size();
        if (e != lo.entry) out += '\n';
        if (to > from) out.append(text, from, to - from);
    }
    return out;
}

}  // namespace tarnwick::app
