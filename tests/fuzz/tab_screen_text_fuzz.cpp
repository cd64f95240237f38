// Any terminal output into a small screen with a small scrollback, then a selection, Select
// All, searches and keyword colours at coordinates taken from the input: nothing may crash,
// and every match must lie inside its row. Layout: rows, columns, eight coordinate bytes, a
// search-text length and the search text, then the output.
#include "tab/keyword_highlight.hpp"
#include "tab/screen_text.hpp"
#include "vt100/emulator.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 11) return 0;
    const auto rows = static_cast<uint16_t>(1 + data[0] % 12);
    const auto cols = static_cast<uint16_t>(1 + data[1] % 40);
    const uint8_t* at = data + 2;
    size_t needle_len = std::min<size_t>(data[10] % 8, size - 11);
    std::string needle(reinterpret_cast<const char*>(data + 11), needle_len);
    std::string_view output(reinterpret_cast<const char*>(data + 11 + needle_len), size - 11 - needle_len);

    vt100::Emulator emu(rows, cols, 8);
    vt100::feed_screen(emu, output);
    const vt100::Screen& screen = emu.screen;
    const vt100::Grid& grid = screen.active_grid();
    const size_t buffer = grid.buffer_size();

    (void)tab::selection_text(screen, at[0] % 32, at[1], at[2] % 32, at[3]);
    tab::Selection sel{at[4], at[5], at[6], at[7]};
    (void)tab::current_selection_text(screen, sel);
    if (auto rel = tab::relative_selection(screen, sel); rel && rel->start_row > rel->end_row) std::abort();
    (void)tab::all_terminal_text(screen);

    auto check = [&](const std::optional<tab::SearchMatch>& m) {
        if (!m) return;
        if (m->row >= buffer || m->length == 0 || m->start_col + m->length > cols) std::abort();
    };
    std::optional<std::pair<uint64_t, uint64_t>> current;
    if (at[0] & 1) current = std::make_pair(uint64_t{at[1]} % 40, uint64_t{at[2]} % 64);
    check(tab::find_next(screen, needle, current));
    check(tab::find_previous(screen, needle, current));

    static const std::vector<tab::KeywordHighlight> highlights = [] {
        config::SessionProfile p;
        p.keywords = "a\tred\nx*\tblue\t1\n\\w+\\s\tgreen\t1\n\xe4\xb8\xad\tred\n.$\tred\t1";
        p.keyword_whole = false;
        return tab::collect_keyword_highlights(p);
    }();
    tab::KeywordRowScratch scratch;
    std::vector<tab::KeywordColour> colours;
    for (uint16_t r = 0; r < grid.row_count(); ++r) {
        tab::keyword_row_colours(highlights, grid.row(r), cols, scratch, colours);
        for (const tab::KeywordColour& c : colours)
            if (c.col >= cols) std::abort();
    }
    return 0;
}
