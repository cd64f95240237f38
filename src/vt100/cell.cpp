#include "vt100/cell.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace tarnwick::vt100 {

bool Cell::operator==(const Cell& o) const {
    if (count != o.count || !(attrs == o.attrs)) return false;
    const int n = std::min(len(), max_code_points);
    if (n == 0) return true;
    if (contents.base != o.contents.base) return false;
    if (n == 1 || contents.marks == o.contents.marks) return true;
    for (int i = 1; i < n; ++i)
        if (contents[i] != o.contents[i]) return false;
    return true;
}

namespace {

// The combining characters after a base character, zero-padded.
constexpr size_t max_marks = Cell::max_code_points - 1;
using Marks = std::array<char32_t, max_marks>;

// Sequences of combining characters, shared by every screen and never removed: cells, and
// copies of cells anywhere, keep their indices. Readers go without a lock: an entry is written
// before its index is handed out, and its chunk never moves. The table is bounded, so a host that
// sends endless new combinations cannot take all memory; past the bound a new combination is
// refused.
class MarkTable {
public:
    static constexpr uint32_t chunk_size = 4096;
    static constexpr uint32_t max_chunks = 256;  // about a million sequences, 20 MB at most

    const Marks& at(uint32_t index) const {
        return chunks_[index / chunk_size].load(std::memory_order_acquire)[index % chunk_size];
    }

    // The index of `marks` (not all zero), added when new; 0 when the table is full.
    uint32_t intern(const Marks& marks) {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(marks); it != index_.end()) return it->second;
        if (next_ == chunk_size * max_chunks) return 0;
        const uint32_t i = next_++;
        used_.store(next_, std::memory_order_relaxed);
        Marks* chunk = chunks_[i / chunk_size].load(std::memory_order_relaxed);
        if (chunk == nullptr) {
            chunk = new Marks[chunk_size];
            chunks_[i / chunk_size].store(chunk, std::memory_order_release);
        }
        chunk[i % chunk_size] = marks;
        index_.emplace(marks, i);
        return i;
    }

    // Far from full: text whose marks are interned later (see `Grid::lazy_text`) finds room.
    bool roomy() const { return used_.load(std::memory_order_relaxed) < chunk_size * max_chunks / 2; }

private:
    struct Hash {
        size_t operator()(const Marks& m) const {
            return std::hash<std::u32string_view>{}(std::u32string_view(m.data(), m.size()));
        }
    };
    std::mutex mutex_;
    std::array<std::atomic<Marks*>, max_chunks> chunks_{};
    uint32_t next_ = 1;  // index 0 stands for no combining characters
    std::atomic<uint32_t> used_{1};  // `next_`, for readers without the lock
    std::unordered_map<Marks, uint32_t, Hash> index_;
};

// Made on first use and kept to the end, so that screens destroyed at exit can still read it.
MarkTable& mark_table() {
    static MarkTable* table = new MarkTable;
    return *table;
}

// `mark_table().intern`, through a small cache of each thread's recent sequences: text with
// combining marks repeats the same few, and the table itself takes a lock and a hash.
uint32_t intern_marks(const Marks& marks) {
    struct Entry {
        Marks marks{};
        uint32_t index = 0;
    };
    thread_local std::array<Entry, 64> recent{};
    uint32_t h = 0;
    for (char32_t c : marks) h = (h ^ c) * 0x9E3779B1u;
    Entry& e = recent[h >> 26];
    if (e.index != 0 && e.marks == marks) return e.index;
    const uint32_t index = mark_table().intern(marks);
    if (index != 0) e = {marks, index};
    return index;
}

}  // namespace

bool mark_table_roomy() { return mark_table().roomy(); }

char32_t CellText::mark(size_t i) const {
    if (marks == 0 || i >= max_marks) return 0;
    return mark_table().at(marks)[i];
}

bool append_code_point(Cell& cell, char32_t ch) {
    const int len = cell.len();
    if (len >= Cell::max_code_points) return false;
    Marks m{};
    for (int i = 1; i < len; ++i) m[static_cast<size_t>(i - 1)] = cell.contents[static_cast<size_t>(i)];
    m[static_cast<size_t>(std::max(len, 1) - 1)] = ch;
    const uint32_t index = intern_marks(m);
    if (index == 0) return false;
    if (len == 0) cell.contents.base = U' ';
    cell.contents.marks = index;
    cell.count = static_cast<uint8_t>((cell.count & ~Cell::count_mask) | (std::max(len, 1) + 1));
    return true;
}

bool set_cell_text(Cell& cell, const char32_t* text, int len) {
    len = std::clamp(len, 0, int{Cell::max_code_points});
    bool whole = true;
    cell.contents.base = len > 0 ? text[0] : 0;
    cell.contents.marks = 0;
    if (len > 1) {
        Marks m{};
        std::copy(text + 1, text + len, m.begin());
        cell.contents.marks = intern_marks(m);
        if (cell.contents.marks == 0) {
            len = 1;
            whole = false;
        }
    }
    cell.count = static_cast<uint8_t>((cell.count & ~Cell::count_mask) | len);
    return whole;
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
    cell.contents.base = ch;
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
