// The sixteen-byte text decoder against the plain one it must match byte for byte, and the
// parser that uses it against the same input fed one byte at a time (which never takes the fast
// path): invalid forms, characters cut at every block boundary, and random text.
#include "vt100/utf8_block.hpp"

#include "base/utf8.hpp"
#include "recording_sink.hpp"
#include "vt100/parser.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace tarnwick::vt100;
using tarnwick::vt100::testing::RecordingSink;
using tarnwick::vt100::testing::show_bytes;

namespace {

// Fragments that text is built from: valid characters of every length (with the lowest and
// highest second bytes the special leads allow), and every kind of trouble.
const std::vector<std::string> fragments = {
    "a", " ", "~", "\xc3\xa9", "\xd0\xb6", "\xc2\x80", "\xdf\xbf", "\xe4\xb8\xad", "\xed\x95\x9c",
    "\xe0\xa0\x80", "\xe0\xbf\xbf", "\xed\x9f\xbf", "\xed\x80\x80", "\xef\xbf\xbf", "\xf0\x9f\x98\x80",
    "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\xf4\x80\x80\x80", "\xf3\xbf\xbf\xbf",
    // overlong, surrogate, above U+10FFFF, never a lead, cut short, stray continuation
    "\xc0\xaf", "\xc1\xbf", "\xe0\x9f\xbf", "\xe0\x80\x80", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf0\x8f\xbf\xbf",
    "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8", "\xfe", "\xff", "\xc3", "\xe4\xb8", "\xf0\x9f\x98", "\x80",
    "\xbf", "\xe4\xb8" "a", "\xf0\x9f" "\xc3\xa9",
    // controls, DEL, C1 as a character and as a raw byte, an escape sequence
    "\r\n", "\t", "\x7f", "\xc2\x9b", "\x9b", "\x1b[m", "\x1b" "7", "\x00",
};

std::string random_text(std::mt19937& rng, size_t min_bytes, int trouble_percent) {
    std::string s;
    // The first 19 fragments are valid characters.
    std::uniform_int_distribution<size_t> valid(0, 18), any(0, fragments.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    while (s.size() < min_bytes) s += fragments[percent(rng) < trouble_percent ? any(rng) : valid(rng)];
    return s;
}

// A fast decoder against the plain one on the sixteen bytes at `s`, from a given ASCII count.
template <class Decode>
void expect_same_as_plain(const char* name, Decode decode, size_t bytes, const std::string& in, unsigned ascii_before) {
    auto s = reinterpret_cast<const uint8_t*>(in.data());
    char32_t plain_out[utf8_block::wide_block_bytes], fast_out[utf8_block::wide_block_bytes];
    unsigned plain_ascii = ascii_before, fast_ascii = ascii_before;
    const auto plain = utf8_block::decode_plain(s, plain_out, plain_ascii, bytes);
    const auto fast = decode(s, fast_out, fast_ascii);
    const std::string shown = std::string(name) + " on " + show_bytes(in.substr(0, bytes));
    ASSERT_EQ(fast.bytes, plain.bytes) << shown << " after " << ascii_before << " ASCII";
    ASSERT_EQ(fast.chars, plain.chars) << shown;
    ASSERT_EQ(fast.blocked, plain.blocked) << shown;
    ASSERT_EQ(fast_ascii, plain_ascii) << shown << " after " << ascii_before << " ASCII";
    for (size_t i = 0; i < plain.chars; ++i) ASSERT_EQ(fast_out[i], plain_out[i]) << shown << " char " << i;
}

// Every fast decoder this build and processor have against the plain one, on the block at the
// start of `in` (padded).
void expect_same_block(std::string in, unsigned ascii_before) {
    in.resize(std::max<size_t>(in.size(), utf8_block::wide_block_bytes), 'z');
#ifdef __SSE2__
    expect_same_as_plain("SSE2", utf8_block::decode_sse2, utf8_block::block_bytes, in, ascii_before);
#if defined(__x86_64__) || defined(__i386__)
    if (utf8_block::fastest >= utf8_block::Decoder::ssse3)
        expect_same_as_plain("SSSE3", utf8_block::decode_ssse3, utf8_block::block_bytes, in, ascii_before);
    if (utf8_block::fastest >= utf8_block::Decoder::avx2)
        expect_same_as_plain("AVX2", utf8_block::decode_avx2, utf8_block::wide_block_bytes, in, ascii_before);
#endif
#endif
}

TEST(Utf8Block, EveryFragmentAtEveryOffsetAndBoundary) {
    // Each fragment after 0 to 32 bytes of each filler, so that it meets the end of either block
    // size at every point; the ASCII counts around the long-stretch limit take the stretch rule in.
    const std::string fillers[] = {"a", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "a\xd0\xb6"};
    for (const auto& filler : fillers)
        for (const auto& fragment : fragments)
            for (size_t lead_in = 0; lead_in <= utf8_block::wide_block_bytes; ++lead_in) {
                std::string in;
                while (in.size() < lead_in) in += filler;
                in.resize(lead_in);  // may cut the filler's last character: trouble to find too
                in += fragment;
                in += filler + filler + filler + filler;
                for (unsigned ascii : {0u, 1u, 31u, 32u, 47u, 48u, 50u, 55u, 62u, 63u}) expect_same_block(in, ascii);
            }
}

TEST(Utf8Block, RandomText) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 20000; ++round) {
        const std::string in = random_text(rng, 48, round % 3 == 0 ? 30 : 3);
        std::uniform_int_distribution<unsigned> ascii(0, utf8_block::long_ascii - 1);
        for (size_t at = 0; at + utf8_block::block_bytes <= in.size(); ++at) expect_same_block(in.substr(at), ascii(rng));
    }
}

// Records prints like the test sink, checking that the bytes handed with decoded text are
// exactly the characters' UTF-8.
class Utf8CheckingSink : public RecordingSink {
public:
    void print_chars(std::span<const char32_t> chars, std::string_view utf8) override {
        std::string encoded;
        for (char32_t ch : chars) tarnwick::base::append_utf8(encoded, ch);
        EXPECT_EQ(show_bytes(encoded), show_bytes(utf8));
        RecordingSink::print_chars(chars, utf8);
    }
};

std::vector<std::string> feed_whole(std::string_view in) {
    Parser parser;
    Utf8CheckingSink sink;
    parser.advance(sink, in);
    return sink.lines;
}

std::vector<std::string> feed_bytes(std::string_view in) {
    Parser parser;
    RecordingSink sink;
    for (size_t i = 0; i < in.size(); ++i) parser.advance(sink, in.substr(i, 1));
    return sink.lines;
}

// Runs a parser test with each block decoder up to the fastest this processor has, and puts the
// fastest back after.
class Utf8BlockParser : public ::testing::TestWithParam<utf8_block::Decoder> {
protected:
    void SetUp() override {
        if (GetParam() > utf8_block::fastest) GTEST_SKIP() << "not on this processor";
        utf8_block::parser_decoder = GetParam();
    }
    void TearDown() override { utf8_block::parser_decoder = utf8_block::fastest; }
};

std::string decoder_name(const ::testing::TestParamInfo<utf8_block::Decoder>& info) {
    static const char* const names[] = {"none", "sse2", "ssse3", "avx2"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EachDecoder, Utf8BlockParser,
                         ::testing::Values(utf8_block::Decoder::none, utf8_block::Decoder::sse2,
                                           utf8_block::Decoder::ssse3, utf8_block::Decoder::avx2),
                         decoder_name);

TEST_P(Utf8BlockParser, MatchesByteAtATime) {
    std::mt19937 rng(61216);
    std::uniform_int_distribution<size_t> length(1, 700);
    for (int round = 0; round < 2000; ++round) {
        // Mostly valid text, long enough to fill the parser's buffer of 256 characters, with
        // long ASCII stretches now and then.
        std::string in = random_text(rng, length(rng), round % 4 == 0 ? 20 : 2);
        if (round % 5 == 0) in.insert(in.size() / 2, std::string(60 + round % 10, 'x'));
        const auto whole = feed_whole(in);
        ASSERT_EQ(whole, feed_bytes(in)) << show_bytes(in);
        // Cut in two, as the reader threads do: at a random point, and now and then at every
        // point, so that characters are cut at every byte and pieces end on every block offset.
        std::uniform_int_distribution<size_t> cut_at(0, in.size());
        std::vector<size_t> cuts{cut_at(rng)};
        if (round % 200 == 0)
            for (size_t cut = 1; cut < in.size(); ++cut) cuts.push_back(cut);
        for (size_t cut : cuts) {
            Parser parser;
            Utf8CheckingSink sink;
            parser.advance(sink, std::string_view(in).substr(0, cut));
            parser.advance(sink, std::string_view(in).substr(cut));
            ASSERT_EQ(sink.lines, whole) << "cut at " << cut << ": " << show_bytes(in);
        }
    }
}

}  // namespace

namespace {

// Records each text call on a line of its own with its kind and arguments, so that how text is
// split into calls shows, not only what is printed.
class CallSink : public RecordingSink {
public:
    void print(char32_t ch) override { lines.push_back(fmt::format("print {:X}", static_cast<uint32_t>(ch))); }
    void print_run(std::string_view ascii) override { lines.push_back("run " + show_bytes(ascii)); }
    void print_chars(std::span<const char32_t> chars, std::string_view utf8) override {
        std::string shown;
        for (char32_t ch : chars) shown += fmt::format(" {:X}", static_cast<uint32_t>(ch));
        lines.push_back("chars" + shown + " from " + show_bytes(utf8));
    }
};

TEST_P(Utf8BlockParser, TextGoesOnOverLineBreaksWithTheSameCalls) {
    // Lines ended by CR LF, fed whole (the text loop goes on over a line break) and in pieces cut
    // after each LF (so each line starts afresh): exactly the same calls. Lines start with
    // ASCII of every length around the lead-in limit, or are ASCII only, empty, or troubled.
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<size_t> line_count(1, 12), length(0, 150), ascii_lead(0, 80);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int round = 0; round < 3000; ++round) {
        std::string in;
        std::vector<size_t> cuts;
        for (size_t line = line_count(rng); line > 0; --line) {
            const int k = kind(rng);
            if (k == 0) in += std::string(ascii_lead(rng), 'a');
            else if (k <= 3) in += std::string(ascii_lead(rng), 'b') + random_text(rng, length(rng), 2);
            else if (k == 4) in += random_text(rng, length(rng), 25);
            else if (k != 5) in += random_text(rng, length(rng), 2);
            in += k == 6 ? "\r" : k == 7 ? "\n\r\n" : "\r\n";
            cuts.push_back(in.size());
        }
        Parser whole_parser;
        CallSink whole;
        whole_parser.advance(whole, in);
        Parser pieces_parser;
        CallSink pieces;
        size_t at = 0;
        for (size_t cut : cuts) {
            pieces_parser.advance(pieces, std::string_view(in).substr(at, cut - at));
            at = cut;
        }
        ASSERT_EQ(whole.lines, pieces.lines) << show_bytes(in);
        ASSERT_EQ(whole.lines.size(), pieces.lines.size());
    }
}

}  // namespace
