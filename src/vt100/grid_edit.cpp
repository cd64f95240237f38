// Inserting, deleting and erasing on a grid.
#include "vt100/grid.hpp"
#include "vt100/log.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick::vt100 {

// Blanks row i and zeroes its lazy end, UTF-8 length, blank tail start and plain end. A full-width
// row whose tail start lies within the width zeroes only the cells from its lazy end up to that
// start. For example, with lazy 5 and tail 20 on 80 columns, cells 5 to 19 are zeroed. Any other
// row is rebuilt by reset_row.
void Grid::blank_row(uint16_t i) {
    const size_t s = slot(i);
    Row& r = ring_[s];
    // Cells of text printed lazily were never written: they are blank already.
    const size_t lazy = lazy_to_[s];
    lazy_to_[s] = 0;
    utf8_len_[s] = 0;
    // A row of another width, or a tail start beyond the width, cannot use the memset path and
    // goes to reset_row.
    if (r.cells.size() == size.cols && blank_from_[s] <= size.cols) {
        // Past its blank tail the row is blank already: only the cells before it are cleared.
        if (blank_from_[s] > lazy)
            std::memset(static_cast<void*>(r.cells.data() + lazy), 0, (blank_from_[s] - lazy) * sizeof(Cell));
        r.images.clear();
        r.wrapped = false;
        r.line_attr = LineAttr::Single;
    } else {
        reset_row(r, size.cols);
    }
    // Either path leaves the whole row blank, so its blank tail starts at column 0 and it has no
    // plain ASCII prefix.
    blank_from_[s] = 0;
    plain_to_[s] = 0;
}

// Protection is never copied into the blanks. A default rendition goes to blank_row so the row's
// bookkeeping is reset too; any other rendition fills every column with that colored blank.
void Grid::wipe_row(uint16_t i, const Attrs& attrs) {
    Cell blank;
    blank.attrs = attrs.without_protection();
    if (blank.attrs.is_default()) {
        blank_row(i);
        return;
    }
    Row& r = row(i);
    r.cells.assign(size.cols, blank);
    r.images.clear();
    r.wrapped = false;
    r.line_attr = LineAttr::Single;
}

void Grid::insert_lines(uint32_t n) { shift_lines(n, true); }
void Grid::delete_lines(uint32_t n) { shift_lines(n, false); }

// Inserts or deletes lines at the cursor row, within the scroll region only. With left and right
// margins it acts only when the cursor is between them. The cursor then moves to the left margin
// and rect_scroll shifts that rectangle. Otherwise the cursor moves to column 0.
void Grid::shift_lines(uint32_t n, bool insert) {
    if (!inside_region() || ring_.empty()) return;
    if (margins_active()) {
        if (pos.col < left_margin || pos.col > right_margin) return;
        pos.col = left_margin;
        rect_scroll(pos.row, scroll_bottom, n, !insert);
        return;
    }
    pos.col = 0;
    // The count is clamped to the rows from the cursor down to scroll_bottom. For example, row 20
    // with bottom 23 and n = 10 gives k = 4.
    uint16_t k = static_cast<uint16_t>(std::min<uint32_t>(n, scroll_bottom - pos.row + 1));
    if (insert) {
        rotate_down(pos.row, scroll_bottom, k);
        // The k rows starting at the cursor become the inserted lines.
        for (uint16_t i = pos.row; i < pos.row + k; ++i) blank_row(i);
        // The new bottom row's continuation lay below the region, so it no longer wraps.
        row(scroll_bottom).wrapped = false;
    } else {
        // Deleted rows never go to the scrollback.
        rotate_up(pos.row, scroll_bottom, k);
        // The k rows at the bottom of the region are the lines that come in.
        for (uint16_t i = scroll_bottom - k + 1; i <= scroll_bottom; ++i) blank_row(i);
    }
}

namespace {

// After a row was shifted and cut back to its width, a wide last cell has lost its right half.
void fit_row(Row& r, uint16_t cols) {
    r.cells.resize(cols);
    r.wrapped = false;
    // The empty check keeps back() from being called on a row of zero columns.
    if (!r.cells.empty() && r.cells.back().is_wide()) empty_partner(r.cells.back());
}

}  // namespace

// Cells from the cursor to the right margin move; those right of it stay. A wide character
// standing across either edge, or pushed onto the margin, is blanked on both halves.
void Grid::shift_chars_in_margins(Row& r, uint32_t n, bool insert) {
    const uint16_t col = pos.col;
    if (col < left_margin || col > right_margin || col >= r.cells.size()) return;
    // The right edge is clamped to the row's last cell, so a short row is never indexed past its
    // end.
    const uint16_t right = std::min<uint16_t>(right_margin, r.width() - 1);
    // At most the columns from the cursor to the right edge move. For example, col 10, right 19
    // and n = 50 give m = 10.
    const auto m = static_cast<ptrdiff_t>(std::min<uint32_t>(n, right - col + 1));
    split_wide_at(r, col);
    split_wide_at(r, add16(right, 1));
    remove_fragments(r, col, 65535);
    auto cells = r.cells.begin();
    if (insert) {
        // Insert drops the m cells just left of right+1 and puts m blanks at the cursor, so the
        // row keeps its length. For example, with col 2, right 5 and m = 1, cell 5 goes, the cells
        // at 2 to 4 move to 3 to 5, and column 2 is blank.
        r.cells.erase(cells + right + 1 - m, cells + right + 1);
        r.cells.insert(r.cells.begin() + col, static_cast<size_t>(m), Cell{});
    } else {
        // Delete removes m cells at the cursor and refills the gap just inside the right edge, so
        // cells past it stay in place.
        r.cells.erase(cells + col, cells + col + m);
        r.cells.insert(r.cells.begin() + right + 1 - m, static_cast<size_t>(m), Cell{});
    }
    r.wrapped = false;
    repair_wide_pairs(r);
}

void Grid::insert_chars(uint32_t n) {
    if (ring_.empty()) return;
    Row& r = cursor_row();
    const uint16_t col = pos.col;
    if (margins_active()) {
        shift_chars_in_margins(r, n, true);
        return;
    }
    // A cursor at or past the width, in the pending-wrap position, gives k = 0, and only fit_row
    // runs. Otherwise k is clamped to the columns left, so col 78 on 80 columns with n = 5 gives k
    // = 2.
    size_t k = col >= size.cols ? 0 : std::min<uint32_t>(n, size.cols - col);
    if (k > 0) {
        remove_fragments(r, col, 65535);
        if (col < r.cells.size() && r.cells[col].is_continuation()) {
            // On the right half of a wide character the blanks go in after it, so it stays whole.
            r.cells[col].count &= static_cast<uint8_t>(~Cell::wide_continuation);
            r.cells.insert(r.cells.begin() + col, k, Cell{});
            // The flag moves to the first inserted blank, which becomes the wide character's right
            // half. The old right-half cell, now k columns on, is left without it.
            r.cells[col].count |= Cell::wide_continuation;
        } else {
            // On a row shorter than the cursor column the blanks are appended at its end.
            r.cells.insert(r.cells.begin() + std::min<size_t>(col, r.cells.size()), k, Cell{});
        }
    }
    // This cuts off the cells pushed past the width and splits a wide last cell that lost its
    // half.
    fit_row(r, size.cols);
}

void Grid::delete_chars(uint32_t n) {
    if (ring_.empty()) return;
    Row& r = cursor_row();
    const uint16_t col = pos.col;
    if (margins_active()) {
        shift_chars_in_margins(r, n, false);
        return;
    }
    size_t k = col >= size.cols ? 0 : std::min<uint32_t>(n, size.cols - col);
    if (k > 0 && col < r.cells.size()) {
        // k is clamped again to the cells the row actually holds.
        k = std::min(k, r.cells.size() - col);
        remove_fragments(r, col, 65535);
        // The halves of wide characters at both ends of the removed run lose their partners.
        if (r.cells[col].is_continuation() && col > 0) empty_partner(r.cells[col - 1]);
        size_t last = col + k - 1;
        if (r.cells[last].is_wide() && last + 1 < r.cells.size()) empty_partner(r.cells[last + 1]);
        r.cells.erase(r.cells.begin() + col, r.cells.begin() + static_cast<ptrdiff_t>(col + k));
    }
    // After an erase, resize pads the row back to the width with default cells.
    fit_row(r, size.cols);
}

void Grid::erase_chars(uint32_t n, const Attrs& attrs) {
    if (ring_.empty()) return;
    Row& r = cursor_row();
    // The end is computed in size_t, so a large n cannot wrap a 16-bit column.
    erase_cells(r, pos.col, size_t{pos.col} + n, attrs);
}

void Grid::erase_in_display(uint16_t mode, const Attrs& attrs) {
    // Mode 3 only drops the scrollback, counting the dropped rows and resetting the view offset.
    // The screen rows stay.
    if (mode == 3) {
        dropped_rows += scrollback_.size();
        scrollback_.clear();
        scrollback_offset = 0;
        return;
    }
    if (mode > 3) {
        screen_log().debug("unhandled ED mode: {}", mode);
        return;
    }
    if (ring_.empty()) return;
    const uint16_t rows = row_count();
    for (uint16_t i = 0; i < rows; ++i) {
        // Mode 0 wipes the rows below the cursor, mode 1 the rows above it, and mode 2 every row.
        bool wipe = mode == 2 || (mode == 0 && i > pos.row) || (mode == 1 && i < pos.row);
        if (wipe) wipe_row(i, attrs);
    }
    if (mode == 2) return;
    // Mode 0 erases from the cursor column to the end (65535 is clamped later). Mode 1 erases from
    // column 0 through the cursor column inclusive.
    erase_in_cursor_row(mode == 0 ? pos.col : 0, mode == 0 ? 65535 : pos.col + 1u, attrs);
}

void Grid::erase_in_cursor_row(size_t from, size_t to, const Attrs& attrs) {
    if (to >= size.cols && cut_lazy_text(from, attrs)) return;
    Row& r = text_row(pos.row, from);
    const size_t width = r.cells.size();
    to = std::min(to, width);
    const size_t blank = blank_from(pos.row);
    // This fast path covers erasing to the end in the default rendition. For example, with from
    // 10, tail 30 and width 80, only cells 10 to 29 are erased and the tail then starts at 10.
    // Rows with images skip it.
    if (to == width && from <= blank && r.images.empty() && attrs.without_protection().is_default()) {
        // Erasing to the end in the default rendition: the blank tail needs no work, and the
        // row is blank from `from` on afterwards.
        erase_cells(r, from, blank, attrs);
        r.wrapped = false;
        blank_from_[slot(pos.row)] = static_cast<uint16_t>(from);
        return;
    }
    // A non-default rendition may leave non-blank cells, so the tail start is no longer known.
    blank_from_[slot(pos.row)] = unknown_blank;
    erase_cells(r, from, to, attrs);
}

void Grid::erase_in_line(uint16_t mode, const Attrs& attrs) {
    if (mode > 2) {
        screen_log().debug("unhandled EL mode: {}", mode);
        return;
    }
    if (ring_.empty()) return;
    if (mode == 0 && cut_lazy_text(pos.col, attrs)) return;
    if (mode == 2) {
        // wipe_row resets the line attribute to Single, so it is saved and restored here.
        LineAttr keep = row_flags(pos.row).line_attr;
        wipe_row(pos.row, attrs);
        row_flags(pos.row).line_attr = keep;
        return;
    }
    erase_in_cursor_row(mode == 0 ? pos.col : 0, mode == 0 ? 65535 : pos.col + 1u, attrs);
}

// Covers rows first_row up to end_row, clamped to the row count. Every row other than the cursor
// row is covered whole. The cursor row is limited to from_col..to_col inclusive unless whole is
// set; 65535 means to its end. Protected cells are skipped, and the others are erased with their
// own attributes.
void Grid::selective_erase(uint16_t first_row, uint32_t end_row, uint16_t from_col, uint16_t to_col, bool whole) {
    uint32_t end = std::min<uint32_t>(end_row, row_count());
    for (uint32_t i = first_row; i < end; ++i) {
        Row& r = row(static_cast<uint16_t>(i));
        size_t width = r.cells.size();
        size_t from = 0;
        size_t to = width;
        if (i == pos.row && !whole) {
            from = from_col;
            // The limit is inclusive. For example, to_col 5 on an 80-cell row gives to = 6.
            to = to_col == 65535 ? width : std::min<size_t>(size_t{to_col} + 1, width);
        }
        for (size_t c = from; c < to; ++c) {
            const Cell& cell = r.cells[c];
            if (cell.attrs.extra & Attrs::protected_bit) continue;
            erase_cell(r, static_cast<uint16_t>(c), Attrs(cell.attrs));
        }
    }
}

void Grid::selective_erase_in_display(uint16_t mode) {
    switch (mode) {
    case 0: selective_erase(pos.row, row_count(), pos.col, 65535, false); break;
    // Rows above the cursor are covered whole, and the cursor row from column 0 through pos.col.
    case 1: selective_erase(0, uint32_t{pos.row} + 1, 0, pos.col, false); break;
    case 2: selective_erase(0, row_count(), 0, 65535, true); break;
    default: screen_log().debug("unhandled DECSED mode: {}", mode);
    }
}

void Grid::selective_erase_in_line(uint16_t mode) {
    switch (mode) {
    case 0: selective_erase(pos.row, uint32_t{pos.row} + 1, pos.col, 65535, false); break;
    case 1: selective_erase(pos.row, uint32_t{pos.row} + 1, 0, pos.col, false); break;
    case 2: selective_erase(pos.row, uint32_t{pos.row} + 1, 0, 65535, true); break;
    default: screen_log().debug("unhandled DECSEL mode: {}", mode);
    }
}

void Grid::set_line_attr(LineAttr attr) {
    if (ring_.empty()) return;
    Row& r = cursor_row();
    r.line_attr = attr;
    if (attr == LineAttr::Single) return;
    // A double-width row shows only half the columns. For example, on 80 columns cells 40 to 79
    // are erased.
    erase_cells(r, size.cols / 2, r.cells.size(), Attrs{});
    double_width_clamp();
}

void Grid::fill_with_e() {
    Cell e;
    set_cell(e, U'E', Attrs{});
    // The rows stop being blank, so any recorded blank tails must be dropped before they are
    // filled.
    forget_blank_tails();
    for (Row& r : ring_) {
        r.cells.assign(size.cols, e);
        r.images.clear();
        r.wrapped = false;
        r.line_attr = LineAttr::Single;
    }
    // The scroll region, the margins and the cursor return to the whole screen and the top left.
    scroll_top = 0;
    scroll_bottom = sub16(size.rows, 1);
    left_margin = 0;
    right_margin = sub16(size.cols, 1);
    pos = {0, 0};
}

void Grid::clear_grid() {
    for (Row& r : ring_) reset_row(r, size.cols);
    // Each per-row array is resized to the ring and zeroed, matching the rows that reset_row just
    // blanked.
    blank_from_.assign(ring_.size(), 0);
    plain_to_.assign(ring_.size(), 0);
    lazy_to_.assign(ring_.size(), 0);
    utf8_len_.assign(ring_.size(), 0);
    pos = {0, 0};
    saved_pos = {0, 0};
    scroll_top = 0;
    scroll_bottom = sub16(size.rows, 1);
    left_margin = 0;
    right_margin = sub16(size.cols, 1);
    origin_mode = false;
}

}  // namespace tarnwick::vt100
