// Character cells, their rendition and the rows that hold them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnwick::vt100 {

enum class ColorTag : uint8_t { Default = 0, Idx = 1, Rgb = 2 };

// One colour of a cell: the terminal default, a palette index or a true colour.
struct Color {
    ColorTag tag = ColorTag::Default;
    uint8_t v[3] = {0, 0, 0};

    static constexpr Color idx(uint8_t n) { return Color{ColorTag::Idx, {n, 0, 0}}; }
    static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return Color{ColorTag::Rgb, {r, g, b}}; }
    bool operator==(const Color&) const = default;
};

// The rendition of a cell. All fields zero is the default rendition.
struct Attrs {
    // Bits of `mode`.
    static constexpr uint8_t bold = 0x01, italic = 0x02, underline = 0x04, inverse = 0x08, blink = 0x10,
                             dim = 0x20, hidden = 0x40, strikethrough = 0x80;
    // Bits of `extra`: only selective erase looks at the protected flag.
    static constexpr uint8_t protected_bit = 0x01;

    Color fg;
    Color bg;
    uint8_t mode = 0;
    uint8_t extra = 0;

    bool is_default() const { return *this == Attrs{}; }
    Attrs without_protection() const {
        Attrs a = *this;
        a.extra &= static_cast<uint8_t>(~protected_bit);
        return a;
    }
    // Byte for byte: an `Attrs` has no padding, and printing, erasing and the scrollback compare
    // renditions for every cell.
    bool operator==(const Attrs& o) const {
        uint64_t a8, b8;
        uint16_t a2, b2;
        std::memcpy(&a8, this, 8);
        std::memcpy(&b8, &o, 8);
        std::memcpy(&a2, reinterpret_cast<const char*>(this) + 8, 2);
        std::memcpy(&b2, reinterpret_cast<const char*>(&o) + 8, 2);
        return ((a8 ^ b8) | (a2 ^ b2)) == 0;
    }
};
static_assert(sizeof(Attrs) == 10 && std::has_unique_object_representations_v<Attrs>);

// The text of a cell: its base character inline, and the combining characters after it as an
// index into a table shared by every screen (sequences of combining characters are few and
// repeat, and keeping five slots in every cell made the cell, which printing writes and
// scrolling clears, more than twice as large). `contents[i]` reads code point `i`; only the
// first `Cell::len()` are meaningful.
struct CellText {
    char32_t base = 0;
    uint32_t marks = 0;  // 0: none; else an index into the shared table of combining sequences

    char32_t operator[](size_t i) const { return i == 0 ? base : mark(i - 1); }
    char32_t mark(size_t i) const;
};

// One character position: a base character and up to five combining characters; printing
// never allocates unless it meets a combining sequence not seen before.
struct Cell {
    static constexpr uint8_t count_mask = 0x0F;
    static constexpr uint8_t wide_continuation = 0x40;
    static constexpr uint8_t wide = 0x80;
    static constexpr int max_code_points = 6;

    CellText contents;
    Attrs attrs;
    uint8_t count = 0;

    int len() const { return count & count_mask; }
    bool is_empty() const { return count == 0; }
    bool is_wide() const { return (count & wide) != 0; }
    bool is_continuation() const { return (count & wide_continuation) != 0; }
    // Equal as the screen shows it: unused code point slots do not matter.
    bool operator==(const Cell& o) const;
};
static_assert(sizeof(Cell) <= 20, "a cell must stay small: the screen holds many of them");

// Appends a combining character to a cell that holds fewer than `Cell::max_code_points` code
// points (an empty cell gets a space first). False when the cell is full, or when the shared
// table of combining sequences is full and the sequence is new to it.
bool append_code_point(Cell& cell, char32_t ch);
// Sets the cell's text to `text` (at most `Cell::max_code_points` code points, the first one
// the base), keeping the cell's wide flags; false when the combining part had no room.
bool set_cell_text(Cell& cell, const char32_t* text, int len);
// Whether the shared table of combining sequences is less than half full, so that text keeping
// its combining marks to be put in cells later is sure to find room for them.
bool mark_table_roomy();

namespace detail {
// A rendition and a cell's count held in two registers, so that the hot loops write or compare
// a cell's tail in two stores or loads. Copying an `Attrs` field by field would be reloaded from
// memory after every byte-sized store, since such stores may alias anything.
static_assert(offsetof(Cell, attrs) == 8 && offsetof(Cell, count) == 18 && sizeof(Cell) == 20);
struct CellTail {
    uint64_t head;  // the first eight bytes of the rendition
    uint32_t tail;  // its last two bytes, the count, and the padding byte (kept zero)

    static CellTail of(const Attrs& a, uint8_t count) {
        CellTail t;
        uint16_t last;
        std::memcpy(&t.head, &a, 8);
        std::memcpy(&last, reinterpret_cast<const char*>(&a) + 8, 2);
        t.tail = uint32_t{last} | uint32_t{count} << 16;
        return t;
    }
    void store(Cell& c) const {
        char* p = reinterpret_cast<char*>(&c) + offsetof(Cell, attrs);
        std::memcpy(p, &head, 8);
        std::memcpy(p + 8, &tail, 4);
    }
};
}  // namespace detail

// One row's share of a placed sixel image.
struct ImageFragment {
    uint64_t image_id = 0;
    uint16_t start_col = 0;
    uint16_t width = 0;
    uint16_t image_row = 0;

    // The column after the last one covered (16-bit, stopping at 65535).
    uint16_t end_col() const;
    bool operator==(const ImageFragment&) const = default;
};

enum class LineAttr : uint8_t { Single = 0, DoubleWidth = 1, DoubleHeightTop = 2, DoubleHeightBottom = 3 };

struct Row {
    std::vector<Cell> cells;
    std::vector<ImageFragment> images;
    bool wrapped = false;
    LineAttr line_attr = LineAttr::Single;

    uint16_t width() const { return static_cast<uint16_t>(cells.size()); }
    bool operator==(const Row&) const = default;
};

namespace detail {
// The width of every code point looked up so far, plus one (zero: not yet). Printing asks for
// the width of every character, so each is worked out once; the table lives in zeroed memory and
// only the pages of scripts in use are ever touched.
// Plain bytes reached through `std::atomic_ref`, so the table needs no constructor to run.
extern uint8_t known_widths[0x110000];
int look_up_width(char32_t ch);
}  // namespace detail

// Display width of a character: 0, 1 or 2 columns.
inline int display_width(char32_t ch) {
    if (ch >= 0x20 && ch <= 0x7E) return 1;
    if (ch < 0xA0) return 0;
    if (ch < 0x110000) {
        if (uint8_t w = std::atomic_ref<uint8_t>(detail::known_widths[ch]).load(std::memory_order_relaxed)) return w - 1;
    }
    return detail::look_up_width(ch);
}

void set_cell(Cell& cell, char32_t ch, const Attrs& attrs);
std::string cell_contents(const Cell& cell);
Row new_row(uint16_t cols);
// Makes `row` a new row of `cols` cells without giving back its memory.
void reset_row(Row& row, uint16_t cols);

void erase_cell(Row& row, uint16_t col, const Attrs& attrs);
// `erase_cell` on every column of [from, to), left to right, in one sweep.
void erase_cells(Row& row, size_t from, size_t to, const Attrs& attrs);
void insert_cell(Row& row, uint16_t col, const Cell& cell);
void remove_cell(Row& row, uint16_t col);
void remove_fragments(Row& row, uint16_t first, uint16_t end);
void write_row_text(const Row& row, std::string& out, uint16_t start, uint16_t width, bool wrapping);

// Empties a cell that lost its wide partner: no text, no wide flags, no protection; its colours stay.
void empty_partner(Cell& cell);
// Blanks both halves of a wide character that stands across the boundary before `col`.
void split_wide_at(Row& row, uint16_t col);
// Blanks every half of a wide character whose partner is missing, so a row never shows a
// wide glyph over its neighbour.
void repair_wide_pairs(Row& row);

// 16-bit position arithmetic: additions stop at 65535, subtractions at 0.
constexpr uint16_t add16(uint32_t a, uint32_t b) {
    uint32_t s = a + b;
    return s > 65535 ? uint16_t{65535} : static_cast<uint16_t>(s);
}
constexpr uint16_t sub16(uint32_t a, uint32_t b) { return a > b ? static_cast<uint16_t>(a - b) : uint16_t{0}; }

}  // namespace tarnwick::vt100
