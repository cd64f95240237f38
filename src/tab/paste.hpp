// The conversion of a paste into the bytes the line gets, one share at a time and in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick::tab {

// Writes `share` to `out` as the line gets it: CR LF and a lone LF become CR, and in a
// bracketed paste every ESC is dropped (after the joining of CR LF, so "\r\x1b\n" gives two CRs).
// `out` has room for `share.size()` bytes; returns how many were written. `share` never ends
// between CR and LF, so the pair is joined within it.
size_t convert_paste_share(std::string_view share, bool drop_esc, std::uint8_t* out);

// Appends `bytes` to `out` with each CR followed by LF, as the local echo shows them.
void append_paste_echo(std::string_view bytes, std::string& out);

// The lines a paste sends, counted as the line gets them: CR LF, a lone CR and a lone LF each
// end a line, and the line ends at the text's end are not counted. An empty text counts 0.
std::size_t paste_line_count(std::string_view text);
// The first `count` pieces of the whole text split at its line ends (the same three), as
// slices of `text`; fewer when it has fewer.
std::vector<std::string_view> collect_paste_preview_lines(std::string_view text, std::size_t count);

}  // namespace tarnwick::tab
