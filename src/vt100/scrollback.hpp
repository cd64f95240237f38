// The rows that scrolled off the top of the screen, stored compactly: a plain-text row costs its
// UTF-8 text and a few bytes, so a scrollback of a million rows fits in memory.
#pragma once

#include "vt100/cell.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::vt100 {

// Cells [start, end) of a row, all in one rendition other than the default.
struct RenditionRun {
    uint16_t start = 0;
    uint16_t end = 0;
    Attrs attrs;
};

class Scrollback {
public:
    size_t size() const { return refs_.size(); }
    bool empty() const { return refs_.empty(); }

    // Appends a copy of the row (oldest rows first).
    void push_back(const Row& row) { push_back(row, row.cells.size(), {}); }
    // The same for a row whose cells from `blank_from` on are known to be empty in the default
    // rendition, so that they need not be looked at, and whose first `plain.size()` cells are
    // known to hold one ASCII character each in the default rendition: the characters of `plain`.
    void push_back(const Row& row, size_t blank_from, std::string_view plain);
    // The same for a row whose cells up to `blank_from` each hold one ASCII character, those of
    // `text`, in the default rendition except where `runs` (in order, not overlapping, within
    // the text) give theirs: the row is stored from the characters and the runs alone.
    void push_back(const Row& row, std::string_view text, std::span<const RenditionRun> runs);
    // The same for a row whose cells were never written (see `Grid::lazy_text`): its first
    // `text_cells` cells are described by their UTF-8 `text` and their counts, and the rest are
    // blank; only its width and flags are read from `header`. `counts` has sixteen bytes of room
    // past the last count, which this overwrites.
    void push_back_text(const Row& header, size_t text_cells, std::string_view text, uint8_t* counts);
    void pop_front();
    void clear();

    // The row at `i` (0 = oldest), decoded exactly as it was pushed.
    Row row(size_t i) const;
    void decode_into(size_t i, Row& out) const;
    // The stored text of a row whose cells, up to its last non-empty one, each hold exactly one
    // narrow character (cell i is code point i of the text; the cells after it are empty), or
    // none for other rows. Readers of plain rows, such as searches, skip decoding the cells.
    struct PlainText {
        std::string_view text;
        uint16_t width = 0;
        bool wrapped = false;
    };
    std::optional<PlainText> plain_text(size_t i) const;
    // Just the row's width and wrapped flag, without decoding its cells.
    uint16_t width(size_t i) const;
    bool wrapped(size_t i) const;

    // Bytes held, blocks and index included (for the benchmarks and the curious).
    size_t memory_bytes() const;

private:
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        uint32_t used = 0;
        uint32_t capacity = 0;
        uint32_t live = 0;  // rows stored here that are still in the scrollback
    };
    struct Ref {
        uint32_t block;  // counted from the first block ever made
        uint32_t offset;
    };
    // Where each row is, oldest first, in a ring that doubles when full: a row comes in and
    // one goes out with every line feed, which costs a deque several times as much.
    class RefRing {
    public:
        size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        const Ref& operator[](size_t i) const { return buf_[(head_ + i) & mask_]; }
        const Ref& front() const { return buf_[head_]; }
        void push_back(Ref r) {
            if (count_ == buf_.size()) grow();
            buf_[(head_ + count_++) & mask_] = r;
        }
        void pop_front() {
            head_ = (head_ + 1) & mask_;
            --count_;
        }
        void clear() { head_ = count_ = 0; }

    private:
        void grow();
        std::vector<Ref> buf_;
        size_t head_ = 0;
        size_t count_ = 0;
        size_t mask_ = 0;
    };

    const uint8_t* bytes_of(size_t i) const;
    // Stores what `encode(out)` writes, at most `most` bytes.
    template <typename Encode>
    void push_encoded(size_t most, Encode encode);
    uint8_t* reserve(size_t n, uint32_t& block, uint32_t& offset);

    std::deque<Block> blocks_;
    // `blocks_.back()` (none when there is no block) and its number, kept at hand: every row
    // stored goes there, and a deque takes several steps to find its last element.
    // Moving a deque keeps its elements where they are; the moved-from scrollback has none.
    struct LastBlock {
        Block* block = nullptr;
        LastBlock() = default;
        LastBlock(LastBlock&& other) noexcept : block(std::exchange(other.block, nullptr)) {}
        LastBlock& operator=(LastBlock&& other) noexcept {
            block = std::exchange(other.block, nullptr);
            return *this;
        }
    };
    LastBlock last_;
    uint32_t last_number_ = 0;
    uint32_t first_block_ = 0;
    RefRing refs_;
    std::vector<uint8_t> scratch_;
};

}  // namespace tarnwick::vt100
