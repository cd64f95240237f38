// A session's keywords, compiled once per tab, and the colours they give the cells of a row.
#pragma once

#include "config/colour.hpp"
#include "config/session_profile.hpp"
#include "vt100/cell.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tarnwick::tab {

struct KeywordHighlight {
    std::shared_ptr<const re2::RE2> regex;
    config::Colour colour;
};

// One keyword line, or none when it has no colour, a bad colour or an expression that does
// not compile (nothing is reported: the session check reports those).
std::optional<KeywordHighlight> compile_keyword(const config::SessionProfile& profile, std::string_view line);

// Every line of the session's `keywords` that compiles, in line order.
std::vector<KeywordHighlight> collect_keyword_highlights(const config::SessionProfile& profile);

struct KeywordColour {
    uint16_t col;
    config::Colour colour;
    bool operator==(const KeywordColour&) const = default;
};

// Reused between rows so that a frame allocates nothing per row.
struct KeywordRowScratch {
    std::string text;
    std::vector<uint32_t> offsets;  // byte offset of each cell with text
    std::vector<uint16_t> cols;     // and its column
};

// The (column, colour) pairs of a row the view draws over `columns` columns (half of them on a
// double-width or double-height row), entries in list order; the view uses the first pair of a
// column. A match never continues onto the next row.
void keyword_row_colours(std::span<const KeywordHighlight> highlights, const vt100::Row& row, uint16_t columns,
                         KeywordRowScratch& scratch, std::vector<KeywordColour>& out);

}  // namespace tarnwick::tab
