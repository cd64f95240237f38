/*
 * Turns mouse and wheel input into the view's scroll offset, text selection and copy or paste
 * actions, and places the scrollbar. Pointer positions become cells through cell_under_pointer.
 * Selections hold absolute rows, buffer row plus the grid's dropped_rows, so they stay on the same
 * text as old rows are dropped; copy_selected turns them back into relative rows for
 * selection_text. The scroll offset counts rows back from the bottom; follow_output and
 * apply_wheel change it, and scrollbar_geometry draws it.
 */
#include "tab/mouse_scroll.hpp"

#include "base/utf8.hpp"
#include "tab/screen_text.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick::tab {

namespace {

// The slot among `count` that a position falls in, clamped to 0 and count-1: offset 45 at size 20
// gives 2. A size of zero or less gives 0, and comparing in double keeps a huge value from
// overflowing the cast.
uint64_t pointer_index(float offset, float size, uint64_t count) {
    if (count == 0) return 0;
    double v = size > 0 ? std::floor(std::max(double(offset) / size, 0.0)) : 0.0;
    if (!(v < double(count - 1))) return count - 1;
    return static_cast<uint64_t>(v);
}

// Rows already dropped clamp to 0.
uint64_t relative_row(uint64_t absolute, uint64_t dropped) { return absolute > dropped ? absolute - dropped : 0; }

std::optional<vt100::Row> row_at_absolute(const vt100::Grid& grid, uint64_t absolute_row) {
    // None for a row already dropped or one past the buffer.
    if (absolute_row < grid.dropped_rows) return std::nullopt;
    const uint64_t buffer_row = absolute_row - grid.dropped_rows;
    if (buffer_row >= grid.buffer_size()) return std::nullopt;
    return grid.buffer_row(buffer_row);
}

void copy_selected(const vt100::Screen& screen, const Selection& sel, std::vector<TerminalAction>& actions) {
    const uint64_t dropped = screen.active_grid().dropped_rows;
    std::string text = selection_text(screen, relative_row(sel.start_row, dropped), sel.start_col,
                                      relative_row(sel.end_row, dropped), sel.end_col);
    if (!text.empty()) actions.push_back(CopyText{std::move(text)});
}

}  // namespace

void follow_output(uint64_t& scroll_offset, uint64_t& seen_rows, uint64_t rows_produced, bool scroll_on_output,
                   uint64_t scrollback_rows) {
    // If rows_produced goes backwards, nothing scrolls and the new count is just taken.
    if (rows_produced > seen_rows) {
        const uint64_t n = rows_produced - seen_rows;
        // When scrolled back, or with scroll_on_output off, the offset grows by the new rows so
        // the same text stays in view: offset 5 with 3 new rows becomes 8. At the bottom with
        // scroll_on_output on, it stays 0.
        if (scroll_offset != 0 || !scroll_on_output) scroll_offset += std::min(n, UINT64_MAX - scroll_offset);
    }
    seen_rows = rows_produced;
    // The clamp keeps the offset within the scrollback still held.
    scroll_offset = std::min(scroll_offset, scrollback_rows);
}

void apply_wheel(uint64_t& scroll_offset, float& remainder, float dy, float cell_height, uint64_t scrollback_rows) {
    if (dy == 0 || !std::isfinite(dy) || !(cell_height > 0)) return;
    // Part rows carry over: dy 30 with 20-unit cells gives 1.5, which moves one row and keeps 0.5,
    // so the next 30 moves two. A non-finite remainder counts as 0.
    double v = double(dy) / cell_height + (std::isfinite(remainder) ? remainder : 0.0f);
    double whole = std::trunc(v);
    // Positive dy scrolls back; the clamp keeps the offset between 0 and the scrollback, while the
    // remainder is kept even when clamped.
    double target = std::clamp(double(scroll_offset) + whole, 0.0, double(scrollback_rows));
    scroll_offset = static_cast<uint64_t>(target);
    remainder = static_cast<float>(v - whole);
}

CellPos cell_under_pointer(const vt100::Grid& grid, const ViewGeometry& view, float px, float py) {
    const uint64_t view_row = pointer_index(py - view.y0, view.cell_height, view.rows);
    const uint64_t buffer_row = view.first_row + view_row;
    float cw = view.cell_width;
    // On a double-width or double-height row each cell is twice as wide, so the column is found at
    // half the scale.
    if (buffer_row < grid.buffer_size() && grid.buffer_row(buffer_row).line_attr != vt100::LineAttr::Single) cw *= 2;
    return {buffer_row + grid.dropped_rows, pointer_index(px - view.x0, cw, view.columns)};
}

bool is_word_cell(const vt100::Cell& cell, std::u32string_view delimiters) {
    for (int i = 0; i < cell.len(); ++i) {
        char32_t ch = cell.contents[i];
        // A cell belongs to a word when any of its code points is neither a space nor a delimiter;
        // an empty cell never does.
        if (ch != U' ' && delimiters.find(ch) == std::u32string_view::npos) return true;
    }
    return false;
}

Selection word_selection(const vt100::Grid& grid, uint64_t absolute_row, uint64_t col, uint16_t columns,
                         std::string_view word_delimiters) {
    Selection one{absolute_row, col, absolute_row, col};
    auto row = row_at_absolute(grid, absolute_row);
    if (!row || col >= row->cells.size()) return one;
    std::u32string delimiters;
    base::for_each_code_point(word_delimiters, [&](char32_t ch) { delimiters += ch; });
    const auto& cells = row->cells;
    // A click outside the row, or on a cell outside any word, selects just that cell.
    if (!is_word_cell(cells[col], delimiters)) return one;
    // The word stops at the last drawn column, the lesser of columns and the row's cell count,
    // less one.
    const uint64_t limit = std::min<uint64_t>(columns, cells.size());
    uint64_t start = col, end = col;
    while (start > 0 && is_word_cell(cells[start - 1], delimiters)) --start;
    while (end + 1 < limit && is_word_cell(cells[end + 1], delimiters)) ++end;
    return {absolute_row, start, absolute_row, end};
}

MouseResult handle_mouse(const MouseFrame& frame, const vt100::Screen& screen, const ViewGeometry& view,
                         const MouseSettings& settings, std::optional<Selection>& selection,
                         std::vector<TerminalAction>& actions) {
    const vt100::Grid& grid = screen.active_grid();
    MouseResult result;
    // Any click, or the start of a drag, takes focus, whether or not the selection changes.
    result.take_focus = frame.primary_clicks > 0 || frame.secondary_clicked || frame.middle_clicked ||
                        frame.drag_started;
    // The cases are tried in this order, so a drag wins over clicks counted in the same frame; the
    // drag starts where the button went down when that is known.
    if (frame.drag_started && (frame.drag_origin || frame.pointer)) {
        auto [px, py] = frame.drag_origin ? *frame.drag_origin : *frame.pointer;
        CellPos at = cell_under_pointer(grid, view, px, py);
        selection = Selection{at.row, at.col, at.row, at.col};
        if (frame.pointer) {
            CellPos end = cell_under_pointer(grid, view, frame.pointer->first, frame.pointer->second);
            selection->end_row = end.row;
            selection->end_col = end.col;
        }
    } else if (frame.dragging && frame.pointer && selection) {
        CellPos at = cell_under_pointer(grid, view, frame.pointer->first, frame.pointer->second);
        selection->end_row = at.row;
        selection->end_col = at.col;
    } else if (frame.primary_clicks >= 3 && frame.pointer) {
        CellPos at = cell_under_pointer(grid, view, frame.pointer->first, frame.pointer->second);
        // Three clicks select the whole row across the view's columns.
        selection = Selection{at.row, 0, at.row, vt100::sub16(view.columns, 1)};
        if (settings.copy_on_select) copy_selected(screen, *selection, actions);
    } else if (frame.primary_clicks == 2 && frame.pointer) {
        CellPos at = cell_under_pointer(grid, view, frame.pointer->first, frame.pointer->second);
        selection = word_selection(grid, at.row, at.col, view.columns, settings.word_delimiters);
        if (settings.copy_on_select) copy_selected(screen, *selection, actions);
    } else if (frame.primary_clicks == 1) {
        // A single click clears the selection without copying.
        selection.reset();
    }
    // Releasing a drag copies the selection as it stands, under copy_on_select.
    if (frame.drag_released && selection && settings.copy_on_select) copy_selected(screen, *selection, actions);

    using config::MousePaste;
    if (frame.middle_clicked && settings.mouse_paste == MousePaste::Middle) actions.emplace_back(std::in_place_type<Paste>);
    // The secondary button pastes when mouse_paste is Right, and otherwise asks for the context
    // menu.
    if (frame.secondary_clicked) {
        if (settings.mouse_paste == MousePaste::Right)
            actions.emplace_back(std::in_place_type<Paste>);
        else
            result.open_context_menu = true;
    }
    return result;
}

ScrollbarGeometry scrollbar_geometry(const ViewGeometry& view, uint64_t visible_rows, uint64_t scrollback_rows,
                                     uint64_t scroll_offset) {
    const float x1 = view.x0 + view.width;
    ScrollbarGeometry g;
    // The track is four units wide and sits three units in from the view's right edge.
    g.track = {x1 - 7, view.y0, x1 - 3, view.y0 + view.height};
    const double n = double(std::max<uint64_t>(visible_rows + scrollback_rows, 1));
    // The thumb's height is the visible share of all rows, at least kMinThumb: view.rows 20 of 100
    // rows in all, on a view 400 high, gives 80.
    const float h = std::max(float(std::min(view.rows / n, 1.0) * view.height), kMinThumb);
    // q is 1 at the bottom (offset 0) and 0 at the oldest row; with 80 scrollback rows and offset
    // 40 it is 0.5, so an 80-high thumb starts 160 below y0.
    const double q = scrollback_rows == 0 ? 1.0 : 1.0 - double(std::min(scroll_offset, scrollback_rows)) / scrollback_rows;
    const float top = view.y0 + float((view.height - h) * q);
    g.thumb = {x1 - 7, top, x1 - 3, top + h};
    return g;
}

}  // namespace tarnwick::tab
