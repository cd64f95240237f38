#include "vt100/screen.hpp"

#include "vt100/log.hpp"

#include "base/utf8.hpp"
#include "vt100/utf8_out.hpp"

#include <algorithm>

namespace tarnwick::vt100 {

namespace {

// DEC special graphics for "_" (0x5F) to "~" (0x7E).
constexpr char32_t dec_special[32] = {
    0x0020, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

void count_error(uint64_t& errors) {
    if (errors != UINT64_MAX) ++errors;
}

bool is_scalar_value(char32_t ch) { return ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF); }

// The bytes of a code point in UTF-8, without a branch.
size_t utf8_length(char32_t ch) { return 1 + size_t{ch > 0x7F} + size_t{ch > 0x7FF} + size_t{ch > 0xFFFF}; }

// For each code point met so far in decoded text: `plain_code | width` for a character of one
// or two columns that can go straight into a row, 1 for one that must take `print` (controls,
// surrogates, U+FFFD, marks and anything else of no width), 0 not yet known. One load and one
// bit test answer what would otherwise take a range test per exception. The table lives in
// zeroed memory, and only the pages of scripts in use are touched. Plain bytes through
// `std::atomic_ref`: screens of other tabs may fill it at the same time.
constexpr uint32_t plain_code = 4;
uint8_t print_widths[0x110000];

[[gnu::noinline]] uint32_t learn_print_width(char32_t ch) {
    const bool special = ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || (ch >= 0xD800 && ch < 0xE000) || ch == 0xFFFD;
    const int w = special ? 0 : display_width(ch);
    const auto v = static_cast<uint8_t>(w == 1 || w == 2 ? plain_code | w : 1);
    std::atomic_ref<uint8_t>(print_widths[ch]).store(v, std::memory_order_relaxed);
    return v;
}

// `print_widths[ch]`, learned when not yet known; `ch` is at most U+10FFFF.
[[gnu::always_inline]] inline uint32_t print_width_code(char32_t ch) {
    const uint32_t v = std::atomic_ref<uint8_t>(print_widths[ch]).load(std::memory_order_relaxed);
    if (v & plain_code) [[likely]]
        return v;
    return v == 0 ? learn_print_width(ch) : v;
}

}  // namespace

Screen::Screen(uint16_t rows, uint16_t cols, size_t scrollback_len)
    : grid(Grid::make(rows, cols, scrollback_len)), alternate_grid(Grid::make(rows, cols, 0, false)) {
    resize_tab_stops(grid.size.cols);
}

void Screen::resize_tab_stops(uint16_t cols) {
    size_t old = tab_stops.size();
    tab_stops.resize(cols);
    for (size_t c = old; c < cols; ++c) tab_stops[c] = c != 0 && c % 8 == 0;
}

void Screen::set_size(uint16_t rows, uint16_t cols) {
    grid.resize(rows, cols, true);
    alternate_grid.resize(rows, cols, false);
    resize_tab_stops(grid.size.cols);
}

char32_t Screen::map_charset(char32_t ch) {
    GraphicSet set = graphic_sets.g[single_shift ? *single_shift & 3 : graphic_sets.gl & 3];
    single_shift.reset();
    if (set == GraphicSet::DecSpecialGraphics && ch >= 0x5F && ch <= 0x7E) return dec_special[ch - 0x5F];
    if (set == GraphicSet::Uk && ch == U'#') return 0x00A3;
    return ch;
}

void Screen::print(char32_t ch) {
    // Text the decoder could not read arrives as U+FFFD; anything that is not a character at all
    // is stored as that too, so every cell holds valid Unicode.
    if (!is_scalar_value(ch)) ch = 0xFFFD;
    if (ch == 0xFFFD || (ch >= 0x80 && ch <= 0x9F)) count_error(errors);
    ch = map_charset(ch);
    const int width = display_width(ch);
    if (!write_plain_char(ch, width)) write_char(ch, width);
    if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && width != 0)) last_char = ch;
    if (!autowrap) clamp_after_print();
}

bool Screen::write_plain_char(char32_t ch, int width) {
    // The common case in one place: a character that fits before the line's limit, over cells
    // that are not halves of wide characters, on a row without images, neither inserting nor
    // wrapping. Anything else is left to `write_char`.
    if (width < 1 || !autowrap || insert_mode) return false;
    Grid& g = active_grid();
    if (g.row_count() == 0 || uint32_t{g.pos.col} + width > g.line_limit().limit) return false;
    Row& r = g.text_row(g.pos.row, g.pos.col);
    const uint16_t col = g.pos.col;
    if (!r.images.empty() || col + size_t(width) > r.cells.size()) return false;
    constexpr uint8_t halves = Cell::wide | Cell::wide_continuation;
    Cell* cell = r.cells.data() + col;
    if ((cell[0].count & halves) || (width == 2 && (cell[1].count & halves))) return false;
    cell[0].contents.base = ch;
    cell[0].attrs = attrs;
    if (width == 2) {
        cell[0].count = 1 | Cell::wide;
        cell[1].count = Cell::wide_continuation;
        cell[1].attrs = Attrs{};
    } else {
        cell[0].count = 1;
    }
    g.pos.col = static_cast<uint16_t>(col + width);
    g.note_written(g.pos.row, g.pos.col);
    return true;
}

void Screen::clamp_after_print() {
    Grid& g = active_grid();
    uint16_t limit = g.line_limit().limit;
    if (g.pos.col >= limit) {
        g.pos.col = std::min<uint16_t>(sub16(limit, 1), sub16(g.size.cols, 1));
        g.double_width_clamp();
    }
}

bool Screen::prints_plainly(const Grid& g) const {
    return autowrap && !insert_mode && !single_shift && graphic_sets.g[graphic_sets.gl & 3] == GraphicSet::Ascii &&
           g.row_count() != 0;
}

void Screen::print_run(std::string_view ascii) {
    Grid& g = active_grid();
    const bool plain = prints_plainly(g);
    if (!plain) {
        for (char c : ascii) print(static_cast<unsigned char>(c));
        return;
    }
    // Printable ASCII on plain cells is written straight into the row, as many characters as
    // fit before the line's limit; wrapping, images and wide characters take the full path.
    const auto a = detail::CellTail::of(attrs, 1);
    // Cells printed in the default rendition stay plain (see `Grid::plain_to`).
    const bool plain_cells = attrs.is_default();
    size_t i = 0;
    const size_t n = ascii.size();
    bool wrapped = false;
    while (i < n) {
        const Grid::LineLimit l = g.run_limit();
        const uint16_t start = g.pos.col;
        if (start >= l.limit && !wrapped) {
            // The line is full: the text goes on at the start of the next one, which stays plain
            // when it gets plain text.
            // A plain cell is never empty, and the last one may not be written yet.
            const bool filled =
                l.limit > 0 && (l.limit <= g.plain_to(g.pos.row) || !g.row_flags(g.pos.row).cells[l.limit - 1].is_empty());
            g.wrap_if_needed(1, filled);
            wrapped = true;
            continue;
        }
        wrapped = false;
        if (start < l.limit) {
            const size_t take = std::min<size_t>(l.limit - start, n - i);
            if (g.print_lazily(g.pos.row, start, ascii.substr(i, take), attrs)) {
                g.pos.col = static_cast<uint16_t>(start + take);
                i += take;
                last_char = static_cast<unsigned char>(ascii[i - 1]);
                continue;
            }
        }
        Row& r = g.text_row(g.pos.row, plain_cells ? size_t{65535} : start);
        if (start >= l.limit || !r.images.empty()) {
            print(static_cast<unsigned char>(ascii[i++]));
            continue;
        }
        const size_t take = std::min<size_t>(l.limit - g.pos.col, n - i);
        Cell* cell = r.cells.data() + g.pos.col;
        // Cells known to be plain or blank cannot be halves of wide characters and are written
        // without a look; the others are looked at one by one.
        const size_t plain_end = g.plain_to(g.pos.row);
        const size_t blank = g.blank_from(g.pos.row);
        size_t k = 0;
        while (k < take) {
            const size_t col = start + k;
            if (col < plain_end || col >= blank) {
                const size_t end = col < plain_end ? std::min(take, plain_end - start) : take;
                write_ascii_cells(cell + k, ascii.data() + i + k, end - k, a);
                k = end;
                continue;
            }
            const size_t end = std::min(take, blank - start);
            for (; k < end; ++k) {
                Cell& c = cell[k];
                if (c.count & (Cell::wide | Cell::wide_continuation)) break;
                c.contents.base = static_cast<unsigned char>(ascii[i + k]);
                a.store(c);
            }
            if (k < end) break;
        }
        g.pos.col = static_cast<uint16_t>(start + k);
        g.note_written(g.pos.row, g.pos.col);
        if (plain_cells) g.note_plain(g.pos.row, start, ascii.substr(i, k));
        i += k;
        if (k > 0) last_char = static_cast<unsigned char>(ascii[i - 1]);
        if (k < take) print(static_cast<unsigned char>(ascii[i++]));
    }
}

void Screen::print_chars(std::span<const char32_t> chars) {
    // Each character takes `utf8_length` bytes, also one that is not a character at all.
    std::string utf8(chars.size() * 4 + 4, '\0');
    auto* p = reinterpret_cast<uint8_t*>(utf8.data());
    for (char32_t ch : chars) p = put_utf8(p, ch);
    utf8.resize(static_cast<size_t>(p - reinterpret_cast<uint8_t*>(utf8.data())));
    print_chars(chars, utf8);
}

void Screen::print_chars(std::span<const char32_t> chars, std::string_view utf8) {
    Grid& g = active_grid();
    const bool plain = prints_plainly(g);
    if (!plain) {
        for (char32_t ch : chars) print(ch);
        return;
    }
    // Characters of one or two columns that fit before the line's limit, over cells that are not
    // halves of wide characters, go straight into the row; anything else (combining characters,
    // C1 controls, U+FFFD, wrapping, images) takes `print`.
    const auto narrow = detail::CellTail::of(attrs, 1);
    // A wide character's cell differs from a narrow one's in the count's wide bit alone, and its
    // right half is an empty cell of the default rendition with the continuation bit: both are
    // made from the width with a shift rather than a choice.
    constexpr int count_shift = 16;
    static_assert(Cell::wide == 0x80 && Cell::wide_continuation == 0x40);
    constexpr uint8_t halves = Cell::wide | Cell::wide_continuation;
    const size_t n = chars.size();
    size_t i = 0;
    // The width of `chars[i]` when it can be written straight into the row, else 0.
    auto plain_width = [&](char32_t ch) __attribute__((always_inline)) -> size_t {
        if (ch > 0x10FFFF) [[unlikely]]
            return 0;
        const uint32_t v = print_width_code(ch);
        return v & plain_code ? v & 3 : 0;
    };
    // Text in the default rendition on a row that holds only text held back from its cells (or
    // nothing) stays out of the cells: most such rows scroll into the scrollback unread.
    const bool lazy = attrs.is_default();
    // Where `chars[at_index]` starts in `utf8`: worked out only when needed.
    size_t at = 0, at_index = 0;
    while (i < n) {
        Grid::LazyText held;
        if (lazy && g.lazy_text(g.pos.row, g.pos.col, held)) {
            for (; at_index < i; ++at_index) at += utf8_length(chars[at_index]);
            i = print_held_back(chars, i, utf8, at, held, plain_width);
            at_index = i;
            if (i < n && !wrap_before(plain_width(chars[i]))) print(chars[i++]);
            continue;
        }
        const size_t start = i;
        Row& r = g.text_row(g.pos.row, g.pos.col);
        const size_t limit = std::min<size_t>(g.run_limit().limit, r.cells.size());
        size_t col = g.pos.col;
        if (r.images.empty()) {
            Cell* cells = r.cells.data();
            const size_t last = r.cells.size() - 1;
            const size_t blank = g.blank_from(g.pos.row);
            // Text mixes narrow and wide characters, so the loops decide without branching on
            // the width. Before the row's blank tail, a narrow character rewrites the next cell
            // with what it holds, and cells that are halves of wide characters take `print`.
            for (; i < n && col < blank; ++i) {
                const size_t width = plain_width(chars[i]);
                if (width == 0) break;
                Cell& next = cells[std::min(col + 1, last)];
                const bool two = width == 2;
                const uint8_t next_count = static_cast<uint8_t>(next.count * two);
                if (col + width > limit || ((cells[col].count | next_count) & halves)) break;
                const detail::CellTail kept = detail::CellTail::of(next.attrs, next.count);
                const uint64_t keep = uint64_t{two} - 1;
                detail::CellTail{kept.head & keep, (kept.tail & uint32_t(keep)) | uint32_t{two} << (count_shift + 6)}.store(next);
                detail::CellTail{narrow.head, narrow.tail | uint32_t{two} << (count_shift + 7)}.store(cells[col]);
                cells[col].contents.base = chars[i];
                col += width;
            }
            // In the blank tail every cell is empty: nothing to look at, and a narrow character
            // writes an empty cell over the next one.
            // The last cell of a row is left to `print`, so that the next cell always exists.
            if (col >= blank) {
                const size_t room = std::min(limit, last);
                for (; i < n; ++i) {
                    const size_t width = plain_width(chars[i]);
                    if (width == 0 || col + width > room) break;
                    const auto two = static_cast<uint32_t>(width - 1);
                    detail::CellTail{0, two << (count_shift + 6)}.store(cells[col + 1]);
                    detail::CellTail{narrow.head, narrow.tail | two << (count_shift + 7)}.store(cells[col]);
                    cells[col].contents.base = chars[i];
                    col += width;
                }
            }
            g.pos.col = static_cast<uint16_t>(col);
            g.note_written(g.pos.row, col);
            if (i != start) last_char = chars[i - 1];
        }
        if (i < n) print(chars[i++]);
    }
}

template <typename Width>
size_t Screen::print_held_back(std::span<const char32_t> chars, size_t i, std::string_view utf8, size_t& at,
                               Grid::LazyText& held, Width plain_width) {
    Grid& g = active_grid();
    const uint16_t row = g.pos.row;
    const size_t limit = g.run_limit().limit;
    const size_t cols = g.size.cols;
    const size_t n = chars.size();
    const char32_t* const text = chars.data();
    size_t col = g.pos.col;
    size_t end = held.end;
    uint8_t* const counts = held.counts;
    size_t len = held.len;
    // The characters' bytes are copied from `utf8` in one go, from `copy_from` on. Where a
    // character starts is worked out only where the loop stops early or drops a mark, from the
    // last place known (`known`, at `known_at`).
    size_t copy_from = at;
    const size_t first = i;
    size_t known = i, known_at = at;
    auto offset_of = [&](size_t k) {
        for (; known < k; ++known) known_at += utf8_length(text[known]);
        return known_at;
    };
    // Everything the loop needs is in locals: its byte stores could otherwise write anything
    // the compiler would then read again. Narrow and wide characters alike: a wide one's right
    // half is counted as such, and a narrow one's next count is rewritten by whatever follows.
    static_assert(Cell::wide == 0x80 && Cell::wide_continuation == 0x40);
    // By width, and by code of `print_widths`.
    static constexpr uint16_t cell_counts[8] = {0, 1, 1 | Cell::wide | Cell::wide_continuation << 8, 0, 0,
                                                1, 1 | Cell::wide | Cell::wide_continuation << 8, 0};
    while (i < n) {
        // As many characters as fit before the limit even if all are wide go without a test of
        // the limit, one table load each, until one that is not a plain character.
        const size_t stop = i + std::min(n - i, col < limit ? (limit - col) / 2 : 0);
        const size_t run_from = i;
        // Two at a time while both are plain, then one at a time up to the one that is not.
        for (; i + 2 <= stop; i += 2) {
            const char32_t a = text[i], b = text[i + 1];
            if ((a | b) > 0x10FFFF) [[unlikely]]
                break;
            const uint32_t code_a = std::atomic_ref<uint8_t>(print_widths[a]).load(std::memory_order_relaxed);
            const uint32_t code_b = std::atomic_ref<uint8_t>(print_widths[b]).load(std::memory_order_relaxed);
            if (!(code_a & code_b & plain_code)) [[unlikely]]
                break;
            std::memcpy(counts + col, &cell_counts[code_a], 2);
            col += code_a - plain_code;
            std::memcpy(counts + col, &cell_counts[code_b], 2);
            col += code_b - plain_code;
        }
        for (; i < stop; ++i) {
            const char32_t ch = text[i];
            if (ch > 0x10FFFF) [[unlikely]]
                break;
            // A character not met before is learned below.
            const uint32_t code = std::atomic_ref<uint8_t>(print_widths[ch]).load(std::memory_order_relaxed);
            if (!(code & plain_code)) [[unlikely]]
                break;
            std::memcpy(counts + col, &cell_counts[code], 2);
            col += code - plain_code;
        }
        if (i != run_from) end = col;
        if (i == n) break;
        const char32_t ch = text[i];
        const size_t width = plain_width(ch);
        if (width == 0) [[unlikely]] {
            // A combining mark right after the held-back text joins its last cell (the left half
            // of a wide one): its code point follows that cell's text. Anything else takes `print`.
            if (col != end || col == 0 || ch < 0xA0 || ch == 0xFFFD || (ch >= 0xD800 && ch < 0xE000) || ch > 0x10FFFF ||
                display_width(ch) != 0)
                break;
            // The text keeps four bytes for each column still to be printed (and four spare);
            // a character takes four bytes at most.
            const size_t bytes = len + (known_at - copy_from) + 4 * (i - known);
            if (bytes + 8 + 4 * (cols - col) > held.room || !mark_table_roomy()) break;
            size_t last = col - 1;
            if ((counts[last] & Cell::wide_continuation) && last > 0) --last;
            if ((counts[last] & Cell::count_mask) < Cell::max_code_points) {
                ++counts[last];
            } else {
                // A cell full of code points drops the mark, as a written cell would.
                const size_t mark_at = offset_of(i);
                std::memcpy(held.text + len, utf8.data() + copy_from, mark_at - copy_from);
                len += mark_at - copy_from;
                copy_from = offset_of(i + 1);
            }
            ++i;
            continue;
        }
        // Near the limit: one character at a time.
        if (col + width > limit) break;
        std::memcpy(counts + col, &cell_counts[width], 2);
        col += width;
        end = col;
        ++i;
    }
    at = i == n ? utf8.size() : offset_of(i);
    std::memcpy(held.text + len, utf8.data() + copy_from, at - copy_from);
    len += at - copy_from;
    // The last character that took cells (a mark does not count).
    for (size_t k = i; k > first; --k) {
        if (display_width(text[k - 1]) != 0) {
            last_char = text[k - 1];
            break;
        }
    }
    g.pos.col = static_cast<uint16_t>(col);
    g.end_lazy_text(row, len, end);
    return i;
}

bool Screen::wrap_before(size_t width) {
    Grid& g = active_grid();
    const Grid::LineLimit l = g.line_limit();
    if (width == 0 || g.pos.col + width <= l.limit || l.return_col + width > l.limit) return false;
    // A double-width row below has a shorter line, where the character may not fit.
    const uint32_t below = uint32_t{g.pos.row} + 1;
    if (below < g.row_count() && g.row_header(static_cast<uint16_t>(below)).line_attr != LineAttr::Single) return false;
    g.wrap_if_needed(static_cast<int>(width), l.limit > 0 && !g.cell_is_empty(g.pos.row, l.limit - 1u));
    return true;
}

void Screen::write_char(char32_t ch) { write_char(ch, display_width(ch)); }

void Screen::write_char(char32_t ch, int width) {
    if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return;

    Grid& g = active_grid();
    if (g.row_count() == 0) return;
    Grid::LineLimit l = g.line_limit();
    const uint16_t last_col = sub16(g.size.cols, 1);
    if (width > 0 && !autowrap && uint32_t{g.pos.col} + width > l.limit) {
        uint16_t col = std::min<uint16_t>(sub16(l.limit, width), last_col);
        if (g.cursor_row_double()) col = std::min<uint16_t>(col, g.half_width() - 1);
        g.pos.col = col;
        l = g.line_limit();
    }
    if (uint32_t{g.pos.col} + width > l.limit) {
        bool filled = autowrap && l.limit > 0 && !g.row_flags(g.pos.row).cells[l.limit - 1].is_empty();
        g.wrap_if_needed(width, filled);
    }

    if (width == 0) {
        // A combining character joins the character before the cursor, or the last one of the
        // row above when the text wrapped from there.
        if (g.pos.col > 0) {
            // Only that cell changes: the row keeps what it knows of its blank tail (forgetting
            // it made every row with an accent be cleared and stored in full).
            Row& r = g.row_flags(g.pos.row);
            size_t t = std::min<size_t>(g.pos.col, r.cells.size()) - 1;
            if (r.cells[t].is_continuation() && t > 0) --t;
            g.text_row(g.pos.row, t);
            append_code_point(r.cells[t], ch);
            g.note_written(g.pos.row, t + 1);
            return;
        }
        if (g.pos.row == 0 || !g.row(g.pos.row - 1).wrapped) return;
        Row& r = g.row(g.pos.row - 1);
        if (r.cells.empty()) return;
        size_t t = r.cells.size() - 1;
        if (r.cells[t].is_continuation() && t > 0) --t;
        append_code_point(r.cells[t], ch);
        return;
    }

    if (insert_mode) g.insert_chars(static_cast<uint32_t>(width));
    Row& r = g.text_row(g.pos.row, sub16(g.pos.col, 1));
    const uint16_t col = g.pos.col;
    if (col >= r.cells.size()) return;
    // What follows writes from the cell before the cursor to two cells after the character.
    g.note_written(g.pos.row, size_t{col} + 3);
    if (!r.images.empty()) remove_fragments(r, col, add16(col, static_cast<uint32_t>(width)));
    Cell& cell = r.cells[col];
    if (cell.is_continuation() && col > 0) {
        Cell& before = r.cells[col - 1];
        before.count = 0;
        before.attrs = attrs.without_protection();
    }
    if (cell.is_wide() && col + 1u < r.cells.size()) set_cell(r.cells[col + 1], U' ', attrs);
    cell.contents.base = ch;
    cell.count = width == 2 && ch >= 0xA0 ? 1 | Cell::wide : 1;
    cell.attrs = attrs;
    g.pos.col = col + 1;
    if (width >= 2) {
        if (g.pos.col >= r.cells.size()) {
            // A one-column screen has no room for the right half.
            cell.count &= static_cast<uint8_t>(~Cell::wide);
            return;
        }
        Cell& right = r.cells[g.pos.col];
        if (right.is_wide() && g.pos.col + 1u < r.cells.size()) {
            Cell& after = r.cells[g.pos.col + 1];
            after.count = 0;
            after.attrs = attrs.without_protection();
            if (g.pos.col + 2u == r.cells.size()) r.wrapped = false;
        }
        right.count = Cell::wide_continuation;
        right.attrs = Attrs{};
        g.pos.col = add16(g.pos.col, 1);
    }
}

void Screen::execute(uint8_t byte) {
    Grid& g = active_grid();
    switch (byte) {
    case 0x07: ++audible_bell_count; break;
    case 0x08: g.backspace(); break;
    case 0x09: tab_forward(1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        g.line_feed();
        if (newline_mode) g.col_to_left_margin();
        break;
    case 0x0D: g.col_to_left_margin(); break;
    case 0x0E: graphic_sets.gl = 1; break;
    case 0x0F: graphic_sets.gl = 0; break;
    default:
        count_error(errors);
        screen_log().debug("unhandled control character: {}", byte);
    }
}

void Screen::tab_forward(uint32_t n) {
    Grid& g = active_grid();
    uint32_t end = g.pos.col > g.right_margin ? g.size.cols : uint32_t{g.right_margin} + 1;
    uint32_t from = std::min<uint32_t>(end - 1, g.pos.col);
    uint32_t target = end - 1;
    uint32_t found = 0;
    for (uint32_t c = from + 1; c < end && c < tab_stops.size(); ++c) {
        if (tab_stops[c] && ++found == n) {
            target = c;
            break;
        }
    }
    g.pos.col = std::min<uint16_t>(static_cast<uint16_t>(target), sub16(g.size.cols, 1));
    g.double_width_clamp();
}

void Screen::tab_back(uint32_t n) {
    Grid& g = active_grid();
    uint16_t bound = g.pos.col >= g.left_margin ? g.left_margin : 0;
    uint16_t from = std::min<uint16_t>(g.pos.col, sub16(g.size.cols, 1));
    uint16_t target = bound;
    uint32_t found = 0;
    for (int c = int{from} - 1; c >= int{bound}; --c) {
        if (size_t(c) < tab_stops.size() && tab_stops[c] && ++found == n) {
            target = static_cast<uint16_t>(c);
            break;
        }
    }
    g.pos.col = std::min<uint16_t>(target, sub16(g.size.cols, 1));
    g.double_width_clamp();
}

void Screen::set_tab_stop() {
    uint16_t col = active_grid().pos.col;
    if (col < tab_stops.size()) tab_stops[col] = true;
}

void Screen::clear_tab_stops(uint16_t mode) {
    if (mode == 0) {
        uint16_t col = active_grid().pos.col;
        if (col < tab_stops.size()) tab_stops[col] = false;
    } else if (mode == 3 || mode == 5) {
        std::fill(tab_stops.begin(), tab_stops.end(), false);
    }
}

void Screen::repeat_last_char(uint32_t n) {
    if (!last_char) return;
    const Grid& g = active_grid();
    uint64_t times = std::min<uint64_t>(n, uint64_t{g.size.rows} * g.size.cols);
    for (uint64_t i = 0; i < times; ++i) {
        write_char(*last_char);
        if (!autowrap) clamp_after_print();
    }
}

void Screen::full_save() {
    active_grid().save_cursor();
    saved_attrs = attrs;
    saved_graphic_sets = graphic_sets;
}

void Screen::full_restore() {
    active_grid().restore_cursor();
    attrs = saved_attrs;
    graphic_sets = saved_graphic_sets;
}

void Screen::enter_alternate_screen() {
    active_grid().scrollback_offset = 0;
    set_mode(alternate_screen, true);
    if (alternate_grid.row_count() == 0) alternate_grid.append_rows(alternate_grid.size.rows);
}

void Screen::set_columns(uint16_t n) {
    columns_132 = n == 132;
    uint16_t rows = active_grid().size.rows;
    grid.resize(rows, n, true);
    alternate_grid.resize(rows, n, false);
    resize_tab_stops(grid.size.cols);
    for (Grid* g : {&grid, &alternate_grid}) {
        g->left_margin = 0;
        g->right_margin = sub16(g->size.cols, 1);
    }
    Grid& g = active_grid();
    g.scroll_top = 0;
    g.scroll_bottom = sub16(g.size.rows, 1);
    g.pos = {0, 0};
    for (uint16_t i = 0; i < g.row_count(); ++i) reset_row(g.row(i), g.size.cols);
    g.set_origin_mode(g.origin_mode);
}

void Screen::soft_reset() {
    insert_mode = false;
    set_mode(application_keypad, false);
    set_mode(application_cursor, false);
    set_mode(cursor_hidden, false);
    single_shift.reset();
    left_right_margin_mode = false;
    attrs = Attrs{};
    saved_attrs = Attrs{};
    graphic_sets = GraphicSets{};
    saved_graphic_sets = GraphicSets{};
    Grid& g = active_grid();
    g.scroll_top = 0;
    g.scroll_bottom = sub16(g.size.rows, 1);
    g.left_margin = 0;
    g.right_margin = sub16(g.size.cols, 1);
    g.origin_mode = false;
    g.saved_origin_mode = false;
    g.saved_pos = {0, 0};
}

void Screen::full_reset() {
    Screen fresh(grid.size.rows, grid.size.cols, grid.scrollback_len);
    fresh.title = std::move(title);
    fresh.icon_name = std::move(icon_name);
    fresh.audible_bell_count = audible_bell_count;
    fresh.visual_bell_count = visual_bell_count;
    fresh.errors = errors;
    *this = std::move(fresh);
}

void Screen::sixel_hook(uint16_t background_select) {
    sixel = std::make_unique<SixelParser>(new_sixel_parser(background_select));
}

void Screen::sixel_put(std::string_view bytes) {
    if (sixel) sixel_parse(*sixel, bytes);
}

void Screen::sixel_unhook() {
    if (!sixel) return;
    std::unique_ptr<SixelParser> parser = std::move(sixel);
    if (std::optional<SixelImage> image = sixel_finish(*parser)) place_image(*this, std::move(*image));
}

// Reading rows as text.

VisibleRowTexts::VisibleRowTexts(const Screen& screen, uint16_t start, uint16_t width)
    : grid_(&screen.active_grid()), start_(start), width_(width) {}

std::optional<std::string> VisibleRowTexts::next() {
    const Grid& g = *grid_;
    if (pos_ >= g.size.rows) return std::nullopt;
    size_t len = g.scrollback_size();
    size_t o = std::min(g.scrollback_offset, len);
    size_t b = len - o + pos_++;  // the row's place in the whole buffer, scrollback first
    auto buffer_wrapped = [&](size_t i) {
        return i < len ? g.scrollback().wrapped(i) : (i - len < g.row_count() && g.row(uint16_t(i - len)).wrapped);
    };
    bool wrapping = b > 0 && buffer_wrapped(b - 1);
    std::string out;
    if (b < len) {
        g.scrollback().decode_into(b, scratch_);
        write_row_text(scratch_, out, start_, width_, wrapping);
    } else if (b - len < g.row_count()) {
        write_row_text(g.row(static_cast<uint16_t>(b - len)), out, start_, width_, wrapping);
    } else {
        return std::nullopt;
    }
    return out;
}

VisibleRowTexts visible_row_texts(const Screen& screen, uint16_t start, uint16_t width) {
    return VisibleRowTexts(screen, start, width);
}

}  // namespace tarnwick::vt100
