#include "vt100/scrollback.hpp"

#include "vt100/utf8_out.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarnwick::vt100 {

// A stored row: width, flags, the UTF-8 text of its cells up to the last one that is not empty,
// and then, only when present, the cells that are not plain one-code-point characters, the runs
// of rendition other than the default, and the image fragments.
namespace {

constexpr uint32_t block_size = 64 * 1024;

constexpr uint8_t flag_wrapped = 0x01;
constexpr int line_attr_shift = 1;  // two bits
constexpr uint8_t flag_exceptions = 0x08;
constexpr uint8_t flag_runs = 0x10;
constexpr uint8_t flag_fragments = 0x20;
// In a listed count (a bit no cell's count uses): the cell is the left half of a wide character
// and the next cell its right half, which is not listed.
constexpr uint8_t pair_bit = 0x20;

uint64_t get_varint(const uint8_t*& p) {
    uint64_t v = 0;
    int shift = 0;
    while (*p & 0x80) {
        v |= uint64_t{*p++ & 0x7Fu} << shift;
        shift += 7;
    }
    v |= uint64_t{*p++} << shift;
    return v;
}

int color_bytes(const Color& c) { return c.tag == ColorTag::Idx ? 1 : c.tag == ColorTag::Rgb ? 3 : 0; }

Attrs get_attrs(const uint8_t*& p) {
    Attrs a;
    uint8_t tags = *p++;
    a.fg.tag = static_cast<ColorTag>(tags & 3);
    a.bg.tag = static_cast<ColorTag>(tags >> 2 & 3);
    for (int i = 0; i < color_bytes(a.fg); ++i) a.fg.v[i] = *p++;
    for (int i = 0; i < color_bytes(a.bg); ++i) a.bg.v[i] = *p++;
    if (tags & 0x10) a.mode = *p++;
    if (tags & 0x20) a.extra = *p++;
    return a;
}

// The text of a cell. Rows of other scripts mix one- and two-column characters and ASCII, so
// a cell of at most one code point is written without a branch: its character goes out whatever
// it is, and counts only when the cell has one.
[[gnu::always_inline]] inline uint8_t* put_cell_text(uint8_t* t, const Cell& cell) {
    const int len = cell.len();
    if (len > 1) [[unlikely]] {
        for (int i = 0; i < len && i < Cell::max_code_points; ++i) t = put_utf8(t, cell.contents[i]);
        return t;
    }
    const uint8_t* written = put_utf8(t, cell.contents.base);
    // Arithmetic rather than a choice, which the compiler may turn into a branch.
    return t + ((written - t) & -static_cast<ptrdiff_t>(len != 0));
}

// Nonzero when the rendition is not the default one, without a branch per field.
uint64_t attr_bits(const Attrs& a) {
    static_assert(sizeof(Attrs) == 10);
    uint64_t head;
    uint16_t tail;
    std::memcpy(&head, &a, 8);
    std::memcpy(&tail, reinterpret_cast<const char*>(&a) + 8, 2);
    return head | tail;
}

uint8_t* put_varint(uint8_t* p, uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    return p;
}

// A rendition: a byte of colour kinds and flags, then only the bytes that are not default. Every
// part is written and kept or not without a branch: coloured output changes the kind of colour
// from one run to the next. Touches at most nine bytes whatever the rendition.
uint8_t* put_attrs(uint8_t* p, const Attrs& a) {
    static constexpr uint8_t colour_size[4] = {0, 1, 3, 0};
    const auto fg = static_cast<uint8_t>(a.fg.tag) & 3, bg = static_cast<uint8_t>(a.bg.tag) & 3;
    *p++ = static_cast<uint8_t>(fg | bg << 2 | (a.mode ? 0x10 : 0) | (a.extra ? 0x20 : 0));
    std::memcpy(p, a.fg.v, 3);
    p += colour_size[fg];
    std::memcpy(p, a.bg.v, 3);
    p += colour_size[bg];
    *p = a.mode;
    p += a.mode != 0;
    *p = a.extra;
    p += a.extra != 0;
    return p;
}

constexpr size_t max_varint = 10;

size_t varint_size(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Writes what `write(p)` produces behind a count that `write` returns, in the count's shortest
// form: the items go where a count of `likely` would put them, and move only when the count
// takes another number of bytes.
template <typename Write>
uint8_t* put_counted(uint8_t* p, size_t likely, Write write) {
    uint8_t* items = p + varint_size(likely);
    auto [count, end] = write(items);
    uint8_t* q = p + varint_size(count);
    if (q != items) std::memmove(q, items, static_cast<size_t>(end - items));
    put_varint(p, count);
    return q + (end - items);
}

// The most bytes a row of `cells` cells and `fragments` image fragments can take.
size_t max_encoded(size_t cells, size_t fragments) {
    constexpr size_t per_cell = Cell::max_code_points * 4  // text
                                + max_varint + 1           // an exception
                                + 2 * max_varint + 11;     // a run and its rendition
    return 8 * max_varint + cells * per_cell + fragments * 4 * max_varint;
}

uint8_t put_flags(const Row& row, bool exceptions, bool runs) {
    return static_cast<uint8_t>((row.wrapped ? flag_wrapped : 0) | static_cast<uint8_t>(row.line_attr) << line_attr_shift |
                                (exceptions ? flag_exceptions : 0) | (runs ? flag_runs : 0) |
                                (row.images.empty() ? 0 : flag_fragments));
}

uint8_t* put_fragments(uint8_t* p, const Row& row) {
    if (!row.images.empty()) {
        p = put_varint(p, row.images.size());
        for (const ImageFragment& f : row.images) {
            p = put_varint(p, f.image_id);
            p = put_varint(p, f.start_col);
            p = put_varint(p, f.width);
            p = put_varint(p, f.image_row);
        }
    }
    return p;
}

// `encode` for a row whose first `text_cells` cells each hold one character below 0x80 in the
// default rendition, the first `text_cells` of `plain`, and whose other cells are blank: its
// text is those characters, with no exceptions and no runs, so the cells are not read at all.
uint8_t* encode_plain(const Row& row, size_t text_cells, std::string_view plain, uint8_t* out) {
    uint8_t* p = put_varint(out, row.cells.size());
    *p++ = put_flags(row, false, false);
    p = put_varint(p, text_cells);
    p = put_varint(p, text_cells);
    std::memcpy(p, plain.data(), text_cells);
    return put_fragments(p + text_cells, row);
}

// `encode_plain` for a row whose first `text.size()` cells each hold a character of `text`,
// below 0x80, in the default rendition except where `runs` say otherwise: the runs follow the
// text as they are, so neither the text nor the renditions are read from the cells.
uint8_t* encode_text_runs(const Row& row, std::string_view text, std::span<const RenditionRun> runs, uint8_t* out) {
    uint8_t* p = put_varint(out, row.cells.size());
    *p++ = put_flags(row, false, !runs.empty());
    p = put_varint(p, text.size());
    p = put_varint(p, text.size());
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    if (!runs.empty()) {
        p = put_varint(p, runs.size());
        size_t prev_end = 0;
        for (const RenditionRun& r : runs) {
            p = put_varint(p, r.start - prev_end);
            p = put_varint(p, r.end - r.start);
            p = put_attrs(p, r.attrs);
            prev_end = r.end;
        }
    }
    return put_fragments(p, row);
}

// Of sixteen counts at `counts` (with one more after them): which are not 1 (a cell that is not
// one plain code point), and which are the left half of a wide character whose next cell is its
// right half, as bits.
struct OddCounts {
    unsigned odd;
    unsigned pairs;
};
OddCounts odd_counts(const uint8_t* counts) {
#ifdef __SSE2__
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 1));
    const auto odd = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(1)))) & 0xFFFF;
    const auto wide = static_cast<unsigned>(_mm_movemask_epi8(v));  // the top bit is the wide flag
    const auto halves = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(after, _mm_set1_epi8(static_cast<char>(Cell::wide_continuation)))));
    return {odd, wide & halves};
#else
    unsigned odd = 0, pairs = 0;
    for (unsigned i = 0; i < 16; ++i) {
        odd |= unsigned{counts[i] != 1} << i;
        pairs |= unsigned{(counts[i] & Cell::wide) != 0 && counts[i + 1] == Cell::wide_continuation} << i;
    }
    return {odd, pairs};
#endif
}

// Lists the cells among the first `cells` counts that are not one plain code point (the
// counts are followed by sixteen 1s): the gap since the last one listed, then the count. A
// wide character followed by its right half is listed once, with `pair_bit` set in its count.
// Returns how many it listed and where the list ends.
std::pair<size_t, uint8_t*> list_exceptions(uint8_t* p, const uint8_t* counts, size_t cells) {
    size_t listed = 0;
    size_t next = 0;       // the cell after the last one listed
    unsigned carried = 0;  // a right half in the first of the next sixteen cells, listed already
    for (size_t c = 0; c < cells; c += 16) {
        const OddCounts o = odd_counts(counts + c);
        // The right halves of the pairs are not listed.
        unsigned bits = o.odd & ~(o.pairs << 1) & ~carried;
        carried = o.pairs >> 15;
        for (; bits != 0; bits &= bits - 1) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(bits));
            const size_t at = c + k;
            const unsigned pair = o.pairs >> k & 1;
            p = put_varint(p, at - next);
            *p++ = static_cast<uint8_t>(counts[at] | pair * pair_bit);
            next = at + 1 + pair;
            ++listed;
        }
    }
    return {listed, p};
}

// The list of cells that are not one plain code point, from their counts (with room for sixteen
// more after the last), or nothing when there is none; `listed` says how many.
uint8_t* put_exceptions(uint8_t* p, uint8_t* counts, size_t cells, size_t& listed) {
    std::memset(counts + cells, 1, 16);  // so that the last sixteen read as plain
    uint8_t* const list = p;
    p = put_counted(p, 1, [&](uint8_t* q) {
        auto l = list_exceptions(q, counts, cells);
        listed = l.first;
        return l;
    });
    return listed == 0 ? list : p;
}

// `encode` for a row whose first `text_cells` cells are described by their UTF-8 text and their
// counts, in the default rendition, and whose other cells are blank: the same bytes, without a
// look at the cells.
uint8_t* encode_text(const Row& header, size_t text_cells, std::string_view text, uint8_t* counts, uint8_t* out) {
    uint8_t* p = put_varint(out, header.cells.size());
    uint8_t* const flags = p++;
    p = put_varint(p, text_cells);
    p = put_varint(p, text.size());
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    size_t exceptions = 0;
    p = put_exceptions(p, counts, text_cells, exceptions);
    *flags = put_flags(header, exceptions != 0, false);
    return put_fragments(p, header);
}

// Cells hold Unicode scalar values (printing replaces anything else), so the text is plain
// UTF-8 that the decoder reads back code point by code point. `out` has room for
// `max_encoded`; returns the end of what was written.
uint8_t* encode(const Row& row, size_t blank_from, std::string_view plain, uint8_t* out) {
    const size_t n = row.cells.size();
    const Cell* cells = row.cells.data();
    size_t text_cells = std::min(blank_from, n);
    if (plain.size() >= text_cells) return encode_plain(row, text_cells, plain, out);
    uint64_t attrs_seen = 0;
    while (text_cells > 0 && cells[text_cells - 1].count == 0) attrs_seen |= attr_bits(cells[--text_cells].attrs);

    uint8_t* p = put_varint(out, n);
    uint8_t* const flags = p++;
    p = put_varint(p, text_cells);
    // Each cell's count goes to a column past the room the longest text and the longest list of
    // cells can take, and the cells that are not one plain code point are listed from it after
    // the text, sixteen counts at a time: a row of wide characters lists half its cells.
    uint8_t* const counts = out + 4 * max_varint + n * (Cell::max_code_points * 4 + max_varint + 1) + 4;
    uint32_t odd_seen = 0;  // nonzero once a cell that is not plain was met
    p = put_counted(p, text_cells, [&](uint8_t* const text) {
        uint8_t* t = text;
        // Rows of other scripts mix one- and two-column characters and ASCII, so a cell of at
        // most one code point is written without a branch: its character goes out whatever it
        // is, and counts only when the cell has one.
        auto one_cell = [&](const Cell& cell, size_t c) __attribute__((always_inline)) {
            attrs_seen |= attr_bits(cell.attrs);
            counts[c] = cell.count;
            t = put_cell_text(t, cell);
        };
        size_t c = 0;
        // Four cells at a time while each holds one ASCII character, the common row.
        for (; c + 4 <= text_cells; c += 4) {
            const Cell* r = cells + c;
            const uint32_t a0 = r[0].contents.base, a1 = r[1].contents.base, a2 = r[2].contents.base,
                           a3 = r[3].contents.base;
            const uint32_t odd = ((a0 | a1 | a2 | a3) >> 7) | (r[0].count ^ 1) | (r[1].count ^ 1) | (r[2].count ^ 1) |
                                 (r[3].count ^ 1);
            if (odd != 0) {
                one_cell(r[0], c);
                one_cell(r[1], c + 1);
                one_cell(r[2], c + 2);
                one_cell(r[3], c + 3);
                odd_seen = 1;
                // A row with other scripts seldom has four ASCII cells together again: the
                // rest goes cell by cell without testing for them.
                c += 4;
                break;
            }
            attrs_seen |= attr_bits(r[0].attrs) | attr_bits(r[1].attrs) | attr_bits(r[2].attrs) | attr_bits(r[3].attrs);
            constexpr uint32_t ones = 0x01010101;
            std::memcpy(counts + c, &ones, 4);
            const uint32_t word = a0 | a1 << 8 | a2 << 16 | a3 << 24;
            std::memcpy(t, &word, 4);
            t += 4;
        }
        if (odd_seen == 0)
            for (size_t k = c; k < text_cells; ++k) odd_seen |= cells[k].count ^ 1u;
        for (; c < text_cells; ++c) one_cell(cells[c], c);
        return std::pair{static_cast<size_t>(t - text), t};
    });
    // A row that met a character beyond ASCII may still have no cell to list.
    size_t exceptions = 0;
    if (odd_seen != 0) p = put_exceptions(p, counts, text_cells, exceptions);
    const bool runs = attrs_seen != 0;
    *flags = put_flags(row, exceptions != 0, runs);

    if (runs) {
        p = put_counted(p, 1, [&](uint8_t* q) {
            size_t count = 0;
            size_t prev_end = 0;
            const size_t attr_end = std::min(blank_from, n);  // the blank tail has no rendition
            for (size_t c = 0; c < attr_end;) {
                if (attr_bits(cells[c].attrs) == 0) {
                    ++c;
                    continue;
                }
                size_t s = c;
                while (c < attr_end && cells[c].attrs == cells[s].attrs) ++c;
                q = put_varint(q, s - prev_end);
                q = put_varint(q, c - s);
                q = put_attrs(q, cells[s].attrs);
                prev_end = c;
                ++count;
            }
            return std::pair{count, q};
        });
    }
    return put_fragments(p, row);
}

void decode(const uint8_t* p, Row& row) {
    const size_t n = get_varint(p);
    const uint8_t flags = *p++;
    row.cells.assign(n, Cell{});
    row.images.clear();
    row.wrapped = flags & flag_wrapped;
    row.line_attr = static_cast<LineAttr>(flags >> line_attr_shift & 3);
    const size_t text_cells = get_varint(p);
    const size_t text_len = get_varint(p);
    std::string_view text(reinterpret_cast<const char*>(p), text_len);
    p += text_len;

    // The cells that are not one plain code point, read lazily alongside the text.
    size_t exceptions_left = 0;
    size_t next_exception = SIZE_MAX;
    if (flags & flag_exceptions) {
        exceptions_left = get_varint(p);
        if (exceptions_left) next_exception = get_varint(p);
    }
    size_t pos = 0;
    for (size_t c = 0; c < text_cells; ++c) {
        Cell& cell = row.cells[c];
        bool half = false;  // the next cell is this one's right half
        if (c == next_exception) {
            const uint8_t listed = *p++;
            cell.count = listed & ~pair_bit;
            half = (listed & pair_bit) && c + 1 < text_cells;
            if (--exceptions_left) next_exception = c + 1 + half + get_varint(p);
            else next_exception = SIZE_MAX;
        } else {
            cell.count = 1;
        }
        read_cell_text(cell, text, pos);
        if (half) row.cells[++c].count = Cell::wide_continuation;
    }
    if (flags & flag_runs) {
        size_t count = get_varint(p);
        size_t at = 0;
        while (count--) {
            at += get_varint(p);
            size_t len = get_varint(p);
            Attrs a = get_attrs(p);
            for (size_t c = at; c < at + len && c < n; ++c) row.cells[c].attrs = a;
            at += len;
        }
    }
    if (flags & flag_fragments) {
        size_t count = get_varint(p);
        row.images.reserve(count);
        while (count--) {
            ImageFragment f;
            f.image_id = get_varint(p);
            f.start_col = static_cast<uint16_t>(get_varint(p));
            f.width = static_cast<uint16_t>(get_varint(p));
            f.image_row = static_cast<uint16_t>(get_varint(p));
            row.images.push_back(f);
        }
    }
}

}  // namespace

uint8_t* Scrollback::reserve(size_t n, uint32_t& block, uint32_t& offset) {
    if (last_.block == nullptr || last_.block->capacity - last_.block->used < n) {
        Block b;
        b.capacity = static_cast<uint32_t>(std::max<size_t>(n, block_size));
        b.data = std::make_unique_for_overwrite<uint8_t[]>(b.capacity);
        blocks_.push_back(std::move(b));
        last_.block = &blocks_.back();
        last_number_ = first_block_ + static_cast<uint32_t>(blocks_.size() - 1);
    }
    Block& b = *last_.block;
    block = last_number_;
    offset = b.used;
    b.used += static_cast<uint32_t>(n);
    ++b.live;
    return b.data.get() + offset;
}

void Scrollback::RefRing::grow() {
    std::vector<Ref> bigger(std::max<size_t>(16, 2 * buf_.size()));
    for (size_t i = 0; i < count_; ++i) bigger[i] = (*this)[i];
    buf_ = std::move(bigger);
    head_ = 0;
    mask_ = buf_.size() - 1;
}

template <typename Encode>
void Scrollback::push_encoded(size_t most, Encode encode) {
    // The row is encoded straight into the last block when its tail has room for the longest
    // encoding, else into a buffer first, so blocks fill up to the last byte either way.
    if (last_.block != nullptr && last_.block->capacity - last_.block->used >= most) {
        Block& b = *last_.block;
        uint8_t* start = b.data.get() + b.used;
        const size_t used = static_cast<size_t>(encode(start) - start);
        refs_.push_back({last_number_, b.used});
        b.used += static_cast<uint32_t>(used);
        ++b.live;
        return;
    }
    if (scratch_.size() < most) scratch_.resize(most);
    const size_t used = static_cast<size_t>(encode(scratch_.data()) - scratch_.data());
    Ref ref{};
    std::memcpy(reserve(used, ref.block, ref.offset), scratch_.data(), used);
    refs_.push_back(ref);
}

void Scrollback::push_back(const Row& row, size_t blank_from, std::string_view plain) {
    // Most rows that scroll away are plain text: stored straight from their characters.
    const size_t text_cells = std::min(blank_from, row.cells.size());
    if (plain.size() >= text_cells) {
        const size_t most = 4 * max_varint + 1 + text_cells + row.images.size() * 4 * max_varint;
        push_encoded(most, [&](uint8_t* out) { return encode_plain(row, text_cells, plain, out); });
        return;
    }
    push_encoded(max_encoded(row.cells.size(), row.images.size()),
                 [&](uint8_t* out) { return encode(row, blank_from, plain, out); });
}

void Scrollback::push_back(const Row& row, std::string_view text, std::span<const RenditionRun> runs) {
    push_encoded(max_encoded(row.cells.size(), row.images.size()),
                 [&](uint8_t* out) { return encode_text_runs(row, text, runs, out); });
}

void Scrollback::push_back_text(const Row& header, size_t text_cells, std::string_view text, uint8_t* counts) {
    const size_t most = 4 * max_varint + text.size() + text_cells * (max_varint + 1) + header.images.size() * 4 * max_varint;
    push_encoded(most, [&](uint8_t* out) { return encode_text(header, text_cells, text, counts, out); });
}

void Scrollback::pop_front() {
    if (refs_.empty()) return;
    Ref ref = refs_.front();
    refs_.pop_front();
    --blocks_[ref.block - first_block_].live;
    while (!blocks_.empty() && blocks_.front().live == 0 && (blocks_.size() > 1 || refs_.empty())) {
        blocks_.pop_front();
        ++first_block_;
    }
    if (blocks_.empty()) last_.block = nullptr;
}

void Scrollback::clear() {
    first_block_ += static_cast<uint32_t>(blocks_.size());
    blocks_.clear();
    last_.block = nullptr;
    refs_.clear();
}

const uint8_t* Scrollback::bytes_of(size_t i) const {
    const Ref& ref = refs_[i];
    return blocks_[ref.block - first_block_].data.get() + ref.offset;
}

Row Scrollback::row(size_t i) const {
    Row r;
    decode_into(i, r);
    return r;
}

void Scrollback::decode_into(size_t i, Row& out) const { decode(bytes_of(i), out); }

std::optional<Scrollback::PlainText> Scrollback::plain_text(size_t i) const {
    const uint8_t* p = bytes_of(i);
    const size_t n = get_varint(p);
    const uint8_t flags = *p++;
    if (flags & flag_exceptions) return std::nullopt;
    get_varint(p);  // text cells: one per code point here
    const size_t text_len = get_varint(p);
    return PlainText{std::string_view(reinterpret_cast<const char*>(p), text_len), static_cast<uint16_t>(n),
                     (flags & flag_wrapped) != 0};
}

uint16_t Scrollback::width(size_t i) const {
    const uint8_t* p = bytes_of(i);
    return static_cast<uint16_t>(get_varint(p));
}

bool Scrollback::wrapped(size_t i) const {
    const uint8_t* p = bytes_of(i);
    get_varint(p);
    return *p & flag_wrapped;
}

size_t Scrollback::memory_bytes() const {
    size_t total = refs_.size() * sizeof(Ref);
    for (const Block& b : blocks_) total += b.capacity;
    return total;
}

}  // namespace tarnwick::vt100
