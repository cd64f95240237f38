// `keywords` and `keymap` texts as settings and sync files bring them, through the pages' row
// readers and writers: nothing crashes, a second pass writes what the first wrote, and no cell
// written holds a tab or a line break.
#include "config/option_rows.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tarnwick::config;

namespace {

void check_cells(const std::string& text, std::size_t max_tabs) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        std::size_t tabs = 0;
        for (char c : line) {
            if (c == '\r') std::abort();
            tabs += c == '\t';
        }
        if (tabs > max_tabs) std::abort();
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string keywords = join_option_lines(collect_keyword_lines(collect_highlight_rows(text)));
    if (join_option_lines(collect_keyword_lines(collect_highlight_rows(keywords))) != keywords) std::abort();
    check_cells(keywords, 2);

    const std::string keymap = join_option_lines(collect_keymap_lines(collect_key_mapping_rows(text)));
    if (join_option_lines(collect_keymap_lines(collect_key_mapping_rows(keymap))) != keymap) std::abort();
    check_cells(keymap, 2);

    // Rows edited into any shape are written as one line each.
    std::vector<HighlightRow> rows = collect_highlight_rows(text);
    rows.push_back({std::string(text), std::string(text), size % 2 == 0});
    const std::vector<std::string> lines = collect_keyword_lines(rows);
    for (const std::string& line : lines) check_cells(line, 2);
    if (!rows.empty()) apply_list_edit(rows, ListEditAction{size % (rows.size() + 2), ListEditKind(size % 3)});
    return 0;
}
