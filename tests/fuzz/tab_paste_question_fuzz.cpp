// The paste question's count and preview: the count is the number of lines the paste sends
// (the CRs of the converted text, its trailing line ends left out), and the preview is at most
// six pieces, each a slice of the pasted text.
#include "tab/paste.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::tab;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::size_t end = text.find_last_not_of("\r\n");
    std::size_t sent_lines = 0;
    if (end != std::string_view::npos) {
        const std::string_view body = text.substr(0, end + 1);
        std::vector<std::uint8_t> out(body.size());
        const std::size_t n = convert_paste_share(body, false, out.data());
        sent_lines = 1;
        for (std::size_t i = 0; i < n; ++i) sent_lines += out[i] == '\r';
    }
    if (paste_line_count(text) != sent_lines) std::abort();

    const auto pieces = collect_paste_preview_lines(text, 6);
    if (pieces.size() > 6 || pieces.empty()) std::abort();
    const char* previous_end = text.data();
    for (std::string_view piece : pieces) {
        if (piece.data() < previous_end || piece.data() + piece.size() > text.data() + text.size()) std::abort();
        if (piece.find_first_of("\r\n") != std::string_view::npos) std::abort();
        previous_end = piece.data() + piece.size();
    }
    return 0;
}
