/*
 * Checks the consistency of a Screen, returning a message for the first broken rule or an empty
 * string when all hold. check_grid tests one grid: size, cursor, scroll region, margins,
 * scrollback, and per row its lazy rendition runs, width, blank tail, plain ASCII prefix and
 * wide-character pairs. Within a row the lazy runs are read before row(i), because that call
 * writes them into the cells. check_invariants runs check_grid on both grids first, then checks
 * rules that tie the grids and the screen together.
 */
#include "vt100/screen.hpp"

#include <fmt/format.h>

namespace tarnwick::vt100 {

namespace {

std::string check_grid(const Grid& g, const char* name) {
    const GridSize s = g.size;
    if (s.rows == 0 || s.cols == 0) return fmt::format("{}: empty size {}x{}", name, s.rows, s.cols);
    // A grid with zero rows passes this check; the alternate grid is checked separately below.
    if (g.row_count() != s.rows && g.row_count() != 0)
        return fmt::format("{}: {} rows for a size of {}", name, g.row_count(), s.rows);
    // The column may equal the width, which is the pending-wrap position after the last cell.
    if (g.pos.row >= s.rows || g.pos.col > s.cols)
        return fmt::format("{}: cursor ({}, {}) outside {}x{}", name, g.pos.row, g.pos.col, s.rows, s.cols);
    if (g.scroll_top > g.scroll_bottom || g.scroll_bottom >= s.rows)
        return fmt::format("{}: region {}..{} in {} rows", name, g.scroll_top, g.scroll_bottom, s.rows);
    if (g.left_margin > g.right_margin || g.right_margin >= s.cols)
        return fmt::format("{}: margins {}..{} in {} columns", name, g.left_margin, g.right_margin, s.cols);
    for (uint16_t i = 0; i < g.row_count(); ++i) {
        // Read before `row` below writes the row's lazy text into its cells and drops the runs.
        uint16_t run_end = 0;
        for (const RenditionRun& run : g.lazy_runs(i)) {
            // Runs must be sorted, non-overlapping and non-empty, end before the blank tail, and
            // carry a non-default rendition. For example, 0..5 then 5..9 passes, but 0..5 then
            // 4..9 fails.
            if (run.start < run_end || run.end <= run.start || run.end > g.blank_from(i) || run.attrs.is_default())
                return fmt::format("{}: row {} has a rendition run {}..{} out of order, empty, past its text or default",
                                   name, i, run.start, run.end);
            run_end = run.end;
        }
        const Row& r = g.row(i);
        if (r.cells.size() != s.cols) return fmt::format("{}: row {} has {} cells, not {}", name, i, r.cells.size(), s.cols);
        // Every cell in the blank tail must hold no code points and have default attributes.
        for (size_t c = g.blank_from(i); c < r.cells.size(); ++c) {
            if (r.cells[c].count != 0 || !r.cells[c].attrs.is_default())
                return fmt::format("{}: cell ({}, {}) in the row's blank tail from {} is not blank", name, i, c, g.blank_from(i));
        }
        const std::string_view plain = g.plain_chars(i);
        for (size_t c = 0; c < plain.size(); ++c) {
            const Cell& cell = r.cells[c];
            // Each cell of the plain prefix must hold exactly one code point below 0x80, in the
            // default rendition, equal to its byte.
            if (cell.count != 1 || cell.contents.base >= 0x80 || !cell.attrs.is_default() ||
                cell.contents.base != static_cast<unsigned char>(plain[c]))
                return fmt::format("{}: cell ({}, {}) before the row's plain end {} is not plain ASCII", name, i, c, g.plain_to(i));
        }
        for (size_t c = 0; c < r.cells.size(); ++c) {
            const Cell& cell = r.cells[c];
            if (cell.len() > Cell::max_code_points) return fmt::format("{}: cell ({}, {}) count {}", name, i, c, cell.len());
            // A wide cell needs a right half after it, and a right half needs a wide cell before
            // it.
            if (cell.is_wide() && (c + 1 >= r.cells.size() || !r.cells[c + 1].is_continuation()))
                return fmt::format("{}: wide cell ({}, {}) without its right half", name, i, c);
            if (cell.is_continuation() && (c == 0 || !r.cells[c - 1].is_wide()))
                return fmt::format("{}: right half ({}, {}) without its wide cell", name, i, c);
        }
    }
    // The offset may equal the size, so the oldest scrollback row can be the top of the view.
    if (g.scrollback_size() > g.scrollback_len)
        return fmt::format("{}: scrollback of {} rows over its limit {}", name, g.scrollback_size(), g.scrollback_len);
    if (g.scrollback_offset > g.scrollback_size())
        return fmt::format("{}: scrollback offset {} beyond {} rows", name, g.scrollback_offset, g.scrollback_size());
    return {};
}

}  // namespace

std::string check_invariants(const Screen& screen) {
    if (std::string e = check_grid(screen.grid, "primary"); !e.empty()) return e;
    if (std::string e = check_grid(screen.alternate_grid, "alternate"); !e.empty()) return e;
    // The primary grid must have rows, while the alternate grid needs rows only while it is in
    // use.
    if (screen.grid.row_count() == 0) return "primary: no rows";
    if (screen.has_mode(alternate_screen) && screen.alternate_grid.row_count() == 0) return "alternate: in use without rows";
    if (screen.alternate_grid.size != screen.grid.size) return "alternate: size differs from the primary grid";
    // There is one tab stop per column of the primary grid.
    if (screen.tab_stops.size() != screen.grid.size.cols)
        return fmt::format("{} tab stops for {} columns", screen.tab_stops.size(), screen.grid.size.cols);
    if (screen.images.size() > max_images) return fmt::format("{} images held", screen.images.size());
    return {};
}

}  // namespace tarnwick::vt100
