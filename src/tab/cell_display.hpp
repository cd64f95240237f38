// What the terminal view draws for each row, worked out without the toolkit: cell colours,
// background runs, text runs, bitmap-font quads, underlines and strike-throughs, image bands and
// the cursor. Coordinates are points relative to the view's top-left corner (rows: to the row's
// top), so a cached row stays valid wherever it is drawn.
#pragma once

#include "config/colour.hpp"
#include "config/enums.hpp"
#include "tab/keyword_highlight.hpp"
#include "tab/view_state.hpp"
#include "vt100/screen.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::tab {

using config::Colour;

inline constexpr Colour kFindText{0, 0, 0}, kFindBackground{248, 207, 94};
inline constexpr Colour kSelectionText{0, 0, 0}, kSelectionBackground{164, 200, 231};
// Blinking text and cursors change every 530 ms.
inline constexpr int64_t kBlinkMillis = 530;

// The colour settings that every cell of a tab reads.
struct Palette {
    Colour foreground{0, 0, 0};
    Colour background{255, 255, 255};
    bool ansi_bbs = false;
    bool ice_colours = false;
    bool reverse_video = false;  // the screen's DECSCNM
    bool operator==(const Palette&) const = default;
};

// A cell colour as RGB: defaults from the session, 0 to 15 from the standard or ANSI-BBS table,
// 16 to 231 the cube, 232 to 255 the greys.
Colour resolve_colour(const vt100::Color& colour, bool foreground, const Palette& palette);

struct CellColours {
    Colour text;
    Colour background;
    bool blinks = false;  // blink attribute with iCE colours off
    bool operator==(const CellColours&) const = default;
};

enum class Highlight : uint8_t { None, Selection, Find };

CellColours cell_colours(const vt100::Attrs& attrs, const Palette& palette, std::optional<Colour> keyword,
                         Highlight highlight);

// Pieces of one row's display list.
struct BackgroundRun {
    float x, width;
    Colour colour;
    bool operator==(const BackgroundRun&) const = default;
};
struct TextRun {
    float x;
    uint16_t cells;  // columns the text covers (a wide character: 2)
    Colour colour;
    std::string text;
    bool operator==(const TextRun&) const = default;
};
struct GlyphQuad {
    float x, width;
    uint16_t glyph;  // bitmap-font glyph; the row's line attribute picks the half
    Colour colour;
    bool operator==(const GlyphQuad&) const = default;
};
struct LineSegment {
    float x, width, y;  // 1 point thick
    Colour colour;
    bool operator==(const LineSegment&) const = default;
};

struct RowDisplay {
    vt100::LineAttr line_attr = vt100::LineAttr::Single;
    float cell_width = 0;  // cw, or 2·cw on double rows
    std::vector<BackgroundRun> backgrounds;
    std::vector<TextRun> texts;
    std::vector<GlyphQuad> glyphs;
    std::vector<LineSegment> lines;
    bool has_blink = false;  // a cell blinks, so the row changes with the blink phase
    // Unique to each build in the process (never 0), so whoever drew the row can tell that it
    // changed.
    uint64_t serial = 0;
};

// Everything besides the cells that a row's display list depends on.
struct RowInputs {
    Palette palette;
    float cell_width = 0;
    float cell_height = 0;
    uint16_t columns = 0;
    bool vga_font = false;
    bool blink_on = true;  // floor(t / 530) even
    // Inclusive column spans of the selection and the find match on this row.
    std::optional<std::pair<uint64_t, uint64_t>> selection;
    std::optional<std::pair<uint64_t, uint64_t>> find;
};

// The columns of a row that a selection (absolute rows, ends in either order) covers.
std::optional<std::pair<uint64_t, uint64_t>> selection_span(const std::optional<Selection>& selection,
                                                            uint64_t absolute_row);
std::optional<std::pair<uint64_t, uint64_t>> find_span(const std::optional<FindMatch>& match, uint64_t absolute_row);

// Builds the display list of one row; `keywords` are the row's (column, colour) pairs.
void build_row_display(const vt100::Row& row, const RowInputs& in, std::span<const KeywordColour> keywords,
                       RowDisplay& out);

// Display lists of the drawn rows, each rebuilt only when its cells or inputs changed; the
// row's keyword colours are worked out only then. After `reserve(n)`, `get` may run for
// distinct slots below n on several threads at once: each slot keeps its own entry and count,
// and the scratch space is the calling thread's.
class RowDisplayCache {
public:
    const RowDisplay& get(size_t slot, const vt100::Row& row, const RowInputs& in,
                          std::span<const KeywordHighlight> highlights);
    void reserve(size_t slots) {
        if (entries_.size() < slots) entries_.resize(slots);
    }
    void clear();
    uint64_t rebuilds() const;

private:
    struct Entry {
        vt100::Row row;
        RowInputs inputs;
        const KeywordHighlight* highlights = nullptr;
        size_t highlight_count = 0;
        RowDisplay display;
        uint64_t rebuilds = 0;
        bool valid = false;
    };
    std::vector<Entry> entries_;
    uint64_t cleared_rebuilds_ = 0;  // of entries dropped by `clear`
};

// One image band of a row: texture coordinates in 0..1 and the rectangle relative to the row.
struct ImageQuad {
    uint64_t image_id;
    float x, y, width, height;
    float u0, v0, u1, v1;
    bool operator==(const ImageQuad&) const = default;
};
void row_image_quads(const vt100::Row& row, const std::deque<vt100::PlacedImage>& images, float cell_width,
                     float cell_height, std::vector<ImageQuad>& out);

enum class CursorKind : uint8_t { Block, Underline, Bar };

// The cursor's look from the screen's DECSCUSR style (0: the session's shape and blink).
struct CursorStyle {
    CursorKind kind = CursorKind::Block;
    bool blinking = true;
    bool operator==(const CursorStyle&) const = default;
};
CursorStyle cursor_style(uint8_t decscusr, config::CursorShape session_shape, bool session_blink);

struct CursorInputs {
    uint64_t scroll_offset = 0;
    bool connected = false;
    Colour colour;                        // cursor_color, or the foreground
    CursorStyle style;
    std::optional<int64_t> ms_since_data;  // none: cannot be computed
    float cell_width = 0;
    float cell_height = 0;
    uint16_t columns = 0;
    uint64_t first_row = 0;  // T
    uint16_t view_rows = 0;  // R
};

struct CursorDraw {
    CursorKind kind;
    float x, y, width, height;  // relative to the view's corner
    Colour colour;
    bool operator==(const CursorDraw&) const = default;
};

struct CursorResult {
    std::optional<CursorDraw> draw;  // none: not shown this frame
    bool blinking = false;           // a repaint is due in 530 ms
};
CursorResult cursor_display(const vt100::Screen& screen, const CursorInputs& in);

}  // namespace tarnwick::tab
