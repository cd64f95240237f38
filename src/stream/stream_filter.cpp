#include "stream/stream_filter.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "stream/cp437.hpp"

#include <cstring>

namespace tarnwick::stream {
namespace {

constexpr uint8_t NUL = 0x00, ENQ = 0x05, BEL = 0x07, BS = 0x08, HT = 0x09, LF = 0x0A, FF = 0x0C,
                  CR = 0x0D, CAN = 0x18, SUB = 0x1A, ESC = 0x1B, DEL = 0x7F;

constexpr std::string_view kClearAndHome = "\x1b[2J\x1b[H";

// The letter of each C1 control acted on (ESC and the byte minus 0x40); 0 for the 19 dropped.
constexpr uint8_t c1_letter(uint8_t b) {
    switch (b) {
    case 0x84: case 0x85: case 0x88: case 0x8D: case 0x8E: case 0x8F: case 0x90:
    case 0x98: case 0x9B: case 0x9C: case 0x9D: case 0x9E: case 0x9F:
        return static_cast<uint8_t>(b - 0x40);
    default: return 0;
    }
}

// The length of an incomplete UTF-8 sequence at the end of `bytes` that the next bytes may
// still complete: a lead byte with fewer continuation bytes after it than it announces, each
// in its allowed range. 0 when the end is complete or already invalid.
size_t incomplete_utf8_tail(std::string_view bytes) {
    size_t n = bytes.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        auto b = static_cast<uint8_t>(bytes[n - back]);
        if (b >= 0x80 && b <= 0xBF) continue;  // a continuation byte: look further back
        size_t need;
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return 0;
        }
        if (back - 1 >= need) return 0;  // complete (or overlong run): nothing to keep
        // The first continuation byte has the lead's own range; the others 0x80 to 0xBF.
        for (size_t i = 1; i < back; ++i) {
            auto c = static_cast<uint8_t>(bytes[n - back + i]);
            if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
        }
        return back;
    }
    return 0;
}

bool is_ascii(std::string_view bytes) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; p < end; ++p)
        if (static_cast<uint8_t>(*p) >= 0x80) return false;
    return true;
}

class Run {
public:
    Run(StreamFilter& f, FilterTerminal& t, FilterOutput& o) : f_(f), terminal_(t), out_(o) {}

    void bytes(std::string_view input) {
        const auto* p = reinterpret_cast<const uint8_t*>(input.data());
        const auto* end = p + input.size();
        while (p < end) {
            if (f_.state == StreamFilter::State::Ground && !f_.cr_translated) {
                const uint8_t* run = ground_run(p, end);
                if (run != p) {
                    f_.pending.append(reinterpret_cast<const char*>(p), run - p);
                    p = run;
                    continue;
                }
            }
            if (f_.state == StreamFilter::State::Csi) {
                const uint8_t* run = csi_run(p, end);
                if (run != p) {
                    f_.sequence.append(reinterpret_cast<const char*>(p), run - p);
                    p = run;
                    continue;
                }
            }
            byte(*p++);
        }
    }

    // The end of a call: pending text reaches the parser, but in UTF-8 an incomplete character
    // at the very end waits for the bytes that complete it.
    void finish() {
        size_t keep = f_.settings.charset.kind == Charset::Kind::Utf8 ? incomplete_utf8_tail(f_.pending) : 0;
        if (keep == 0) {
            flush();
            return;
        }
        std::string tail = f_.pending.substr(f_.pending.size() - keep);
        f_.pending.resize(f_.pending.size() - keep);
        flush();
        f_.pending = std::move(tail);
    }

private:
    // The end of the run of parameter and intermediate bytes (0x20 to 0x3F) of a CSI sequence
    // that may be appended at once: the byte that would pass the limit is left to `csi`.
    const uint8_t* csi_run(const uint8_t* p, const uint8_t* end) const {
        size_t room = kCsiLimit > f_.sequence.size() ? kCsiLimit - f_.sequence.size() : 0;
        if (static_cast<size_t>(end - p) > room) end = p + room;
        while (p < end && *p >= 0x20 && *p <= 0x3F) ++p;
        return p;
    }

    // The end of the run of plain text bytes in Ground that start at `p`.
    const uint8_t* ground_run(const uint8_t* p, const uint8_t* end) const {
        switch (f_.c1) {
        case C1Mode::None:
            while (p < end && *p >= 0x20 && *p != DEL) ++p;
            return p;
        case C1Mode::SingleBytes:
            while (p < end && *p >= 0x20 && *p != DEL && !(*p >= 0x80 && *p <= 0x9F)) ++p;
            return p;
        case C1Mode::Utf8Pairs: {
            uint8_t prev = f_.pending.empty() ? 0 : static_cast<uint8_t>(f_.pending.back());
            while (p < end && *p >= 0x20 && *p != DEL && !(prev == 0xC2 && *p >= 0x80 && *p <= 0x9F)) prev = *p++;
            return p;
        }
        }
        return p;
    }

    void pass(std::string_view bytes) { terminal_.feed(bytes); }

    void flush() {
        if (f_.pending.empty()) return;
        std::string& d = f_.decoded;
        switch (f_.settings.charset.kind) {
        case Charset::Kind::Utf8:
            // A character cut short here is invalid for good (the end of a call keeps an
            // incomplete tail back), so the parser gets the same U+FFFD as the text and never
            // joins the pieces of two flushes into one character.
            if (is_ascii(f_.pending) || base::is_valid_utf8(f_.pending)) {
                pass(f_.pending);
                out_.text += f_.pending;
                f_.pending.clear();
                return;
            }
            d = base::decode_utf8_lossy(f_.pending);
            break;
        case Charset::Kind::Cp437:
            d.clear();
            decode_cp437_bytes(f_.pending, d);
            break;
        case Charset::Kind::Latin1:
            d.clear();
            for (char c : f_.pending) {
                if (static_cast<uint8_t>(c) < 0x80) d.push_back(c);
                else base::append_utf8(d, static_cast<uint8_t>(c));
            }
            break;
        case Charset::Kind::Encoding:
            d.clear();
            f_.decoder->decode(f_.pending, d);
            break;
        }
        f_.pending.clear();
        if (d.empty()) return;
        pass(d);
        out_.text += d;
    }

    void print(char32_t c) {
        flush();
        std::string s = base::utf8_encode(c);
        pass(s);
        out_.text += s;
    }

    bool bbs_cp437() const {
        return f_.settings.ansi_bbs && f_.settings.charset.kind == Charset::Kind::Cp437;
    }

    void byte(uint8_t b) {
        if (f_.c1 == C1Mode::SingleBytes && b >= 0x80 && b <= 0x9F) {
            c1(b);
            return;
        }
        step(b);
    }

    void c1(uint8_t b) {
        if (uint8_t letter = c1_letter(b)) {
            step(ESC);
            step(letter);
        }
    }

    void step(uint8_t b) {
        switch (f_.state) {
        case StreamFilter::State::OscString:
        case StreamFilter::State::ControlString: string_byte(b); break;
        case StreamFilter::State::Ground: ground(b); break;
        case StreamFilter::State::Escape: escape(b); break;
        case StreamFilter::State::EscapeIntermediate: escape_intermediate(b); break;
        case StreamFilter::State::Csi: csi(b); break;
        }
    }

    void start_escape() {
        f_.sequence.assign(1, static_cast<char>(ESC));
        f_.state = StreamFilter::State::Escape;
    }

    void to_ground() {
        f_.sequence.clear();
        f_.state = StreamFilter::State::Ground;
    }

    void ground(uint8_t b) {
        if (f_.cr_translated) {
            f_.cr_translated = false;
            if (b == LF) return;
        }
        const StreamSettings& s = f_.settings;
        if (b == NUL) {
            if (s.ansi_bbs) return;
            flush();
            pass(std::string_view("\0", 1));
            return;
        }
        if (b == ENQ) {
            flush();
            if (!s.answerback.empty()) out_.replies += s.answerback;
            else if (bbs_cp437()) print(U'\u2663');
            return;
        }
        if (b == FF && s.ansi_bbs) {
            flush();
            pass(kClearAndHome);
            return;
        }
        if (b == CR && s.translate_cr) {
            flush();
            pass("\r\n");
            out_.text += '\n';
            f_.cr_translated = true;
            return;
        }
        if (b == ESC) {
            flush();
            start_escape();
            return;
        }
        if (b == DEL) {
            if (bbs_cp437()) {
                print(cp437_control_graphic(DEL));
            } else {
                flush();
                pass("\x7f");
            }
            return;
        }
        if (b < 0x20) {
            if (bbs_cp437() && b != BEL && b != BS && b != HT && b != LF && b != CR) {
                print(cp437_control_graphic(b));
                return;
            }
            flush();
            char c = static_cast<char>(b);
            pass(std::string_view(&c, 1));
            if (b == HT || b == LF || b == CR) out_.text += c;
            return;
        }
        if (b >= 0x80 && b <= 0x9F && f_.c1 == C1Mode::Utf8Pairs && !f_.pending.empty() &&
            static_cast<uint8_t>(f_.pending.back()) == 0xC2) {
            // The pair is taken whole: an earlier 0xC2 left in `pending` was followed by
            // this one and cannot pair with the next byte.
            f_.pending.pop_back();
            flush();
            c1(b);
            return;
        }
        f_.pending.push_back(static_cast<char>(b));
    }

    void escape(uint8_t b) {
        if (b == ESC) {
            start_escape();
            return;
        }
        f_.sequence.push_back(static_cast<char>(b));
        switch (b) {
        case 'P': case 'X': case '^': case '_': f_.state = StreamFilter::State::ControlString; return;
        case '[': f_.state = StreamFilter::State::Csi; return;
        case ']': f_.state = StreamFilter::State::OscString; return;
        default: break;
        }
        if (b >= 0x20 && b <= 0x2F) {
            f_.state = StreamFilter::State::EscapeIntermediate;
            return;
        }
        pass(f_.sequence);
        to_ground();
    }

    void escape_intermediate(uint8_t b) {
        if (b == ESC) {
            start_escape();
            return;
        }
        f_.sequence.push_back(static_cast<char>(b));
        // Endless intermediate bytes are passed on once they pass the bound, as for CSI.
        if (b >= 0x20 && b <= 0x2F && f_.sequence.size() <= kEscapeIntermediateLimit) return;
        pass(f_.sequence);
        to_ground();
    }

    void csi(uint8_t b) {
        if (b == CAN || b == SUB) {
            to_ground();
            return;
        }
        if (b == ESC) {
            start_escape();
            return;
        }
        f_.sequence.push_back(static_cast<char>(b));
        if (b >= 0x40 && b <= 0x7E) {
            f_.state = StreamFilter::State::Ground;
            dispatch_csi();
            f_.sequence.clear();
            return;
        }
        if (f_.sequence.size() > kCsiLimit) {
            pass(f_.sequence);
            to_ground();
        }
    }

    void dispatch_csi() {
        const StreamSettings& s = f_.settings;
        std::string_view seq = f_.sequence;
        char final_byte = seq.back();
        std::string_view params = seq.substr(2, seq.size() - 3);
        if (!base::is_valid_utf8(params)) params = {};
        switch (final_byte) {
        case 'J':
            if (params == "2" && s.ansi_bbs) {
                pass(kClearAndHome);
                return;
            }
            break;
        case 'c':
            if (params.empty() || params == "0") {
                out_.replies += device_attributes(s.terminal_type, false);
                return;
            }
            if (params == ">" || params == ">0") {
                out_.replies += device_attributes(s.terminal_type, true);
                return;
            }
            break;
        case 'h':
        case 'l':
            if (params.starts_with('?')) {
                if (auto rebuilt = rewrite_private_modes(params.substr(1), final_byte, s.allow_alternate, s.line_wrap))
                    pass(*rebuilt);
                return;
            }
            break;
        case 'n':
            if (params == "5") {
                out_.replies += "\x1b[0n";
                return;
            }
            if (params == "6" || params == "?6") {
                auto [row, column] = terminal_.cursor_position();
                out_.replies += cursor_position_report(row, column, params == "?6");
                return;
            }
            break;
        case 'p':
            if (params.ends_with('$')) {
                if (auto reply = mode_report(params, terminal_.modes())) out_.replies += *reply;
                return;
            }
            break;
        default: break;
        }
        pass(seq);
    }

    bool in_osc() const { return f_.state == StreamFilter::State::OscString; }

    void string_byte(uint8_t b) {
        if (f_.string_esc) {
            f_.string_esc = false;
            if (b == '\\') {
                f_.sequence += "\x1b\\";
                end_string(true);
                return;
            }
            end_string(false);
            start_escape();
            escape(b);
            return;
        }
        if (b == BEL) {
            f_.sequence.push_back(static_cast<char>(BEL));
            end_string(true);
            return;
        }
        if (b == CAN || b == SUB) {
            // A control string already partly passed is abandoned by the parser itself.
            bool partly_passed = !in_osc() && !(f_.sequence.size() > 0 && static_cast<uint8_t>(f_.sequence[0]) == ESC);
            to_ground();
            if (partly_passed) {
                char c = static_cast<char>(b);
                pass(std::string_view(&c, 1));
            }
            return;
        }
        if (b == ESC) {
            f_.string_esc = true;
            return;
        }
        if (in_osc()) {
            if (f_.sequence.size() < kOscLimit) f_.sequence.push_back(static_cast<char>(b));
            return;
        }
        if (f_.sequence.size() >= kControlStringPiece) {
            pass(f_.sequence);
            f_.sequence.clear();
        }
        f_.sequence.push_back(static_cast<char>(b));
    }

    // Ends the string being collected; `terminated` tells whether BEL or ESC \ ended it.
    void end_string(bool terminated) {
        if (!in_osc()) {
            pass(f_.sequence);
            to_ground();
            return;
        }
        std::string_view payload = std::string_view(f_.sequence).substr(2);
        if (terminated) {
            if (payload.ends_with('\x07')) payload.remove_suffix(1);
            else if (payload.ends_with("\x1b\\")) payload.remove_suffix(2);
        }
        std::string text = base::decode_utf8_lossy(payload);
        std::string_view field = std::string_view(text).substr(0, text.find(';'));
        if (field == "0" || field == "1" || field == "2") {
            if (!f_.settings.ignore_title) pass(f_.sequence);
        } else if (field == "52") {
            if (f_.settings.allow_osc52) clipboard(text);
        } else {
            pass(f_.sequence);
        }
        to_ground();
    }

    void clipboard(std::string_view payload) {
        size_t first = payload.find(';');
        size_t second = first == std::string_view::npos ? first : payload.find(';', first + 1);
        std::string_view data = second == std::string_view::npos ? std::string_view() : payload.substr(second + 1);
        if (data == "?") return;  // a query is never answered
        if (auto bytes = base::base64_decode(data)) out_.clipboard.push_back(base::decode_utf8_lossy(*bytes));
    }

    StreamFilter& f_;
    FilterTerminal& terminal_;
    FilterOutput& out_;
};

}  // namespace

StreamFilter::StreamFilter(StreamSettings s) : settings(std::move(s)) {
    c1 = c1_mode(settings.charset);
    if (settings.charset.kind == Charset::Kind::Encoding) decoder.emplace(*settings.charset.encoding);
}

void feed_host_bytes(StreamFilter& filter, std::string_view bytes, FilterTerminal& terminal, FilterOutput& out) {
    Run run(filter, terminal, out);
    if (filter.settings.strip_high_bit) {
        filter.stripped.assign(bytes);
        for (char& c : filter.stripped) c = static_cast<char>(c & 0x7F);
        run.bytes(filter.stripped);
    } else {
        run.bytes(bytes);
    }
    run.finish();
}

}  // namespace tarnwick::stream
