/*
 * Reads text out of a screen's active grid, where buffer rows run from the oldest scrollback row
 * through the screen rows. Selection text walks the cells of each row, joins wrapped rows and
 * trims the other rows' trailing white space; relative_selection first shifts stored rows by the
 * grid's dropped row count. Searches lower-case both the search text and each row, compare one
 * character per non-continuation cell, and never match across rows. find_next and find_previous
 * build one BufferSearch and walk rows round the buffer, reusing its scratch row, character list
 * and byte line from row to row.
 */
#include "tab/screen_text.hpp"

#include "base/utf8.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

namespace tarnwick::tab {

namespace {

// Reads buffer row `i` of a grid: screen rows by reference, scrollback rows decoded into the
// caller's scratch row so that a pass over the buffer allocates nothing per row.
const vt100::Row& buffer_row(const vt100::Grid& grid, size_t i, vt100::Row& scratch) {
    // Indices below the scrollback size are scrollback rows, the rest screen rows: with 100 stored
    // rows, index 103 is screen row 3.
    const size_t stored = grid.scrollback_size();
    if (i < stored) {
        grid.scrollback().decode_into(i, scratch);
        return scratch;
    }
    return grid.row(static_cast<uint16_t>(i - stored));
}

// ASCII space and tab through carriage return (0x09 to 0x0D) are tested directly; other code
// points go to ICU's white space property.
bool is_white(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

// Removes trailing Unicode white space from `text` after `from`.
void trim_end(std::string& text, size_t from) {
    size_t end = text.size();
    while (end > from) {
        size_t s = end - 1;
        while (s > from && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
        size_t p = s;
        char32_t cp = base::next_code_point(text, p);
        // Stops at a character that is not white space, or whose decoding does not end exactly at
        // `end`, so malformed bytes are kept.
        if (p != end || !is_white(cp)) break;
        end = s;
    }
    text.resize(end);
}

char32_t lower_char(char32_t cp) {
    // ASCII capitals gain 32 ('A' 0x41 becomes 'a' 0x61); other code points use ICU's simple
    // lower-casing.
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

// The caller keeps k + needle.size() within chars; nothing here checks it.
bool matches_at(std::span<const RowChar> chars, size_t k, std::span<const char32_t> needle) {
    for (size_t j = 0; j < needle.size(); ++j)
        if (chars[k + j].ch != needle[j]) return false;
    return true;
}

// The length is counted in columns, not characters: two characters at columns 4 and 6 (a wide one
// at 4) give length 3.
SearchMatch match_at(std::span<const RowChar> chars, size_t k, size_t n, uint64_t row) {
    uint64_t c1 = chars[k].col;
    uint64_t c2 = chars[k + n - 1].col;
    return SearchMatch{row, c1, c2 - c1 + 1};
}

std::vector<char32_t> search_chars(std::string_view text) { return collect_chars(base::to_lower_full(text)); }

}  // namespace

std::string selection_text(const vt100::Screen& screen, uint64_t start_row, uint64_t start_col, uint64_t end_row,
                           uint64_t end_col) {
    // Both row and column swap together, so the start comes first in reading order.
    if (start_row > end_row || (start_row == end_row && start_col > end_col)) {
        std::swap(start_row, end_row);
        std::swap(start_col, end_col);
    }
    const vt100::Grid& grid = screen.active_grid();
    const size_t rows = grid.buffer_size();
    const uint64_t columns = grid.size.cols;
    std::string out;
    if (rows == 0 || columns == 0) return out;
    // The end row is clamped to the buffer; a start row past it runs the loop zero times and
    // returns empty text.
    const uint64_t last = std::min<uint64_t>(rows - 1, end_row);
    vt100::Row scratch;
    for (uint64_t r = start_row; r <= last; ++r) {
        const vt100::Row& row = buffer_row(grid, static_cast<size_t>(r), scratch);
        const uint64_t from = r == start_row ? start_col : 0;
        // `to` is clamped to both the grid width and the row's own cells; an empty row gives 0
        // here but is skipped below.
        const uint64_t to = std::min<uint64_t>(r == end_row ? std::min(columns - 1, end_col) : columns - 1,
                                               row.cells.size() == 0 ? 0 : row.cells.size() - 1);
        const size_t line_start = out.size();
        if (!row.cells.empty()) {
            for (uint64_t c = from; c <= to; ++c) {
                const vt100::Cell& cell = row.cells[c];
                // Continuation cells add nothing; an empty cell becomes a space so the text keeps
                // its column layout.
                if (cell.is_continuation()) continue;
                if (cell.len() == 0) {
                    out += ' ';
                    continue;
                }
                // No more than max_code_points code points are read from a cell, whatever its
                // length reports.
                for (int i = 0; i < cell.len() && i < vt100::Cell::max_code_points; ++i)
                    base::append_utf8(out, cell.contents[i]);
            }
        }
        // A wrapped row before the end row joins the next one directly, keeping its trailing
        // spaces and adding no line break.
        if (r < end_row && row.wrapped) continue;
        // The last row is trimmed too but gets no line break.
        trim_end(out, line_start);
        if (r < end_row) out += '\n';
    }
    return out;
}

std::optional<Selection> relative_selection(const vt100::Screen& screen, const Selection& absolute) {
    Selection s = absolute;
    if (s.start_row > s.end_row || (s.start_row == s.end_row && s.start_col > s.end_col)) {
        std::swap(s.start_row, s.end_row);
        std::swap(s.start_col, s.end_col);
    }
    // Stored rows count from the start of the whole session: with 50 rows dropped, rows 60 to 70
    // become 10 to 20, and rows 40 to 70 become row 0 column 0 to row 20.
    const uint64_t dropped = screen.active_grid().dropped_rows;
    // The selected text has left the buffer: nothing of it may be copied in its place.
    if (s.end_row < dropped) return std::nullopt;
    if (s.start_row < dropped) {
        s.start_row = 0;
        s.start_col = 0;
    } else {
        s.start_row -= dropped;
    }
    s.end_row -= dropped;
    return s;
}

std::optional<std::string> current_selection_text(const vt100::Screen& screen, const std::optional<Selection>& selection) {
    if (!selection) return std::nullopt;
    auto rel = relative_selection(screen, *selection);
    if (!rel) return std::nullopt;
    return selection_text(screen, rel->start_row, rel->start_col, rel->end_row, rel->end_col);
}

std::string all_terminal_text(const vt100::Screen& screen) {
    const vt100::Grid& grid = screen.active_grid();
    const size_t rows = grid.buffer_size();
    if (rows == 0 || grid.size.cols == 0) return {};
    // Trimming again from 0 also removes the line breaks of trailing blank rows, since a line
    // break counts as white space.
    std::string text = selection_text(screen, 0, 0, rows - 1, grid.size.cols - 1u);
    trim_end(text, 0);
    return text;
}

std::vector<char32_t> collect_chars(std::string_view text) {
    std::vector<char32_t> out;
    // The byte count is an upper bound on the number of code points.
    out.reserve(text.size());
    base::for_each_code_point(text, [&](char32_t cp) { out.push_back(cp); });
    return out;
}

void row_search_chars(const vt100::Row& row, uint16_t columns, std::vector<RowChar>& out) {
    out.clear();
    // Columns past the row's cells are left out, so a short row gives fewer entries than the grid
    // width.
    const size_t n = std::min<size_t>(columns, row.cells.size());
    for (size_t c = 0; c < n; ++c) {
        const vt100::Cell& cell = row.cells[c];
        if (cell.is_continuation()) continue;
        // Only each cell's first code point is compared; any further code points in the cell are
        // ignored.
        out.push_back(RowChar{static_cast<uint16_t>(c), cell.len() == 0 ? U' ' : lower_char(cell.contents[0])});
    }
}

std::optional<SearchMatch> search_row_forward(std::span<const RowChar> chars, std::span<const char32_t> needle,
                                              uint64_t row, std::optional<uint64_t> start_col) {
    const size_t n = needle.size();
    if (n == 0 || chars.size() < n) return std::nullopt;
    const char32_t first = needle[0];
    // `start_col` is compared with cell columns, not with positions in `chars`.
    for (size_t k = 0; k + n <= chars.size(); ++k) {
        if (chars[k].ch != first || (start_col && chars[k].col < *start_col)) continue;
        if (matches_at(chars, k, needle)) return match_at(chars, k, n, row);
    }
    return std::nullopt;
}

std::optional<SearchMatch> search_row_backward(std::span<const RowChar> chars, std::span<const char32_t> needle,
                                               uint64_t row, std::optional<uint64_t> limit_col) {
    const size_t n = needle.size();
    if (n == 0 || chars.size() < n) return std::nullopt;
    // k counts down from chars.size() - n to 0; testing k-- > 0 stops before the unsigned value
    // wraps.
    for (size_t k = chars.size() - n + 1; k-- > 0;) {
        // A match must start strictly left of `limit_col`.
        if (limit_col && chars[k].col >= *limit_col) continue;
        if (chars[k].ch == needle[0] && matches_at(chars, k, needle)) return match_at(chars, k, n, row);
    }
    return std::nullopt;
}

namespace {

// Searches buffer rows for one search text. Scrollback rows of plain text are read from their
// stored text, and ASCII ones matched as bytes, so a search through a long scrollback never
// decodes their cells.
class BufferSearch {
public:
    // A needle of ASCII characters only is also kept as bytes, enabling the byte-wise paths for
    // ASCII rows.
    BufferSearch(const vt100::Grid& grid, std::string_view text) : grid_(grid), needle_(search_chars(text)) {
        ascii_needle_ = std::all_of(needle_.begin(), needle_.end(), [](char32_t c) { return c < 0x80; });
        if (ascii_needle_)
            for (char32_t c : needle_) needle_bytes_ += static_cast<char>(c);
    }
    bool empty() const { return needle_.empty(); }

    std::optional<SearchMatch> forward(size_t r, std::optional<uint64_t> start) {
        // Stored plain rows are scanned as bytes first; a row found to hold non-ASCII bytes falls
        // through to read(), which reads it again.
        if (ascii_needle_ && r < grid_.scrollback_size()) {
            if (auto plain = grid_.scrollback().plain_text(r)) {
                size_t k = 0;
                switch (scan_ascii(*plain, start ? *start : 0, k)) {
                    // In an ASCII plain row one byte is one column, so the byte offset is the
                    // start column.
                    case Scan::Found: return SearchMatch{r, k, needle_bytes_.size()};
                    case Scan::None: return std::nullopt;
                    case Scan::NotAscii: break;
                }
            }
        }
        switch (read(r)) {
            case Read::Ascii: {
                // A row of ASCII bytes cannot contain a needle with non-ASCII characters.
                if (!ascii_needle_) return std::nullopt;
                // The start is clamped to the line length so the search pointer stays inside
                // `line_`.
                const size_t from = start ? static_cast<size_t>(std::min<uint64_t>(*start, line_.size())) : 0;
                const void* hit = memmem(line_.data() + from, line_.size() - from, needle_bytes_.data(),
                                         needle_bytes_.size());
                if (!hit) return std::nullopt;
                return SearchMatch{r, static_cast<uint64_t>(static_cast<const char*>(hit) - line_.data()),
                                   needle_bytes_.size()};
            }
            case Read::Chars: return search_row_forward(chars_, needle_, r, start);
        }
        return std::nullopt;
    }

    std::optional<SearchMatch> backward(size_t r, std::optional<uint64_t> limit) {
        switch (read(r)) {
            case Read::Ascii: {
                // rfind from limit - 1 finds only matches starting left of the limit, as
                // search_row_backward does; a limit of 0 leaves nothing to search.
                if (!ascii_needle_ || (limit && *limit == 0)) return std::nullopt;
                const size_t k = line_.rfind(needle_bytes_, limit ? static_cast<size_t>(*limit - 1) : std::string::npos);
                if (k == std::string::npos) return std::nullopt;
                return SearchMatch{r, k, needle_bytes_.size()};
            }
            case Read::Chars: return search_row_backward(chars_, needle_, r, limit);
        }
        return std::nullopt;
    }

private:
    enum class Read { Ascii, Chars };
    enum class Scan { Found, None, NotAscii };

    // The first match at or after column `from` in a stored plain row of ASCII text, where a
    // byte is a column: the row is lower-cased into `line_` in one pass without branches (so the
    // compiler can use vector instructions), then searched with memchr and memcmp.
    Scan scan_ascii(const vt100::Scrollback::PlainText& plain, uint64_t from, size_t& found) {
        // `n` is the row width clipped to the grid; `m` is the stored bytes within it, and columns
        // past `m` become spaces.
        const size_t n = std::min<size_t>(grid_.size.cols, plain.width);
        const size_t m = std::min(n, plain.text.size());
        const auto* src = reinterpret_cast<const uint8_t*>(plain.text.data());
        line_.resize(n);
        auto* dst = reinterpret_cast<uint8_t*>(line_.data());
        // Eight bytes at a time: a capital's byte gains 0x20; any byte with its top bit set
        // sends the row to the general path.
        constexpr uint64_t ones = 0x0101010101010101ull;
        // Top bits are cleared first so that adding to one byte never carries into the next.
        // Adding 0x3F sets a byte's top bit when it is at least 'A', adding 0x25 when it is past
        // 'Z'; the difference marks capitals, and 0x80 shifted right by 2 is 0x20. For 'M' (0x4D):
        // 0x8C has the top bit, 0x72 does not, giving 0x6D 'm'.
        constexpr uint64_t tops = ones * 0x80;
        uint64_t high = 0;
        size_t i = 0;
        for (; i + 8 <= m; i += 8) {
            uint64_t x;
            std::memcpy(&x, src + i, 8);
            high |= x;
            const uint64_t low7 = x & ~tops;
            const uint64_t at_least_a = (low7 + ones * (0x80 - 'A')) & tops;
            const uint64_t past_z = (low7 + ones * (0x80 - 'Z' - 1)) & tops;
            x |= (at_least_a & ~past_z) >> 2;
            std::memcpy(dst + i, &x, 8);
        }
        for (; i < m; ++i) {
            const uint8_t b = src[i];
            high |= b;
            // Bytes below 'A' wrap to large unsigned values, so only 'A' to 'Z' test below 26 and
            // gain 32.
            dst[i] = static_cast<uint8_t>(b + ((static_cast<uint8_t>(b - 'A') < 26) << 5));
        }
        if (high & tops) return Scan::NotAscii;
        std::fill(dst + m, dst + n, uint8_t{' '});
        // A start at or past the row width cannot match.
        if (from >= n) return Scan::None;
        const size_t k = std::string_view(line_).find(needle_bytes_, static_cast<size_t>(from));
        if (k == std::string_view::npos) return Scan::None;
        found = k;
        return Scan::Found;
    }

    // Reads row `r` into `line_` (lower-cased ASCII, one byte per column) or `chars_`.
    Read read(size_t r) {
        const uint16_t columns = grid_.size.cols;
        if (r < grid_.scrollback_size()) {
            if (auto plain = grid_.scrollback().plain_text(r)) {
                const size_t n = std::min<size_t>(columns, plain->width);
                const std::string_view text = plain->text;
                line_.assign(n, ' ');
                const size_t m = std::min(n, text.size());
                unsigned high = 0;
                const auto* src = reinterpret_cast<const unsigned char*>(text.data());
                char* dst = line_.data();
                for (size_t i = 0; i < m; ++i) {
                    const unsigned b = src[i];
                    high |= b;
                    dst[i] = static_cast<char>(b + (static_cast<unsigned>(b - 'A') < 26u ? 32u : 0u));
                }
                // A row with any byte of 0x80 or more is decoded instead, one code point per
                // column, padding with spaces once the text runs out.
                if (high < 0x80) return Read::Ascii;
                chars_.clear();
                size_t pos = 0;
                for (size_t c = 0; c < n; ++c) {
                    const char32_t cp = pos < text.size() ? base::next_code_point(text, pos) : U' ';
                    chars_.push_back(RowChar{static_cast<uint16_t>(c), lower_char(cp)});
                }
                return Read::Chars;
            }
        }
        // Screen rows, and scrollback rows not stored as plain text, are decoded cell by cell.
        row_search_chars(buffer_row(grid_, r, scratch_), columns, chars_);
        return Read::Chars;
    }

    const vt100::Grid& grid_;
    std::vector<char32_t> needle_;
    std::string needle_bytes_;
    bool ascii_needle_ = false;
    vt100::Row scratch_;
    std::vector<RowChar> chars_;
    std::string line_;
};

}  // namespace

std::optional<SearchMatch> find_next(const vt100::Screen& screen, std::string_view text,
                                     std::optional<std::pair<uint64_t, uint64_t>> current) {
    const vt100::Grid& grid = screen.active_grid();
    const size_t rows = grid.buffer_size();
    BufferSearch search(grid, text);
    if (search.empty() || rows == 0) return std::nullopt;
    size_t b = 0;
    if (current) {
        // The current row is clamped to the buffer, and the search resumes one column right of the
        // current match's start.
        b = static_cast<size_t>(std::min<uint64_t>(rows - 1, current->first));
        if (auto m = search.forward(b, current->second + 1)) return m;
    } else {
        if (auto m = search.forward(0, std::nullopt)) return m;
    }
    // The rest of the buffer, wrapping, and for a current match its own row again from the left.
    const size_t more = current ? rows : rows - 1;
    for (size_t k = 1; k <= more; ++k)
        if (auto m = search.forward((b + k) % rows, std::nullopt)) return m;
    return std::nullopt;
}

std::optional<SearchMatch> find_previous(const vt100::Screen& screen, std::string_view text,
                                         std::optional<std::pair<uint64_t, uint64_t>> current) {
    const vt100::Grid& grid = screen.active_grid();
    const size_t rows = grid.buffer_size();
    BufferSearch search(grid, text);
    if (search.empty() || rows == 0) return std::nullopt;
    // Without a current match the search begins at the last row with no column limit.
    size_t b = rows - 1;
    std::optional<uint64_t> limit;
    if (current) {
        b = static_cast<size_t>(std::min<uint64_t>(rows - 1, current->first));
        limit = current->second;
    }
    if (auto m = search.backward(b, limit)) return m;
    // Without a limit the first row was searched whole already; with one it comes round last.
    const size_t more = current ? rows : rows - 1;
    for (size_t k = 1; k <= more; ++k)
        if (auto m = search.backward((b + rows - k) % rows, std::nullopt)) return m;
    return std::nullopt;
}

}  // namespace tarnwick::tab
