// The terminal view's mouse and scrolling, without the toolkit: following new output, the
// wheel, the cell under the pointer, selection by drag and multi-click, copy on select, paste
// clicks and the scrollbar's geometry.
#pragma once

#include "config/enums.hpp"
#include "tab/terminal_action.hpp"
#include "tab/view_state.hpp"
#include "vt100/screen.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::tab {

// New output since the last frame: the view stays at the bottom only when it is there and
// `scroll_on_output` is on; otherwise it keeps showing the same rows. The offset never passes
// the scrollback.
void follow_output(uint64_t& scroll_offset, uint64_t& seen_rows, uint64_t rows_produced, bool scroll_on_output,
                   uint64_t scrollback_rows);

// Wheel movement `dy` in points (positive away from the user, back into the history).
void apply_wheel(uint64_t& scroll_offset, float& remainder, float dy, float cell_height, uint64_t scrollback_rows);

// Where the grid lies this frame.
struct ViewGeometry {
    float x0 = 0, y0 = 0;
    float width = 0, height = 0;
    float cell_width = 0, cell_height = 0;
    uint16_t columns = 0, rows = 0;  // C × R
    uint64_t first_row = 0;          // T, a buffer row
};

struct CellPos {
    uint64_t row = 0;  // absolute: buffer row plus the grid's dropped rows
    uint64_t col = 0;
    bool operator==(const CellPos&) const = default;
};

CellPos cell_under_pointer(const vt100::Grid& grid, const ViewGeometry& view, float px, float py);

// A cell with a character that is neither a space nor a word delimiter.
bool is_word_cell(const vt100::Cell& cell, std::u32string_view delimiters);

// The word around `col` of the row at `absolute_row`, or that one cell when it is no word cell.
Selection word_selection(const vt100::Grid& grid, uint64_t absolute_row, uint64_t col, uint16_t columns,
                         std::string_view word_delimiters);

// One frame of the pointer over the view, as the toolkit saw it.
struct MouseFrame {
    std::optional<std::pair<float, float>> pointer;       // none: unknown
    std::optional<std::pair<float, float>> drag_origin;   // where a drag that starts now was pressed
    bool hovered = false;
    bool drag_started = false;   // primary button, on the area
    bool dragging = false;       // primary button held in a drag this frame
    bool drag_released = false;  // a drag of the primary button ended this frame
    int primary_clicks = 0;      // 1, 2 or 3 for a click this frame
    bool secondary_clicked = false;
    bool middle_clicked = false;
    float wheel_dy = 0;  // points
};

struct MouseSettings {
    bool copy_on_select = false;
    config::MousePaste mouse_paste = config::MousePaste::Middle;
    std::string_view word_delimiters;
};

struct MouseResult {
    bool take_focus = false;
    bool open_context_menu = false;
};

// Selection by mouse, copy on select, paste clicks and the context menu (the wheel and the
// following of output are the caller's, before this).
MouseResult handle_mouse(const MouseFrame& frame, const vt100::Screen& screen, const ViewGeometry& view,
                         const MouseSettings& settings, std::optional<Selection>& selection,
                         std::vector<TerminalAction>& actions);

struct RectF {
    float x0, y0, x1, y1;
    bool operator==(const RectF&) const = default;
};
struct ScrollbarGeometry {
    RectF track;
    RectF thumb;
};
inline constexpr float kMinThumb = 18.0f;
ScrollbarGeometry scrollbar_geometry(const ViewGeometry& view, uint64_t visible_rows, uint64_t scrollback_rows,
                                     uint64_t scroll_offset);

}  // namespace tarnwick::tab
