/*
 * Keeps the rows of one screen and moves the cursor and text across them. Rows live in a pool
 * (`ring_`) addressed through `order_`, which maps each screen row to a pool slot, so scrolling
 * rotates small indices instead of moving rows; methods that add or cut rows first call
 * `put_in_order` so that slot and screen row match. A row may hold its text back in per-slot
 * buffers (plain bytes, or UTF-8 with a cell count per column, plus rendition runs) instead of in
 * cells, and `write_lazy_cells_now` writes those cells out. A row scrolled off the top of a
 * full-screen region goes to the scrollback through `retire_top_row`, and cursor motion clamps to
 * the scroll region, margins, origin mode and the half width of double-width rows.
 */
#include "vt100/grid.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick::vt100 {

// Writes `n` single-byte characters into consecutive cells, all with the attributes in `tail`.
// With SSE2, four cells at a time: the zero-extended characters sit one per 32-bit lane and store
// v keeps lane v, whose first byte lands on byte 20·v of the block; store 1 covers bytes 16–31, so
// its lane 1 is byte 20.
void write_ascii_cells(Cell* cells, const char* chars, size_t n, detail::CellTail tail) {
    size_t k = 0;
#if defined(__SSE2__)
    // The lane arithmetic holds only for a 20-byte cell whose text comes first.
    static_assert(sizeof(Cell) == 20 && offsetof(Cell, contents) == 0);
    if (n >= 4) {
        // Four cells are 80 bytes, five 16-byte stores of a pattern with the four characters
        // placed at bytes 0, 20, 40 and 60: the first byte of 32-bit lanes 0 to 3 of the first
        // four stores.
        alignas(16) uint8_t pattern[80] = {};
        for (int c = 0; c < 4; ++c) {
            // Bytes 8 to 19 of each cell take the attribute part; bytes 0 to 7 stay zero apart
            // from the character OR-ed in per block.
            std::memcpy(pattern + 20 * c + 8, &tail.head, 8);
            std::memcpy(pattern + 20 * c + 16, &tail.tail, 4);
        }
        __m128i t[5];
        for (int v = 0; v < 5; ++v) t[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16 * v));
        const __m128i zero = _mm_setzero_si128();
        const __m128i lane0 = _mm_setr_epi32(0xFF, 0, 0, 0), lane1 = _mm_setr_epi32(0, 0xFF, 0, 0),
                      lane2 = _mm_setr_epi32(0, 0, 0xFF, 0), lane3 = _mm_setr_epi32(0, 0, 0, 0xFF);
        for (; k + 4 <= n; k += 4) {
            int32_t four;
            std::memcpy(&four, chars + k, 4);
            const __m128i bytes = _mm_cvtsi32_si128(four);
            const __m128i spread = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
            auto* out = reinterpret_cast<__m128i*>(cells + k);
            _mm_storeu_si128(out + 0, _mm_or_si128(t[0], _mm_and_si128(spread, lane0)));
            _mm_storeu_si128(out + 1, _mm_or_si128(t[1], _mm_and_si128(spread, lane1)));
            _mm_storeu_si128(out + 2, _mm_or_si128(t[2], _mm_and_si128(spread, lane2)));
            _mm_storeu_si128(out + 3, _mm_or_si128(t[3], _mm_and_si128(spread, lane3)));
            // The fifth store is bytes 64–79 of the block, the rest of the fourth cell, with no
            // character in it.
            _mm_storeu_si128(out + 4, t[4]);
        }
    }
#endif
    // Cells left after the groups of four, or every cell without SSE2.
    for (; k < n; ++k) {
        cells[k].contents = CellText{static_cast<unsigned char>(chars[k]), 0};
        tail.store(cells[k]);
    }
}

// Held-back text is either decoded UTF-8 with per-cell counts, written through `write_lazy_text`,
// or a row of single bytes in `plain_text_` where 0 marks an empty cell. Setting `lazy_to_` to 0
// records that the cells now hold everything.
void Grid::write_lazy_cells_now(size_t s) const {
    if (utf8_len_[s] != 0) {
        write_lazy_text(ring_[s], std::string_view(reinterpret_cast<const char*>(lazy_utf8(s)), utf8_len_[s]),
                        lazy_counts(s), lazy_to_[s]);
        utf8_len_[s] = 0;
        lazy_to_[s] = 0;
        return;
    }
    const char* text = plain_text_.data() + s * text_cols_;
    Cell* cells = ring_[s].cells.data();
    const size_t n = lazy_to_[s];
    const auto plain = detail::CellTail::of(Attrs{}, 1);
    // The plain start in one go; past it, runs of text between empty cells (blank already).
    size_t c = std::min<size_t>(plain_to_[s], n);
    write_ascii_cells(cells, text, c, plain);
    // Zero bytes are skipped because those cells are already blank; past the plain start,
    // "ab\0\0cd" is written as two runs, "ab" and "cd".
    while (c < n) {
        if (text[c] == 0) {
            ++c;
            continue;
        }
        size_t e = c + 1;
        while (e < n && text[e] != 0) ++e;
        write_ascii_cells(cells + c, text + c, e - c, plain);
        c = e;
    }
    // Runs hold text without empty cells: their cells are written again in their rendition.
    for (const RenditionRun& r : lazy_runs_of(s))
        write_ascii_cells(cells + r.start, text + r.start, r.end - r.start, detail::CellTail::of(r.attrs, 1));
    lazy_to_[s] = 0;
}

// `pos` advances through `text` as `read_cell_text` takes each cell's bytes, so counts and text
// must describe the same cells in order.
void Grid::write_lazy_text(Row& row, std::string_view text, const uint8_t* counts, size_t cells) {
    // The cells are blank: each gets its count and text, nothing else.
    size_t pos = 0;
    for (size_t c = 0; c < cells; ++c) {
        Cell& cell = row.cells[c];
        const uint8_t count = counts[c];
        cell.count = count;
        read_cell_text(cell, text, pos);
    }
}

// Hands out the row's UTF-8 buffer so decoded text can be appended from `col` on. Refused when
// `col` lies before the held text, the row has images or another width, or held plain text has
// rendition runs or a blank start other than its end.
bool Grid::lazy_text(uint16_t i, size_t col, LazyText& out) {
    const size_t s = slot(i);
    const Row& r = ring_[s];
    const size_t lazy = lazy_to_[s];
    if (col < lazy || col >= r.cells.size() || r.cells.size() != text_cols_ || !r.images.empty()) return false;
    uint8_t* text = lazy_utf8(s);
    uint8_t* counts = lazy_counts(s);
    if (utf8_len_[s] == 0) {
        // A row of held-back plain text (zero bytes for empty cells), or a blank one; held-back
        // coloured text has its renditions in runs, which decoded text does not keep.
        if (blank_from_[s] != lazy || !lazy_runs_of(s).empty()) return false;
        // Marks may join the cells held so: none of them counts as plain any more. Runs left from
        // the slot's last held-back text would count again once the row holds text.
        plain_to_[s] = 0;
        lazy_run_count_[s] = 0;
        const char* plain = plain_text_.data() + s * text_cols_;
        size_t len = 0;
        // Converts plain bytes to the counted form: "ab\0c" gives counts 1, 1, 0, 1 and text "abc"
        // of length 3.
        for (size_t c = 0; c < lazy; ++c) {
            counts[c] = plain[c] != 0;
            text[len] = static_cast<uint8_t>(plain[c]);
            len += plain[c] != 0;
        }
        utf8_len_[s] = static_cast<uint32_t>(len);
        // Combining marks may join the plain cells now.
        plain_to_[s] = 0;
    }
    // Columns skipped between the held end and `col` become empty cells with count 0.
    if (col > lazy) std::memset(counts + lazy, 0, col - lazy);
    out = {text, utf8_len_[s], lazy_utf8_room(), counts, lazy};
    return true;
}

// Appends single-byte characters at `col`, one cell each: with text held to 3, col 5 and "xy",
// counts 3–4 become 0, counts 5–6 become 1, and both ends move to 7. False when `col` is before
// the held end, the text passes the row end, or the row has images.
bool Grid::print_lazily_after_text(size_t s, size_t col, std::string_view chars) {
    const size_t lazy = lazy_to_[s];
    const size_t end = col + chars.size();
    if (col < lazy || end > ring_[s].cells.size() || !ring_[s].images.empty()) return false;
    uint8_t* counts = lazy_counts(s);
    std::memset(counts + lazy, 0, col - lazy);
    std::memset(counts + col, 1, chars.size());
    std::memcpy(lazy_utf8(s) + utf8_len_[s], chars.data(), chars.size());
    utf8_len_[s] += static_cast<uint32_t>(chars.size());
    lazy_to_[s] = blank_from_[s] = static_cast<uint16_t>(end);
    return true;
}

void Grid::write_all_cells() const {
    for (size_t s = 0; s < ring_.size(); ++s) write_lazy_cells(s);
}

// `with_rows` false leaves the pool empty, which the scrolling methods check for.
Grid Grid::make(uint16_t rows, uint16_t cols, size_t scrollback_len, bool with_rows) {
    // A screen of no rows or columns has no cursor cell; the smallest screen is one cell.
    rows = std::max<uint16_t>(rows, 1);
    cols = std::max<uint16_t>(cols, 1);
    Grid g;
    g.size = {rows, cols};
    // The scroll region starts as the whole screen and the margins as the full width.
    g.scroll_bottom = rows - 1;
    g.right_margin = cols - 1;
    g.scrollback_len = scrollback_len;
    if (with_rows) g.append_rows(rows);
    return g;
}

// Held-back buffers belong to slots, so cells are written out before any row changes slot;
// afterwards slot i holds screen row i.
void Grid::put_in_order() {
    write_all_cells();
    std::vector<Row> ordered;
    ordered.reserve(ring_.size());
    for (uint16_t i = 0; i < order_.size(); ++i) ordered.push_back(std::move(ring_[slot(i)]));
    ring_ = std::move(ordered);
    reset_order();
}

void Grid::reset_order() {
    order_.resize(ring_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint16_t>(i);
    forget_blank_tails();
}

void Grid::append_rows(uint16_t count) {
    // New rows go below the last screen row, so the ring is put in order first.
    put_in_order();
    for (uint16_t i = 0; i < count; ++i) ring_.push_back(new_row(size.cols));
    reset_order();
}

// With `scrollback_offset` rows of history shown above the screen: offset 2 and 10 history rows
// put history rows 8 and 9 on rows 0 and 1, and screen row 0 on row 2. The offset is capped at the
// history length.
std::optional<Row> Grid::visible_row(uint16_t i) const {
    if (i >= size.rows) return std::nullopt;
    size_t len = scrollback_.size();
    size_t o = std::min(scrollback_offset, len);
    if (i < o) return scrollback_.row(len - o + i);
    if (size_t(i - o) >= ring_.size()) return std::nullopt;
    return row(static_cast<uint16_t>(i - o));
}

void Grid::double_width_clamp() {
    // The column first: it is small after every carriage return and line feed.
    const uint16_t h = half_width();
    if (pos.col >= h && cursor_row_double()) pos.col = h - 1;
}

void Grid::cursor_up(uint32_t n) {
    // The region's top stops the cursor only when it started inside the region; from above it, the
    // cursor can reach row 0.
    bool inside = inside_region();
    pos.row = sub16(pos.row, n);
    if (inside && pos.row < scroll_top) pos.row = scroll_top;
    double_width_clamp();
}

void Grid::cursor_down(uint32_t n) {
    uint16_t limit = inside_region() ? scroll_bottom : sub16(size.rows, 1);
    pos.row = std::min(add16(pos.row, n), limit);
    double_width_clamp();
}

void Grid::cursor_forward(uint32_t n) {
    uint16_t last = sub16(size.cols, 1);
    uint16_t limit = last;
    // Without margins a column past the end is first brought back to the last one; with margins,
    // the right margin stops the cursor only when it starts at or left of it.
    if (!margins_active()) pos.col = std::min(pos.col, last);
    else if (pos.col <= right_margin) limit = right_margin;
    pos.col = std::min(add16(pos.col, n), limit);
    double_width_clamp();
}

void Grid::cursor_back(uint32_t n) {
    // The left margin stops the cursor only when it starts at or right of it.
    bool stop_at_margin = margins_active() && pos.col >= left_margin;
    pos.col = sub16(pos.col, n);
    if (stop_at_margin && pos.col < left_margin) pos.col = left_margin;
}

void Grid::set_col(uint16_t col) {
    // Origin mode counts columns from the left margin and caps them at the right margin.
    if (origin_mode) col = std::min(right_margin, add16(col, left_margin));
    pos.col = std::min(col, sub16(size.cols, 1));
    double_width_clamp();
}

void Grid::set_row(uint16_t r) {
    // Origin mode counts rows from the region's top and caps them at its bottom.
    pos.row = origin_mode ? std::min(add16(r, scroll_top), scroll_bottom) : std::min(r, sub16(size.rows, 1));
}

void Grid::set_pos(uint16_t r, uint16_t col) {
    if (origin_mode) {
        col = std::min(right_margin, add16(col, left_margin));
        r = std::min(add16(r, scroll_top), scroll_bottom);
    }
    pos.row = std::min(r, sub16(size.rows, 1));
    pos.col = std::min(col, sub16(size.cols, 1));
    double_width_clamp();
}

void Grid::col_to_left_margin() {
    pos.col = pos.col < left_margin ? 0 : left_margin;
    pos.col = std::min(pos.col, sub16(size.cols, 1));
    double_width_clamp();
}

void Grid::save_cursor() {
    saved_pos = pos;
    saved_origin_mode = origin_mode;
}

void Grid::restore_cursor() {
    pos = saved_pos;
    origin_mode = saved_origin_mode;
    pos.row = std::min(pos.row, sub16(size.rows, 1));
    if (pos.col > size.cols) pos.col = sub16(size.cols, 1);
    double_width_clamp();
}

// Switching origin mode homes the cursor, to the region's top-left corner when on.
void Grid::set_origin_mode(bool on) {
    origin_mode = on;
    set_pos(0, 0);
}

void Grid::set_scroll_region(uint16_t top, uint16_t bottom) {
    bottom = std::min(bottom, sub16(size.rows, 1));
    // A region needs at least two rows: CSI 5;5 r, or a top below the bottom, resets it to the
    // full screen. The cursor then goes to the region's top, column 0.
    if (top < bottom) {
        scroll_top = top;
        scroll_bottom = bottom;
    } else {
        scroll_top = 0;
        scroll_bottom = sub16(size.rows, 1);
    }
    pos = {scroll_top, 0};
}

void Grid::set_margins(uint16_t left, uint16_t right) {
    uint16_t last = sub16(size.cols, 1);
    // With 80 columns, left 10 and right 200 give margins 10 to 79; a left margin at or past the
    // right resets to the full width. The cursor is then homed through `set_origin_mode`.
    if (left < std::min(last, right)) {
        left_margin = left;
        right_margin = std::min(right, last);
    } else {
        left_margin = 0;
        right_margin = last;
    }
    set_origin_mode(origin_mode);
}

// Moves down `n` rows and returns how many rows the region scrolled: row 22, bottom 23, n 3 gives
// target 25, so the cursor stops at 23 and the region scrolls 2. Outside the region nothing
// scrolls; outside the margins (the column just right of the right margin still counts as inside)
// the cursor moves but nothing scrolls.
uint16_t Grid::index(uint32_t n) {
    bool inside = inside_region();
    uint16_t limit = inside ? scroll_bottom : sub16(size.rows, 1);
    uint32_t target = uint32_t{pos.row} + std::min<uint32_t>(n, 65535);
    uint32_t count = 0;
    if (target > limit) {
        count = target - limit;
        pos.row = limit;
    } else {
        pos.row = static_cast<uint16_t>(target);
    }
    if (margins_active() && (pos.col < left_margin || pos.col > uint32_t{right_margin} + 1)) count = 0;
    double_width_clamp();
    if (!inside) return 0;
    scroll_up(count);
    return static_cast<uint16_t>(std::min<uint32_t>(count, 65535));
}

uint16_t Grid::line_feed() {
    // Fast path only at the region's bottom with no side margins; every other case goes through
    // `index`.
    if (pos.row != scroll_bottom || margins_active() || ring_.empty()) return index(1);
    double_width_clamp();
    // A full-screen region sends the top row to the scrollback; a smaller region rotates its rows
    // and blanks the row that came round to its bottom.
    if (scroll_top == 0 && scroll_bottom + 1u == ring_.size()) {
        scroll_screen_up_one();
    } else {
        rotate_up(scroll_top, scroll_bottom, 1);
        blank_row(scroll_bottom);
    }
    return 1;
}

void Grid::scroll_screen_up_one() {
    // The top row leaves and comes back as the new bottom row.
    retire_top_row();
    // The retired slot is blanked and then moved to the end of `order_`, so the same slot comes
    // back as the bottom row.
    blank_row(0);
    const uint16_t top = order_.front();
    std::memmove(order_.data(), order_.data() + 1, (order_.size() - 1) * sizeof(uint16_t));
    order_.back() = top;
}

// Moves up `n` rows and scrolls the region down by how far it went past the top: row 5, top 3, n 4
// gives target 1, so the cursor stops at 3 and the region scrolls down 2. Outside the region it
// only moves, and outside the margins nothing scrolls.
void Grid::reverse_index(uint32_t n) {
    uint32_t count = 0;
    n = std::min<uint32_t>(n, 65535);
    if (inside_region()) {
        int64_t target = int64_t{pos.row} - n;
        if (target < scroll_top) {
            count = n - (pos.row - scroll_top);
            pos.row = scroll_top;
        } else {
            pos.row = static_cast<uint16_t>(target);
        }
    } else {
        pos.row = sub16(pos.row, n);
    }
    double_width_clamp();
    if (margins_active() && (pos.col < left_margin || pos.col > right_margin)) return;
    scroll_down(count);
}

// Stores the screen's top row in the scrollback when history is kept, in the most compact form
// that holds it; `dropped_rows` counts rows lost, either trimmed from a full scrollback or every
// row when the length is 0.
void Grid::retire_top_row() {
    const size_t s = slot(0);
    const Row& leaving = ring_[s];
    if (scrollback_len != 0) {
        if (utf8_len_[s] != 0 && leaving.images.empty()) {
            // Held-back decoded text is stored as it is held.
            scrollback_.push_back_text(
                leaving, lazy_to_[s], std::string_view(reinterpret_cast<const char*>(lazy_utf8(s)), utf8_len_[s]),
                lazy_counts(s));
        } else {
            // A row stored as plain text needs its characters only, coloured text its runs too
            // (looked for only when the row is not plain to its end).
            std::string_view coloured;
            if (plain_to(0) < blank_from(0)) {
                coloured = coloured_lazy_text(s);
                if (coloured.empty()) write_lazy_cells(s);
            }
            if (!coloured.empty()) scrollback_.push_back(leaving, coloured, lazy_runs_of(s));
            else scrollback_.push_back(leaving, blank_from(0), plain_chars(0));
        }
        while (scrollback_.size() > scrollback_len) {
            scrollback_.pop_front();
            ++dropped_rows;
        }
        // A view scrolled into history moves up with it, so the rows shown stay the same.
        if (scrollback_offset != 0) scrollback_offset = std::min(scrollback_offset + 1, scrollback_.size());
    } else {
        ++dropped_rows;
    }
}

void Grid::rotate_up(uint16_t first, uint16_t last, uint16_t n) {
    // Ranges past the pool and shifts longer than the range are ignored.
    if (first > last || last >= order_.size() || n > last - first + 1) return;
    uint16_t* begin = order_.data() + first;
    const size_t count = last - first + 1u;
    if (n == 1) {
        // A line feed at the bottom of a region: one row goes round.
        const uint16_t top = begin[0];
        std::memmove(begin, begin + 1, (count - 1) * sizeof(uint16_t));
        begin[count - 1] = top;
        return;
    }
    if (n + 1u == count) {
        // A reverse index at the top of a region, or one line inserted.
        const uint16_t bottom = begin[count - 1];
        std::memmove(begin + 1, begin, (count - 1) * sizeof(uint16_t));
        begin[0] = bottom;
        return;
    }
    // Rows first + n through last move to the top and the first n go to the bottom.
    std::rotate(begin, begin + n, begin + count);
}

// Rotating down by n is rotating up by the rest: ten rows down 3 is up 7.
void Grid::rotate_down(uint16_t first, uint16_t last, uint16_t n) {
    rotate_up(first, last, static_cast<uint16_t>(last - first + 1 - n));
}

// Side margins scroll only the rectangle; a full-screen region passes each row through
// `scroll_screen_up_one` so it reaches the scrollback; otherwise rows rotate and the bottom `m`
// rows are blanked.
void Grid::scroll_up(uint32_t n) {
    if (n == 0 || ring_.empty()) return;
    if (margins_active()) {
        rect_scroll_up(scroll_top, scroll_bottom, n);
        return;
    }
    // At most the rows from the region's top to the screen end, so a huge `n` does not loop once
    // per unit.
    uint32_t times = std::min<uint32_t>(n, size.rows - scroll_top);
    if (scroll_top == 0 && scroll_bottom + 1u == ring_.size()) {
        for (uint32_t i = 0; i < times; ++i) scroll_screen_up_one();
        return;
    }
    uint16_t height = scroll_bottom - scroll_top + 1;
    uint16_t m = static_cast<uint16_t>(std::min<uint32_t>(times, height));
    rotate_up(scroll_top, scroll_bottom, m);
    for (uint16_t i = scroll_bottom - m + 1; i <= scroll_bottom; ++i) blank_row(i);
}

void Grid::scroll_down(uint32_t n) {
    if (n == 0 || ring_.empty()) return;
    if (margins_active()) {
        rect_scroll_down(scroll_top, scroll_bottom, n);
        return;
    }
    uint16_t height = scroll_bottom - scroll_top + 1;
    uint16_t m = static_cast<uint16_t>(std::min<uint32_t>(n, height));
    rotate_down(scroll_top, scroll_bottom, m);
    for (uint16_t i = scroll_top; i < scroll_top + m; ++i) blank_row(i);
    row(scroll_bottom).wrapped = false;
}

// Moves only the cells between the margins, row by row. Going up reads each row from `m` below
// before that row is overwritten; going down walks from the bottom for the same reason. Sources
// outside the region give blank cells.
void Grid::rect_scroll(uint16_t first, uint16_t last, uint32_t n, bool up) {
    if (last < first || right_margin < left_margin || ring_.empty()) return;
    last = std::min<uint16_t>(last, row_count() - 1);
    if (last < first) return;
    uint32_t m = std::min<uint32_t>(n, last - first + 1);
    // A wide character standing across a margin cannot move with only one of its halves.
    for (uint32_t i = first; i <= last; ++i) {
        Row& r = row(static_cast<uint16_t>(i));
        split_wide_at(r, left_margin);
        split_wide_at(r, add16(right_margin, 1));
    }
    auto move_row = [&](uint32_t i, int64_t src) {
        Row& dst = row(static_cast<uint16_t>(i));
        uint16_t end = static_cast<uint16_t>(std::min<size_t>(uint32_t{right_margin} + 1, dst.cells.size()));
        if (left_margin < end) remove_fragments(dst, left_margin, end);
        bool valid = up ? src <= last && src < row_count() : src >= first;
        const Row* from = valid ? &row(static_cast<uint16_t>(src)) : nullptr;
        for (uint16_t j = left_margin; j < end; ++j)
            dst.cells[j] = from && j < from->cells.size() ? from->cells[j] : Cell{};
        dst.wrapped = false;
    };
    if (up) {
        for (uint32_t i = first; i <= last; ++i) move_row(i, int64_t{i} + m);
    } else {
        for (int64_t i = last; i >= first; --i) move_row(static_cast<uint32_t>(i), i - m);
    }
}

void Grid::rect_scroll_up(uint16_t first, uint16_t last, uint32_t n) { rect_scroll(first, last, n, true); }
void Grid::rect_scroll_down(uint16_t first, uint16_t last, uint32_t n) { rect_scroll(first, last, n, false); }

// Moves to the next line before a character of `width` that would pass the line limit. The row
// left behind is marked wrapped only for a full-width line whose last cell was filled and with the
// cursor now right below it; `scrolled` shifts its index, so row 23 after one scroll is row 22.
void Grid::wrap_if_needed(int width, bool last_cell_filled) {
    LineLimit l = line_limit();
    if (uint32_t{pos.col} + static_cast<uint32_t>(width) <= l.limit) return;
    uint16_t old_row = pos.row;
    pos.col = l.return_col;
    uint16_t scrolled = line_feed();
    if (old_row < scrolled) return;  // the row left the screen
    uint16_t left = old_row - scrolled;
    row_header(left).wrapped =
        last_cell_filled && l.return_col == 0 && l.limit == size.cols && pos.row == uint32_t{left} + 1;
}

// Shrinking from 24 rows to 10 with the cursor on row 20: 14 rows go, the 3 below the cursor from
// the bottom and 11 from the top, leaving the cursor on row 9. With `keep_cut_rows` the top rows
// go to the scrollback.
void Grid::resize(uint16_t rows, uint16_t cols, bool keep_cut_rows) {
    rows = std::max<uint16_t>(rows, 1);
    cols = std::max<uint16_t>(cols, 1);
    bool cols_changed = cols != size.cols;
    // Put the rows in screen order: rows are cut and added at the ends of the pool below.
    put_in_order();
    if (cols_changed)
        for (Row& r : ring_) r.wrapped = false;
    // A region that reached the last row keeps reaching it at the new height.
    if (scroll_bottom == sub16(size.rows, 1)) scroll_bottom = rows - 1;

    // Shrinking cuts rows below the cursor first; when the cursor row would still fall off, the
    // top rows leave as a scroll would take them, so the prompt line stays on the screen.
    size_t have = ring_.size();
    if (have > rows) {
        size_t cut = have - rows;
        size_t below = pos.row < have ? have - 1 - pos.row : 0;
        size_t from_bottom = std::min(cut, below);
        size_t from_top = cut - from_bottom;
        ring_.erase(ring_.end() - static_cast<ptrdiff_t>(from_bottom), ring_.end());
        reset_order();
        if (from_top) {
            for (size_t i = 0; i < from_top; ++i) {
                if (keep_cut_rows) retire_top_row();
                ring_.erase(ring_.begin());  // the next row becomes row 0 for retire_top_row
                reset_order();
            }
            pos.row = sub16(pos.row, from_top);
            saved_pos.row = sub16(saved_pos.row, from_top);
        }
    }

    size = {rows, cols};
    if (cols_changed) {
        left_margin = 0;
        right_margin = cols - 1;
    }
    for (Row& r : ring_) {
        r.cells.resize(cols);
        r.wrapped = false;
        // A wide character in the new last column would have its other half past the new width.
        if (!r.cells.empty() && r.cells.back().is_wide()) empty_partner(r.cells.back());
    }
    while (ring_.size() < rows) ring_.push_back(new_row(cols));
    reset_order();

    // The region and cursor are clamped to the new size.
    if (scroll_bottom >= rows) scroll_bottom = rows - 1;
    if (scroll_bottom < scroll_top) scroll_top = 0;
    pos.row = std::min<uint16_t>(pos.row, rows - 1);
    pos.col = std::min<uint16_t>(pos.col, cols - 1);
    double_width_clamp();
}

}  // namespace tarnwick::vt100
