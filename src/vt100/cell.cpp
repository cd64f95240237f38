#include "vt100/cell.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace tarnwick::vt100 {

bool Cell::operator==(const Cell& o) const {
    if (count != o.count || !(attrs == o.attrs)) return false;
    return std::equal(contents, contents + len(), o.contents);
}

uint16_t ImageFragment::end_col() const { return add16(start_col, width); }

namespace detail {

uint8_t known_widths[0x110000];

int look_up_width(char32_t ch) {
    int w = base::char_width(ch);
    if (ch < 0x110000) std::atomic_ref<uint8_t>(known_widths[ch]).store(static_cast<uint8_t>(w + 1), std::memory_order_relaxed);
    return w;
}

}  // namespace detail

void set_cell(Cell& cell, char32_t ch, const Attrs& attrs) {
    cell.contents[0] = ch;
    cell.count = 1;
    if (ch >= 0xA0 && display_width(ch) == 2) cell.count |= Cell::wide;
    cell.attrs = attrs;
}

std::string cell_contents(const Cell& cell) {
    std::string out;
    for (int i = 0; i < cell.len() && i < Cell::max_code_points; ++i) base::append_utf8(out, cell.contents[i]);
    return out;
}

Row new_row(uint16_t cols) {
    Row row;
    row.cells.resize(cols);
    return row;
}

void reset_row(Row& row, uint16_t cols) {
    if (row.cells.size() == cols) {
        // A default cell is all zero bytes; clearing the row in one sweep is the scroll's hot path.
        static_assert(std::is_trivially_copyable_v<Cell>);
        std::memset(static_cast<void*>(row.cells.data()), 0, cols * sizeof(Cell));
    } else {
        row.cells.assign(cols, Cell{});
    }
    row.images.clear();
    row.wrapped = false;
    row.line_attr = LineAttr::Single;
}

void empty_partner(Cell& cell) {
    cell.count = 0;
    cell.attrs.extra &= static_cast<uint8_t>(~Attrs::protected_bit);
}

namespace {

// Step 2 of erasing: the other half of a wide character goes with the half erased.
void clean_partner(Row& row, uint16_t col) {
    Cell& cell = row.cells[col];
    if (cell.is_wide()) {
        if (col + 1u < row.cells.size()) empty_partner(row.cells[col + 1]);
    } else if (cell.is_continuation() && col > 0) {
        empty_partner(row.cells[col - 1]);
    }
}

}  // namespace

void erase_cell(Row& row, uint16_t col, const Attrs& attrs) {
    remove_fragments(row, col, add16(col, 1));
    Cell& cell = row.cells[col];
    bool was_wide = cell.is_wide();
    clean_partner(row, col);
    cell.count = 0;
    cell.attrs = attrs.without_protection();
    size_t size = row.cells.size();
    if (col + 1u == size || (was_wide && col + 2u == size)) row.wrapped = false;
}

void erase_cells(Row& row, size_t from, size_t to, const Attrs& attrs) {
    to = std::min(to, row.cells.size());
    if (from >= to) return;
    // A row with images or a cell that is half of a wide character takes the cell-by-cell path,
    // which drops fragments and blanks partners. Every other cell just becomes blank.
    if (!row.images.empty()) {
        for (size_t c = from; c < to; ++c) erase_cell(row, static_cast<uint16_t>(c), attrs);
        return;
    }
    // An empty cell's code point slots are never read, so blanking a cell writes only its
    // rendition and count, whether or not it was blank already: full-screen programs erase lines
    // that are part text, part blank, and a test per cell would be mispredicted.
    const auto blank = detail::CellTail::of(attrs.without_protection(), 0);
    Cell* cells = row.cells.data();
    for (size_t c = from; c < to; ++c) {
        Cell& cell = cells[c];
        if (cell.count & (Cell::wide | Cell::wide_continuation)) [[unlikely]] {
            erase_cell(row, static_cast<uint16_t>(c), attrs);
            continue;
        }
        blank.store(cell);
    }
    if (to == row.cells.size()) row.wrapped = false;
}

void insert_cell(Row& row, uint16_t col, const Cell& cell) {
    remove_fragments(row, col, 65535);
    row.cells.insert(row.cells.begin() + std::min<size_t>(col, row.cells.size()), cell);
    row.wrapped = false;
}

void remove_cell(Row& row, uint16_t col) {
    remove_fragments(row, col, 65535);
    if (col >= row.cells.size()) return;
    clean_partner(row, col);
    row.cells.erase(row.cells.begin() + col);
    row.wrapped = false;
}

void remove_fragments(Row& row, uint16_t first, uint16_t end) {
    if (row.images.empty()) return;
    std::erase_if(row.images, [&](const ImageFragment& f) { return f.start_col < end && f.end_col() > first; });
}

void write_row_text(const Row& row, std::string& out, uint16_t start, uint16_t width, bool wrapping) {
    if (width == 0) {
        if (wrapping) out += '\n';
        return;
    }
    size_t mark = start;
    size_t end = std::min<size_t>(row.cells.size(), size_t{start} + width);
    for (size_t col = start; col < end; ++col) {
        const Cell& cell = row.cells[col];
        if (cell.count == 0) continue;
        if (col > mark) out.append(col - mark, ' ');
        for (int i = 0; i < cell.len() && i < Cell::max_code_points; ++i) base::append_utf8(out, cell.contents[i]);
        mark = col + 1;
        if (cell.is_wide()) {
            mark = col + 2;
            ++col;  // its right half has no text of its own
        }
    }
    if (wrapping && mark == start) out += '\n';
}

void split_wide_at(Row& row, uint16_t col) {
    if (col == 0 || col >= row.cells.size()) return;
    Cell& right = row.cells[col];
    Cell& left = row.cells[col - 1];
    if (left.is_wide() && right.is_continuation()) {
        empty_partner(left);
        empty_partner(right);
    }
}

void repair_wide_pairs(Row& row) {
    size_t n = row.cells.size();
    for (size_t c = 0; c < n; ++c) {
        Cell& cell = row.cells[c];
        if (cell.is_wide() && (c + 1 >= n || !row.cells[c + 1].is_continuation())) empty_partner(cell);
        else if (cell.is_continuation() && (c == 0 || !row.cells[c - 1].is_wide())) empty_partner(cell);
        else if (cell.is_wide()) ++c;
    }
}

}  // namespace tarnwick::vt100
