// The Activity pane's rows over any bytes and widths: kept rows laid out entry by entry equal a
// layout made from scratch; each entry's rows cover its text in order, only line ends left out;
// no row is wider than the width; points and selections stay inside the texts.
#include "app/activity_layout.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tarnwick::app;

namespace {

void check_rows(const ActivityLog& log, const ActivityLayout& layout) {
    const auto& rows = layout.rows();
    std::size_t r = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const std::string& text = log[i].text;
        std::size_t expected_begin = 0;
        bool first = true;
        while (true) {
            if (r >= rows.size()) std::abort();
            const ActivityRow& row = rows[r++];
            if (row.entry != layout.first_entry() + i || row.error != log[i].is_stderr) std::abort();
            if (row.begin > row.end || row.end > text.size()) std::abort();
            // Rows follow each other, apart from the line ends between them.
            if (row.begin < expected_begin || (first && row.begin != 0)) std::abort();
            const std::string_view gap = std::string_view(text).substr(expected_begin, row.begin - expected_begin);
            if (!gap.empty() && gap != "\n" && gap != "\r\n") std::abort();
            first = false;
            if (activity_columns(layout.row_text(log, row)) > layout.columns()) std::abort();
            expected_begin = row.end;
            if (row.last_of_entry) break;
        }
        if (expected_begin != text.size()) std::abort();
    }
    if (r != rows.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::size_t columns = data[0];
    const std::size_t keep = 1 + data[1] % 8;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    ActivityLog log;
    std::uint64_t count = 0;
    ActivityLayout kept;
    // Entries are separated by 0x1E; an entry's first byte's low bit is its error flag.
    while (true) {
        const std::size_t cut = rest.find('\x1e');
        const std::string_view piece = rest.substr(0, cut);
        const bool error = !piece.empty() && (piece[0] & 1);
        log.push_back({error, std::string(piece)});
        ++count;
        while (log.size() > keep) log.pop_front();
        kept.sync(log, count, columns);
        check_rows(log, kept);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    ActivityLayout fresh;
    fresh.sync(log, count, columns);
    if (fresh.rows().size() != kept.rows().size()) std::abort();
    for (std::size_t i = 0; i < fresh.rows().size(); ++i) {
        const ActivityRow &a = fresh.rows()[i], &b = kept.rows()[i];
        if (a.entry != b.entry || a.begin != b.begin || a.end != b.end || a.error != b.error) std::abort();
    }
    kept.sync(log, count, columns + 3);
    check_rows(log, kept);

    std::size_t total = 0;
    for (const auto& line : log) total += line.text.size() + 1;
    const std::size_t rows = kept.rows().size();
    for (std::size_t k = 0; k + 1 < size && k < 16; k += 2) {
        const ActivityPoint p = kept.point_at(log, data[k] % (rows + 2), data[k + 1]);
        const ActivityPoint q = kept.point_at(log, data[k + 1] % (rows + 2), data[k]);
        if (p.entry < kept.first_entry() || p.entry >= count) std::abort();
        if (p.offset > log[p.entry - kept.first_entry()].text.size()) std::abort();
        if (activity_selection_text(log, kept.first_entry(), p, q).size() > total) std::abort();
        for (std::size_t row = 0; row < rows; ++row) {
            const auto span = kept.selected_in_row(log, row, p, q);
            if (span.first > span.last || span.last > kept.columns()) std::abort();
        }
    }
    return 0;
}
