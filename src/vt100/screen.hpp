// The screen model of one terminal tab: two grids, the current rendition, character sets, modes,
// tab stops, bell counters and sixel images; printing and the control characters.
#pragma once

#include "vt100/cell.hpp"
#include "vt100/grid.hpp"
#include "vt100/sixel.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::vt100 {

// Bits of `Screen::modes`.
enum ModeFlag : uint8_t {
    application_keypad = 0x01,
    application_cursor = 0x02,
    cursor_hidden = 0x04,
    alternate_screen = 0x08,
    bracketed_paste = 0x10,
};

// `None` clashes with Xlib's macro: include Xlib after this header and #undef None.
enum class MouseMode : uint8_t { None, Press, PressRelease, ButtonMotion, AnyMotion };
enum class MouseEncoding : uint8_t { Default, Utf8, Sgr };
enum class GraphicSet : uint8_t { Ascii, DecSpecialGraphics, Uk };

struct GraphicSets {
    GraphicSet g[4] = {GraphicSet::Ascii, GraphicSet::Ascii, GraphicSet::Ascii, GraphicSet::Ascii};
    uint8_t gl = 0;
    bool operator==(const GraphicSets&) const = default;
};

struct CellPixelSize {
    uint16_t width = 10;
    uint16_t height = 20;
};

class Screen {
public:
    Screen(uint16_t rows, uint16_t cols, size_t scrollback_len);

    Grid grid;            // primary, with the scrollback
    Grid alternate_grid;  // no scrollback; rows on first use
    std::string title;
    std::string icon_name;
    std::vector<bool> tab_stops;
    std::deque<PlacedImage> images;  // oldest first
    uint64_t audible_bell_count = 0;
    uint64_t visual_bell_count = 0;
    uint64_t errors = 0;
    std::unique_ptr<SixelParser> sixel;
    std::optional<char32_t> last_char;
    CellPixelSize cell_pixel_size;
    std::optional<uint8_t> single_shift;  // 2 or 3
    Attrs attrs;
    Attrs saved_attrs;
    bool insert_mode = false;
    bool newline_mode = false;
    bool autowrap = true;
    bool reverse_video = false;
    bool columns_132 = false;
    bool left_right_margin_mode = false;
    bool sixel_scrolling = true;
    MouseEncoding mouse_encoding = MouseEncoding::Default;
    GraphicSets graphic_sets;
    GraphicSets saved_graphic_sets;
    MouseMode mouse_mode = MouseMode::None;
    uint8_t cursor_style = 0;
    uint8_t modes = 0;

    bool has_mode(ModeFlag f) const { return (modes & f) != 0; }
    void set_mode(ModeFlag f, bool on) { modes = on ? (modes | f) : (modes & ~f); }

    // The grid in use: the alternate one while the alternate screen shows.
    Grid& active_grid() { return has_mode(alternate_screen) ? alternate_grid : grid; }
    const Grid& active_grid() const { return has_mode(alternate_screen) ? alternate_grid : grid; }

    // Resizes both grids; shrinking keeps the cursor's row on the screen.
    void set_size(uint16_t rows, uint16_t cols);

    // Parser callbacks for text and controls.
    void print(char32_t ch);
    // A run of printable ASCII (0x20 to 0x7E), with the effect of `print` for each byte.
    void print_run(std::string_view ascii);
    // Decoded text, with the effect of `print` for each character; `utf8` is the same text as
    // UTF-8 (the bytes it was decoded from).
    void print_chars(std::span<const char32_t> chars, std::string_view utf8);
    void print_chars(std::span<const char32_t> chars);
    void execute(uint8_t byte);

    // Operations of the escape sequences.
    void write_char(char32_t ch);
    void tab_forward(uint32_t n);
    void tab_back(uint32_t n);
    void set_tab_stop();
    void clear_tab_stops(uint16_t mode);
    void repeat_last_char(uint32_t n);
    void full_save();
    void full_restore();
    void enter_alternate_screen();
    void set_columns(uint16_t n);
    void soft_reset();
    void full_reset();

    // Sixel strings: `hook` opens one, `put` feeds it, `unhook` places its picture.
    void sixel_hook(uint16_t background_select);
    void sixel_put(std::string_view bytes);
    void sixel_unhook();
    void discard_sixel() { sixel.reset(); }

private:
    void clamp_after_print();
    // Whether text can go straight into the rows: autowrap on, no insert mode, no character set
    // mapping.
    bool prints_plainly(const Grid& g) const;
    void resize_tab_stops(uint16_t cols);
    char32_t map_charset(char32_t ch);
    // `write_char` with the character's display width already known.
    void write_char(char32_t ch, int width);
    // `write_char` for a character that needs none of its special cases; false when it does.
    bool write_plain_char(char32_t ch, int width);
    // `print_chars` from `chars[i]` on into text held back from the cursor row's cells (see
    // `Grid::lazy_text`), as far as it can go that way; `plain_width` is the width of a
    // character that can, else 0. Returns where it stopped.
    // `at` is where `chars[i]` starts in `utf8`, and moves with it.
    // Before a character of `width` columns (nonzero) that does not fit before the line's limit:
    // moves to the next line as printing it would, and says so, without reading the row's cells
    // (held-back text stays held back, and the next row can hold back its text too). False,
    // having done nothing, when the character fits, or may not fit on the next line either.
    bool wrap_before(size_t width);
    template <typename Width>
    size_t print_held_back(std::span<const char32_t> chars, size_t i, std::string_view utf8, size_t& at,
                           Grid::LazyText& held, Width plain_width);
};

// The text of every row the grid in use shows (its scrollback offset applied), over a column
// range. Skipping rows costs nothing: rows are only decoded when read.
class VisibleRowTexts {
public:
    VisibleRowTexts(const Screen& screen, uint16_t start, uint16_t width);
    // The next row's text, or none past the last row.
    std::optional<std::string> next();
    void skip(size_t rows) { pos_ += rows; }
    bool done() const { return pos_ >= grid_->size.rows; }

private:
    const Grid* grid_;
    uint16_t start_;
    uint16_t width_;
    size_t pos_ = 0;
    Row scratch_;
};

VisibleRowTexts visible_row_texts(const Screen& screen, uint16_t start, uint16_t width);

// The screen model's rules, checked: rows of the column count, cursor and region in range, wide
// characters whole, scrollback and images within their limits. Empty when all hold, else the
// first rule broken.
std::string check_invariants(const Screen& screen);

}  // namespace tarnwick::vt100
