// The stream filter: the first two bytes choose the character set, the switches and where the
// rest is split in two. Both ways, and one byte per call, must give the same parser input,
// replies, clipboard and text, and the filter's buffers stay within their limits after every
// call.
#include "stream/stream_filter.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace tarnwick::stream;

struct Recorder : FilterTerminal {
    void feed(std::string_view bytes) override { parsed.append(bytes); }
    std::pair<uint32_t, uint32_t> cursor_position() const override { return {23, 80}; }
    TerminalModes modes() const override { return {}; }
    std::string parsed;
};

void check_bounds(const StreamFilter& f) {
    size_t limit = 0;
    switch (f.state) {
    case StreamFilter::State::Ground: limit = 0; break;
    case StreamFilter::State::Escape: limit = 1; break;
    case StreamFilter::State::EscapeIntermediate: limit = kEscapeIntermediateLimit; break;
    case StreamFilter::State::Csi: limit = kCsiLimit; break;
    case StreamFilter::State::OscString: limit = kOscLimit; break;
    case StreamFilter::State::ControlString: limit = kControlStringPiece; break;
    }
    if (f.sequence.size() > limit) std::abort();
    if (f.pending.size() > 3) std::abort();
}

struct Result {
    Recorder terminal;
    FilterOutput out;
};

bool same(const Result& a, const Result& b) {
    return a.terminal.parsed == b.terminal.parsed && a.out.replies == b.out.replies &&
           a.out.clipboard == b.out.clipboard && a.out.text == b.out.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const std::array<const char*, 8> charsets = {"UTF-8", "CP437", "ISO-8859-1", "ISO-8859-15",
                                                        "Windows-1252", "Shift_JIS", "GB18030", "KOI8-R"};
    StreamSettings settings;
    settings.charset = parse_charset_name(charsets[data[0] & 7]);
    settings.ansi_bbs = data[0] & 0x08;
    settings.translate_cr = data[0] & 0x10;
    settings.strip_high_bit = data[0] & 0x20;
    settings.ignore_title = data[0] & 0x40;
    settings.allow_osc52 = data[0] & 0x80;
    settings.allow_alternate = data[1] & 0x01;
    settings.line_wrap = data[1] & 0x02;
    settings.terminal_type = (data[1] & 0x04) ? "vt220" : "xterm-256color";
    settings.answerback = (data[1] & 0x08) ? "\r" : "";
    std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t cut = bytes.empty() ? 0 : (data[1] >> 4) * bytes.size() / 15;

    Result whole, split;
    StreamFilter one(settings), two(settings);
    feed_host_bytes(one, bytes, whole.terminal, whole.out);
    check_bounds(one);
    feed_host_bytes(two, bytes.substr(0, cut), split.terminal, split.out);
    check_bounds(two);
    feed_host_bytes(two, bytes.substr(cut), split.terminal, split.out);
    check_bounds(two);
    if (!same(whole, split)) std::abort();

    // One byte per call never takes the fast paths for runs and whole sequences, so this
    // checks them against the byte-by-byte states.
    if (bytes.size() <= 4096) {
        Result single;
        StreamFilter three(settings);
        for (size_t i = 0; i < bytes.size(); ++i) {
            feed_host_bytes(three, bytes.substr(i, 1), single.terminal, single.out);
            check_bounds(three);
        }
        if (!same(whole, single)) std::abort();
    }
    return 0;
}
