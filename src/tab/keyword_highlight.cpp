/*
 * Compiles a session profile's keyword lines into regular expressions and finds their matches in
 * one screen row. collect_keyword_highlights builds the list once. Then, for each row,
 * keyword_row_colours rebuilds the row's text in a reused scratch buffer, recording each cell's
 * byte offset and column. It runs every expression over that text and maps each match's byte range
 * back to the columns it covers.
 */
#include "tab/keyword_highlight.hpp"

#include "base/utf8.hpp"
#include "config/keyword_pattern.hpp"

#include <re2/re2.h>

#include <algorithm>

namespace tarnwick::tab {

std::optional<KeywordHighlight> compile_keyword(const config::SessionProfile& profile, std::string_view line) {
    auto pattern = config::keyword_pattern(line, profile.keyword_whole);
    if (!pattern) return std::nullopt;
    auto regex = config::compile_keyword_regex(pattern->pattern, profile.keyword_case, pattern->added_groups);
    if (!regex) return std::nullopt;
    return KeywordHighlight{std::move(*regex), pattern->colour};
}

std::vector<KeywordHighlight> collect_keyword_highlights(const config::SessionProfile& profile) {
    std::vector<KeywordHighlight> out;
    std::string_view text = profile.keywords;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        // Blank and whitespace-only lines are skipped; the text after the last LF counts as a line
        // even without one.
        if (base::trim_unicode(line).empty()) continue;
        if (auto h = compile_keyword(profile, line)) out.push_back(std::move(*h));
    }
    return out;
}

void keyword_row_colours(std::span<const KeywordHighlight> highlights, const vt100::Row& row, uint16_t columns,
                         KeywordRowScratch& scratch, std::vector<KeywordColour>& out) {
    out.clear();
    if (highlights.empty()) return;
    const bool half = row.line_attr != vt100::LineAttr::Single;
    // A doubled row draws half the columns, and at least one: 80 columns gives 40. Cells past the
    // row's own length are never read.
    const size_t drawn = std::min<size_t>(half ? std::max<uint16_t>(columns / 2, 1) : columns, row.cells.size());
    std::string& text = scratch.text;
    text.clear();
    scratch.offsets.clear();
    scratch.cols.clear();
    for (size_t c = 0; c < drawn; ++c) {
        const vt100::Cell& cell = row.cells[c];
        // The right half of a wide character holds no text of its own.
        if (cell.is_continuation()) continue;
        // Offsets rise strictly, one per kept cell, which the binary search in cell_at relies on.
        scratch.offsets.push_back(static_cast<uint32_t>(text.size()));
        scratch.cols.push_back(static_cast<uint16_t>(c));
        if (cell.len() == 0) {
            // An empty cell becomes a space, so a match cannot join the text on either side of a
            // blank column.
            text += ' ';
        } else if (cell.len() == 1 && cell.contents[0] < 0x80) {
            text += static_cast<char>(cell.contents[0]);
        } else {
            for (int i = 0; i < cell.len() && i < vt100::Cell::max_code_points; ++i)
                base::append_utf8(text, cell.contents[i]);
        }
    }
    if (text.empty()) return;
    const auto& offsets = scratch.offsets;
    // The cell whose text holds byte `b`: the last one that starts at or before it.
    auto cell_at = [&](size_t b) {
        // offsets[0] is 0, so the index never falls below zero; with offsets 0, 1, 4, byte 2 lies
        // in cell 1.
        auto it = std::upper_bound(offsets.begin(), offsets.end(), static_cast<uint32_t>(b));
        return static_cast<size_t>(it - offsets.begin()) - 1;
    };
    const re2::StringPiece whole(text.data(), text.size());
    for (const KeywordHighlight& h : highlights) {
        size_t pos = 0;
        re2::StringPiece m;
        // Matches of one expression never overlap, since pos moves past each one, but different
        // expressions may colour the same column, in list order.
        while (pos <= text.size() && h.regex->Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
            const size_t s = static_cast<size_t>(m.data() - text.data());
            const size_t e = s + m.size();
            if (m.empty()) {
                // One character on: an empty match is no highlight.
                if (s >= text.size()) break;
                size_t next = s;
                base::next_code_point(text, next);
                pos = next;
                continue;
            }
            const size_t first = cell_at(s);
            const size_t last = cell_at(e - 1);
            uint16_t last_col = scratch.cols[last];
            // The right half of a wide character gets the colour too, if it lies within the drawn
            // columns.
            if (row.cells[last_col].is_wide() && last_col + 1u < drawn) ++last_col;
            for (uint16_t c = scratch.cols[first]; c <= last_col; ++c) out.push_back(KeywordColour{c, h.colour});
            pos = e;
        }
    }
}

}  // namespace tarnwick::tab
