/*
 * Converts between the profile's keyword and keymap texts and the row lists that the editing pages
 * hold. Lines are split into at most three TAB fields, with missing ones left empty. Rows are
 * written back with their cells flattened to single-line fields, and rows with a blank pattern or
 * chord are skipped. join_option_lines then assembles the full text.
 */
#include "config/option_rows.hpp"

#include "base/utf8.hpp"
#include "config/validation.hpp"

namespace tarnwick::config {

namespace {

// The first three tab-separated fields; absent ones stay empty. `count` tells how many there were.
struct Fields {
    std::string_view part[3];
    std::size_t count = 0;
};

Fields split_fields(std::string_view line) {
    Fields f;
    // Fields after the third are dropped: "a\tb\tc\td" gives part[2] == "c" and count == 3.
    for (std::size_t start = 0; f.count < 3;) {
        const std::size_t tab = line.find('\t', start);
        f.part[f.count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return f;
}

}  // namespace

std::string flatten_cell_text(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

HighlightRow parse_highlight_row(std::string_view line) {
    const Fields f = split_fields(line);
    // Pattern and colour are kept untrimmed, so spaces typed into them survive a round trip.
    return HighlightRow{std::string(f.part[0]), std::string(f.part[1]),
                        f.count >= 3 && base::trim_unicode(f.part[2]) == "1"};
}

KeyMappingRow parse_key_mapping_row(std::string_view line) {
    const Fields f = split_fields(line);
    // The value is not trimmed, so leading or trailing spaces in text to send are kept.
    return KeyMappingRow{std::string(base::trim_unicode(f.part[0])), std::string(base::trim_unicode(f.part[1])),
                         std::string(f.part[2])};
}

std::vector<HighlightRow> collect_highlight_rows(std::string_view keywords) {
    std::vector<HighlightRow> rows;
    for_each_nonblank_line(keywords, [&](std::string_view line) { rows.push_back(parse_highlight_row(line)); });
    return rows;
}

std::vector<KeyMappingRow> collect_key_mapping_rows(std::string_view keymap) {
    std::vector<KeyMappingRow> rows;
    for_each_nonblank_line(keymap, [&](std::string_view line) { rows.push_back(parse_key_mapping_row(line)); });
    return rows;
}

std::vector<std::string> collect_keyword_lines(const std::vector<HighlightRow>& rows) {
    std::vector<std::string> lines;
    for (const HighlightRow& row : rows) {
        if (base::trim_unicode(row.pattern).empty()) continue;
        // The flag field is always written, as '1' or '0', so every written keyword line has three
        // fields.
        lines.push_back(flatten_cell_text(row.pattern) + '\t' + flatten_cell_text(row.colour) + '\t' +
                        (row.regex ? '1' : '0'));
    }
    return lines;
}

std::vector<std::string> collect_keymap_lines(const std::vector<KeyMappingRow>& rows) {
    std::vector<std::string> lines;
    for (const KeyMappingRow& row : rows) {
        if (base::trim_unicode(row.chord).empty()) continue;
        std::string line = flatten_cell_text(row.chord) + '\t' + flatten_cell_text(row.action);
        // An empty value writes a two-field line, which parse_key_mapping_row reads back as the
        // same row with an empty value.
        if (!row.value.empty()) line += '\t' + flatten_cell_text(row.value);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string join_option_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        // The address test puts a separator before every line except the first, even an empty
        // first line: {"", "x"} gives "\nx", not "x".
        if (!out.empty() || &line != &lines.front()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace tarnwick::config
