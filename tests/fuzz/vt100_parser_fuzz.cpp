// The parser must give the same callbacks however its input is cut, and never hand on more
// than its limits allow.
#include "vt100/parser.hpp"

#include "../vt100/recording_sink.hpp"

#include <cstdint>
#include <cstdlib>

namespace {
using namespace tarnwick::vt100;

// Records like the test sink and checks every callback against the parser's limits.
class CheckingSink : public testing::RecordingSink {
public:
    // CSI and DCS hooks share one check of parameter count and intermediates before recording.
    void csi_dispatch(const Params& p, std::string_view inter, bool ignore, char final) override {
        check_header(p, inter);
        RecordingSink::csi_dispatch(p, inter, ignore, final);
    }
    void hook(const Params& p, std::string_view inter, bool ignore, char action) override {
        check_header(p, inter);
        RecordingSink::hook(p, inter, ignore, action);
    }
    void esc_dispatch(std::string_view inter, bool ignore, uint8_t final) override {
        if (inter.size() > Parser::max_intermediates) std::abort();
        RecordingSink::esc_dispatch(inter, ignore, final);
    }
    void osc_dispatch(std::span<const std::string_view> parts, bool bell) override {
        // Separators are counted as one fewer than the parts; for example, "0" and "title" total 1
        // + 1 + 5 = 7 bytes.
        size_t total = parts.size() - 1;  // the separators between them
        for (auto part : parts) total += part.size();
        if (parts.empty() || parts.size() > Parser::max_osc_parts || total > Parser::max_osc_bytes)
            std::abort();
        RecordingSink::osc_dispatch(parts, bell);
    }

private:
    static void check_header(const Params& p, std::string_view inter) {
        if (p.all_values().size() > Params::max_values || inter.size() > Parser::max_intermediates)
            std::abort();
    }
};

// The first cut bytes go in one call, then the rest in step-sized pieces; substr shortens the last
// piece to what remains.
std::vector<std::string> feed(std::string_view bytes, size_t cut, size_t step) {
    Parser parser;
    CheckingSink sink;
    parser.advance(sink, bytes.substr(0, cut));
    for (size_t i = cut; i < bytes.size(); i += step) parser.advance(sink, bytes.substr(i, step));
    return sink.lines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // With cut equal to size, the whole input goes in one call and the loop does not run; this is
    // the reference.
    auto whole = feed(bytes, size, 1);
    // cut ranges from 0 to size and step from 1 to 7, both chosen by the input's own first and
    // last bytes.
    size_t cut = size ? data[0] % (size + 1) : 0;
    size_t step = size > 1 ? 1 + data[size - 1] % 7 : 1;
    if (feed(bytes, cut, step) != whole) std::abort();
    // One byte per call is the finest split; it too must match the reference.
    if (feed(bytes, 0, 1) != whole) std::abort();
    return 0;
}
