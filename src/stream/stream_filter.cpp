#include "stream/stream_filter.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "stream/cp437.hpp"
#include "stream/utf8_automaton.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A UTF-8 lead byte: how many continuation bytes follow it (0 for a byte that cannot lead),
// and the range of the first one.
struct Utf8Lead {
    uint8_t need;
    uint8_t lo;
    uint8_t hi;
};

// Every field is set by hand: g++ 12 loses default member initializers of the elements here.
constexpr std::array<Utf8Lead, 256> kUtf8Leads = [] {
    std::array<Utf8Lead, 256> t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t need = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
        t[b] = Utf8Lead{need, 0x80, 0xBF};
    }
    t[0xE0].lo = 0xA0;
    t[0xED].hi = 0x9F;
    t[0xF0].lo = 0x90;
    t[0xF4].hi = 0x8F;
    return t;
}();

inline bool utf8_lead(uint8_t b, size_t& need, uint8_t& lo, uint8_t& hi) {
    const Utf8Lead& l = kUtf8Leads[b];
    need = l.need;
    lo = l.lo;
    hi = l.hi;
    return l.need != 0;
}

// Byte classes of UTF-8 text in Ground.
constexpr uint8_t kStopByte = 0;   // needs the byte-by-byte states
constexpr uint8_t kPlainByte = 1;  // printable ASCII, HT, LF and (unless translated) CR
constexpr uint8_t kEscByte = 2;
constexpr uint8_t kLeadByte = 3;   // may start a multi-byte character

constexpr std::array<uint8_t, 256> utf8_classes(bool cr_plain) {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t c = kStopByte;
        if ((b >= 0x20 && b < 0x7F) || b == 0x09 || b == 0x0A || (b == 0x0D && cr_plain)) c = kPlainByte;
        else if (b == 0x1B) c = kEscByte;
        else if (b >= 0xC2 && b <= 0xF4) c = kLeadByte;
        t[b] = c;
    }
    return t;
}

constexpr std::array<uint8_t, 256> kUtf8Classes = utf8_classes(true);
constexpr std::array<uint8_t, 256> kUtf8ClassesCrApart = utf8_classes(false);

// The automaton's rows for text in Ground: printable ASCII, HT, LF and (unless translated) CR
// go on; C1 controls written in UTF-8 stop the text, for the byte-by-byte states.
constexpr bool ground_ascii(uint8_t b, bool cr_plain) {
    return (b >= 0x20 && b < 0x7F) || b == 0x09 || b == 0x0A || (b == 0x0D && cr_plain);
}
constexpr auto kGroundRows = utf8_automaton::rows([](uint8_t b) { return ground_ascii(b, true); }, true);
constexpr auto kGroundRowsCrApart = utf8_automaton::rows([](uint8_t b) { return ground_ascii(b, false); }, true);

// The length of an incomplete UTF-8 sequence at the end of `bytes` that the next bytes may
// still complete: a lead byte with fewer continuation bytes after it than it announces, each
// in its allowed range. 0 when the end is complete or already invalid.
size_t incomplete_utf8_tail(std::string_view bytes) {
    size_t n = bytes.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        auto b = static_cast<uint8_t>(bytes[n - back]);
        if (b >= 0x80 && b <= 0xBF) continue;  // a continuation byte: look further back
        size_t need;
        uint8_t lo, hi;
        if (!utf8_lead(b, need, lo, hi)) return 0;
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

// The first byte at or after `p` outside `Lo` to `Hi` (both below 0x80), or `end`. Runs of
// text and of CSI parameters are skipped sixteen bytes at a time, and the exact place of the
// first other byte is read from the mask without a byte-by-byte walk.
template <uint8_t Lo, uint8_t Hi>
const uint8_t* range_end(const uint8_t* p, const uint8_t* end) {
    static_assert(Lo > 0 && Hi < 0x7F);
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(static_cast<char>(Lo - 1));
    const __m128i above = _mm_set1_epi8(static_cast<char>(Hi + 1));
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed compares: bytes of 0x80 and more are negative, so below the lower bound.
        __m128i inside = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
        auto other = static_cast<unsigned>(~_mm_movemask_epi8(inside)) & 0xFFFFu;
        if (other != 0) return p + __builtin_ctz(other);
        p += 16;
    }
#endif
    while (p < end && *p >= Lo && *p <= Hi) ++p;
    return p;
}

// The first byte at or after `p` that is not printable ASCII (0x20 to 0x7E), or `end`: text is
// mostly made of them.
const uint8_t* printable_ascii_end(const uint8_t* p, const uint8_t* end) {
#if !defined(__SSE2__)
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        // High bit set in some byte: a byte of 0x80 or more, a byte that is 0x7F (plus one),
        // or a byte below 0x20 (minus 0x20 borrows). Carries and borrows only run upwards
        // from such a byte, so the lowest flag marks the first one exactly (little-endian).
        if (uint64_t flags = (w | (w + ones) | ((w - 0x20 * ones) & ~w)) & highs)
            return p + __builtin_ctzll(flags) / 8;
        p += 8;
    }
#endif
    return range_end<0x20, 0x7E>(p, end);
}

// The first byte at or after `p` that is not a CSI parameter or intermediate byte (0x20 to
// 0x3F), or `end`: parameter lists such as those of 24-bit colours run for a dozen bytes.
const uint8_t* csi_parameters_end(const uint8_t* p, const uint8_t* end) {
    return range_end<0x20, 0x3F>(p, end);
}

}  // namespace

bool is_valid_utf8_fast(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        uint8_t b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        size_t need;
        uint8_t lo, hi;
        if (!utf8_lead(b, need, lo, hi) || static_cast<size_t>(end - p) <= need) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (size_t i = 2; i <= need; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += need + 1;
    }
    return true;
}

namespace {

class Run {
public:
    Run(StreamFilter& f, FilterTerminal& t, FilterOutput& o) : f_(f), terminal_(t), out_(o) {}

    void bytes(std::string_view input) {
        const auto* p = reinterpret_cast<const uint8_t*>(input.data());
        const auto* end = p + input.size();
        while (p < end) {
            if (f_.state == StreamFilter::State::Ground && !f_.cr_translated) {
                if (f_.c1 == C1Mode::Utf8Pairs && !f_.pending.empty()) {
                    complete_character(p, end);
                    if (p == end) break;
                }
                if (f_.c1 == C1Mode::Utf8Pairs && f_.pending.empty()) {
                    const uint8_t* after = utf8_ground(p, end);
                    if (after != p) {
                        p = after;
                        continue;
                    }
                }
                if (text_run(p, end)) continue;
                if (*p == ESC) {
                    if (const uint8_t* after = plain_csi(p, end)) {
                        flush();
                        pass_input(p, after);
                        p = after;
                        continue;
                    }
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

private:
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
        return csi_parameters_end(p, end);
    }

    // A character cut by the end of the last read is completed (or found broken) first, so
    // that the rest of this read can take the fast way. A 0xC2 before a C1 control byte is
    // left to the byte-by-byte states.
    void complete_character(const uint8_t*& p, const uint8_t* end) {
        size_t tail = incomplete_utf8_tail(f_.pending);
        if (tail == 0 || (f_.pending.back() == '\xC2' && *p >= 0x80 && *p <= 0x9F)) return;
        while (tail != 0 && p < end && (*p & 0xC0) == 0x80) {
            f_.pending.push_back(static_cast<char>(*p++));
            tail = incomplete_utf8_tail(f_.pending);
        }
        if (tail == 0) flush();
    }

    // UTF-8 output as programs write it: whole characters, HT, LF and CR, and CSI sequences
    // that pass unchanged. All of it reaches the parser as one span of the input, and the text
    // between the sequences goes to `text`. Returns where it stopped: at the first byte that
    // needs the byte-by-byte states (or the run-and-pending way for broken characters).
    const uint8_t* utf8_ground(const uint8_t* p, const uint8_t* end) {
        const std::array<uint8_t, 256>& classes = f_.settings.translate_cr ? kUtf8ClassesCrApart : kUtf8Classes;
        const uint8_t* start = p;
        const uint8_t* text_start = p;
        while (p < end) {
            switch (classes[*p]) {
            case kPlainByte:
                p = printable_ascii_end(p + 1, end);
                continue;
            case kEscByte:
                if (const uint8_t* after = plain_csi(p, end)) {
                    out_.text.append(reinterpret_cast<const char*>(text_start), p - text_start);
                    p = text_start = after;
                    continue;
                }
                break;
            case kLeadByte: {
                // Text with other characters than ASCII: the automaton takes it from here.
                const uint8_t* after = utf8_text_end(p, end);
                if (after != p) {
                    p = after;
                    continue;
                }
                break;
            }
            default: break;
            }
            break;
        }
        out_.text.append(reinterpret_cast<const char*>(text_start), p - text_start);
        pass_input(start, p);
        return p;
    }

    // The end of the whole characters from `p` that `utf8_ground` takes as they are (HT, LF
    // and CR among them): at the first byte that is no part of one, or at the lead of a
    // character that is broken or cut by `end`. Sixteen bytes of printable ASCII are skipped at
    // once; other blocks take the automaton's steps.
    const uint8_t* utf8_text_end(const uint8_t* p, const uint8_t* end) const {
        using utf8_automaton::held;
        const std::array<uint64_t, 256>& rows = f_.settings.translate_cr ? kGroundRowsCrApart : kGroundRows;
        uint64_t state = held(utf8_automaton::Done);
        const uint8_t* boundary = p;
        while (p < end) {
            if (state == held(utf8_automaton::Done) && end - p >= 16 && printable_ascii_end(p, p + 16) == p + 16) {
                p += 16;
                boundary = p;
                continue;
            }
            const uint8_t* block_end = p + std::min<ptrdiff_t>(16, end - p);
            for (; p < block_end; ++p) {
                state = utf8_automaton::step(rows, state, *p);
                boundary = state == held(utf8_automaton::Done) ? p + 1 : boundary;
            }
            // Broken stays broken, so the state is looked at once a block.
            if (state == held(utf8_automaton::Broken)) break;
        }
        return boundary;
    }

    // Takes a run of text at `p` in Ground, if there is one. Whole, valid UTF-8 with nothing
    // pending before it goes straight to the parser and the text; the rest waits in `pending`.
    bool text_run(const uint8_t*& p, const uint8_t* end) {
        const uint8_t* run;
        const uint8_t* clean_end = p;
        if (f_.c1 == C1Mode::Utf8Pairs) {
            bool c1_second = *p >= 0x80 && *p <= 0x9F && !f_.pending.empty() &&
                             static_cast<uint8_t>(f_.pending.back()) == 0xC2;
            if (c1_second) return false;
            run = utf8_run(p, end, clean_end);
        } else {
            run = ground_run(p, end);
        }
        if (run == p) return false;
        if (f_.pending.empty() && clean_end != p) {
            pass_input(p, clean_end);
            out_.text.append(reinterpret_cast<const char*>(p), clean_end - p);
            p = clean_end;
        }
        f_.pending.append(reinterpret_cast<const char*>(p), run - p);
        p = run;
        return true;
    }

    // A whole CSI sequence (or two-byte escape) at `p` that the filter passes unchanged: no
    // query, no private mode, no screen clear of a BBS session. The position after it, or
    // null. Such sequences are most of what programs write, so they skip the byte-by-byte
    // states.
    const uint8_t* plain_csi(const uint8_t* p, const uint8_t* end) const {
        if (end - p < 2) return nullptr;
        if (p[1] != '[') {
            // A two-byte escape (ESC 7, ESC 8, ESC M...) that starts no string or sequence.
            uint8_t b = p[1];
            bool plain = b >= 0x30 && b <= 0x7E && b != 'P' && b != 'X' && b != ']' && b != '^' && b != '_';
            return plain ? p + 2 : nullptr;
        }
        if (static_cast<size_t>(end - p) > kCsiLimit) end = p + kCsiLimit;
        const uint8_t* q = p + 2;
        q = csi_parameters_end(q, end);
        if (q == end || *q < 0x40 || *q > 0x7E) return nullptr;
        switch (*q) {
        case 'c': case 'n': case 'p': return nullptr;
        case 'J': return f_.settings.ansi_bbs ? nullptr : q + 1;
        case 'h': case 'l': return p[2] == '?' ? nullptr : q + 1;
        default: return q + 1;
        }
    }

    // The end of the run of text bytes in Ground that start at `p`, for the charsets that
    // decode: every byte but the controls (and the C1 bytes where the charset has them).
    const uint8_t* ground_run(const uint8_t* p, const uint8_t* end) const {
        bool c1_bytes = f_.c1 == C1Mode::SingleBytes;
        while (p < end) {
            p = printable_ascii_end(p, end);
            if (p == end) break;
            uint8_t b = *p;
            if (b < 0x20 || b == DEL || (c1_bytes && b >= 0x80 && b <= 0x9F)) break;
            ++p;
        }
        return p;
    }

    // The end of the run of UTF-8 text in Ground that starts at `p`. UTF-8 reaches the parser
    // unchanged, so HT, LF and CR (which the text keeps too) ride along. `clean` tells that the
    // `clean_end` is where the first byte that is not part of a whole, valid character
    // stands (the run's end when there is none). A 0xC2 that starts a C1 control ends the
    // run, so that the control byte after it takes the slow way.
    const uint8_t* utf8_run(const uint8_t* p, const uint8_t* end, const uint8_t*& clean_end) const {
        bool cr_plain = !f_.settings.translate_cr;
        clean_end = nullptr;
        while (p < end) {
            p = printable_ascii_end(p, end);
            if (p == end) break;
            uint8_t b = *p;
            if (b < 0x80) {
                if ((b >= 0x20 && b != DEL) || b == LF || b == HT || (b == CR && cr_plain)) {
                    ++p;
                    continue;
                }
                break;
            }
            size_t need;
            uint8_t lo, hi;
            if (utf8_lead(b, need, lo, hi)) {
                if (b == 0xC2 && end - p > 1 && p[1] >= 0x80 && p[1] <= 0x9F) {
                    if (!clean_end) clean_end = p;
                    ++p;
                    break;
                }
                if (static_cast<size_t>(end - p) > need && p[1] >= lo && p[1] <= hi &&
                    (need < 2 || (p[2] & 0xC0) == 0x80) && (need < 3 || (p[3] & 0xC0) == 0x80)) {
                    p += need + 1;
                    continue;
                }
            }
            // Invalid, or cut off by the end of the read.
            if (!clean_end) clean_end = p;
            ++p;
        }
        if (!clean_end) clean_end = p;
        return p;
    }

    // What reaches the parser is handed over in as few pieces as possible: received bytes
    // that pass unchanged go as spans of the input itself, without a copy, and everything
    // else is gathered in `parser_input`. At most one of the two holds bytes at a time.
    void pass(std::string_view bytes) {
        close_span();
        f_.parser_input.append(bytes);
    }

    // Received bytes [b, e) of this call that reach the parser unchanged.
    void pass_input(const uint8_t* b, const uint8_t* e) {
        if (b == e) return;
        if (span_end_ == b) {
            span_end_ = e;
            return;
        }
        close_span();
        deliver_gathered();
        span_begin_ = b;
        span_end_ = e;
    }

    void close_span() {
        if (!span_begin_) return;
        terminal_.feed(std::string_view(reinterpret_cast<const char*>(span_begin_), span_end_ - span_begin_));
        span_begin_ = span_end_ = nullptr;
    }

    void deliver_gathered() {
        if (f_.parser_input.empty()) return;
        terminal_.feed(f_.parser_input);
        f_.parser_input.clear();
    }

    // Everything passed so far reaches the parser (before an answer reads the screen, and at
    // the end of the call, while the input spans are still valid).
    void deliver() {
        close_span();
        deliver_gathered();
    }

public:
    void end() {
        finish();
        deliver();
    }

private:

    void flush() {
        if (f_.pending.empty()) return;
        std::string& d = f_.decoded;
        switch (f_.settings.charset.kind) {
        case Charset::Kind::Utf8:
            // A character cut short here is invalid for good (the end of a call keeps an
            // incomplete tail back), so the parser gets the same U+FFFD as the text and never
            // joins the pieces of two flushes into one character.
            if (is_valid_utf8_fast(f_.pending)) {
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
        if (!is_valid_utf8_fast(params)) params = {};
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
                deliver();
                auto [row, column] = terminal_.cursor_position();
                out_.replies += cursor_position_report(row, column, params == "?6");
                return;
            }
            break;
        case 'p':
            if (params.ends_with('$')) {
                deliver();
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
    const uint8_t* span_begin_ = nullptr;
    const uint8_t* span_end_ = nullptr;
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
    run.end();
}

void feed_host_bytes(StreamFilter& filter, std::string_view bytes, vt100::Emulator& emulator, FilterOutput& out) {
    EmulatorTerminal terminal(emulator);
    feed_host_bytes(filter, bytes, terminal, out);
}

void EmulatorTerminal::feed(std::string_view bytes) {
    vt100::feed_screen(emulator_, bytes);
}

std::pair<uint32_t, uint32_t> EmulatorTerminal::cursor_position() const {
    const vt100::Grid& grid = emulator_.screen.active_grid();
    return {grid.pos.row, grid.pos.col};
}

static_assert(static_cast<int>(QueryMouseMode::AnyMotion) == static_cast<int>(vt100::MouseMode::AnyMotion) &&
              static_cast<int>(QueryMouseMode::Press) == static_cast<int>(vt100::MouseMode::Press));
static_assert(static_cast<int>(QueryMouseEncoding::Sgr) == static_cast<int>(vt100::MouseEncoding::Sgr) &&
              static_cast<int>(QueryMouseEncoding::Utf8) == static_cast<int>(vt100::MouseEncoding::Utf8));

TerminalModes EmulatorTerminal::modes() const {
    const vt100::Screen& s = emulator_.screen;
    TerminalModes m;
    m.insert_mode = s.insert_mode;
    m.newline_mode = s.newline_mode;
    m.application_cursor = s.has_mode(vt100::application_cursor);
    m.columns_132 = s.columns_132;
    m.reverse_video = s.reverse_video;
    m.origin_mode = s.active_grid().origin_mode;
    m.autowrap = s.autowrap;
    m.cursor_hidden = s.has_mode(vt100::cursor_hidden);
    m.alternate_screen = s.has_mode(vt100::alternate_screen);
    m.application_keypad = s.has_mode(vt100::application_keypad);
    m.left_right_margin_mode = s.left_right_margin_mode;
    m.sixel_scrolling = s.sixel_scrolling;
    m.bracketed_paste = s.has_mode(vt100::bracketed_paste);
    m.mouse_mode = static_cast<QueryMouseMode>(s.mouse_mode);
    m.mouse_encoding = static_cast<QueryMouseEncoding>(s.mouse_encoding);
    return m;
}

}  // namespace tarnwick::stream
