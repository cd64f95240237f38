// One screen buffer: the rows on the screen, the scrollback above them, the cursor, the scroll
// region, the margins and origin mode, with every movement, scroll and edit.
#pragma once

#include "vt100/cell.hpp"
#include "vt100/scrollback.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::vt100 {

struct GridSize {
    uint16_t rows = 0;
    uint16_t cols = 0;
    bool operator==(const GridSize&) const = default;
};

struct Pos {
    uint16_t row = 0;
    uint16_t col = 0;
    bool operator==(const Pos&) const = default;
};

// Writes `n` cells of one character each from `chars` (below 0x80), in the rendition and count
// of `tail`, their combining part cleared; the cells' old contents do not matter.
void write_ascii_cells(Cell* cells, const char* chars, size_t n, detail::CellTail tail);

class Grid {
public:
    // A grid of `rows` default rows; an alternate grid is made with `with_rows` false and gets
    // its rows on first use.
    static Grid make(uint16_t rows, uint16_t cols, size_t scrollback_len, bool with_rows = true);

    GridSize size;
    Pos pos;
    Pos saved_pos;
    uint16_t scroll_top = 0;
    uint16_t scroll_bottom = 0;
    uint16_t left_margin = 0;
    uint16_t right_margin = 0;
    bool origin_mode = false;
    bool saved_origin_mode = false;
    size_t scrollback_len = 0;
    size_t scrollback_offset = 0;
    uint64_t dropped_rows = 0;

    // Rows on the screen, 0 at the top. The rows stay where they are in a pool and the screen
    // order is a list of indices into it: a scroll moves a few bytes of indices instead of rows,
    // and the row that left the top comes back as the new bottom one.
    uint16_t row_count() const { return static_cast<uint16_t>(ring_.size()); }
    // A row handed out for writing may get anything written anywhere, so its blank tail is
    // forgotten (see `blank_from`).
    Row& row(uint16_t i) {
        const size_t s = slot(i);
        write_lazy_cells(s);
        blank_from_[s] = unknown_blank;
        plain_to_[s] = 0;
        return ring_[s];
    }
    const Row& row(uint16_t i) const {
        const size_t s = slot(i);
        write_lazy_cells(s);
        return ring_[s];
    }
    Row& cursor_row() { return row(pos.row); }

    // From which column on row `i` is known to hold only empty cells of the default rendition
    // (count and rendition zero), so that erasing, clearing and storing the row skip its blank
    // end; the row's width when that is not known.
    uint16_t blank_from(uint16_t i) const {
        const size_t s = slot(i);
        return static_cast<uint16_t>(std::min<size_t>(blank_from_[s], ring_[s].cells.size()));
    }
    // Up to which column row `i` is known to hold only plain cells: one ASCII character each,
    // in the default rendition. Storing such a row in the scrollback copies its characters and
    // looks at nothing else.
    uint16_t plain_to(uint16_t i) const {
        const size_t s = slot(i);
        return static_cast<uint16_t>(std::min<size_t>(plain_to_[s], ring_[s].cells.size()));
    }
    // A row for printing from column `from` on (anything there may stop being plain), which
    // reports with `note_written` how far it wrote.
    Row& text_row(uint16_t i, size_t from) {
        const size_t s = slot(i);
        write_lazy_cells(s);
        if (plain_to_[s] > from) plain_to_[s] = static_cast<uint16_t>(from);
        return ring_[s];
    }
    // A row whose cells are only read, or whose flags are set.
    Row& row_flags(uint16_t i) {
        const size_t s = slot(i);
        write_lazy_cells(s);
        return ring_[s];
    }
    // A row whose flags (wrapped, line attribute) are read or set and whose images are looked
    // at, but not its cells: its first cells may not be written yet (see `print_lazily`).
    Row& row_header(uint16_t i) { return ring_[slot(i)]; }
    const Row& row_header(uint16_t i) const { return ring_[slot(i)]; }
    void note_written(uint16_t i, size_t end) {
        uint16_t& b = blank_from_[slot(i)];
        if (end > b) b = static_cast<uint16_t>(std::min<size_t>(end, unknown_blank));
    }
    // The characters `chars` were printed as plain cells from column `from` on in row `i` (taken
    // with `text_row(i, 65535)`): the row keeps a copy of its plain cells' characters, so that
    // storing it in the scrollback copies bytes instead of reading cells.
    void note_plain(uint16_t i, size_t from, std::string_view chars) {
        const size_t s = slot(i);
        uint16_t& p = plain_to_[s];
        if (from > p) return;
        const size_t end = from + chars.size();
        if (end > text_cols_) {
            p = static_cast<uint16_t>(from);
            return;
        }
        std::memcpy(plain_text_.data() + s * text_cols_ + from, chars.data(), chars.size());
        if (end > p) p = static_cast<uint16_t>(end);
    }
    // Prints `chars` (printable ASCII) in rendition `attrs` at column `col` of row `i` when the
    // row holds nothing but text printed this way (or is blank); false, having done nothing,
    // otherwise. The cells are written when the row is first read or written otherwise: most rows
    // of fast output scroll into the scrollback, which takes the characters and the rendition runs
    // alone, before anything looks at them, and full-screen programs rewrite rows many times
    // between reads. Columns skipped on the way to `col` are empty cells, kept as zero bytes.
    [[gnu::always_inline]] bool print_lazily(uint16_t i, size_t col, std::string_view chars, const Attrs& attrs) {
        const size_t s = slot(i);
        const size_t end = col + chars.size();
        const uint16_t lazy = lazy_to_[s];
        if (utf8_len_[s] != 0) [[unlikely]]  // held-back decoded text takes plain text only
            return attrs.is_default() && print_lazily_after_text(s, col, chars);
        if (blank_from_[s] != lazy || end > text_cols_ || end > ring_[s].cells.size() || !ring_[s].images.empty())
            return false;
        const bool coloured = !attrs.is_default();
        uint8_t& runs = lazy_run_count_[s];
        if (lazy == 0) runs = 0;
        if ((runs | static_cast<uint8_t>(coloured)) != 0 && !add_lazy_run(s, col, end, attrs, coloured)) return false;
        char* text = plain_text_.data() + s * text_cols_;
        if (col > lazy) std::memset(text + lazy, 0, col - lazy);
        std::memcpy(text + col, chars.data(), chars.size());
        uint16_t& p = plain_to_[s];
        if (coloured) {
            if (col < p) p = static_cast<uint16_t>(col);
        } else if (col <= p && end > p) {
            // The plain start of the row now reaches past this text, up to the next empty cell.
            size_t q = end;
            while (q < lazy && text[q] != 0) ++q;
            p = static_cast<uint16_t>(q);
        }
        lazy_to_[s] = blank_from_[s] = static_cast<uint16_t>(std::max<size_t>(lazy, end));
        return true;
    }
    // The rendition runs of row `i`'s text not yet in its cells (see `print_lazily`), for checks.
    std::span<const RenditionRun> lazy_runs(uint16_t i) const { return lazy_runs_of(slot(i)); }
    // Decoded text printed on a blank row in the default rendition is held back from the cells
    // too, as the UTF-8 text of its cells and a count per cell (what `Cell::count` will be; zero
    // for an empty cell), which is also how the scrollback stores a row: a row that scrolls away
    // unread is stored by copying them. `lazy_text` hands them out for printing from column `col`
    // on, when the row holds only text held back so (or nothing) and ends at or before `col`;
    // false otherwise. `text` has room for `room` bytes, and up to four bytes past the end may be
    // written. The printer reports with `end_lazy_text` what the row holds afterwards.
    struct LazyText {
        uint8_t* text;
        size_t len;
        size_t room;
        uint8_t* counts;  // from column 0
        size_t end;       // the column after the last cell that holds text
    };
    bool lazy_text(uint16_t i, size_t col, LazyText& out);
    // `print_lazily` on a row of held-back decoded text, at pool index `s`: ASCII after its end.
    bool print_lazily_after_text(size_t s, size_t col, std::string_view chars);
    void end_lazy_text(uint16_t i, size_t len, size_t end) {
        const size_t s = slot(i);
        utf8_len_[s] = static_cast<uint32_t>(len);
        if (end > lazy_to_[s]) lazy_to_[s] = blank_from_[s] = static_cast<uint16_t>(end);
    }
    // How many bytes a row's held-back UTF-8 text may take: four per column, and room for
    // combining marks.
    size_t lazy_utf8_room() const { return 8 * text_cols_ + 32; }

    // Whether cell `col` of row `i` is empty, answered from text held back from the cells when
    // the row has some, so that asking does not write them.
    bool cell_is_empty(uint16_t i, size_t col) const {
        const size_t s = slot(i);
        if (col >= ring_[s].cells.size()) return true;
        if (lazy_to_[s] != 0) {
            if (col >= lazy_to_[s]) return true;
            if (utf8_len_[s] != 0) return lazy_counts(s)[col] == 0;
            return plain_text_[s * text_cols_ + col] == 0;
        }
        return ring_[s].cells[col].is_empty();
    }
    // The characters of row `i`'s plain cells (see `plain_to`).
    std::string_view plain_chars(uint16_t i) const {
        const size_t s = slot(i);
        return {plain_text_.data() + s * text_cols_, plain_to(i)};
    }

    // Rows that scrolled off the top, oldest first, stored compactly.
    size_t scrollback_size() const { return scrollback_.size(); }
    Row scrollback_row(size_t i) const { return scrollback_.row(i); }
    const Scrollback& scrollback() const { return scrollback_; }

    // The whole buffer, scrollback rows first and then the screen rows, for readers that keep
    // their own scroll position.
    size_t buffer_size() const { return scrollback_.size() + ring_.size(); }
    Row buffer_row(size_t i) const {
        return i < scrollback_.size() ? scrollback_.row(i) : row(static_cast<uint16_t>(i - scrollback_.size()));
    }

    // The row at view position `i`, scrollback_offset applied; none past the end.
    std::optional<Row> visible_row(uint16_t i) const;

    // Shape.
    void append_rows(uint16_t count);
    // The primary grid moves rows that would fall off below the cursor into its scrollback;
    // `keep_cut_rows` false discards them (the alternate grid: its program redraws).
    void resize(uint16_t rows, uint16_t cols, bool keep_cut_rows);

    // Terms.
    bool margins_active() const { return left_margin != 0 || right_margin != sub16(size.cols, 1); }
    bool inside_region() const { return pos.row >= scroll_top && pos.row <= scroll_bottom; }
    uint16_t half_width() const { return std::max<uint16_t>(size.cols / 2, 1); }
    bool cursor_row_double() const {
        return pos.row < ring_.size() && row_header(pos.row).line_attr != LineAttr::Single;
    }
    void double_width_clamp();

    // Cursor.
    void cursor_up(uint32_t n);
    void cursor_down(uint32_t n);
    void cursor_forward(uint32_t n);
    void cursor_back(uint32_t n);
    void backspace() { cursor_back(1); }
    void set_col(uint16_t col);
    void set_row(uint16_t row);
    void set_pos(uint16_t row, uint16_t col);
    void col_to_left_margin();
    void save_cursor();
    void restore_cursor();
    void set_origin_mode(bool on);
    void set_scroll_region(uint16_t top, uint16_t bottom);
    void set_margins(uint16_t left, uint16_t right);

    // Line feeds and scrolling. (`index` is also a <strings.h> function; as a member it is ours.)
    uint16_t index(uint32_t n);
    // `index(1)`, with a short way for the common line feed on the bottom row of a region.
    uint16_t line_feed();
    void reverse_index(uint32_t n);
    void scroll_up(uint32_t n);
    void scroll_down(uint32_t n);
    void rect_scroll_up(uint16_t first, uint16_t last, uint32_t n);
    void rect_scroll_down(uint16_t first, uint16_t last, uint32_t n);

    // The limit of the cursor's line and the column a wrap returns to.
    struct LineLimit {
        uint16_t limit;
        uint16_t return_col;
    };
    // Inline: printing asks for it with every character.
    LineLimit line_limit() const {
        if (cursor_row_double()) return {half_width(), 0};
        if (!margins_active() || pos.col < left_margin || pos.col > uint32_t{right_margin} + 1) return {size.cols, 0};
        return {add16(right_margin, 1), left_margin};
    }
    // The limit for a run of text printed from the cursor on: text printed left of the left
    // margin enters the margins and then stops at the right one, as it would one character at
    // a time.
    LineLimit run_limit() const {
        LineLimit l = line_limit();
        if (margins_active() && pos.col < left_margin) l.limit = std::min<uint16_t>(l.limit, add16(right_margin, 1));
        return l;
    }
    void wrap_if_needed(int width, bool last_cell_filled);

    // Editing.
    void insert_lines(uint32_t n);
    void delete_lines(uint32_t n);
    void insert_chars(uint32_t n);
    void delete_chars(uint32_t n);
    void erase_chars(uint32_t n, const Attrs& attrs);
    void erase_in_display(uint16_t mode, const Attrs& attrs);
    void erase_in_line(uint16_t mode, const Attrs& attrs);
    void selective_erase(uint16_t first_row, uint32_t end_row, uint16_t from_col, uint16_t to_col, bool whole);
    // The selective erase sequences by their mode (0, 1, 2; others are logged).
    void selective_erase_in_display(uint16_t mode);
    void selective_erase_in_line(uint16_t mode);
    void set_line_attr(LineAttr attr);
    void fill_with_e();
    void clear_grid();

private:
    // The pool index of screen row `i`.
    size_t slot(uint16_t i) const { return order_[i]; }
    // Moves the rows into the pool in screen order, so that rows can be cut and added at its ends;
    // `reset_order` then makes the screen order match the pool.
    void put_in_order();
    void reset_order();
    static constexpr uint16_t unknown_blank = 65535;
    void wipe_row(uint16_t i, const Attrs& attrs);
    // Erasing the cursor row from `from` to its end in `attrs`, when the row holds text not yet
    // in its cells (see `print_lazily`) and the erase leaves default blanks: the text is cut,
    // every cell being blank already. False, having done nothing, otherwise.
    bool cut_lazy_text(size_t from, const Attrs& attrs) {
        const size_t s = slot(pos.row);
        Row& header = ring_[s];
        if (lazy_to_[s] == 0 || !header.images.empty() || !attrs.without_protection().is_default()) return false;
        if (from < lazy_to_[s]) {
            if (utf8_len_[s] != 0) return false;  // the cells are written and erased instead
            lazy_to_[s] = blank_from_[s] = static_cast<uint16_t>(from);
            plain_to_[s] = std::min<uint16_t>(plain_to_[s], static_cast<uint16_t>(from));
            cut_lazy_runs(s, from);
        }
        header.wrapped = false;
        return true;
    }
    // Erases [from, to) of the cursor row (`to` past the width: to its end).
    void erase_in_cursor_row(size_t from, size_t to, const Attrs& attrs);
    // Row `i` becomes a new row of the grid's width.
    void blank_row(uint16_t i);
    // Only where every row's cells were written or are overwritten next (see `write_all_cells`).
    void forget_blank_tails() {
        blank_from_.assign(ring_.size(), unknown_blank);
        plain_to_.assign(ring_.size(), 0);
        lazy_to_.assign(ring_.size(), 0);
        text_cols_ = size.cols;
        plain_text_.resize(ring_.size() * text_cols_);
        lazy_runs_.resize(ring_.size() * max_lazy_runs);
        lazy_run_count_.assign(ring_.size(), 0);
        utf8_len_.assign(ring_.size(), 0);
        utf8_text_.resize(ring_.size() * lazy_utf8_room());
        utf8_counts_.resize(ring_.size() * (text_cols_ + 16));
    }
    uint8_t* lazy_utf8(size_t s) const { return utf8_text_.data() + s * lazy_utf8_room(); }
    uint8_t* lazy_counts(size_t s) const { return utf8_counts_.data() + s * (text_cols_ + 16); }
    // The row at `scroll_top` leaves a full-width region that starts at row 0.
    void retire_top_row();
    // Scrolls a region of the whole screen by one row, the top row going to the scrollback.
    void scroll_screen_up_one();
    // Rotates rows first..last (inclusive) by `n` places up (the rows at the top go to the bottom).
    void rotate_up(uint16_t first, uint16_t last, uint16_t n);
    void rotate_down(uint16_t first, uint16_t last, uint16_t n);
    void rect_scroll(uint16_t first, uint16_t last, uint32_t n, bool up);
    void shift_lines(uint32_t n, bool insert);
    void shift_chars_in_margins(Row& r, uint32_t n, bool insert);

    // Cells [0, lazy_to_) of a pool row hold text printed by `print_lazily` that is in
    // `plain_text_` only, a zero byte for an empty cell; the cells themselves are blank until
    // `write_lazy_cells` writes them. Such a row is blank from `lazy_to_` on (`blank_from_` equals
    // it) and plain up to `plain_to_`, the first empty cell.
    // The screen is read and written on one thread, so reading through a const grid writes them
    // too: the pool and the counts are mutable.
    void write_lazy_cells(size_t s) const {
        if (lazy_to_[s] != 0) [[unlikely]] write_lazy_cells_now(s);
    }
    void write_lazy_cells_now(size_t s) const;

    // Text printed lazily in a rendition other than the default keeps its renditions as runs,
    // at most `max_lazy_runs` a row, in column order; they count only while the row has lazy
    // text (`lazy_to_` nonzero), so a row that loses it needs no clearing.
    static constexpr size_t max_lazy_runs = 32;
    std::span<const RenditionRun> lazy_runs_of(size_t s) const {
        return {lazy_runs_.data() + s * max_lazy_runs, lazy_to_[s] != 0 ? lazy_run_count_[s] : size_t{0}};
    }
    // Records that [col, end) gets `attrs` (`coloured`: not the default); false, having done
    // nothing, when that would overwrite a run (the cells take the general way then) or the row
    // has no room for another run.
    bool add_lazy_run(size_t s, size_t col, size_t end, const Attrs& attrs, bool coloured) {
        RenditionRun* r = lazy_runs_.data() + s * max_lazy_runs;
        uint8_t& n = lazy_run_count_[s];
        if (n != 0 && col < r[n - 1].end) return false;
        if (!coloured) return true;
        if (n != 0 && r[n - 1].end == col && r[n - 1].attrs == attrs) {
            r[n - 1].end = static_cast<uint16_t>(end);
            return true;
        }
        if (n == max_lazy_runs) return false;
        r[n++] = {static_cast<uint16_t>(col), static_cast<uint16_t>(end), attrs};
        return true;
    }
    void cut_lazy_runs(size_t s, size_t from) {
        RenditionRun* r = lazy_runs_.data() + s * max_lazy_runs;
        uint8_t& n = lazy_run_count_[s];
        while (n != 0 && r[n - 1].start >= from) --n;
        if (n != 0 && r[n - 1].end > from) r[n - 1].end = static_cast<uint16_t>(from);
    }
    // The text of a row whose lazy text has rendition runs and no empty cell before its end,
    // which the scrollback stores from the text and the runs; empty for any other row.
    std::string_view coloured_lazy_text(size_t s) const {
        if (lazy_to_[s] == 0 || lazy_run_count_[s] == 0) return {};
        const char* text = plain_text_.data() + s * text_cols_;
        if (std::memchr(text, 0, lazy_to_[s]) != nullptr) return {};
        return {text, lazy_to_[s]};
    }
    // Writes the first `cells` cells of a blank row from held-back decoded text (see `lazy_text`).
    static void write_lazy_text(Row& row, std::string_view text, const uint8_t* counts, size_t cells);
    void write_all_cells() const;

    mutable std::vector<Row> ring_;      // the pool of rows
    mutable std::vector<uint16_t> lazy_to_;  // per pool index
    // Per pool index: the bytes of held-back decoded text (see `lazy_text`), 0 for a row whose
    // held-back text, if any, is in `plain_text_`; the text, `lazy_utf8_room()` bytes a row; and
    // the counts, `text_cols_` and sixteen bytes a row.
    mutable std::vector<uint32_t> utf8_len_;
    mutable std::vector<uint8_t> utf8_text_;
    mutable std::vector<uint8_t> utf8_counts_;
    std::vector<uint16_t> order_;        // pool indices in screen order
    std::vector<uint16_t> blank_from_;   // per pool index
    std::vector<uint16_t> plain_to_;     // per pool index
    std::vector<char> plain_text_;       // per pool index, `text_cols_` bytes (see `note_plain`)
    size_t text_cols_ = 0;
    std::vector<RenditionRun> lazy_runs_;    // per pool index, `max_lazy_runs` (see `lazy_runs_of`)
    std::vector<uint8_t> lazy_run_count_;    // per pool index
    Scrollback scrollback_;
};

}  // namespace tarnwick::vt100
