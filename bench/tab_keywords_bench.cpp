// Keyword colours for one frame of 60 rows by 200 columns of corpus text with 12 keywords
// (plain words and expressions; whole words off and on), beside RE2 alone running the same
// compiled expressions over the same row texts, in the same run. The counter `share` is RE2's
// time over ours (the goal is at least 0.5). A last case runs (a|aa)+$ beside a plain word on
// rows of "a". Corpus: TARNWICK_BENCH_CORPUS, else build/bench-corpus.
#include "corpus.hpp"
#include "tab/keyword_highlight.hpp"
#include "vt100/emulator.hpp"

#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace tarnwick;

constexpr uint16_t kRows = 60;
constexpr uint16_t kCols = 200;

std::string corpus_file(const std::string& name) { return bench::corpus(name); }

constexpr const char* kKeywords =
    "error\tred\n"
    "warning\t#fa0\n"
    "timeout\tyellow\n"
    "closed\tblue\n"
    "session\tgreen\n"
    "HTTP/1.1\tcyan\n"
    "/index.html\tmagenta\n"
    "\\d+\\.\\d{3}\tred\t1\n"
    "GET|POST\tblue\t1\n"
    "(retry|link) (up|down)?\tgreen\t1\n"
    "[A-Z]{2,}\t#0f0\t1\n"
    "eth[0-9]+\tred\t1\n";

// The row texts exactly as the highlighting builds them, for RE2 alone.
std::vector<std::string> row_texts(const vt100::Emulator& emu) {
    std::vector<std::string> out;
    const vt100::Grid& grid = emu.screen.active_grid();
    for (uint16_t r = 0; r < grid.row_count(); ++r) {
        std::string text;
        for (const vt100::Cell& cell : grid.row(r).cells) {
            if (cell.is_continuation()) continue;
            if (cell.len() == 0) text += ' ';
            else text += vt100::cell_contents(cell);
        }
        out.push_back(std::move(text));
    }
    return out;
}

size_t re2_alone(const std::vector<tab::KeywordHighlight>& highlights, const std::vector<std::string>& rows) {
    size_t matches = 0;
    for (const std::string& text : rows) {
        const re2::StringPiece whole(text);
        for (const tab::KeywordHighlight& h : highlights) {
            size_t pos = 0;
            re2::StringPiece m;
            while (pos <= text.size() && h.regex->Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
                const size_t s = static_cast<size_t>(m.data() - text.data());
                pos = m.empty() ? s + 1 : s + m.size();
                matches += !m.empty();
            }
        }
    }
    return matches;
}

void run_frame(benchmark::State& state, const vt100::Emulator& emu, const std::vector<tab::KeywordHighlight>& highlights) {
    const std::vector<std::string> rows = row_texts(emu);
    const vt100::Grid& grid = emu.screen.active_grid();
    tab::KeywordRowScratch scratch;
    std::vector<tab::KeywordColour> colours;
    double ours = 0;
    size_t painted = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (uint16_t r = 0; r < grid.row_count(); ++r) {
            tab::keyword_row_colours(highlights, grid.row(r), kCols, scratch, colours);
            painted += colours.size();
        }
        ours += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    benchmark::DoNotOptimize(painted);
    // RE2 alone, as many frames, measured right after.
    auto start = std::chrono::steady_clock::now();
    size_t matches = 0;
    for (int64_t i = 0; i < state.iterations(); ++i) matches += re2_alone(highlights, rows);
    const double alone = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(matches);
    const double n = static_cast<double>(state.iterations());
    state.counters["us_per_frame"] = ours / n;
    state.counters["re2_us_per_frame"] = alone / n;
    state.counters["share"] = ours > 0 ? alone / ours : 0;
}

const vt100::Emulator& corpus_frame() {
    static vt100::Emulator emu = [] {
        vt100::Emulator e(kRows, kCols, 0);
        vt100::feed_screen(e, corpus_file("plain.txt").substr(0, 1 << 20));
        return e;
    }();
    return emu;
}

void BM_KeywordFrame(benchmark::State& state) {
    config::SessionProfile p;
    p.keywords = kKeywords;
    p.keyword_whole = state.range(0) != 0;
    auto highlights = tab::collect_keyword_highlights(p);
    if (highlights.size() != 12) {
        state.SkipWithError("a keyword did not compile");
        return;
    }
    run_frame(state, corpus_frame(), highlights);
}

void BM_KeywordBacktrackingPattern(benchmark::State& state) {
    static vt100::Emulator emu = [] {
        vt100::Emulator e(kRows, kCols, 0);
        for (int r = 0; r < kRows; ++r) vt100::feed_screen(e, "\r\n" + std::string(kCols - 1, 'a'));
        return e;
    }();
    config::SessionProfile p;
    p.keywords = "(a|aa)+$\tred\t1\naaa\tblue";
    run_frame(state, emu, tab::collect_keyword_highlights(p));
}

BENCHMARK(BM_KeywordFrame)->Arg(0)->Arg(1)->ArgName("whole")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeywordBacktrackingPattern)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
