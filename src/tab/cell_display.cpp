/*
 * Turns terminal rows into display lists of flat runs that a renderer can draw without knowing
 * cell attributes. Colours are resolved per cell through the palette, attribute rules, keyword
 * colours and highlights. `build_row_display` then merges neighbouring backgrounds and
 * printable-ASCII cells into runs. `RowDisplayCache` keeps one list per screen slot and rebuilds
 * it only when the cells or inputs differ. Image bands and cursor geometry are worked out
 * separately, in the same point coordinates.
 */
#include "tab/cell_display.hpp"

#include "base/utf8.hpp"
#include "tab/vga_font.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tarnwick::tab {

namespace {

using vt100::Attrs;
using vt100::Cell;
using vt100::ColorTag;
using vt100::LineAttr;

constexpr Colour kStandard[16] = {
    {0, 0, 0},       {205, 49, 49},   {13, 148, 136},  {229, 154, 0},  {0, 86, 156},    {188, 63, 188},
    {17, 168, 205},  {229, 229, 229}, {102, 102, 102}, {241, 76, 76},  {35, 209, 139},  {245, 205, 22},
    {59, 142, 234},  {214, 112, 214}, {41, 184, 219},  {255, 255, 255},
};
constexpr Colour kAnsiBbs[16] = {
    {0, 0, 0},     {170, 0, 0},    {0, 170, 0},    {170, 85, 0},   {0, 0, 170},    {170, 0, 170},
    {0, 170, 170}, {170, 170, 170}, {85, 85, 85},  {255, 85, 85},  {85, 255, 85},  {255, 255, 85},
    {85, 85, 255}, {255, 85, 255},  {85, 255, 255}, {255, 255, 255},
};

// Cube steps 0..5 map to 0, 95, 135, 175, 215, 255.
uint8_t cube_level(int k) { return k == 0 ? 0 : static_cast<uint8_t>(55 + 40 * k); }

uint8_t mix(uint8_t fg, uint8_t bg) {
    // Dim text is 55 % text and 45 % background; white on black gives round(140.25) = 140.
    return static_cast<uint8_t>(std::min(255.0, std::round(0.55 * fg + 0.45 * bg)));
}

bool in_span(const std::optional<std::pair<uint64_t, uint64_t>>& span, uint64_t col) {
    return span && col >= span->first && col <= span->second;
}

// An empty cell or a single space draws no text.
bool is_blank(const Cell& cell) { return cell.is_empty() || (cell.len() == 1 && cell.contents[0] == U' '); }

bool single_ascii(const Cell& cell) {
    // Printable ASCII without the space, one column wide; only such cells are merged into text
    // runs.
    return cell.len() == 1 && !cell.is_wide() && cell.contents[0] >= 0x21 && cell.contents[0] <= 0x7E;
}

// The blink phase is compared only for rows with blinking cells, so other rows survive phase
// changes.
bool same_inputs(const RowInputs& a, const RowInputs& b, bool row_blinks) {
    return a.palette == b.palette && a.cell_width == b.cell_width && a.cell_height == b.cell_height &&
           a.columns == b.columns && a.vga_font == b.vga_font && a.selection == b.selection && a.find == b.find &&
           (!row_blinks || a.blink_on == b.blink_on);
}

}  // namespace

// For example, index 196: c = 180, so the channels are cube_level(5), cube_level(0),
// cube_level(0), giving (255, 0, 0). Greys run from 8 at 232 to 238 at 255.
Colour resolve_colour(const vt100::Color& colour, bool foreground, const Palette& palette) {
    switch (colour.tag) {
        case ColorTag::Default:
            return foreground ? palette.foreground : palette.background;
        case ColorTag::Rgb:
            return {colour.v[0], colour.v[1], colour.v[2]};
        case ColorTag::Idx:
            break;
    }
    const int n = colour.v[0];
    if (n < 16) return palette.ansi_bbs ? kAnsiBbs[n] : kStandard[n];
    if (n < 232) {
        const int c = n - 16;
        return {cube_level(c / 36), cube_level((c / 6) % 6), cube_level(c % 6)};
    }
    const auto grey = static_cast<uint8_t>(8 + 10 * (n - 232));
    return {grey, grey, grey};
}

// The steps are ordered. Bold lifts indices 0..7 to 8..15. Blink under iCE colours brightens the
// background instead of blinking. Dim mixes with the still-unswapped background. Inverse XOR
// reverse video swaps the colours. A keyword overrides the text. Find, then selection, overrides
// both.
CellColours cell_colours(const Attrs& attrs, const Palette& palette, std::optional<Colour> keyword,
                         Highlight highlight) {
    vt100::Color fg = attrs.fg, bg = attrs.bg;
    if ((attrs.mode & Attrs::bold) && fg.tag == ColorTag::Idx && fg.v[0] < 8) fg.v[0] += 8;
    CellColours out;
    if (attrs.mode & Attrs::blink) {
        if (palette.ice_colours) {
            if (bg.tag == ColorTag::Idx && bg.v[0] < 8) bg.v[0] += 8;
        } else {
            out.blinks = true;
        }
    }
    Colour text = resolve_colour(fg, true, palette);
    Colour back = resolve_colour(bg, false, palette);
    if (attrs.mode & Attrs::dim) text = {mix(text.r, back.r), mix(text.g, back.g), mix(text.b, back.b)};
    if (((attrs.mode & Attrs::inverse) != 0) != palette.reverse_video) std::swap(text, back);
    if (keyword) text = *keyword;
    if (highlight == Highlight::Find) {
        text = kFindText;
        back = kFindBackground;
    } else if (highlight == Highlight::Selection) {
        text = kSelectionText;
        back = kSelectionBackground;
    }
    out.text = text;
    out.background = back;
    return out;
}

std::optional<std::pair<uint64_t, uint64_t>> selection_span(const std::optional<Selection>& selection,
                                                            uint64_t absolute_row) {
    if (!selection) return std::nullopt;
    auto start = std::pair(selection->start_row, selection->start_col);
    auto end = std::pair(selection->end_row, selection->end_col);
    // The ends are compared as (row, col) pairs: a selection from (5,10) back to (3,2) covers row
    // 3 from column 2 to the end, all of row 4, and row 5 up to column 10.
    if (end < start) std::swap(start, end);
    if (absolute_row < start.first || absolute_row > end.first) return std::nullopt;
    const uint64_t first = absolute_row == start.first ? start.second : 0;
    const uint64_t last = absolute_row == end.first ? end.second : UINT64_MAX;
    if (first > last) return std::nullopt;
    return std::pair(first, last);
}

std::optional<std::pair<uint64_t, uint64_t>> find_span(const std::optional<FindMatch>& match, uint64_t absolute_row) {
    if (!match || match->row != absolute_row || match->length == 0) return std::nullopt;
    // The end is clamped so start + length − 1 cannot wrap; start 4 with length 3 gives 4..6.
    const uint64_t last = match->start_col + std::min(match->length - 1, UINT64_MAX - match->start_col);
    return std::pair(match->start_col, last);
}

void build_row_display(const vt100::Row& row, const RowInputs& in, std::span<const KeywordColour> keywords,
                       RowDisplay& out) {
    out.line_attr = row.line_attr;
    out.backgrounds.clear();
    out.texts.clear();
    out.glyphs.clear();
    out.lines.clear();
    out.has_blink = false;
    const bool single = row.line_attr == LineAttr::Single;
    // Double rows use cells twice as wide and show at most half the columns, at least one; 80
    // columns give 40 cells.
    const float cw = single ? in.cell_width : 2 * in.cell_width;
    const float ch = in.cell_height;
    out.cell_width = cw;
    const size_t drawn = std::min<size_t>(
        row.cells.size(), single ? in.columns : std::max<size_t>(in.columns / 2, 1));
    bool ascii_run = false;  // the last text run is made of single ASCII characters
    uint64_t run_end = 0;    // the column after that run

    for (size_t col = 0; col < drawn; ++col) {
        const Cell& cell = row.cells[col];
        std::optional<Colour> keyword;
        for (const auto& k : keywords) {
            if (k.col == col) {
                keyword = k.colour;
                break;
            }
        }
        // The find match wins over the selection on the same column.
        Highlight highlight = in_span(in.find, col)        ? Highlight::Find
                              : in_span(in.selection, col) ? Highlight::Selection
                                                           : Highlight::None;
        const CellColours colours = cell_colours(cell.attrs, in.palette, keyword, highlight);
        const float x = col * cw;

        // Cells in the palette background add no run. A run grows when the next cell has its
        // colour and starts where the run ends, within 1e-3 of a point.
        if (colours.background != in.palette.background) {
            if (!out.backgrounds.empty() && out.backgrounds.back().colour == colours.background &&
                std::abs(out.backgrounds.back().x + out.backgrounds.back().width - x) < 1e-3f) {
                out.backgrounds.back().width += cw;
            } else {
                out.backgrounds.push_back({x, cw, colours.background});
            }
        }
        if (colours.blinks) out.has_blink = true;
        // Continuation halves, hidden cells and blinking cells in the off phase keep their
        // background but draw nothing, and they end any ASCII run.
        if (cell.is_continuation() || (cell.attrs.mode & Attrs::hidden) || (colours.blinks && !in.blink_on)) {
            ascii_run = false;
            continue;
        }
        const float span = cell.is_wide() ? 2 * cw : cw;
        // Underlines are left off the top half of double-height rows; strike-throughs appear only
        // on single and double-width rows.
        if ((cell.attrs.mode & Attrs::underline) && row.line_attr != LineAttr::DoubleHeightTop)
            out.lines.push_back({x, span, ch - 2, colours.text});
        if ((cell.attrs.mode & Attrs::strikethrough) &&
            (row.line_attr == LineAttr::Single || row.line_attr == LineAttr::DoubleWidth))
            out.lines.push_back({x, span, 0.55f * ch, colours.text});
        if (is_blank(cell)) {
            ascii_run = false;
            continue;
        }
        // Cells without a bitmap glyph fall through to ordinary text.
        if (in.vga_font) {
            if (auto glyph = vga_cell_glyph(cell)) {
                out.glyphs.push_back({x, cw, *glyph, colours.text});
                ascii_run = false;
                continue;
            }
        }
        if (single && single_ascii(cell)) {
            // "ab" in one colour on adjacent columns becomes one run covering 2 cells; a colour
            // change or a gap starts a new run.
            if (ascii_run && run_end == col && out.texts.back().colour == colours.text) {
                out.texts.back().text += static_cast<char>(cell.contents[0]);
                out.texts.back().cells += 1;
                run_end = col + 1;
                continue;
            }
            out.texts.push_back({x, 1, colours.text, std::string(1, static_cast<char>(cell.contents[0]))});
            ascii_run = true;
            run_end = col + 1;
            continue;
        }
        // Any other cell is a run of its own, with all its code points, covering 2 columns when
        // wide.
        TextRun run{x, static_cast<uint16_t>(cell.is_wide() ? 2 : 1), colours.text, {}};
        for (int i = 0; i < cell.len(); ++i) base::append_utf8(run.text, cell.contents[i]);
        out.texts.push_back(std::move(run));
        ascii_run = false;
    }
}

// A hit needs the same highlight array by address and length, not by content, together with equal
// inputs, line attribute and cells.
const RowDisplay& RowDisplayCache::get(size_t slot, const vt100::Row& row, const RowInputs& in,
                                       std::span<const KeywordHighlight> highlights) {
    reserve(slot + 1);
    Entry& e = entries_[slot];
    if (e.valid && e.highlights == highlights.data() && e.highlight_count == highlights.size() &&
        same_inputs(e.inputs, in, e.display.has_blink) && e.row.line_attr == row.line_attr &&
        e.row.cells == row.cells)
        return e.display;
    ++e.rebuilds;
    // The scratch space is per thread, so concurrent `get` calls on distinct slots share no
    // buffers.
    thread_local KeywordRowScratch scratch;
    thread_local std::vector<KeywordColour> keywords;
    keywords.clear();
    if (!highlights.empty()) {
        const uint16_t columns = row.line_attr == vt100::LineAttr::Single
                                     ? in.columns
                                     : static_cast<uint16_t>(std::max(in.columns / 2, 1));
        keyword_row_colours(highlights, row, columns, scratch, keywords);
    }
    build_row_display(row, in, keywords, e.display);
    // A process-wide counter, so the first build gets 1 and serials never repeat across caches.
    static std::atomic<uint64_t> serials{0};
    e.display.serial = ++serials;
    e.row.cells = row.cells;
    e.row.line_attr = row.line_attr;
    e.inputs = in;
    e.highlights = highlights.data();
    e.highlight_count = highlights.size();
    e.valid = true;
    return e.display;
}

void RowDisplayCache::clear() {
    // The rebuild total survives the dropped entries.
    cleared_rebuilds_ = rebuilds();
    entries_.clear();
}

uint64_t RowDisplayCache::rebuilds() const {
    uint64_t n = cleared_rebuilds_;
    for (const Entry& e : entries_) n += e.rebuilds;
    return n;
}

// Each image fragment on the row becomes one band of its image. The band is `hc` source pixels
// tall, starting at image_row·hc and cut at the image bottom. With hc 20, height 50 and image_row
// 2, the band covers pixels 40..50: half a cell tall, v from 0.8 to 1.0. Fragments whose image is
// gone or has zero size are skipped.
void row_image_quads(const vt100::Row& row, const std::deque<vt100::PlacedImage>& images, float cell_width,
                     float cell_height, std::vector<ImageQuad>& out) {
    for (const auto& frag : row.images) {
        auto placed = std::find_if(images.begin(), images.end(),
                                   [&](const vt100::PlacedImage& p) { return p.image_id == frag.image_id; });
        if (placed == images.end() || !placed->image) continue;
        const vt100::SixelImage& img = *placed->image;
        const uint32_t wc = img.cell_width, hc = img.cell_height;
        if (wc == 0 || hc == 0 || img.width == 0 || img.height == 0) continue;
        const uint64_t top = uint64_t(frag.image_row) * hc;
        if (top >= img.height) continue;
        const uint64_t bottom = std::min<uint64_t>(img.height, top + hc);
        const uint64_t right = std::min<uint64_t>(img.width, uint64_t(frag.width) * wc);
        if (right == 0) continue;
        out.push_back({frag.image_id, frag.start_col * cell_width, 0, right * cell_width / wc,
                       (bottom - top) * cell_height / hc, 0, float(double(top) / img.height),
                       float(double(right) / img.width), float(double(bottom) / img.height)});
    }
}

// Styles 1 to 6 pair shapes with odd meaning blink; 0 and any other value use the session's shape
// and blink.
CursorStyle cursor_style(uint8_t decscusr, config::CursorShape session_shape, bool session_blink) {
    switch (decscusr) {
        case 1: return {CursorKind::Block, true};
        case 2: return {CursorKind::Block, false};
        case 3: return {CursorKind::Underline, true};
        case 4: return {CursorKind::Underline, false};
        case 5: return {CursorKind::Bar, true};
        case 6: return {CursorKind::Bar, false};
        default: break;
    }
    CursorKind kind = session_shape == config::CursorShape::Underline ? CursorKind::Underline
                      : session_shape == config::CursorShape::Bar     ? CursorKind::Bar
                                                                      : CursorKind::Block;
    return {kind, session_blink};
}

CursorResult cursor_display(const vt100::Screen& screen, const CursorInputs& in) {
    CursorResult result;
    // No cursor while scrolled back, disconnected, hidden by the screen, or outside the visible
    // rows.
    if (in.scroll_offset != 0 || !in.connected || screen.has_mode(vt100::cursor_hidden)) return result;
    const vt100::Grid& grid = screen.active_grid();
    if (grid.pos.row >= grid.row_count()) return result;
    const uint64_t buffer_row = grid.scrollback_size() + grid.pos.row;
    if (buffer_row < in.first_row || buffer_row - in.first_row >= in.view_rows) return result;
    const uint64_t view_row = buffer_row - in.first_row;
    const bool wide_row = grid.row(grid.pos.row).line_attr != vt100::LineAttr::Single;
    const float cw = wide_row ? 2 * in.cell_width : in.cell_width;
    // A pending wrap leaves the column one past the last cell: the cursor shows on that cell.
    const uint16_t cells = wide_row ? static_cast<uint16_t>(std::max(in.columns / 2, 1)) : in.columns;
    const uint16_t col = std::min<uint16_t>(grid.pos.col, vt100::sub16(cells, 1));
    const float x = col * cw, y = view_row * in.cell_height, ch = in.cell_height;
    result.blinking = in.style.blinking;
    // `blinking` is set even when this phase hides the cursor, so the repaint still gets
    // scheduled. Phases are counted from the last data: 600 ms gives phase 1, hidden.
    if (in.style.blinking && in.ms_since_data && (*in.ms_since_data / kBlinkMillis) % 2 == 1) return result;
    switch (in.style.kind) {
        case CursorKind::Block: result.draw = CursorDraw{CursorKind::Block, x, y, cw, ch, in.colour}; break;
        case CursorKind::Underline:
            result.draw = CursorDraw{CursorKind::Underline, x, y + ch - 2.5f, cw, 2.5f, in.colour};
            break;
        case CursorKind::Bar: result.draw = CursorDraw{CursorKind::Bar, x, y, 2, ch, in.colour}; break;
    }
    return result;
}

}  // namespace tarnwick::tab
